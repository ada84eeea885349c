// Pixel memory of one 2D texture or buffer. Storage made shareable lives in
// POSIX shared memory, so that another device, in this process or another,
// opens the same bytes by handle.
#pragma once

#include <cstddef>
#include <memory>

#include "standin/dxgi.h"
#include "standin/dxgi_control.h"
#include "standin/win32.h"

namespace standin {

// Exported so that tests of the stand-in can make storage of their own.
class STANDIN_API TextureStorage {
public:
    // Null when the format has no stand-in pixel layout or memory runs out.
    // The memory is the adapter's: only its devices open it by handle.
    static std::shared_ptr<TextureStorage> Create(UINT width, UINT height, DXGI_FORMAT format, bool shareable,
                                                  const LUID& adapter = kDefaultAdapterLuid);

    // Opens storage by the handle that SharedHandle() gave, in any process;
    // null for an unknown handle.
    static std::shared_ptr<TextureStorage> OpenShared(HANDLE sharedHandle);

    virtual ~TextureStorage() = default;

    // A process-independent handle value (as IDXGIResource::GetSharedHandle
    // gives), null for storage that is not shareable.
    virtual HANDLE SharedHandle() const = 0;
    virtual UINT Width() const = 0;
    virtual UINT Height() const = 0;
    virtual DXGI_FORMAT Format() const = 0;
    virtual UINT BytesPerPixel() const = 0;
    virtual UINT RowPitch() const = 0;
    virtual std::byte* Data() = 0;
    virtual LUID Adapter() const = 0;
};

// NT handles, as ID3D12Device::CreateSharedHandle makes: an entry of the
// process's handle table that CloseHandle removes.
STANDIN_API HANDLE CreateNtSharedHandle(std::shared_ptr<TextureStorage> storage);
STANDIN_API std::shared_ptr<TextureStorage> OpenNtSharedHandle(HANDLE ntHandle);

}  // namespace standin
