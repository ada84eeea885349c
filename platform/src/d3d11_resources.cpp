// Textures, buffers and views of the stand-in device.
#include <algorithm>

#include "d3d11_device.h"
#include "pixel_format.h"

namespace standin::d3d11 {
namespace {

// What fresh memory of a discarded mapping holds: not the old contents, as
// on a GPU, so that a writer that fills only part of it shows its fault.
constexpr std::byte kDiscardedFill{0xCD};

}  // namespace

// Two different formats match only through a common typeless family. Formats without one both give
// DXGI_FORMAT_UNKNOWN, and the extra test keeps them from matching each other on that value.
bool AreCopyCompatible(DXGI_FORMAT a, DXGI_FORMAT b) {
    if (a == b) return true;
    const DXGI_FORMAT family = TypelessFamily(a);
    return family != DXGI_FORMAT_UNKNOWN && family == TypelessFamily(b);
}

// The AddRef gives the caller a reference of its own to release. Once the link no longer names a
// device, the caller gets null.
void GetLinkedDevice(const DeviceLink& link, ID3D11Device** device) {
    if (device == nullptr) return;
    Device* linked = link.device.load();
    if (linked != nullptr) linked->AddRef();
    *device = linked;
}

HRESULT Texture::GetSharedHandle(HANDLE* sharedHandle) {
    if (sharedHandle == nullptr) return E_INVALIDARG;
    HRESULT injected = S_OK;
    if (TakeInjection(CallSite::GetSharedHandle, &injected)) {
        *sharedHandle = nullptr;
        return injected;
    }
    // Only the older kind of sharing has a handle here. A texture that is unshared, or shared
    // through NT handles, still answers S_OK, but with a null handle.
    const bool legacyShared = (_desc.MiscFlags & D3D11_RESOURCE_MISC_SHARED) != 0 &&
                              (_desc.MiscFlags & D3D11_RESOURCE_MISC_SHARED_NTHANDLE) == 0;
    *sharedHandle = legacyShared ? Storage().SharedHandle() : nullptr;
    return S_OK;
}

HRESULT Texture::FindOwnInterface(REFIID riid, void** object) {
    // IDXGIResource derives from the other two interfaces, so one pointer serves all three. The
    // cast selects that base, because a void pointer cannot be adjusted later.
    if (riid == ::standin::UuidOf<IDXGIResource>() || riid == ::standin::UuidOf<IDXGIDeviceSubObject>() || riid == ::standin::UuidOf<IDXGIObject>()) {
        *object = static_cast<IDXGIResource*>(this);
        return S_OK;
    }
    return FindChildInterface<ID3D11Texture2D, ID3D11Resource>(riid, this, object);
}

HRESULT Texture::FindInterface(REFIID riid, void** object) {
    // The injection applies to this one interface, and only on this path; FindOwnInterface answers
    // without consulting it.
    if (riid == ::standin::UuidOf<IDXGIResource>()) {
        const HRESULT injected = TakeInjectedFailure(CallSite::QueryDxgiResource);
        if (FAILED(injected)) return injected;
    }
    return FindOwnInterface(riid, object);
}

Buffer::Buffer(std::shared_ptr<DeviceLink> link, const D3D11_BUFFER_DESC& desc)
    : DeviceChild(std::move(link)), _desc(desc) {
    _memory[0].resize(desc.ByteWidth);
    if (desc.Usage == D3D11_USAGE_DYNAMIC) _memory[1].resize(desc.ByteWidth);
}

// Flips between the two blocks (1 - 0 = 1, 1 - 1 = 0) and overwrites the one it moves to, so
// pointers from before the call refer to the other block. A buffer that is not dynamic has no
// second block and keeps its memory and contents.
std::byte* Buffer::Discard() {
    if (_memory[1].empty()) return Data();
    _current = 1 - _current;
    std::fill(_memory[_current].begin(), _memory[_current].end(), kDiscardedFill);
    return Data();
}

void RenderTargetView::GetResource(ID3D11Resource** resource) {
    if (resource == nullptr) return;
    _texture->AddRef();
    *resource = _texture.Get();
}

void ShaderResourceView::GetResource(ID3D11Resource** resource) {
    if (resource == nullptr) return;
    _texture->AddRef();
    *resource = _texture.Get();
}

}  // namespace standin::d3d11
