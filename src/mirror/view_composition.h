// The view mode's part of a frame's composition: where the eye images go in
// the mirror texture, and from which eye, or camera, the quads are seen.
// The layer walks the frame's layers and hands each one over.
#pragma once

#include <cstdint>
#include <vector>

#include "mirror/mirror_surface.h"
#include "mirror/picture_layout.h"
#include "mirror/steady_camera.h"
#include "mirror/view_mode.h"
#include "platform_api.h"

namespace layer_Kestrovix {

// One view of a projection layer, and whether its swapchain's copy texture
// holds a copy made while somebody watched, or held one before the consumer
// left and has none since.
struct ProjectionEye {
    const XrCompositionLayerProjectionView* view;
    bool copied;
    bool awaitingCopy;
    DXGI_FORMAT format;
};

class ViewComposer {
public:
    // Whether the mode shows the right eye's image, which the frame's
    // rectangles then must hold too.
    static bool UsesRightEye(ViewMode mode) { return mode != ViewMode::Left; }

    // At the start of a frame's composition: the eyes as located (one or two
    // of them) and sized as recommended place the quads until a projection
    // layer says otherwise; the steady camera follows the frame's first
    // projection layer, or the located eyes without one.
    void Begin(ViewMode mode, const SteadyCameraSettings& steadySettings, const XrFrameEndInfo& frameEndInfo,
               const std::vector<XrCompositionLayerProjectionView>& locatedViews, XrExtent2Di recommendedExtent);

    // A projection layer's two eye images into the picture, composed over it
    // by blend. The frame's first projection layer places the eyes; a later
    // one is stretched over the places it finds.
    void ComposeProjection(MirrorSurface& mirror, const ProjectionEye (&eyes)[2], LayerBlend blend);

    // A quad layer over the picture, seen from each of its viewers, blended
    // by its flags.
    void ComposeQuad(MirrorSurface& mirror, const XrCompositionLayerQuad& quad, DXGI_FORMAT format);

    // The picture as composed so far.
    const PictureLayout& Layout() const { return _layout; }

private:
    // Places the eyes' images for the one-eye and side-by-side modes.
    void PlaceEyes(const XrCompositionLayerProjectionView& left, XrExtent2Di leftExtent,
                   const XrCompositionLayerProjectionView& right, XrExtent2Di rightExtent);
    void EnsurePicture(MirrorSurface& mirror, DXGI_FORMAT format) const;
    void DrawEyeSeenBySteadyCamera(MirrorSurface& mirror, const ProjectionEye& eye, LayerBlend blend) const;

    SteadyCamera _steadyCamera;
    PictureLayout _layout;
    bool _eyesPlacedByProjection = false;
    // The view each of the layout's parts is seen from, its image
    // rectangle the part's place in the picture.
    XrCompositionLayerProjectionView _viewers[2]{};
};

}  // namespace layer_Kestrovix
