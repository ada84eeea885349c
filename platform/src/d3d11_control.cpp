// The control API of the stand-in's Direct3D 11 side and the bookkeeping
// behind it.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "d3d11_device.h"
#include "failure_injection.h"
#include "pixel_format.h"

namespace standin::d3d11 {
namespace {

// One instance of this serves the whole process. The rejection count sits in diagnostics and not
// in counters, so GetCounters and ResetCounters each have to handle it apart from the other
// tallies.
struct Bookkeeping {
    StandinDiagnostics<CallSite, CallSite::GetData> diagnostics;
    CounterSet counters;
};

// Never destroyed: objects may be released from static destructors.
Bookkeeping& State() {
    // The first caller builds the object, and the language makes concurrent first callers wait for
    // it, so this works from static constructors in any order.
    static Bookkeeping* state = new Bookkeeping;
    return *state;
}

}  // namespace

// The result is cut to 511 characters, since vsnprintf keeps the last byte of the buffer for the
// terminator. Arguments go through C varargs, so a std::string must be passed as its c_str().
std::string FormatText(const char* format, ...) {
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    return text;
}

bool TakeInjection(CallSite site, HRESULT* result) { return State().diagnostics.failures.Take(site, result); }

// Folds the two outputs of TakeInjection into one HRESULT. An injected S_OK would look the same as
// no injection here; a caller that must tell them apart needs TakeInjection.
HRESULT TakeInjectedFailure(CallSite site) {
    HRESULT result = S_OK;
    return TakeInjection(site, &result) ? result : S_OK;
}

// Hands out the live set and not a snapshot, so callers can increment the atomic fields in place.
CounterSet& Count() { return State().counters; }

void Reject(std::string reason) { State().diagnostics.rejections.Record(std::move(reason)); }

// Lets a caller record the reason and fail with E_INVALIDARG in a single return statement.
HRESULT RejectInvalidArgument(std::string reason) {
    Reject(std::move(reason));
    return E_INVALIDARG;
}

// Must be paired with exactly one ObjectDestroyed per object, or LiveObjectCount drifts for the
// rest of the process, as ResetCounters leaves it alone.
void ObjectCreated() { ++State().diagnostics.liveObjects; }

void ObjectDestroyed() { --State().diagnostics.liveObjects; }

void FailNext(CallSite site, HRESULT result, UINT count) { State().diagnostics.failures.FailNext(site, result, count); }

UINT PendingFailures(CallSite site) { return State().diagnostics.failures.Pending(site); }

void ResetFailures() { State().diagnostics.failures.Reset(); }

Counters GetCounters() {
    const CounterSet& counters = State().counters;
    // The values are matched to the fields of Counters by position, so this order must follow that
    // declaration. Each counter is read on its own; while other threads are working, the result
    // may mix earlier and later values.
    return Counters{counters.copyResource,    counters.copySubresourceRegion, counters.mapWriteDiscard,
                    counters.updateSubresource, counters.drawIndexed,         counters.trianglesDrawn,
                    counters.trianglesCulled, counters.pixelsWritten,         counters.clearRenderTargetView,
                    counters.flush,           counters.resourcesCreated,      counters.viewsCreated,
                    counters.readbacks,       counters.resolveSubresource,    RejectedCallCount(),
                    counters.bytesCopied,     counters.pixelsCleared};
}

// Zeroes the tallies only; queued failures and the live object count stay as they are. A new
// counter has to be added to this list as well as to GetCounters.
void ResetCounters() {
    CounterSet& counters = State().counters;
    // The list holds pointers because atomics cannot be copied into it.
    for (std::atomic<UINT64>* counter :
         {&counters.copyResource, &counters.copySubresourceRegion, &counters.mapWriteDiscard,
          &counters.updateSubresource, &counters.drawIndexed, &counters.trianglesDrawn, &counters.trianglesCulled,
          &counters.pixelsWritten, &counters.clearRenderTargetView, &counters.flush, &counters.resourcesCreated,
          &counters.viewsCreated, &counters.readbacks, &counters.resolveSubresource, &counters.bytesCopied,
          &counters.pixelsCleared}) {
        *counter = 0;
    }
    State().diagnostics.rejections.ResetCount();
}

UINT64 RejectedCallCount() { return State().diagnostics.rejections.Count(); }

std::string LastRejection() { return State().diagnostics.rejections.Last(); }

std::size_t LiveObjectCount() { return State().diagnostics.liveObjects; }

// Returns the rows tightly packed, whatever the row pitch of the storage. A null implementation or
// a subresource out of range gives a 0 by 0 result with an unknown format and no bytes.
TexturePixels ReadPixels(ID3D11Texture2D* texture, UINT subresource) {
    Texture* implementation = Implementation<Texture>(texture);
    if (implementation == nullptr || subresource >= implementation->SubresourceCount()) {
        return TexturePixels{0, 0, DXGI_FORMAT_UNKNOWN, 0, {}};
    }
    TextureStorage& storage = implementation->Plane(subresource);
    TexturePixels pixels{storage.Width(), storage.Height(), storage.Format(), storage.BytesPerPixel(), {}};
    const std::size_t rowBytes = static_cast<std::size_t>(pixels.width) * pixels.bytesPerPixel;
    pixels.bytes.resize(rowBytes * pixels.height);
    // Source and destination rows advance by different strides, which rules out one big copy. With
    // width 3 and 4 bytes per pixel, rowBytes is 12, so row 1 lands at byte 12 but is read from
    // byte RowPitch().
    for (UINT row = 0; row < pixels.height; ++row) {
        std::memcpy(pixels.bytes.data() + row * rowBytes, storage.Data() + static_cast<std::size_t>(row) * storage.RowPitch(),
                    rowBytes);
    }
    return pixels;
}

// Coordinates outside the texture give all zeros, which a caller cannot tell from a pixel that
// really holds zeros.
Rgba ReadPixel(ID3D11Texture2D* texture, UINT x, UINT y, DXGI_FORMAT viewFormat) {
    Texture* implementation = Implementation<Texture>(texture);
    if (implementation == nullptr) return Rgba{0, 0, 0, 0};
    TextureStorage& storage = implementation->Storage();
    if (x >= storage.Width() || y >= storage.Height()) return Rgba{0, 0, 0, 0};
    const std::byte* pixel = storage.Data() + static_cast<std::size_t>(y) * storage.RowPitch() +
                             static_cast<std::size_t>(x) * storage.BytesPerPixel();
    // A given viewFormat reinterprets the stored bytes without converting them. The pixel address
    // above still uses the storage's own pixel size, so the view format should have the same size.
    const Color color = DecodePixel(viewFormat == DXGI_FORMAT_UNKNOWN ? storage.Format() : viewFormat, pixel);
    return Rgba{color.r, color.g, color.b, color.a};
}

// The source must hold rowPitch bytes for each row but the last, which needs only the pixel bytes.
// Returns false on bad arguments.
bool WritePixels(ID3D11Texture2D* texture, const void* data, UINT rowPitch, UINT subresource, UINT sample) {
    Texture* implementation = Implementation<Texture>(texture);
    if (implementation == nullptr || data == nullptr || subresource >= implementation->SubresourceCount() ||
        (sample != kAllSamples && sample >= implementation->SampleCount())) {
        return false;
    }
    // Builds a half-open range: sample 2 gives 2 to 3, while kAllSamples on a 4-sample texture
    // gives 0 to 4, and each of those planes receives the same source pixels.
    const UINT firstSample = sample == kAllSamples ? 0 : sample;
    const UINT endSample = sample == kAllSamples ? implementation->SampleCount() : sample + 1;
    for (UINT written = firstSample; written < endSample; ++written) {
        TextureStorage& storage = implementation->Plane(subresource, written);
        const std::size_t rowBytes = static_cast<std::size_t>(storage.Width()) * storage.BytesPerPixel();
        // Tested before any row of this plane is copied, since a shorter pitch would make source
        // rows overlap. A width of 4 at 4 bytes per pixel needs a pitch of at least 16.
        if (rowPitch < rowBytes) return false;
        for (UINT row = 0; row < storage.Height(); ++row) {
            std::memcpy(storage.Data() + static_cast<std::size_t>(row) * storage.RowPitch(),
                        static_cast<const std::byte*>(data) + static_cast<std::size_t>(row) * rowPitch, rowBytes);
        }
    }
    return true;
}

// Returns a copy of all ByteWidth bytes, so later writes to the buffer do not show in it.
std::vector<std::byte> BufferContents(ID3D11Buffer* buffer) {
    Buffer* implementation = Implementation<Buffer>(buffer);
    if (implementation == nullptr) return {};
    return std::vector<std::byte>(implementation->Data(), implementation->Data() + implementation->Desc().ByteWidth);
}

BoundState GetBoundState(ID3D11DeviceContext* context) {
    BoundState bound{};
    Context* implementation = Implementation<Context>(context);
    if (implementation == nullptr) return bound;
    const PipelineState& state = implementation->State();
    bound.vertexShader = state.vertexShader.Get();
    bound.pixelShader = state.pixelShader.Get();
    // For constant buffers, samplers, shader resources and vertex buffers only slot 0 is reported;
    // bindings in higher slots do not appear.
    bound.vsConstantBuffer = state.vsConstantBuffers[0].Get();
    bound.psSampler = state.psSamplers[0].Get();
    bound.psShaderResource = state.psShaderResources[0].Get();
    bound.vertexBuffer = state.vertexBuffers[0].Get();
    bound.vertexStride = state.vertexStrides[0];
    bound.vertexOffset = state.vertexOffsets[0];
    bound.indexBuffer = state.indexBuffer.Get();
    bound.indexFormat = state.indexFormat;
    bound.indexOffset = state.indexOffset;
    bound.topology = state.topology;
    bound.inputLayout = state.inputLayout.Get();
    bound.blendState = state.blendState.Get();
    // The size comes from the destination, so the array in PipelineState must be at least as large
    // and have the same element layout. The same holds for the viewports and scissor rectangles
    // below.
    std::memcpy(bound.blendFactor, state.blendFactor, sizeof bound.blendFactor);
    bound.sampleMask = state.sampleMask;
    bound.renderTargetCount = state.renderTargetCount;
    // Copies every slot, not just the first renderTargetCount.
    for (UINT i = 0; i < D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT; ++i) bound.renderTargets[i] = state.renderTargets[i].Get();
    bound.depthStencil = nullptr;
    bound.viewportCount = state.viewportCount;
    std::memcpy(bound.viewports, state.viewports, sizeof bound.viewports);
    bound.scissorRectCount = state.scissorRectCount;
    std::memcpy(bound.scissorRects, state.scissorRects, sizeof bound.scissorRects);
    return bound;
}

namespace {

// Object is named by the caller because it cannot be deduced, while Interface follows from the
// argument. A null implementation gives an empty name and false.
template <class Object, class Interface>
ShaderDescription DescribeShaderObject(Interface* shader) {
    const Object* implementation = Implementation<Object>(shader);
    if (implementation == nullptr) return ShaderDescription{"", false};
    const ShaderBytecode& bytecode = implementation->Bytecode();
    return ShaderDescription{EntryPointName(bytecode.program), bytecode.columnMajorMatrices != 0};
}

}  // namespace

ShaderDescription DescribeShader(ID3D11VertexShader* shader) { return DescribeShaderObject<VertexShader>(shader); }

ShaderDescription DescribeShader(ID3D11PixelShader* shader) { return DescribeShaderObject<PixelShader>(shader); }

// Returns a copy of the elements; a null implementation gives an empty list, the same as a layout
// without elements.
std::vector<InputElement> DescribeInputLayout(ID3D11InputLayout* layout) {
    const InputLayout* implementation = Implementation<InputLayout>(layout);
    return implementation != nullptr ? implementation->Elements() : std::vector<InputElement>{};
}

}  // namespace standin::d3d11
