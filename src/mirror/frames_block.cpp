// The block beside the 16-byte one that carries the frame sequence. The
// sequence is a sequence lock whose writer is the GPU's progress: odd from
// before the frame's first write into the mirror texture is recorded (a
// driver may submit recorded work at any time) until an event query after
// its last reports it done, polled without flushing at the layer's next
// calls.
#include <atomic>
#include <cstring>

#include "diagnostics/check.h"
#include "diagnostics/log.h"
#include "mirror/mirror_surface.h"

namespace layer_Kestrovix {

namespace {

// The consumer reads the block from another process at any moment: every
// access goes to memory, in program order.
template <class Field>
void Store(Field& field, Field value) {
    *static_cast<volatile Field*>(&field) = value;
}

std::uint64_t LoadSequence(const MirrorFramesBlock& block) {
    return *static_cast<const volatile std::uint64_t*>(&block.frameSequence);
}

std::uint32_t ViewModeCode(ViewMode mode) {
    switch (mode) {
        case ViewMode::Left: return MirrorViewModeLeft;
        case ViewMode::Right: return MirrorViewModeRight;
        case ViewMode::Both: return MirrorViewModeBoth;
        case ViewMode::Steady: return MirrorViewModeSteady;
    }
    return MirrorViewModeNone;
}

std::uint32_t ViewerCode(PictureViewer viewer) {
    switch (viewer) {
        case PictureViewer::LeftEye: return MirrorViewLeftEye;
        case PictureViewer::RightEye: return MirrorViewRightEye;
        case PictureViewer::SteadyCamera: return MirrorViewSteadyCamera;
    }
    return MirrorViewLeftEye;
}

}  // namespace

std::optional<ViewMode> MirrorSurface::RequestedViewMode() const {
    if (_framesBlock == nullptr) return std::nullopt;
    switch (*static_cast<const volatile std::uint32_t*>(&_framesBlock->requestedViewMode)) {
        case MirrorViewModeLeft: return ViewMode::Left;
        case MirrorViewModeRight: return ViewMode::Right;
        case MirrorViewModeBoth: return ViewMode::Both;
        case MirrorViewModeSteady: return ViewMode::Steady;
        default: return std::nullopt;
    }
}

void MirrorSurface::MapFramesBlock() {
    // Without a query the layer cannot tell a consumer when a picture is
    // whole, and a block that never says so is worse than none.
    const D3D11_QUERY_DESC queryDesc = {D3D11_QUERY_EVENT, 0};
    CHECK_DX(_d3d11MirrorDevice->CreateQuery(&queryDesc, _publishedPictureQuery.ReleaseAndGetAddressOf()));
    const bool logs = _failureLogging == FailureLogging::On;
    if (!_publishedPictureQuery) {
        if (logs) Log("Mirror frames block left out: no event query\n");
        return;
    }
    if (logs) Log("Mapping file %s.\n", MirrorFramesBlockName);
    _framesMappingHandle = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                              sizeof(MirrorFramesBlock), MirrorFramesBlockName);
    if (_framesMappingHandle == nullptr) {
        if (logs) Log("Could not create file mapping object (%d).\n", static_cast<int>(GetLastError()));
        _publishedPictureQuery.Reset();
        return;
    }
    // A block made smaller by someone else does not map at this size.
    _framesBlock = static_cast<MirrorFramesBlock*>(
        MapViewOfFile(_framesMappingHandle, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(MirrorFramesBlock)));
    if (_framesBlock == nullptr) {
        if (logs) Log("Could not map view of file (%d).\n", static_cast<int>(GetLastError()));
        CloseHandle(_framesMappingHandle);
        _framesMappingHandle = nullptr;
        _publishedPictureQuery.Reset();
        return;
    }
    // A sequence left by an earlier layer goes on from where it stands, so
    // that a consumer holding the block never sees it go back; one left odd
    // by a copy never known complete stays odd until the next picture.
    Store(_framesBlock->adapterLuidLowPart, static_cast<std::uint32_t>(_adapterLuid.LowPart));
    Store(_framesBlock->adapterLuidHighPart, static_cast<std::int32_t>(_adapterLuid.HighPart));
    char version[sizeof(_framesBlock->layerVersion)] = {};
    std::strncpy(version, KESTROVIX_VERSION_TEXT, sizeof(version) - 1);
    for (std::size_t index = 0; index < sizeof(version); ++index) Store(_framesBlock->layerVersion[index], version[index]);
    Store(_framesBlock->version, MirrorFramesVersion);
    std::atomic_thread_fence(std::memory_order_release);
    Store(_framesBlock->size, static_cast<std::uint32_t>(sizeof(MirrorFramesBlock)));
}

void MirrorSurface::UnmapFramesBlock() {
    if (_framesBlock == nullptr) return;
    UnmapViewOfFile(_framesBlock);
    _framesBlock = nullptr;
    CloseHandle(_framesMappingHandle);
    _framesMappingHandle = nullptr;
}

void MirrorSurface::MarkPictureIncomplete() {
    if (_framesBlock == nullptr) return;
    // The picture before is being overwritten: its query no longer tells
    // when the texture holds a whole one.
    _publishedPicturePending = false;
    // Odd, and still odd when the previous picture was never known complete.
    const std::uint64_t sequence = LoadSequence(*_framesBlock);
    Store(_framesBlock->frameSequence, sequence + ((sequence & 1) != 0 ? 2 : 1));
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

void MirrorSurface::PublishPicture(std::uint64_t applicationFrame, const PictureLayout& layout) {
    if (!_mirrorTexture || _framesBlock == nullptr) return;
    D3D11_TEXTURE2D_DESC desc = {};
    _mirrorTexture->GetDesc(&desc);
    Store(_framesBlock->applicationFrame, applicationFrame);
    Store(_framesBlock->mirrorTextureHandle, _publishedHandle);
    Store(_framesBlock->width, static_cast<std::uint32_t>(desc.Width));
    Store(_framesBlock->height, static_cast<std::uint32_t>(desc.Height));
    Store(_framesBlock->format, static_cast<std::uint32_t>(desc.Format));
    Store(_framesBlock->viewMode, ViewModeCode(layout.mode));
    Store(_framesBlock->viewCount, layout.viewCount);
    for (std::uint32_t index = 0; index < layout.viewCount; ++index) {
        const PictureView& part = layout.views[index];
        MirrorFramesView& view = _framesBlock->views[index];
        Store(view.eye, ViewerCode(part.viewer));
        Store(view.x, static_cast<std::uint32_t>(part.rect.offset.x));
        Store(view.y, static_cast<std::uint32_t>(part.rect.offset.y));
        Store(view.width, static_cast<std::uint32_t>(part.rect.extent.width));
        Store(view.height, static_cast<std::uint32_t>(part.rect.extent.height));
    }
    std::atomic_thread_fence(std::memory_order_seq_cst);
    _d3d11MirrorContext->End(_publishedPictureQuery.Get());
    // Submitted now, the picture is done long before the next frame's poll; a
    // query polled without flushing would otherwise wait for the next flush.
    _d3d11MirrorContext->Flush();
    _publishedPicturePending = true;
    PollPublishedPicture();
}

void MirrorSurface::PollPublishedPicture() {
    if (!_publishedPicturePending) return;
    BOOL done = FALSE;
    if (_d3d11MirrorContext->GetData(_publishedPictureQuery.Get(), &done, sizeof(done),
                                     D3D11_ASYNC_GETDATA_DONOTFLUSH) != S_OK ||
        !done) {
        return;
    }
    _publishedPicturePending = false;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    Store(_framesBlock->frameSequence, LoadSequence(*_framesBlock) + 1);
}

}  // namespace layer_Kestrovix
