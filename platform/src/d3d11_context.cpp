// The immediate context: bound state, copies, mappings, clears and the quad
// draw. Work is done at once, so it completes in submission order.
#include <algorithm>
#include <cstring>
#include <limits>

#include "d3d11_device.h"
#include "pixel_format.h"
#include "raster.h"
#include "row_copies.h"

namespace standin::d3d11 {
namespace {

// Two matrices of sixteen 4-byte floats: 2 * 16 * 4 = 128. CheckDrawState refuses a smaller
// buffer, which keeps the copy of 32 floats in DrawIndexed inside the buffer.
constexpr UINT kTransformConstantBytes = 128;  // world, then viewproj
// D3D11_FILTER_MIN_MAG_MIP_LINEAR is 0x15 and has this bit set, while
// D3D11_FILTER_MIN_MAG_MIP_POINT is 0 and has not. The draw looks at no other filter bit.
constexpr UINT kFilterMagnifyLinear = 0x4;     // the magnification bit of D3D11_FILTER

// A buffer or texture as the copy and update calls see it: rows of elements
// (bytes for a buffer, pixels for a texture).
struct Subresource {
    // After a successful DescribeSubresource exactly one of texture and buffer is set.
    // UpdateSubresource also builds a value with neither, to stand for the caller's memory. The
    // pointers are borrowed and hold no reference.
    Texture* texture = nullptr;
    Buffer* buffer = nullptr;
    // Stays null for a texture when the index or sample is out of range, so callers compare the
    // index with subresourceCount before they copy.
    std::byte* data = nullptr;
    UINT rowPitch = 0;
    UINT width = 0;
    UINT height = 0;
    // Bytes per element. It is 1 for a buffer, which makes the x coordinates of a box byte offsets
    // there.
    UINT elementSize = 0;
    // Stays unknown for a buffer, so the format checks of the copy calls apply to textures only.
    DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
    D3D11_USAGE usage = D3D11_USAGE_DEFAULT;
    // A snapshot taken when the resource was described. Map and Unmap therefore change the flag on
    // the resource itself, not here.
    bool mapped = false;
    // Used for identity alone: two resources with equal values here touch the same bytes, even
    // when they are different objects.
    const void* memory = nullptr;  // the same for textures sharing storage
    // Of the whole resource: a buffer is one subresource of one sample.
    UINT subresourceCount = 1;
    UINT sampleCount = 1;
    UINT mipLevels = 1;
    UINT arraySize = 1;
};

// Describes subresource `index`, sample `sample`, of the resource; false for
// no resource. An index or sample outside the resource describes only the
// whole resource's shape, with no memory.
bool DescribeSubresource(ID3D11Resource* resource, Subresource& subresource, UINT index = 0, UINT sample = 0) {
    // A texture is tried first and then a buffer; a resource that is neither falls through to
    // false.
    if (Texture* texture = Implementation<Texture>(resource)) {
        subresource.texture = texture;
        subresource.subresourceCount = texture->SubresourceCount();
        subresource.sampleCount = texture->SampleCount();
        subresource.mipLevels = texture->Desc().MipLevels;
        subresource.arraySize = texture->Desc().ArraySize;
        subresource.usage = texture->Desc().Usage;
        subresource.mapped = texture->mapped;
        subresource.format = texture->Desc().Format;
        // The early return keeps Plane from being called with an index outside the texture. True
        // therefore means that the resource exists, not that data is set.
        if (index >= subresource.subresourceCount || sample >= subresource.sampleCount) return true;
        TextureStorage& storage = texture->Plane(index, sample);
        subresource.data = storage.Data();
        subresource.rowPitch = storage.RowPitch();
        subresource.width = storage.Width();
        subresource.height = storage.Height();
        subresource.elementSize = storage.BytesPerPixel();
        // Each plane has its own address here, so copies between different planes of one texture
        // are not taken for copies onto the same memory.
        subresource.memory = &storage;
        return true;
    }
    // Index and sample are not looked at for a buffer. Callers still catch a wrong index, because
    // subresourceCount keeps its default of 1.
    if (Buffer* buffer = Implementation<Buffer>(resource)) {
        subresource.buffer = buffer;
        subresource.data = buffer->Data();
        // A buffer is described as one row of ByteWidth one-byte elements, so the box code for
        // textures serves it too: 256 bytes are the box (0,0)-(256,1).
        subresource.rowPitch = buffer->Desc().ByteWidth;
        subresource.width = buffer->Desc().ByteWidth;
        subresource.height = 1;
        subresource.elementSize = 1;
        subresource.usage = buffer->Desc().Usage;
        subresource.mapped = buffer->mapped;
        subresource.memory = buffer;
        return true;
    }
    return false;
}

// Needs a value that DescribeSubresource has filled; with neither pointer set it would dereference
// a null buffer. Callers compare the result with the link of their own device to detect a foreign
// resource.
const DeviceLink* LinkOf(const Subresource& subresource) {
    return subresource.texture != nullptr ? subresource.texture->Link() : subresource.buffer->Link();
}

// Copies a rectangle of elements, and returns the bytes written; regions may
// be of the same memory, where they do not overlap.
UINT64 CopyBox(const Subresource& destination, UINT dstX, UINT dstY, const Subresource& source, const D3D11_BOX& box) {
    // Does no range checks: the callers have already shown that the box is not inverted and lies
    // inside both sides. For 4-byte pixels the box (2,1)-(6,3) gives rows of 16 bytes, two rows,
    // and a result of 32.
    const std::size_t rowBytes = static_cast<std::size_t>(box.right - box.left) * source.elementSize;
    // The products are widened to size_t before multiplying, so a large offset does not wrap at 32
    // bits. Destination offsets use the destination's element size and the row length uses the
    // source's, so the two must agree.
    CopyRows(destination.data + static_cast<std::size_t>(dstY) * destination.rowPitch +
                 static_cast<std::size_t>(dstX) * destination.elementSize,
             destination.rowPitch,
             source.data + static_cast<std::size_t>(box.top) * source.rowPitch +
                 static_cast<std::size_t>(box.left) * source.elementSize,
             source.rowPitch, rowBytes, box.bottom - box.top);
    return static_cast<UINT64>(rowBytes) * (box.bottom - box.top);
}

// Subtracts instead of adding, because startSlot + count could wrap: 1 + 0xFFFFFFFF is 0. With 14
// slots, 12+2 fits and 12+3 does not. An empty range at the very end, 14+0, is accepted.
bool SlotRangeFits(UINT startSlot, UINT count, UINT slotCount) {
    return startSlot <= slotCount && count <= slotCount - startSlot;
}

// For staging resources each direction needs its own CPU access flag, and reading and writing
// together needs both. The discard and no-overwrite types end in the default case and are refused.
bool IsStagingMapAllowed(D3D11_MAP mapType, UINT cpuAccess) {
    const bool read = (cpuAccess & D3D11_CPU_ACCESS_READ) != 0;
    const bool write = (cpuAccess & D3D11_CPU_ACCESS_WRITE) != 0;
    switch (mapType) {
    case D3D11_MAP_READ:
        return read;
    case D3D11_MAP_WRITE:
        return write;
    case D3D11_MAP_READ_WRITE:
        return read && write;
    default:
        return false;
    }
}

// Dynamic resources are write-only here. Discard is open to all of them, but no-overwrite needs a
// vertex or index buffer binding; read types give false.
bool IsDynamicMapAllowed(D3D11_MAP mapType, UINT bindFlags) {
    if (mapType == D3D11_MAP_WRITE_DISCARD) return true;
    return mapType == D3D11_MAP_WRITE_NO_OVERWRITE &&
           (bindFlags & (D3D11_BIND_VERTEX_BUFFER | D3D11_BIND_INDEX_BUFFER)) != 0;
}

// Indexed as m[row][column] whatever the packing of the constants was; ReadMatrix removes that
// difference.
struct Matrix {
    float m[4][4];
};

// The constants as HLSL sees them: column-major packing puts element
// (row, column) at column * 4 + row.
Matrix ReadMatrix(const float* constants, bool columnMajor) {
    // With row vectors the x translation sits at row 3, column 0. Column-major packing reads it
    // from constants[0 * 4 + 3], which is element 3, and row-major packing from constants[3 * 4 +
    // 0], element 12.
    Matrix matrix{};
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column) {
            matrix.m[row][column] = columnMajor ? constants[column * 4 + row] : constants[row * 4 + column];
        }
    }
    return matrix;
}

// mul(vector, matrix) with a row vector.
void MultiplyRowVector(const float (&vector)[4], const Matrix& matrix, float (&result)[4]) {
    // The result must be a different array from the vector, since all four inputs are read again
    // for each output. With an identity matrix whose last row is (10, 20, 0, 1), the vector (1, 2,
    // 0, 1) becomes (11, 22, 0, 1).
    for (int column = 0; column < 4; ++column) {
        result[column] = vector[0] * matrix.m[0][column] + vector[1] * matrix.m[1][column] +
                         vector[2] * matrix.m[2][column] + vector[3] * matrix.m[3][column];
    }
}

// Gives the number of 4-byte floats that DrawIndexed fetches for one attribute. A format not named
// here counts as a single float.
UINT ComponentCount(DXGI_FORMAT format) {
    switch (format) {
    case DXGI_FORMAT_R32G32B32A32_FLOAT:
        return 4;
    case DXGI_FORMAT_R32G32B32_FLOAT:
        return 3;
    case DXGI_FORMAT_R32G32_FLOAT:
        return 2;
    default:
        return 1;
    }
}

// The surface borrows the storage's memory, so the storage must outlive it. The format comes from
// the view and not from the storage, because a view may read the same bytes in another way, for
// example as sRGB.
raster::Surface SurfaceOf(TextureStorage& storage, DXGI_FORMAT viewFormat) {
    return raster::Surface{storage.Data(), storage.Width(), storage.Height(), storage.RowPitch(), viewFormat};
}

// A resolve's format: typed, and of the family of both resources; a typed
// resource must be of that very format.
bool IsResolveFormat(DXGI_FORMAT format, DXGI_FORMAT a, DXGI_FORMAT b) {
    // A typeless resource accepts the members of its family, a typed one just its own format.
    // R8G8B8A8_UNORM_SRGB thus fits R8G8B8A8_TYPELESS but not R8G8B8A8_UNORM.
    const auto fits = [format](DXGI_FORMAT resource) {
        return IsTypeless(resource) ? TypelessFamily(format) == resource : resource == format;
    };
    return !IsTypeless(format) && fits(a) && fits(b);
}

// Each texel of `destination` the mean of the samples of `source`, decoded
// and encoded through `format` (an sRGB format averages linear values).
void ResolveSamples(Texture& destination, UINT dstSubresource, Texture& source, UINT srcSubresource,
                    DXGI_FORMAT format) {
    // The loops run over the size of the target, so the source planes must be just as large.
    // ResolveSubresource checks this first, and also that there are at least two samples, which
    // keeps the division below from being by zero.
    TextureStorage& target = destination.Plane(dstSubresource);
    const UINT samples = source.SampleCount();
    for (UINT y = 0; y < target.Height(); ++y) {
        for (UINT x = 0; x < target.Width(); ++x) {
            Color sum{0.0f, 0.0f, 0.0f, 0.0f};
            for (UINT sample = 0; sample < samples; ++sample) {
                TextureStorage& plane = source.Plane(srcSubresource, sample);
                const Color color = DecodePixel(format, plane.Data() + static_cast<std::size_t>(y) * plane.RowPitch() +
                                                            static_cast<std::size_t>(x) * plane.BytesPerPixel());
                // The sums are kept in floats and scaled once at the end: four samples with red 1,
                // 1, 0 and 0 add up to 2, and 2 * 0.25 gives 0.5.
                sum = Color{sum.r + color.r, sum.g + color.g, sum.b + color.b, sum.a + color.a};
            }
            const float scale = 1.0f / static_cast<float>(samples);
            EncodePixel(format, Color{sum.r * scale, sum.g * scale, sum.b * scale, sum.a * scale},
                        target.Data() + static_cast<std::size_t>(y) * target.RowPitch() +
                            static_cast<std::size_t>(x) * target.BytesPerPixel());
        }
    }
}

}  // namespace

HRESULT Context::QueryInterface(REFIID riid, void** object) {
    // Without a place for the result there is nothing to clear, so this test comes first. After it
    // the result is set to null, and the failure paths below leave it so.
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    // An injected failure can strike only the query for ID3D11DeviceContext4. Queries for the
    // older interfaces do not consult it, so a caller can still fall back to them.
    if (riid == ::standin::UuidOf<ID3D11DeviceContext4>()) {
        const HRESULT injected = TakeInjectedFailure(CallSite::QueryContext4);
        if (FAILED(injected)) return injected;
    }
    // One pointer serves all five identifiers, because ID3D11DeviceContext4 derives from each of
    // the other interfaces in a single chain.
    if (riid == ::standin::UuidOf<IUnknown>() || riid == ::standin::UuidOf<ID3D11DeviceChild>() ||
        riid == ::standin::UuidOf<ID3D11DeviceContext>() || riid == ::standin::UuidOf<ID3D11DeviceContext1>() ||
        riid == ::standin::UuidOf<ID3D11DeviceContext4>()) {
        *object = static_cast<ID3D11DeviceContext4*>(this);
        // The caller receives a reference of its own and must release it. It is counted on the
        // device, as AddRef shows.
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

// The context keeps no count of its own. A reference to the context is a reference to the device,
// so holding the context also keeps the device alive.
ULONG Context::AddRef() { return _device.AddRef(); }

// The number returned is the device's count, which includes references taken on the device
// directly. It does not tell how many references to the context remain.
ULONG Context::Release() { return _device.Release(); }

void Context::GetDevice(ID3D11Device** device) {
    if (device == nullptr) return;
    // The reference is added for the caller, who must release the device again.
    _device.AddRef();
    *device = &_device;
}

template <class Object, class Interface>
bool Context::ResolveBindings(const char* call, UINT count, Interface* const* objects, Object** resolved) {
    // A null array is accepted when the count is zero, as there is nothing to read from it.
    if (count > 0 && objects == nullptr) {
        Reject(FormatText("%s: no array for %u objects", call, count));
        return false;
    }
    for (UINT i = 0; i < count; ++i) {
        resolved[i] = Implementation<Object>(objects[i]);
        // A null object is a valid request to unbind and stays null. A pointer that is not null
        // but resolves to null is of a foreign kind and fails the call.
        if (objects[i] != nullptr && resolved[i] == nullptr) {
            Reject(FormatText("%s: object %u is not of the stand-in's kind", call, i));
            return false;
        }
        if (!IsOwn(resolved[i])) {
            Reject(FormatText("%s: object %u belongs to another device", call, i));
            return false;
        }
    }
    return true;
}

// Compares storage and not views, so two different views of the same storage still count as a
// conflict. It looks through all target slots and skips the empty ones.
bool Context::IsBoundAsRenderTarget(const TextureStorage& storage) const {
    for (const auto& target : _state.renderTargets) {
        if (target && &target->Storage() == &storage) return true;
    }
    return false;
}

// The counterpart of the check in PSSetShaderResources: in both orders of binding the render
// target stays and the shader resource slot is emptied. All slots are searched, since one texture
// can be bound to several.
void Context::UnbindShaderResourcesOf(const TextureStorage& storage, const char* call) {
    for (UINT slot = 0; slot < D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT; ++slot) {
        // A reference, so that the assignment below empties the slot itself and not a copy. Reject
        // reports the conflict, but the search goes on.
        auto& view = _state.psShaderResources[slot];
        if (view && &view->Storage() == &storage) {
            Reject(FormatText("%s: texture still bound as shader resource %u; that slot is set to null", call, slot));
            view = nullptr;
        }
    }
}

// Works in four steps: slot range, conversion, bind flags, then storing. As nothing is stored
// before all checks have passed, a rejected call leaves the earlier bindings in place.
void Context::VSSetConstantBuffers(UINT startSlot, UINT numBuffers, ID3D11Buffer* const* constantBuffers) {
    Buffer* resolved[D3D11_COMMONSHADER_CONSTANT_BUFFER_API_SLOT_COUNT] = {};
    // Must come before ResolveBindings, which writes numBuffers entries into an array of just this
    // many slots. With 14 slots, start 13 and count 2 are refused here.
    if (!SlotRangeFits(startSlot, numBuffers, D3D11_COMMONSHADER_CONSTANT_BUFFER_API_SLOT_COUNT)) {
        return Reject(FormatText("VSSetConstantBuffers: slots %u+%u", startSlot, numBuffers));
    }
    if (!ResolveBindings("VSSetConstantBuffers", numBuffers, constantBuffers, resolved)) return;
    for (UINT i = 0; i < numBuffers; ++i) {
        // Null entries skip the flag test, because they unbind their slot.
        if (resolved[i] != nullptr && (resolved[i]->Desc().BindFlags & D3D11_BIND_CONSTANT_BUFFER) == 0) {
            return Reject(FormatText("VSSetConstantBuffers: buffer %u lacks D3D11_BIND_CONSTANT_BUFFER", i));
        }
    }
    for (UINT i = 0; i < numBuffers; ++i) _state.vsConstantBuffers[startSlot + i] = resolved[i];
}

// Follows the same steps as the vertex shader call, on separate slots. The built-in draw takes its
// matrices from the vertex shader's slot 0 and does not read these.
void Context::PSSetConstantBuffers(UINT startSlot, UINT numBuffers, ID3D11Buffer* const* constantBuffers) {
    Buffer* resolved[D3D11_COMMONSHADER_CONSTANT_BUFFER_API_SLOT_COUNT] = {};
    if (!SlotRangeFits(startSlot, numBuffers, D3D11_COMMONSHADER_CONSTANT_BUFFER_API_SLOT_COUNT)) {
        return Reject(FormatText("PSSetConstantBuffers: slots %u+%u", startSlot, numBuffers));
    }
    if (!ResolveBindings("PSSetConstantBuffers", numBuffers, constantBuffers, resolved)) return;
    for (UINT i = 0; i < numBuffers; ++i) {
        if (resolved[i] != nullptr && (resolved[i]->Desc().BindFlags & D3D11_BIND_CONSTANT_BUFFER) == 0) {
            return Reject(FormatText("PSSetConstantBuffers: buffer %u lacks D3D11_BIND_CONSTANT_BUFFER", i));
        }
    }
    for (UINT i = 0; i < numBuffers; ++i) _state.psConstantBuffers[startSlot + i] = resolved[i];
}

void Context::PSSetShaderResources(UINT startSlot, UINT numViews, ID3D11ShaderResourceView* const* shaderResourceViews) {
    ShaderResourceView* resolved[D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT] = {};
    if (!SlotRangeFits(startSlot, numViews, D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT)) {
        return Reject(FormatText("PSSetShaderResources: slots %u+%u", startSlot, numViews));
    }
    if (!ResolveBindings("PSSetShaderResources", numViews, shaderResourceViews, resolved)) return;
    // Unlike the buffer calls, this one stores slot by slot. A view that conflicts with a render
    // target empties only its own slot, and the other views of the call are still bound.
    for (UINT i = 0; i < numViews; ++i) {
        // As Direct3D does: a texture that is a bound render target is not
        // also read; its slot gets null.
        if (resolved[i] != nullptr && IsBoundAsRenderTarget(resolved[i]->Storage())) {
            Reject(FormatText("PSSetShaderResources: view %u is of a bound render target; slot set to null", i));
            resolved[i] = nullptr;
        }
        _state.psShaderResources[startSlot + i] = resolved[i];
    }
}

// Checks and converts before it stores, so a refused call keeps the previous shader. Null unbinds
// the shader; DrawIndexed then still fetches and counts the draw but writes no pixels.
void Context::PSSetShader(ID3D11PixelShader* pixelShader, ID3D11ClassInstance* const* classInstances,
                          UINT numClassInstances) {
    PixelShader* resolved = nullptr;
    if (classInstances != nullptr && numClassInstances > 0) return Reject("PSSetShader: class instances not held");
    if (!ResolveBindings("PSSetShader", 1, &pixelShader, &resolved)) return;
    _state.pixelShader = resolved;
}

// A null shader is accepted here and unbinds the stage. CheckDrawState then refuses draws until a
// vertex shader is set again.
void Context::VSSetShader(ID3D11VertexShader* vertexShader, ID3D11ClassInstance* const* classInstances,
                          UINT numClassInstances) {
    VertexShader* resolved = nullptr;
    if (classInstances != nullptr && numClassInstances > 0) return Reject("VSSetShader: class instances not held");
    if (!ResolveBindings("VSSetShader", 1, &vertexShader, &resolved)) return;
    _state.vertexShader = resolved;
}

// Null entries unbind their slots. For slot 0 that means linear filtering in the draw, not an
// error.
void Context::PSSetSamplers(UINT startSlot, UINT numSamplers, ID3D11SamplerState* const* samplers) {
    SamplerState* resolved[D3D11_COMMONSHADER_SAMPLER_SLOT_COUNT] = {};
    if (!SlotRangeFits(startSlot, numSamplers, D3D11_COMMONSHADER_SAMPLER_SLOT_COUNT)) {
        return Reject(FormatText("PSSetSamplers: slots %u+%u", startSlot, numSamplers));
    }
    if (!ResolveBindings("PSSetSamplers", numSamplers, samplers, resolved)) return;
    for (UINT i = 0; i < numSamplers; ++i) _state.psSamplers[startSlot + i] = resolved[i];
}

// The layout tells the draw which vertex buffer slot, byte offset and format to read for position
// and texture coordinate. Whether buffers are bound in those slots is checked at draw time, so
// layout and buffers may be set in either order.
void Context::IASetInputLayout(ID3D11InputLayout* inputLayout) {
    InputLayout* resolved = nullptr;
    if (!ResolveBindings("IASetInputLayout", 1, &inputLayout, &resolved)) return;
    _state.inputLayout = resolved;
}

void Context::IASetVertexBuffers(UINT startSlot, UINT numBuffers, ID3D11Buffer* const* vertexBuffers,
                                 const UINT* strides, const UINT* offsets) {
    Buffer* resolved[D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT] = {};
    if (!SlotRangeFits(startSlot, numBuffers, D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT)) {
        return Reject(FormatText("IASetVertexBuffers: slots %u+%u", startSlot, numBuffers));
    }
    // The stride and offset arrays are read even for null buffers, so both are required as soon as
    // the count is above zero.
    if (numBuffers > 0 && (strides == nullptr || offsets == nullptr)) {
        return Reject("IASetVertexBuffers: no strides or offsets");
    }
    if (!ResolveBindings("IASetVertexBuffers", numBuffers, vertexBuffers, resolved)) return;
    for (UINT i = 0; i < numBuffers; ++i) {
        if (resolved[i] != nullptr && (resolved[i]->Desc().BindFlags & D3D11_BIND_VERTEX_BUFFER) == 0) {
            return Reject(FormatText("IASetVertexBuffers: buffer %u lacks D3D11_BIND_VERTEX_BUFFER", i));
        }
    }
    // Buffer, stride and offset of a slot are stored together, since the draw combines all three
    // to find a vertex. Strides and offsets are not tested against the buffer size here;
    // DrawIndexed tests each fetched attribute instead.
    for (UINT i = 0; i < numBuffers; ++i) {
        _state.vertexBuffers[startSlot + i] = resolved[i];
        _state.vertexStrides[startSlot + i] = strides[i];
        _state.vertexOffsets[startSlot + i] = offsets[i];
    }
}

void Context::IASetIndexBuffer(ID3D11Buffer* indexBuffer, DXGI_FORMAT format, UINT offset) {
    Buffer* resolved = nullptr;
    if (!ResolveBindings("IASetIndexBuffer", 1, &indexBuffer, &resolved)) return;
    // With a null buffer the format is not checked, because no draw can use it: CheckDrawState
    // refuses a missing index buffer.
    if (resolved != nullptr) {
        if ((resolved->Desc().BindFlags & D3D11_BIND_INDEX_BUFFER) == 0) {
            return Reject("IASetIndexBuffer: buffer lacks D3D11_BIND_INDEX_BUFFER");
        }
        // The draw treats a format other than R32_UINT as 16-bit indices, so this test is what
        // makes that two-way choice correct.
        if (format != DXGI_FORMAT_R16_UINT && format != DXGI_FORMAT_R32_UINT) {
            return Reject(FormatText("IASetIndexBuffer: format %d is not R16_UINT or R32_UINT", format));
        }
    }
    // The offset is stored unchecked. CheckDrawState adds it to the index range and compares the
    // end with the buffer size.
    _state.indexBuffer = resolved;
    _state.indexFormat = format;
    _state.indexOffset = offset;
}

// Any topology is stored, but CheckDrawState lets only triangle lists through.
void Context::IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology) { _state.topology = topology; }

// Replaces the whole set of targets. The array starts as null, so binding one view also empties
// all the slots after the first.
void Context::OMSetRenderTargets(UINT numViews, ID3D11RenderTargetView* const* renderTargetViews,
                                 ID3D11DepthStencilView* depthStencilView) {
    RenderTargetView* resolved[D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT] = {};
    if (numViews > D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT) {
        return Reject(FormatText("OMSetRenderTargets: %u views", numViews));
    }
    if (depthStencilView != nullptr) return Reject("OMSetRenderTargets: depth-stencil views not held");
    // A null array unbinds all targets whatever numViews says. Setting the count to zero here
    // keeps ResolveBindings from rejecting the missing array.
    const UINT boundViews = renderTargetViews != nullptr ? numViews : 0;
    if (!ResolveBindings("OMSetRenderTargets", boundViews, renderTargetViews, resolved)) return;
    for (UINT slot = 0; slot < D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT; ++slot) {
        _state.renderTargets[slot] = resolved[slot];
        // Keeps a texture from being read and drawn into at once: storage that becomes a target is
        // taken out of the shader resource slots.
        if (resolved[slot] != nullptr) UnbindShaderResourcesOf(resolved[slot]->Storage(), "OMSetRenderTargets");
    }
    _state.renderTargetCount = boundViews;
}

void Context::OMSetBlendState(ID3D11BlendState* blendState, const FLOAT blendFactor[4], UINT sampleMask) {
    BlendState* resolved = nullptr;
    if (!ResolveBindings("OMSetBlendState", 1, &blendState, &resolved)) return;
    _state.blendState = resolved;
    // A null factor stands for (1, 1, 1, 1), as in Direct3D. The values are copied, so the
    // caller's array need not outlive the call.
    for (int i = 0; i < 4; ++i) _state.blendFactor[i] = blendFactor != nullptr ? blendFactor[i] : 1.0f;
    _state.sampleMask = sampleMask;
}

void Context::RSSetViewports(UINT numViewports, const D3D11_VIEWPORT* viewports) {
    if (numViewports > D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE ||
        (numViewports > 0 && viewports == nullptr)) {
        return Reject(FormatText("RSSetViewports: %u viewports", numViewports));
    }
    for (UINT i = 0; i < numViewports; ++i) {
        const D3D11_VIEWPORT& viewport = viewports[i];
        // Written as the negation of what is valid, so that a NaN is refused too: comparisons with
        // NaN are false, and the negation turns that into a rejection.
        if (!(viewport.Width >= 0.0f && viewport.Height >= 0.0f && viewport.MinDepth >= 0.0f &&
              viewport.MaxDepth <= 1.0f && viewport.MinDepth <= viewport.MaxDepth)) {
            return Reject(FormatText("RSSetViewports: viewport %u has a negative size or a bad depth range", i));
        }
    }
    // Runs after all viewports have passed, so one bad entry leaves the old set whole. Entries
    // past the new count keep old values, which is why RSGetViewports tests viewportCount before
    // reading one.
    std::copy(viewports, viewports + numViewports, _state.viewports);
    _state.viewportCount = numViewports;
}

void Context::RSSetScissorRects(UINT numRects, const D3D11_RECT* rects) {
    if (numRects > D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE || (numRects > 0 && rects == nullptr)) {
        return Reject(FormatText("RSSetScissorRects: %u rectangles", numRects));
    }
    // A count of zero with a null array is valid: it copies nothing and sets the stored count to
    // zero.
    std::copy(rects, rects + numRects, _state.scissorRects);
    _state.scissorRectCount = numRects;
}

HRESULT Context::Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP mapType, UINT mapFlags,
                     D3D11_MAPPED_SUBRESOURCE* mappedResource) {
    // Cleared before anything can fail, so a caller that ignores the result finds a null pointer
    // and not stale data.
    if (mappedResource != nullptr) *mappedResource = {};
    // Taken before the arguments are checked, so an injected failure is returned even for a call
    // that would have been rejected.
    const HRESULT injected = TakeInjectedFailure(CallSite::Map);
    if (FAILED(injected)) return injected;
    Subresource target;
    if (!DescribeSubresource(resource, target)) return RejectInvalidArgument("Map: no resource");
    if (LinkOf(target) != _device.Link().get()) return RejectInvalidArgument("Map: resource of another device");
    // The resource was described as subresource 0, and no other one can be mapped. For a texture
    // with mips or slices that is its first plane.
    if (subresource != 0) return RejectInvalidArgument(FormatText("Map: subresource %u", subresource));
    // Only the do-not-wait flag is accepted. It changes nothing here, since earlier work is
    // already complete and there is nothing to wait for.
    if ((mapFlags & ~static_cast<UINT>(D3D11_MAP_FLAG_DO_NOT_WAIT)) != 0) {
        return RejectInvalidArgument(FormatText("Map: flags 0x%x", mapFlags));
    }
    if (mappedResource == nullptr) return RejectInvalidArgument("Map: no D3D11_MAPPED_SUBRESOURCE");
    // A resource holds one mapping at a time. Until Unmap, the copy, update and resolve calls
    // refuse it too, and so do draws that would read a mapped vertex, index or constant buffer.
    if (target.mapped) return RejectInvalidArgument("Map: resource is already mapped");
    const UINT cpuAccess = target.texture != nullptr ? target.texture->Desc().CPUAccessFlags
                                                     : target.buffer->Desc().CPUAccessFlags;
    const UINT bindFlags = target.texture != nullptr ? target.texture->Desc().BindFlags : target.buffer->Desc().BindFlags;
    // Staging maps depend on the CPU access flags and dynamic maps on the bind flags. Resources of
    // default or immutable usage cannot be mapped at all.
    const bool allowed = target.usage == D3D11_USAGE_STAGING   ? IsStagingMapAllowed(mapType, cpuAccess)
                         : target.usage == D3D11_USAGE_DYNAMIC ? IsDynamicMapAllowed(mapType, bindFlags)
                                                               : false;
    if (!allowed) {
        return RejectInvalidArgument(
            FormatText("Map: map type %d is not allowed on a resource of usage %d and CPU access 0x%x", mapType,
                       target.usage, cpuAccess));
    }
    std::byte* data = target.data;
    if (mapType == D3D11_MAP_WRITE_DISCARD) {
        data = target.buffer->Discard();
        ++Count().mapWriteDiscard;
    }
    // Counts maps that let the CPU read. Write-only maps are left out.
    if (mapType == D3D11_MAP_READ || mapType == D3D11_MAP_READ_WRITE) ++Count().readbacks;
    // Set on the resource, because `target` is a local description. This flag is what Unmap and
    // the later checks look at.
    if (target.texture != nullptr) {
        target.texture->mapped = true;
    } else {
        target.buffer->mapped = true;
    }
    mappedResource->pData = data;
    mappedResource->RowPitch = target.rowPitch;
    // The size of the whole plane. For a buffer the height is 1, so this is its ByteWidth again.
    mappedResource->DepthPitch = target.rowPitch * target.height;
    return S_OK;
}

// Clears the flag that Map set and nothing more. Writes went straight to the memory Map handed
// out, so there is nothing to copy back.
void Context::Unmap(ID3D11Resource* resource, UINT subresource) {
    Subresource target;
    if (!DescribeSubresource(resource, target)) return Reject("Unmap: no resource");
    if (LinkOf(target) != _device.Link().get()) return Reject("Unmap: resource of another device");
    // Index 0 is the one index Map accepts, so any other cannot be mapped. A second Unmap in a row
    // is reported here as well.
    if (subresource != 0 || !target.mapped) return Reject(FormatText("Unmap: subresource %u is not mapped", subresource));
    if (target.texture != nullptr) {
        target.texture->mapped = false;
    } else {
        target.buffer->mapped = false;
    }
}

void Context::CopyResource(ID3D11Resource* dstResource, ID3D11Resource* srcResource) {
    Subresource destination;
    Subresource source;
    // Called without an index, this describes subresource 0, sample 0 of each side. The checks
    // below use that first plane and the overall shape; the loop at the end describes each plane
    // again.
    if (!DescribeSubresource(dstResource, destination) || !DescribeSubresource(srcResource, source)) {
        return Reject("CopyResource: a resource is missing");
    }
    if (LinkOf(destination) != _device.Link().get() || LinkOf(source) != _device.Link().get()) {
        return Reject("CopyResource: resource of another device");
    }
    // True when just one of the two is a buffer.
    if ((destination.texture == nullptr) != (source.texture == nullptr)) {
        return Reject("CopyResource: between a buffer and a texture");
    }
    // Compares memory and not the interface pointers, so two texture objects that share storage
    // are also refused.
    if (destination.memory == source.memory) return Reject("CopyResource: source and destination are the same");
    // For buffers the width is ByteWidth and the height 1, so this demands equal sizes in bytes.
    if (destination.width != source.width || destination.height != source.height) {
        return Reject(FormatText("CopyResource: source %ux%u, destination %ux%u", source.width, source.height,
                                 destination.width, destination.height));
    }
    // With equal first planes and equal counts, one index and sample number names matching planes
    // on both sides, so the loop can use the source's counts for both.
    if (destination.mipLevels != source.mipLevels || destination.arraySize != source.arraySize ||
        destination.sampleCount != source.sampleCount) {
        return Reject(FormatText("CopyResource: source of %u mips, %u slices, %u samples, destination of %u, %u, %u",
                                 source.mipLevels, source.arraySize, source.sampleCount, destination.mipLevels,
                                 destination.arraySize, destination.sampleCount));
    }
    if (destination.texture != nullptr && !AreCopyCompatible(destination.format, source.format)) {
        return Reject(FormatText("CopyResource: formats %d and %d are of different families", source.format,
                                 destination.format));
    }
    if (destination.usage == D3D11_USAGE_IMMUTABLE) return Reject("CopyResource: destination is immutable");
    if (destination.mapped || source.mapped) return Reject("CopyResource: a resource is mapped");
    UINT64 bytes = 0;
    // Three mips, two slices and one sample make six copies. Each plane is described afresh
    // because the size shrinks from mip to mip.
    for (UINT index = 0; index < source.subresourceCount; ++index) {
        for (UINT sample = 0; sample < source.sampleCount; ++sample) {
            Subresource to;
            Subresource from;
            DescribeSubresource(dstResource, to, index, sample);
            DescribeSubresource(srcResource, from, index, sample);
            bytes += CopyBox(to, 0, 0, from, D3D11_BOX{0, 0, 0, from.width, from.height, 1});
        }
    }
    // Reached only when the copy was carried out, so rejected calls do not show in the counters.
    Count().bytesCopied += bytes;
    ++Count().copyResource;
}

void Context::CopySubresourceRegion(ID3D11Resource* dstResource, UINT dstSubresource, UINT dstX, UINT dstY, UINT dstZ,
                                    ID3D11Resource* srcResource, UINT srcSubresource, const D3D11_BOX* srcBox) {
    Subresource destination;
    Subresource source;
    // An index out of range still describes the resource, but with width and height 0. The index
    // check below must therefore come before any use of the sizes.
    if (!DescribeSubresource(dstResource, destination, dstSubresource) ||
        !DescribeSubresource(srcResource, source, srcSubresource)) {
        return Reject("CopySubresourceRegion: a resource is missing");
    }
    if (LinkOf(destination) != _device.Link().get() || LinkOf(source) != _device.Link().get()) {
        return Reject("CopySubresourceRegion: resource of another device");
    }
    if ((destination.texture == nullptr) != (source.texture == nullptr)) {
        return Reject("CopySubresourceRegion: between a buffer and a texture");
    }
    // A buffer has one subresource, so for buffers only index 0 passes.
    if (dstSubresource >= destination.subresourceCount || srcSubresource >= source.subresourceCount) {
        return Reject(FormatText("CopySubresourceRegion: subresources %u and %u of %u and %u", dstSubresource,
                                 srcSubresource, destination.subresourceCount, source.subresourceCount));
    }
    // Multisampled subresources are copied whole, sample by sample.
    if (destination.sampleCount != source.sampleCount) {
        return Reject(FormatText("CopySubresourceRegion: %u samples into %u; a resolve changes the sample count",
                                 source.sampleCount, destination.sampleCount));
    }
    // With several samples the box, the offsets and the sizes must amount to a whole-plane copy;
    // the loop at the end then repeats it for each sample.
    if (source.sampleCount > 1 && (srcBox != nullptr || dstX != 0 || dstY != 0 ||
                                   destination.width != source.width || destination.height != source.height)) {
        return Reject("CopySubresourceRegion: a multisampled subresource is copied whole, without a box");
    }
    if (destination.texture != nullptr && !AreCopyCompatible(destination.format, source.format)) {
        return Reject(FormatText("CopySubresourceRegion: formats %d and %d are of different families", source.format,
                                 destination.format));
    }
    if (destination.usage == D3D11_USAGE_IMMUTABLE) return Reject("CopySubresourceRegion: destination is immutable");
    if (destination.mapped || source.mapped) return Reject("CopySubresourceRegion: a resource is mapped");
    const D3D11_BOX box = srcBox != nullptr ? *srcBox : D3D11_BOX{0, 0, 0, source.width, source.height, 1};
    // An empty box copies nothing, as in Direct3D.
    const bool empty = box.left >= box.right || box.top >= box.bottom || box.front >= box.back;
    // The resources are flat, so a box that is not empty must span depth 0 to 1 exactly.
    if (!empty && (box.right > source.width || box.bottom > source.height || box.front != 0 || box.back != 1)) {
        return Reject(FormatText("CopySubresourceRegion: box (%u,%u)-(%u,%u) outside the %ux%u source", box.left,
                                 box.top, box.right, box.bottom, source.width, source.height));
    }
    // An empty box could be inverted, and the unsigned subtraction would then wrap to a huge
    // number. Zero is used instead.
    const UINT width = empty ? 0 : box.right - box.left;
    const UINT height = empty ? 0 : box.bottom - box.top;
    // Compares with the space that remains, to avoid overflow: at x 60 in a destination 64 wide, a
    // width of 10 exceeds the remaining 4 and is refused. The position is checked for an empty box
    // too.
    if (dstZ != 0 || dstX > destination.width || width > destination.width - dstX || dstY > destination.height ||
        height > destination.height - dstY) {
        return Reject(FormatText("CopySubresourceRegion: %ux%u at (%u,%u) outside the %ux%u destination", width,
                                 height, dstX, dstY, destination.width, destination.height));
    }
    // Overlap matters only inside the same memory, where rows could be overwritten before they are
    // read. The ranges exclude their end: copying columns 0 to 4 to x 4 is allowed, because 4 < 4
    // is false. The sums cannot wrap, as the destination check has bounded them.
    if (!empty && destination.memory == source.memory && dstX < box.right && box.left < dstX + width &&
        dstY < box.bottom && box.top < dstY + height) {
        return Reject("CopySubresourceRegion: source and destination regions overlap");
    }
    UINT64 bytes = 0;
    for (UINT sample = 0; !empty && sample < source.sampleCount; ++sample) {
        Subresource to;
        Subresource from;
        DescribeSubresource(dstResource, to, dstSubresource, sample);
        DescribeSubresource(srcResource, from, srcSubresource, sample);
        bytes += CopyBox(to, dstX, dstY, from, box);
    }
    // An empty copy reaches this point with zero bytes and still counts as a call.
    Count().bytesCopied += bytes;
    ++Count().copySubresourceRegion;
}

void Context::UpdateSubresource(ID3D11Resource* dstResource, UINT dstSubresource, const D3D11_BOX* dstBox,
                                const void* srcData, UINT srcRowPitch, UINT /*srcDepthPitch*/) {
    Subresource destination;
    if (!DescribeSubresource(dstResource, destination, dstSubresource)) return Reject("UpdateSubresource: no resource");
    if (LinkOf(destination) != _device.Link().get()) return Reject("UpdateSubresource: resource of another device");
    // Must precede the use of width and height, which stay zero for an index out of range.
    if (dstSubresource >= destination.subresourceCount) {
        return Reject(FormatText("UpdateSubresource: subresource %u of %u", dstSubresource,
                                 destination.subresourceCount));
    }
    if (destination.sampleCount > 1) return Reject("UpdateSubresource: destination is multisampled");
    if (srcData == nullptr) return Reject("UpdateSubresource: no source data");
    // Default and staging resources can be written this way. Dynamic ones are written through Map,
    // and immutable ones keep their contents.
    if (destination.usage != D3D11_USAGE_DEFAULT && destination.usage != D3D11_USAGE_STAGING) {
        return Reject("UpdateSubresource: destination is dynamic or immutable");
    }
    if (destination.mapped) return Reject("UpdateSubresource: destination is mapped");
    if (destination.buffer != nullptr && dstBox != nullptr &&
        (destination.buffer->Desc().BindFlags & D3D11_BIND_CONSTANT_BUFFER) != 0) {
        return Reject("UpdateSubresource: a constant buffer is updated whole, without a box");
    }
    const D3D11_BOX box = dstBox != nullptr ? *dstBox : D3D11_BOX{0, 0, 0, destination.width, destination.height, 1};
    // Leaves before the bounds check, so an empty box is accepted wherever it lies. It counts as
    // an update although nothing is written.
    if (box.left >= box.right || box.top >= box.bottom || box.front >= box.back) {
        ++Count().updateSubresource;
        return;
    }
    if (box.right > destination.width || box.bottom > destination.height || box.front != 0 || box.back != 1) {
        return Reject(FormatText("UpdateSubresource: box (%u,%u)-(%u,%u) outside the %ux%u destination", box.left,
                                 box.top, box.right, box.bottom, destination.width, destination.height));
    }
    // Wraps the caller's memory so that CopyBox can read it. Neither texture nor buffer is set,
    // which is fine because CopyBox uses neither. The cast drops const for the type's sake; the
    // memory is only read.
    Subresource source;
    source.data = static_cast<std::byte*>(const_cast<void*>(srcData));
    source.rowPitch = srcRowPitch;
    source.elementSize = destination.elementSize;
    // The source data begins with the first element of the box, not of the resource. A box of
    // (8,4)-(12,6) therefore reads columns 0 to 4 of two source rows and writes them at x 8, y 4.
    CopyBox(destination, box.left, box.top, source,
             D3D11_BOX{0, 0, 0, box.right - box.left, box.bottom - box.top, 1});
    ++Count().updateSubresource;
}

void Context::ClearRenderTargetView(ID3D11RenderTargetView* renderTargetView, const FLOAT colorRGBA[4]) {
    RenderTargetView* view = nullptr;
    if (!ResolveBindings("ClearRenderTargetView", 1, &renderTargetView, &view)) return;
    // ResolveBindings accepts null, as the binding calls need it. A clear needs a real view, so
    // null is refused here.
    if (view == nullptr || colorRGBA == nullptr) return Reject("ClearRenderTargetView: no view or no colour");
    // Sixteen bytes hold the widest pixel, four 32-bit channels. The colour is encoded once
    // through the view's format, and the bytes are then repeated over each plane.
    std::byte pixel[16] = {};
    EncodePixel(view->Format(), Color{colorRGBA[0], colorRGBA[1], colorRGBA[2], colorRGBA[3]}, pixel);
    Texture& target = view->Target();
    UINT64 pixels = 0;
    for (UINT slice = 0; slice < view->SliceCount(); ++slice) {
        for (UINT sample = 0; sample < target.SampleCount(); ++sample) {
            // Subresources are numbered mip first, then slice. A view that starts at subresource 1
            // of a texture with 4 mips clears 1, 5 and 9 for three slices.
            TextureStorage& storage = target.Plane(view->Subresource() + slice * target.Desc().MipLevels, sample);
            FillRows(storage.Data(), storage.RowPitch(),
                     static_cast<std::size_t>(storage.Width()) * storage.BytesPerPixel(), storage.Height(), pixel,
                     storage.BytesPerPixel());
            // Samples count separately: a 64x64 target with 4 samples adds 16384.
            pixels += static_cast<UINT64>(storage.Width()) * storage.Height();
        }
    }
    Count().pixelsCleared += pixels;
    ++Count().clearRenderTargetView;
}

// Only render-target views here: the stand-in makes no unordered-access or
// video views, the other kinds ClearView takes.
void Context::ClearView(ID3D11View* view, const FLOAT color[4], const D3D11_RECT* rects, UINT numRects) {
    auto* target = Implementation<RenderTargetView>(view);
    if (view == nullptr || color == nullptr) return Reject("ClearView: no view or no colour");
    // Tested after the null check, so that a missing view and a view of another kind give
    // different messages.
    if (target == nullptr) return Reject("ClearView: the view is not a render-target view");
    // This call does not go through ResolveBindings, so it has to check the owning device itself.
    if (!IsOwn(target)) return Reject("ClearView: view of another device");
    if (numRects > 0 && rects == nullptr) return Reject(FormatText("ClearView: no array for %u rectangles", numRects));
    // All rectangles are checked before the first write, so an inverted one at the end does not
    // leave the view half cleared. Equal edges are allowed and clear nothing.
    for (UINT i = 0; i < numRects; ++i) {
        if (rects[i].left > rects[i].right || rects[i].top > rects[i].bottom) {
            return Reject(FormatText("ClearView: rectangle %u is inverted", i));
        }
    }
    std::byte pixel[16] = {};
    EncodePixel(target->Format(), Color{color[0], color[1], color[2], color[3]}, pixel);
    Texture& texture = target->Target();
    // Stands for no rectangles at all. The clamping below cuts it down to the size of each plane.
    const D3D11_RECT whole = {0, 0, std::numeric_limits<LONG>::max(), std::numeric_limits<LONG>::max()};
    UINT64 pixels = 0;
    for (UINT slice = 0; slice < target->SliceCount(); ++slice) {
        for (UINT sample = 0; sample < texture.SampleCount(); ++sample) {
            TextureStorage& storage = texture.Plane(target->Subresource() + slice * texture.Desc().MipLevels, sample);
            // Rectangles are clipped to the view.
            for (UINT i = 0; i < std::max(numRects, 1u); ++i) {
                const D3D11_RECT& rect = numRects > 0 ? rects[i] : whole;
                // Clamping comes before the cast to unsigned, so a negative edge becomes 0 and not
                // a huge number. On a 64x64 view, (-5,0)-(10,300) becomes (0,0)-(10,64), which is
                // 640 pixels.
                const auto left = static_cast<UINT>(std::clamp<LONG>(rect.left, 0, storage.Width()));
                const auto right = static_cast<UINT>(std::clamp<LONG>(rect.right, 0, storage.Width()));
                const auto top = static_cast<UINT>(std::clamp<LONG>(rect.top, 0, storage.Height()));
                const auto bottom = static_cast<UINT>(std::clamp<LONG>(rect.bottom, 0, storage.Height()));
                // A rectangle entirely outside the view has both edges clamped to the same side
                // and is skipped here.
                if (left == right || top == bottom) continue;
                FillRows(storage.Data() + static_cast<std::size_t>(top) * storage.RowPitch() +
                             static_cast<std::size_t>(left) * storage.BytesPerPixel(),
                         storage.RowPitch(), static_cast<std::size_t>(right - left) * storage.BytesPerPixel(),
                         bottom - top, pixel, storage.BytesPerPixel());
                // Counts pixels as they are written, so areas where rectangles overlap count more
                // than once.
                pixels += static_cast<UINT64>(right - left) * (bottom - top);
            }
        }
    }
    Count().pixelsCleared += pixels;
    // Shares its counter with ClearRenderTargetView, so that number covers both calls.
    ++Count().clearRenderTargetView;
}

void Context::ResolveSubresource(ID3D11Resource* dstResource, UINT dstSubresource, ID3D11Resource* srcResource,
                                 UINT srcSubresource, DXGI_FORMAT format) {
    Subresource destination;
    Subresource source;
    // The texture tests belong here because a buffer is described successfully too, but has no
    // samples to resolve.
    if (!DescribeSubresource(dstResource, destination, dstSubresource) ||
        !DescribeSubresource(srcResource, source, srcSubresource) || destination.texture == nullptr ||
        source.texture == nullptr) {
        return Reject("ResolveSubresource: a texture is missing");
    }
    if (LinkOf(destination) != _device.Link().get() || LinkOf(source) != _device.Link().get()) {
        return Reject("ResolveSubresource: resource of another device");
    }
    // Must come before the size check, since an index out of range leaves width and height at zero
    // and two such indices would compare as equal.
    if (dstSubresource >= destination.subresourceCount || srcSubresource >= source.subresourceCount) {
        return Reject(FormatText("ResolveSubresource: subresources %u and %u of %u and %u", dstSubresource,
                                 srcSubresource, destination.subresourceCount, source.subresourceCount));
    }
    // A source with a single sample is refused; the copy calls handle that case.
    if (source.sampleCount < 2 || destination.sampleCount != 1) {
        return Reject(FormatText("ResolveSubresource: %u samples into %u; a resolve goes from several to one",
                                 source.sampleCount, destination.sampleCount));
    }
    // ResolveSamples walks over the destination's size and reads the source at the same
    // coordinates, so the two must match exactly.
    if (destination.width != source.width || destination.height != source.height) {
        return Reject(FormatText("ResolveSubresource: source %ux%u, destination %ux%u", source.width, source.height,
                                 destination.width, destination.height));
    }
    if (!IsResolveFormat(format, source.format, destination.format)) {
        return Reject(FormatText("ResolveSubresource: format %d does not fit the resources of formats %d and %d",
                                 format, source.format, destination.format));
    }
    if (destination.usage == D3D11_USAGE_IMMUTABLE) return Reject("ResolveSubresource: destination is immutable");
    if (destination.mapped || source.mapped) return Reject("ResolveSubresource: a resource is mapped");
    ResolveSamples(*destination.texture, dstSubresource, *source.texture, srcSubresource, format);
    // Counts the bytes written, not those read: a 64x64 target of 4-byte pixels adds 16384 however
    // many samples the source has.
    Count().bytesCopied += static_cast<UINT64>(destination.width) * destination.height * destination.elementSize;
    ++Count().resolveSubresource;
}

// Checks what a draw needs before any of it is used, and reports the first problem found. A
// missing pixel shader is not one. Vertex ranges are not checked here, since they depend on the
// index values that DrawIndexed reads.
bool Context::CheckDrawState(UINT indexCount, UINT startIndexLocation, INT /*baseVertexLocation*/) {
    const char* missing = nullptr;
    // The order of this chain matters: later tests use objects that earlier ones have shown to be
    // present. The layout, for instance, must be known before its slots can be looked up, and the
    // buffers before their mapped flags are read.
    if (!_state.vertexShader) {
        missing = "no vertex shader";
    } else if (!_state.inputLayout) {
        missing = "no input layout";
    } else if (_state.topology != D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST) {
        missing = "the topology is not a triangle list";
    } else if (!_state.indexBuffer) {
        missing = "no index buffer";
    } else if (!_state.vsConstantBuffers[0] || _state.vsConstantBuffers[0]->Desc().ByteWidth < kTransformConstantBytes) {
        missing = "no constant buffer of 128 bytes at vertex shader slot 0";
    } else if (!_state.vertexBuffers[_state.inputLayout->Position().slot] ||
               !_state.vertexBuffers[_state.inputLayout->Texcoord().slot]) {
        missing = "no vertex buffer in a slot the input layout reads";
    } else if (!_state.renderTargets[0]) {
        missing = "no render target";
    } else if (_state.viewportCount == 0) {
        missing = "no viewport";
    } else if (_state.renderTargets[0]->Target().SampleCount() > 1) {
        missing = "the stand-in draws into single-sample targets only";
    } else if (_state.psShaderResources[0] && _state.psShaderResources[0]->IsMultisampled()) {
        missing = "a multisampled view is loaded, not sampled";
    } else if (_state.indexBuffer->mapped || _state.vsConstantBuffers[0]->mapped ||
               _state.vertexBuffers[_state.inputLayout->Position().slot]->mapped ||
               _state.vertexBuffers[_state.inputLayout->Texcoord().slot]->mapped) {
        missing = "a buffer it reads is mapped";
    }
    if (missing != nullptr) {
        Reject(FormatText("DrawIndexed: %s", missing));
        return false;
    }
    // IASetIndexBuffer lets through just two formats for a real buffer, so whatever is not
    // R32_UINT is 16 bits wide here.
    const UINT indexSize = _state.indexFormat == DXGI_FORMAT_R32_UINT ? 4 : 2;
    // Computed in 64 bits, because start plus count can exceed 32. With offset 0, start 6 and
    // count 6, 16-bit indices end at byte (6 + 6) * 2 = 24, which may equal the buffer size.
    const UINT64 indexEnd =
        _state.indexOffset + (static_cast<UINT64>(startIndexLocation) + indexCount) * static_cast<UINT64>(indexSize);
    if (indexEnd > _state.indexBuffer->Desc().ByteWidth) {
        Reject(FormatText("DrawIndexed: indices %u+%u run past the index buffer", startIndexLocation, indexCount));
        return false;
    }
    return true;
}

// Runs in stages: check the state, fetch and transform all vertices, gather the pixel settings,
// then rasterise in runs. Pixels are written in the last stage only, so a vertex that proves
// invalid during fetching leaves the target untouched.
void Context::DrawIndexed(UINT indexCount, UINT startIndexLocation, INT baseVertexLocation) {
    if (!CheckDrawState(indexCount, startIndexLocation, baseVertexLocation)) return;

    const InputLayout& layout = *_state.inputLayout.Get();
    // The packing is a property of the bound shader's bytecode, and both matrices follow it.
    const bool columnMajor = _state.vertexShader->Bytecode().columnMajorMatrices != 0;
    float constants[32];
    // Copies 32 floats, 128 bytes, which CheckDrawState has shown to be present. The copy also
    // avoids reading raw bytes through a float pointer.
    std::memcpy(constants, _state.vsConstantBuffers[0]->Data(), sizeof constants);
    const Matrix world = ReadMatrix(constants, columnMajor);
    // Sixteen floats further on, at byte 64, where the second matrix begins.
    const Matrix viewProjection = ReadMatrix(constants + 16, columnMajor);

    // Reused between draws, so that a steady frame allocates nothing here.
    thread_local std::vector<raster::ClipVertex> vertices;
    // Empties the list left by the previous draw on this thread but keeps its memory.
    vertices.clear();
    const std::byte* indexData = _state.indexBuffer->Data() + _state.indexOffset;
    for (UINT i = 0; i < indexCount; ++i) {
        const UINT position = startIndexLocation + i;
        UINT index = 0;
        // Copied with memcpy because the index offset is not required to be aligned to the index
        // size.
        if (_state.indexFormat == DXGI_FORMAT_R32_UINT) {
            std::memcpy(&index, indexData + static_cast<std::size_t>(position) * 4, 4);
        } else {
            std::uint16_t shortIndex = 0;
            std::memcpy(&shortIndex, indexData + static_cast<std::size_t>(position) * 2, 2);
            index = shortIndex;
        }
        // Signed and 64 bits wide, so a negative base works and a large sum does not wrap: index 2
        // with base -3 gives -1, which the range check below refuses.
        const INT64 vertex = static_cast<INT64>(index) + baseVertexLocation;
        // Components that the format lacks keep these defaults, as in Direct3D: a two-float
        // position gets z 0 and w 1.
        float inputPosition[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        float inputTexcoord[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        // Both attributes go through the same fetch code. The arrays decay to pointers in the
        // pairs, so `destination` writes straight into inputPosition or inputTexcoord.
        for (const auto& [fetch, destination] :
             {std::pair{layout.Position(), inputPosition}, std::pair{layout.Texcoord(), inputTexcoord}}) {
            Buffer& buffer = *_state.vertexBuffers[fetch.slot].Get();
            // Slot offset, plus vertex times stride, plus the attribute's place in the vertex: 16
            // + 3 * 20 + 12 = 88.
            const INT64 byte = _state.vertexOffsets[fetch.slot] +
                               vertex * static_cast<INT64>(_state.vertexStrides[fetch.slot]) + fetch.byteOffset;
            const UINT components = ComponentCount(fetch.format);
            // Tests the end of the attribute and not just its start: at byte 88, two floats need a
            // buffer of at least 96 bytes. One bad vertex gives up the whole draw.
            if (vertex < 0 || byte < 0 || byte + components * 4 > static_cast<INT64>(buffer.Desc().ByteWidth)) {
                return Reject(FormatText("DrawIndexed: vertex %lld is outside its vertex buffer",
                                         static_cast<long long>(vertex)));
            }
            std::memcpy(destination, buffer.Data() + byte, components * sizeof(float));
        }
        raster::ClipVertex clip{};
        float worldPosition[4];
        // World comes first and view-projection second; with row vectors this is vector * world *
        // viewProjection, and swapping them would change the result. The division by w is not done
        // here.
        MultiplyRowVector(inputPosition, world, worldPosition);
        MultiplyRowVector(worldPosition, viewProjection, clip.position);
        clip.texcoord[0] = inputTexcoord[0];
        clip.texcoord[1] = inputTexcoord[1];
        vertices.push_back(clip);
    }
    // Counted once all vertices have been fetched, and before the pixel shader test, so a draw
    // without a pixel shader is included.
    ++Count().drawIndexed;
    if (!_state.pixelShader) return;  // nothing is written without a pixel shader

    const RenderTargetView& targetView = *_state.renderTargets[0].Get();
    // Uses the format of the view, so the same storage can be written as sRGB or as plain values
    // depending on how it was bound.
    raster::Surface target = SurfaceOf(targetView.Storage(), targetView.Format());
    const BuiltInProgram program = _state.pixelShader->Bytecode().program;
    raster::Surface texture{};
    // Stays null when slot 0 is empty, which tells the rasteriser that there is no texture.
    // `texture` is declared outside the if so that this pointer remains valid until the draw.
    const raster::Surface* sampled = nullptr;
    const auto& view = _state.psShaderResources[0];
    if (view) {
        texture = SurfaceOf(view->Storage(), view->Format());
        sampled = &texture;
    }
    // An unbound sampler samples as the default one: linear, clamped.
    const raster::SamplerSettings sampler{
        !_state.psSamplers[0] || (_state.psSamplers[0]->Desc().Filter & kFilterMagnifyLinear) != 0,
        program == BuiltInProgram::OpaquePixel};
    // The settings when no blend state is bound: blending off, source times one plus destination
    // times zero, and all channels written.
    raster::BlendSettings blend{false, D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, D3D11_BLEND_ONE,
                                D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, D3D11_COLOR_WRITE_ENABLE_ALL, {}};
    if (_state.blendState) {
        // Only entry 0 is read, as the draw writes to render target 0 alone.
        const D3D11_RENDER_TARGET_BLEND_DESC& desc = _state.blendState->Desc().RenderTarget[0];
        blend = raster::BlendSettings{desc.BlendEnable != 0,
                                      static_cast<int>(desc.SrcBlend),
                                      static_cast<int>(desc.DestBlend),
                                      static_cast<int>(desc.BlendOp),
                                      static_cast<int>(desc.SrcBlendAlpha),
                                      static_cast<int>(desc.DestBlendAlpha),
                                      static_cast<int>(desc.BlendOpAlpha),
                                      desc.RenderTargetWriteMask,
                                      {}};
    }
    // Must follow the assignment above, which replaces the whole structure and would reset the
    // factor to zero.
    std::copy(std::begin(_state.blendFactor), std::end(_state.blendFactor), blend.blendFactor);
    // Viewport 0 is the one used. CheckDrawState has made sure that at least one is set.
    const D3D11_VIEWPORT& viewport = _state.viewports[0];
    const raster::Viewport rasterViewport{viewport.TopLeftX, viewport.TopLeftY, viewport.Width,
                                          viewport.Height,   viewport.MinDepth, viewport.MaxDepth};

    // The rasteriser takes 16-bit indices: the fetched vertices are drawn in
    // order, in runs of whole triangles.
    constexpr std::size_t kRun = 65535;
    // Holds 0, 1, 2 and so on up to 65534, filled once per thread and then reused by later draws.
    // The run length of 65535 is 3 * 21845, so a run ends on a whole triangle, and its largest
    // index fits in 16 bits.
    thread_local std::vector<std::uint16_t> sequence;
    if (sequence.size() < kRun) {
        sequence.resize(kRun);
        for (std::size_t i = 0; i < kRun; ++i) sequence[i] = static_cast<std::uint16_t>(i);
    }
    // Drops vertices that do not complete a triangle: 8 fetched vertices draw 6.
    const std::size_t drawnVertices = vertices.size() - vertices.size() % 3;
    // With 70000 fetched vertices 69999 are drawn, in runs of 65535 and 4464. Both are multiples
    // of 3, so no triangle is split between runs.
    for (std::size_t first = 0; first < drawnVertices; first += kRun) {
        const std::size_t count = std::min(kRun, drawnVertices - first);
        // Each run passes a pointer to its own first vertex, so the same sequence starting at 0
        // serves all of them. Runs go in order, which keeps blending in submission order.
        const raster::DrawStatistics statistics = raster::DrawTriangles(
            vertices.data() + first, count, sequence.data(), count, rasterViewport, sampled, sampler, blend, target);
        Count().trianglesDrawn += statistics.trianglesDrawn;
        Count().trianglesCulled += statistics.trianglesCulled;
        Count().pixelsWritten += statistics.pixelsWritten;
    }
}

void Context::PSGetShaderResources(UINT startSlot, UINT numViews, ID3D11ShaderResourceView** shaderResourceViews) {
    // The array is required even when no views are asked for, and the range is checked before any
    // entry is written.
    if (!SlotRangeFits(startSlot, numViews, D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT) ||
        shaderResourceViews == nullptr) {
        return Reject(FormatText("PSGetShaderResources: slots %u+%u", startSlot, numViews));
    }
    for (UINT i = 0; i < numViews; ++i) {
        ShaderResourceView* view = _state.psShaderResources[startSlot + i].Get();
        // Each view returned carries a reference for the caller to release. An empty slot gives
        // null.
        if (view != nullptr) view->AddRef();
        shaderResourceViews[i] = view;
    }
}

void Context::OMGetRenderTargets(UINT numViews, ID3D11RenderTargetView** renderTargetViews,
                                 ID3D11DepthStencilView** depthStencilView) {
    // OMSetRenderTargets refuses depth-stencil views, so there is none to return. The output is
    // set to null even when the call is rejected afterwards.
    if (depthStencilView != nullptr) *depthStencilView = nullptr;
    if (renderTargetViews == nullptr) return;
    if (numViews > D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT) {
        return Reject(FormatText("OMGetRenderTargets: %u views", numViews));
    }
    // Slots with no target are written as null, so all requested entries are defined on return.
    // The caller must release those that are not null.
    for (UINT i = 0; i < numViews; ++i) {
        RenderTargetView* view = _state.renderTargets[i].Get();
        if (view != nullptr) view->AddRef();
        renderTargetViews[i] = view;
    }
}

void Context::RSGetViewports(UINT* numViewports, D3D11_VIEWPORT* viewports) {
    if (numViewports == nullptr) return;
    // Without an array the call reports just the number of bound viewports, so a caller can ask
    // for the count first and the values after.
    if (viewports == nullptr) {
        *numViewports = _state.viewportCount;
        return;
    }
    // The caller's count sets how many entries are filled, up to the limit per pipeline. With one
    // viewport bound and a count of 3, the second and third are zeroed, and the count itself is
    // left as it was.
    for (UINT i = 0; i < *numViewports && i < D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE; ++i) {
        viewports[i] = i < _state.viewportCount ? _state.viewports[i] : D3D11_VIEWPORT{};
    }
}

// Replaces the whole state with a default one, which drops all bindings at once. Mapped flags
// belong to the resources and not to this state, so a mapped resource stays mapped.
void Context::ClearState() { _state = PipelineState{}; }

// There is no queue to submit, as each call finishes its work before it returns. The flush is just
// recorded, once in the shared counters and once in the context's own count.
void Context::Flush() {
    ++Count().flush;
    ++_flushCount;
}

}  // namespace standin::d3d11
