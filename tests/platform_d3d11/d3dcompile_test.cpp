// D3DCompile checks the request as the compiler would and hands out bytecode
// that selects the built-in program of the entry point.
#include <string>

#include "d3d11_fixture.h"

namespace d3d11_test {
namespace {

// Outcome of one compile. The error text is a copy, so it outlives the blob it came from, and it
// is empty when the compiler returned no error blob.
struct CompileResult {
    HRESULT result;
    ComPtr<ID3DBlob> code;
    std::string errors;
};

// Calls D3DCompile with no source name, macros or include handler. Size is passed on as given,
// which lets a caller offer just the front part of a longer text.
CompileResult Compile(const char* source, std::size_t size, const char* entryPoint, const char* target,
                      UINT flags = kQuadCompileFlags) {
    CompileResult compiled{};
    ComPtr<ID3DBlob> errors;
    compiled.result =
        D3DCompile(source, size, nullptr, nullptr, nullptr, entryPoint, target, flags, 0, &compiled.code, &errors);
    // The blob holds zero-terminated text, so the assignment stops at its end. The blob itself is
    // released on return, which the live object check in BadRequestsFailWithAReadableMessage
    // depends on.
    if (errors) compiled.errors = static_cast<const char*>(errors->GetBufferPointer());
    return compiled;
}

// Subtracting 1 leaves out the terminating zero. This needs kQuadShaderSource to be an array,
// since sizeof on a pointer would give the pointer's size.
CompileResult CompileQuad(const char* entryPoint, const char* target, UINT flags = kQuadCompileFlags) {
    return Compile(kQuadShaderSource, sizeof kQuadShaderSource - 1, entryPoint, target, flags);
}

using CompileTest = DeviceTest;

// Follows both entry points from source to bytecode to shader object, then asks which program the
// shader object selects.
TEST_F(CompileTest, TheQuadEntryPointsCompileToTheirBuiltInPrograms) {
    // Pins the length of the shared shader text, without its terminating zero. Editing that text,
    // even its spacing, means updating this number.
    ASSERT_EQ(sizeof kQuadShaderSource - 1, 577u);
    const CompileResult vertex = CompileQuad("vs_quad", "vs_5_0");
    const CompileResult pixel = CompileQuad("ps_quad", "ps_5_0");
    ASSERT_EQ(vertex.result, S_OK) << vertex.errors;
    ASSERT_EQ(pixel.result, S_OK) << pixel.errors;

    ComPtr<ID3D11VertexShader> vertexShader;
    ComPtr<ID3D11PixelShader> pixelShader;
    ASSERT_EQ(_device->CreateVertexShader(vertex.code->GetBufferPointer(), vertex.code->GetBufferSize(), nullptr,
                                          &vertexShader),
              S_OK);
    ASSERT_EQ(_device->CreatePixelShader(pixel.code->GetBufferPointer(), pixel.code->GetBufferSize(), nullptr,
                                         &pixelShader),
              S_OK);
    EXPECT_EQ(standin::d3d11::DescribeShader(vertexShader.Get()).entryPoint, "vs_quad");
    // The default flags give column-major matrices. The row-major test below is the counterpart
    // and expects false from the same query.
    EXPECT_TRUE(standin::d3d11::DescribeShader(vertexShader.Get()).columnMajorMatrices);
    EXPECT_EQ(standin::d3d11::DescribeShader(pixelShader.Get()).entryPoint, "ps_quad");

    // Bytecode of one stage is no shader of the other.
    ComPtr<ID3D11PixelShader> wrongStage;
    EXPECT_EQ(_device->CreatePixelShader(vertex.code->GetBufferPointer(), vertex.code->GetBufferSize(), nullptr,
                                         &wrongStage),
              E_INVALIDARG);
    EXPECT_EQ(wrongStage, nullptr);
}

TEST_F(CompileTest, ShaderModel4TargetsAndRowMajorPackingAreHonoured) {
    // The flag replaces kQuadCompileFlags instead of adding to it. The packing has to travel
    // inside the bytecode, because CreateVertexShader is told nothing about it.
    const CompileResult vertex = CompileQuad("vs_quad", "vs_4_0", D3DCOMPILE_PACK_MATRIX_ROW_MAJOR);
    ASSERT_EQ(vertex.result, S_OK) << vertex.errors;
    ComPtr<ID3D11VertexShader> shader;
    ASSERT_EQ(
        _device->CreateVertexShader(vertex.code->GetBufferPointer(), vertex.code->GetBufferSize(), nullptr, &shader),
        S_OK);
    EXPECT_FALSE(standin::d3d11::DescribeShader(shader.Get()).columnMajorMatrices);
    EXPECT_EQ(CompileQuad("ps_quad", "ps_4_0").result, S_OK);
}

// Every row must end in E_FAIL, no bytecode and a message that contains the given fragment.
TEST_F(CompileTest, BadRequestsFailWithAReadableMessage) {
    // Serves two rows. Here vs_quad occurs only in the trailing comment, so finding the name in
    // the text is not enough, while main is really defined but matches no built-in program.
    constexpr char kWithMain[] = "float4 main() : SV_TARGET { return 0; } // vs_quad is not defined here";
    struct Case {
        const char* name;
        const char* source;
        std::size_t size;
        const char* entryPoint;
        const char* target;
        // Looked up as a substring, so the rest of the message may change freely.
        const char* messagePart;
    };
    // The row with "vs_qua" guards against a plain text search, which would find those letters at
    // the start of vs_quad. The name has to match as a whole.
    const Case cases[] = {
        {"missing entry point", kQuadShaderSource, sizeof kQuadShaderSource - 1, "vs_main", "vs_5_0",
         "'vs_main': entrypoint not found"},
        {"entry point only in a comment", kWithMain, sizeof kWithMain - 1, "vs_quad", "vs_5_0",
         "'vs_quad': entrypoint not found"},
        {"prefix of a function name", kQuadShaderSource, sizeof kQuadShaderSource - 1, "vs_qua", "vs_5_0",
         "entrypoint not found"},
        {"unsupported target", kQuadShaderSource, sizeof kQuadShaderSource - 1, "vs_quad", "vs_6_0",
         "'vs_6_0' is not a supported target"},
        {"vertex entry for a pixel target", kQuadShaderSource, sizeof kQuadShaderSource - 1, "vs_quad", "ps_5_0",
         "'vs_quad' is a vertex program"},
        {"pixel entry for a vertex target", kQuadShaderSource, sizeof kQuadShaderSource - 1, "ps_quad", "vs_5_0",
         "'ps_quad' is a pixel program"},
        {"entry point without a built-in program", kWithMain, sizeof kWithMain - 1, "main", "ps_5_0",
         "'main' has no built-in equivalent"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const CompileResult compiled = Compile(testCase.source, testCase.size, testCase.entryPoint, testCase.target);
        EXPECT_EQ(compiled.result, E_FAIL);
        EXPECT_EQ(compiled.code, nullptr);
        EXPECT_NE(compiled.errors.find(testCase.messagePart), std::string::npos) << compiled.errors;
    }
    // The result of each round is destroyed at the end of the round, so a blob that leaked from
    // any failed compile would push this above 1.
    EXPECT_EQ(standin::d3d11::LiveObjectCount(), 1u) << "error blobs are released; only the device is left";
}

TEST_F(CompileTest, TheSourceIsReadOnlyUpToItsGivenSize) {
    // Cut before ps_quad is defined: the text after the size does not count.
    const std::string source(kQuadShaderSource);
    // The first cut bytes hold vs_quad but not ps_quad. The buffer passed below still contains the
    // full text, so a compiler that read on to the terminating zero would find ps_quad and
    // succeed.
    const std::size_t cut = source.find("float4 ps_quad");
    ASSERT_NE(cut, std::string::npos);
    EXPECT_EQ(Compile(source.c_str(), cut, "ps_quad", "ps_5_0").result, E_FAIL);
    // The same shortened source compiles for vs_quad, which shows that the failure above comes
    // from the missing function and not from a damaged text.
    EXPECT_EQ(Compile(source.c_str(), cut, "vs_quad", "vs_5_0").result, S_OK);
}

}  // namespace
}  // namespace d3d11_test
