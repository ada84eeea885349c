// How the layer captures from one graphics API: a GraphicsCapture is chosen
// once per session from its graphics binding and makes, for each of the
// session's swapchains, a SwapchainCapture that copies released images into
// the swapchain's shareable copy textures, which the mirror device opens.
// The layer object holds no per-API branches: another API is another pair of
// implementations.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "mirror/format_table.h"
#include "mirror/mirror_surface.h"
#include "platform_api.h"

namespace layer_Kestrovix {

// The format of the copy texture made for a swapchain's images.
inline DXGI_FORMAT CopyTextureFormat(const XrSwapchainCreateInfo& createInfo) {
    return CopyTextureFormat(static_cast<DXGI_FORMAT>(createInfo.format));
}

// Whether a copy texture of that size and format serves the swapchain.
inline bool FitsCopyTexture(const XrSwapchainCreateInfo& createInfo, UINT64 width, UINT height, DXGI_FORMAT format) {
    return width == createInfo.width && height == createInfo.height && format == CopyTextureFormat(createInfo);
}

// A swapchain's mip levels and array slices; a runtime that accepted 0
// made one.
inline UINT MipLevels(const XrSwapchainCreateInfo& createInfo) {
    return createInfo.mipCount > 0 ? createInfo.mipCount : 1;
}
inline UINT ArraySize(const XrSwapchainCreateInfo& createInfo) {
    return createInfo.arraySize > 0 ? createInfo.arraySize : 1;
}

// The whole of mip 0 of one of the swapchain's images.
inline XrRect2Di WholeImage(const XrSwapchainCreateInfo& createInfo) {
    return {{0, 0}, {static_cast<std::int32_t>(createInfo.width), static_cast<std::int32_t>(createInfo.height)}};
}

inline bool IsWholeImage(const XrRect2Di& region, const XrSwapchainCreateInfo& createInfo) {
    return region.offset.x == 0 && region.offset.y == 0 &&
           region.extent.width == static_cast<std::int32_t>(createInfo.width) &&
           region.extent.height == static_cast<std::int32_t>(createInfo.height);
}

// The index of a subresource: the mips of one slice, then the next slice's.
inline UINT SubresourceIndex(UINT mip, UINT slice, UINT mipLevels) { return mip + slice * mipLevels; }

// Whether the swapchain's images are of the copy texture's shape: one mip,
// one slice, one sample.
inline bool IsSingleSubresource(const XrSwapchainCreateInfo& createInfo) {
    return MipLevels(createInfo) == 1 && ArraySize(createInfo) == 1 && createInfo.sampleCount <= 1;
}

// One region of mip 0 of one array slice that a release copies.
struct SliceCopy {
    std::uint32_t slice = 0;
    XrRect2Di region{};
};

// The part of a release's copy that runs once the layer's lock is given back
// (a Direct3D 12 copy waits for the image's previous copy and is submitted to
// the application's queue there). Made with the swapchain's images, so that
// a release allocates nothing.
class QueuedCopy {
public:
    virtual ~QueuedCopy() = default;
    // Outside the lock, before the release is forwarded.
    virtual void Submit() = 0;
};

// What a release left to do outside the lock; empty when the copy is done.
// Holds its own reference, so a re-enumeration meanwhile cannot free it.
struct PendingCopy {
    std::shared_ptr<QueuedCopy> queued;
};

// Objects of images that an enumeration replaced. Their copies may still be
// running: they are destroyed, which waits for those, once the lock is
// given back.
class RetiredImages {
public:
    virtual ~RetiredImages() = default;
};

class SwapchainCapture {
public:
    virtual ~SwapchainCapture() = default;

    // The runtime's images of an enumeration; a copy texture made for
    // another size or format goes.
    virtual std::unique_ptr<RetiredImages> AssignImages(const XrSwapchainImageBaseHeader* images,
                                                        std::uint32_t imageCount) = 0;
    // After a failed enumeration: no image is copied until the next one.
    virtual std::unique_ptr<RetiredImages> ForgetImages() = 0;
    // The mirror surface was replaced: what the old one opened or made is
    // gone, and the next Prepare makes it on the new one.
    virtual void ForgetMirror() = 0;

    // Makes whatever the copies still lack and has the mirror device open the
    // copy texture; true once all of it exists, or when there is nothing to
    // copy.
    virtual bool Prepare(MirrorSurface& mirror, XrSwapchain swapchain) = 0;

    // Whether the copy textures exist.
    virtual bool HasCopyTexture() const = 0;
    // How many copy textures the copies have: one per array slice.
    virtual std::uint32_t CopiedSliceCount() const = 0;

    // Under the lock, at a release of image `index`: copies each region of
    // mip 0 of its array slice (resolved, for a multisampled image) to the
    // same place in that slice's copy texture, or readies in `pending` what
    // is left for after the lock; false when nothing is copied. At most
    // CopiedSliceCount() slices are named, each once. The rest of the copy
    // textures keeps whatever they held.
    virtual bool CopyReleasedImage(MirrorSurface& mirror, XrSwapchain swapchain, std::int32_t index,
                                   const SliceCopy* copies, std::uint32_t copyCount, PendingCopy& pending) = 0;

    // Under the lock, once the release returned: what the release of a
    // pending copy's image still owes (a Direct3D 12 image's fence).
    virtual void FinishRelease(const PendingCopy& pending) = 0;
};

class GraphicsCapture {
public:
    // The capture for one entry of a session's create-info chain; null when
    // the entry is no graphics binding the layer captures from.
    static std::shared_ptr<GraphicsCapture> ForBinding(const XrBaseInStructure& entry);

    virtual ~GraphicsCapture() = default;

    // The DXGI format that the mirror sees a swapchain format of this API
    // as; DXGI_FORMAT_UNKNOWN when there is none. Direct3D's formats are
    // DXGI formats.
    virtual DXGI_FORMAT MirrorFormat(std::int64_t format) const { return static_cast<DXGI_FORMAT>(format); }
    // What the API's copies need of a swapchain beyond what the application
    // asked for, added to the create info the layer forwards.
    virtual void AdjustSwapchainCreateInfo(XrSwapchainCreateInfo&) const {}
    // The adapter of the application's device, on which the mirror device
    // must be made to open the copies; empty when the API does not say.
    virtual std::optional<LUID> AdapterLuid() const { return std::nullopt; }

    virtual std::unique_ptr<SwapchainCapture> CaptureSwapchain(const XrSwapchainCreateInfo& createInfo) = 0;
};

}  // namespace layer_Kestrovix
