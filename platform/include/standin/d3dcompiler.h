// Stand-in for the run-time shader compiler's declarations.
#pragma once

#include "standin/d3dcommon.h"

#define D3DCOMPILE_DEBUG (1 << 0)
#define D3DCOMPILE_SKIP_VALIDATION (1 << 1)
#define D3DCOMPILE_SKIP_OPTIMIZATION (1 << 2)
// This and the column-major flag exclude each other. With neither, HLSL packs matrices
// column-major, so row-major constants would arrive transposed.
#define D3DCOMPILE_PACK_MATRIX_ROW_MAJOR (1 << 3)
#define D3DCOMPILE_PACK_MATRIX_COLUMN_MAJOR (1 << 4)
#define D3DCOMPILE_PARTIAL_PRECISION (1 << 5)
#define D3DCOMPILE_AVOID_FLOW_CONTROL (1 << 9)
#define D3DCOMPILE_PREFER_FLOW_CONTROL (1 << 10)
#define D3DCOMPILE_ENABLE_STRICTNESS (1 << 11)
#define D3DCOMPILE_ENABLE_BACKWARDS_COMPATIBILITY (1 << 12)
#define D3DCOMPILE_IEEE_STRICTNESS (1 << 13)
#define D3DCOMPILE_OPTIMIZATION_LEVEL0 (1 << 14)
// Zero, so it is the level used when no flag is given, and it cannot be detected with &.
#define D3DCOMPILE_OPTIMIZATION_LEVEL1 0
// Both level bits together, 0xC000. Mask with this value and compare: testing bit 14 alone would
// also match LEVEL0, and bit 15 alone LEVEL3.
#define D3DCOMPILE_OPTIMIZATION_LEVEL2 ((1 << 14) | (1 << 15))
#define D3DCOMPILE_OPTIMIZATION_LEVEL3 (1 << 15)
#define D3DCOMPILE_WARNINGS_ARE_ERRORS (1 << 18)

extern "C" {
// Both blobs belong to the caller. Warnings can fill errorMsgs even on success, so release it
// either way.
STANDIN_API HRESULT WINAPI D3DCompile(LPCVOID srcData, SIZE_T srcDataSize, LPCSTR sourceName,
                                      const D3D_SHADER_MACRO* defines, ID3DInclude* include, LPCSTR entrypoint,
                                      LPCSTR target, UINT flags1, UINT flags2, ID3DBlob** code,
                                      ID3DBlob** errorMsgs);
}
