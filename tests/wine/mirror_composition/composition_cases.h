// The quads the comparison draws through the layer's own composition code:
// the worked example, and quads turned, rolled, offset, cut to a sub-image,
// seen from a moved eye or from a view space, in sRGB and linear formats,
// opaque or blended by their source alpha, premultiplied or not.
#pragma once

#include <vector>

#include "mirror/mirror_surface.h"
#include "pictures.h"

namespace kestrovix_wine {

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
};

inline constexpr int kQuadTextureSize = 16;

const std::vector<CompositionCase>& CompositionCases();

// What DrawQuadLayer leaves in the composition texture, drawn over a
// transparent background; an empty picture after a failed Direct3D call,
// whose reason is in `failure`.
Picture Compose(layer_Kestrovix::MirrorSurface& surface, const CompositionCase& composition, std::string& failure);

}  // namespace kestrovix_wine
