// The quads the comparison draws through the layer's own composition code:
// the worked example, and quads turned, rolled, offset, cut to a sub-image,
// seen from a moved eye or from a view space, in sRGB and linear formats,
// opaque or blended by their source alpha, premultiplied or not; quads from
// a slice of an array image or the first level of a mip chain, and an eye
// resolved from a multisampled image, each copied into the copy texture as
// the layer's capture copies it, and the whole-resource copies of such
// images that Direct3D drops.
#pragma once

#include <vector>

#include "mirror/mirror_surface.h"
#include "pictures.h"

namespace kestrovix_wine {

// The swapchain image the copy texture is made from.
enum class SourceImage {
    CopyTexture,    // none: the copy texture is filled directly
    SliceOfArray,   // slice 1 of two, copied by its subresource index
    WholeArray,     // two slices copied whole into one, which Direct3D drops
    MipChain,       // level 0 of four, copied by its subresource index
    WholeMipChain,  // four levels copied whole into one, which Direct3D drops
    Multisampled,   // four samples, painted by a clear and resolved
    WholeMultisampled,  // four samples copied whole into one, which Direct3D refuses
};

struct CompositionCase {
    const char* name;
    DXGI_FORMAT targetFormat;  // the projection swapchain's: the composition texture's
    DXGI_FORMAT quadFormat;    // the quad swapchain's
    XrPosef eyePose;
    XrFovf fov;
    XrRect2Di viewRect;  // the composition texture is as large as its extent
    XrPosef quadPose;
    XrExtent2Df quadSize;
    XrRect2Di quadRect;  // within the quad texture of kQuadTextureSize
    bool inViewSpace;    // the quad's space is a view space whose pose is viewSpacePose
    XrPosef viewSpacePose;
    bool drawsSomething;
    XrCompositionLayerFlags layerFlags = 0;  // how the quad blends over the background
    SourceImage source = SourceImage::CopyTexture;
    // The copy texture composed as the projection's eye, not drawn as a quad;
    // the eye's image is the composition's size.
    bool asEye = false;
};

inline constexpr int kQuadTextureSize = 16;

const std::vector<CompositionCase>& CompositionCases();

// What DrawQuadLayer leaves in the composition texture, drawn over a
// transparent background; an empty picture after a failed Direct3D call,
// whose reason is in `failure`.
Picture Compose(layer_Kestrovix::MirrorSurface& surface, const CompositionCase& composition, std::string& failure);

}  // namespace kestrovix_wine
