// The bytecode D3DCompile hands out: it names one of the built-in programs
// that stand in for the compiled entry points.
#pragma once

#include <cstdint>

#include "standin/win32.h"

namespace standin::d3d11 {

enum class ShaderStage : std::uint32_t { Vertex = 1, Pixel = 2 };

enum class BuiltInProgram : std::uint32_t {
    // output.pos = mul(mul(input.pos, world), viewproj); output.tex = input.tex
    QuadVertex = 1,
    // returns the colour sampled from t0 with s0
    QuadPixel = 2,
    // returns the colour sampled from t0 with s0, alpha 1
    OpaquePixel = 3,
};

struct ShaderBytecode {
    char magic[8];
    ShaderStage stage;
    BuiltInProgram program;
    std::uint32_t columnMajorMatrices;
    std::uint32_t reserved;
};

inline constexpr char kBytecodeMagic[8] = {'K', 'X', 'D', 'X', 'B', 'C', '0', '1'};

// The entry point a built-in program was compiled from.
const char* EntryPointName(BuiltInProgram program);

// Reads bytecode from D3DCompile; false for anything else.
bool ParseBytecode(const void* data, SIZE_T size, ShaderBytecode& bytecode);

}  // namespace standin::d3d11
