// D3DCompile: the stand-in cannot compile HLSL. It checks the request as the
// compiler would (a supported target, the entry point defined in the source)
// and hands out bytecode that selects the built-in program standing in for
// that entry point.
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "d3d11_objects.h"
#include "standin/d3dcompiler.h"

namespace standin::d3d11 {
namespace {

// Owns a byte buffer that is not resized after construction, so the pointer from GetBufferPointer
// stays good for the blob's lifetime.
class Blob final : public ComObject<ID3D10Blob> {
public:
    explicit Blob(std::vector<std::byte> bytes) : _bytes(std::move(bytes)) {}

    LPVOID STDMETHODCALLTYPE GetBufferPointer() override { return _bytes.data(); }
    SIZE_T STDMETHODCALLTYPE GetBufferSize() override { return _bytes.size(); }

private:
    // Both ids get the same pointer, as ID3D10Blob derives from IUnknown. For any other id
    // `object` is left as it was.
    HRESULT FindInterface(REFIID riid, void** object) override {
        if (riid == ::standin::UuidOf<IUnknown>() || riid == ::standin::UuidOf<ID3D10Blob>()) {
            *object = static_cast<ID3D10Blob*>(this);
            return S_OK;
        }
        return E_NOINTERFACE;
    }

    std::vector<std::byte> _bytes;
};

struct BuiltIn {
    const char* entryPoint;
    BuiltInProgram program;
    ShaderStage stage;
};

constexpr BuiltIn kBuiltIns[] = {
    {"vs_quad", BuiltInProgram::QuadVertex, ShaderStage::Vertex},
    {"ps_quad", BuiltInProgram::QuadPixel, ShaderStage::Pixel},
    {"ps_opaque", BuiltInProgram::OpaquePixel, ShaderStage::Pixel},
};

struct Target {
    const char* name;
    ShaderStage stage;
};

// Only the stage of a target matters after the lookup: vs_4_0 and vs_5_0 give the same bytecode
// for the same entry point and flags.
constexpr Target kTargets[] = {
    {"vs_5_0", ShaderStage::Vertex},
    {"ps_5_0", ShaderStage::Pixel},
    {"vs_4_0", ShaderStage::Vertex},
    {"ps_4_0", ShaderStage::Pixel},
};

bool IsIdentifierCharacter(char character) {
    // The cast is needed because isalnum is undefined for negative values, which a plain char can
    // hold for bytes above 127.
    return std::isalnum(static_cast<unsigned char>(character)) != 0 || character == '_';
}

// Whether the source names `entryPoint` as a function: the identifier on its
// own, followed by an opening parenthesis.
bool DefinesFunction(std::string_view source, std::string_view entryPoint) {
    // Looks at every occurrence, since an early one may be part of a longer name. For `ps_quad`,
    // both `my_ps_quad(` and `ps_quad2(` are passed over, while `ps_quad (` matches because white
    // space may precede the parenthesis.
    for (std::size_t at = source.find(entryPoint); at != std::string_view::npos;
         at = source.find(entryPoint, at + 1)) {
        const std::size_t end = at + entryPoint.size();
        if (at > 0 && IsIdentifierCharacter(source[at - 1])) continue;
        if (end < source.size() && IsIdentifierCharacter(source[end])) continue;
        std::size_t next = end;
        while (next < source.size() && std::isspace(static_cast<unsigned char>(source[next])) != 0) ++next;
        if (next < source.size() && source[next] == '(') return true;
    }
    return false;
}

// Copies the bytes, so the caller's buffer may be a local. Running out of memory comes back as
// null, which keeps the exception from leaving the C entry point D3DCompile.
ID3DBlob* MakeBlob(const void* data, std::size_t size) {
    try {
        const auto* bytes = static_cast<const std::byte*>(data);
        return new Blob(std::vector<std::byte>(bytes, bytes + size));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Returns E_FAIL whether or not the caller wants the message or there is memory for it. Without a
// source name the text begins with `source: error:`.
HRESULT Fail(const char* sourceName, const std::string& message, ID3DBlob** errorMsgs) {
    if (errorMsgs != nullptr) {
        const std::string text = FormatText("%s: error: %s\n", sourceName != nullptr ? sourceName : "source",
                                            message.c_str());
        *errorMsgs = MakeBlob(text.c_str(), text.size() + 1);  // with its terminating zero, as the compiler's
    }
    return E_FAIL;
}

}  // namespace

// For a program missing from the table the result is an empty string, not null, so it can be
// printed as it is.
const char* EntryPointName(BuiltInProgram program) {
    for (const BuiltIn& builtIn : kBuiltIns) {
        if (builtIn.program == program) return builtIn.entryPoint;
    }
    return "";
}

// Accepts only data of exactly the struct's size, with the right magic and a program and stage
// that share a table row; QuadVertex marked as a pixel shader is refused. Once the size fits,
// `bytecode` is overwritten even if the result is false, so use it only on true.
bool ParseBytecode(const void* data, SIZE_T size, ShaderBytecode& bytecode) {
    if (data == nullptr || size != sizeof(ShaderBytecode)) return false;
    // Copied instead of read in place because the caller's pointer need not be aligned for the
    // struct.
    std::memcpy(&bytecode, data, sizeof bytecode);
    if (std::memcmp(bytecode.magic, kBytecodeMagic, sizeof kBytecodeMagic) != 0) return false;
    for (const BuiltIn& builtIn : kBuiltIns) {
        if (builtIn.program == bytecode.program && builtIn.stage == bytecode.stage) return true;
    }
    return false;
}

}  // namespace standin::d3d11

extern "C" HRESULT WINAPI D3DCompile(LPCVOID srcData, SIZE_T srcDataSize, LPCSTR sourceName,
                                     const D3D_SHADER_MACRO* /*defines*/, ID3DInclude* /*include*/,
                                     LPCSTR entrypoint, LPCSTR target, UINT flags1, UINT /*flags2*/, ID3DBlob** code,
                                     ID3DBlob** errorMsgs) {
    using namespace standin::d3d11;
    if (code != nullptr) *code = nullptr;
    if (errorMsgs != nullptr) *errorMsgs = nullptr;
    const HRESULT injected = TakeInjectedFailure(CallSite::Compile);
    if (FAILED(injected)) return injected;
    if (srcData == nullptr || entrypoint == nullptr || target == nullptr || code == nullptr) return E_INVALIDARG;

    const Target* profile = nullptr;
    for (const Target& candidate : kTargets) {
        if (std::strcmp(candidate.name, target) == 0) profile = &candidate;
    }
    if (profile == nullptr) {
        return Fail(sourceName,
                    FormatText("'%s' is not a supported target (vs_5_0, ps_5_0, vs_4_0, ps_4_0)", target), errorMsgs);
    }
    if ((flags1 & D3DCOMPILE_PACK_MATRIX_ROW_MAJOR) != 0 && (flags1 & D3DCOMPILE_PACK_MATRIX_COLUMN_MAJOR) != 0) {
        return Fail(sourceName, "row-major and column-major matrix packing asked for together", errorMsgs);
    }
    const std::string_view source(static_cast<const char*>(srcData), srcDataSize);
    if (!DefinesFunction(source, entrypoint)) {
        return Fail(sourceName, FormatText("X3501: '%s': entrypoint not found", entrypoint), errorMsgs);
    }
    const BuiltIn* builtIn = nullptr;
    for (const BuiltIn& candidate : kBuiltIns) {
        if (std::strcmp(candidate.entryPoint, entrypoint) == 0) builtIn = &candidate;
    }
    if (builtIn == nullptr) {
        return Fail(sourceName,
                    FormatText("'%s' has no built-in equivalent in this compiler (it has vs_quad, ps_quad and ps_opaque)",
                               entrypoint),
                    errorMsgs);
    }
    if (builtIn->stage != profile->stage) {
        return Fail(sourceName,
                    FormatText("'%s' is a %s program; target '%s' is not", entrypoint,
                               builtIn->stage == ShaderStage::Vertex ? "vertex" : "pixel", target),
                    errorMsgs);
    }
    ShaderBytecode bytecode{};
    std::memcpy(bytecode.magic, kBytecodeMagic, sizeof kBytecodeMagic);
    bytecode.stage = builtIn->stage;
    bytecode.program = builtIn->program;
    // HLSL packs matrices column-major unless told otherwise.
    bytecode.columnMajorMatrices = (flags1 & D3DCOMPILE_PACK_MATRIX_ROW_MAJOR) != 0 ? 0 : 1;
    *code = MakeBlob(&bytecode, sizeof bytecode);
    return *code != nullptr ? S_OK : E_OUTOFMEMORY;
}
