// A device and its immediate context, with the leak check every test of the
// stand-in's Direct3D 11 side ends with.
#pragma once

#include <gtest/gtest.h>

#include "standin/d3d11.h"
#include "standin/d3d11_control.h"
#include "standin/d3dcompiler.h"

namespace d3d11_test {

using Microsoft::WRL::ComPtr;

// The mirror's quad shaders, as the layer compiles them.
constexpr char kQuadShaderSource[] =
    "\n"
    "cbuffer TransformBuffer : register(b0) {\n"
    "\tfloat4x4 world;\n"
    "\tfloat4x4 viewproj;\n"
    "};\n"
    "\n"
    "Texture2D shaderTexture : register(t0);\n"
    "\n"
    "SamplerState SampleType : register(s0);\n"
    "\n"
    "struct vsIn {\n"
    "\tfloat4 pos  : POSITION;\n"
    "\tfloat2 tex  : TEXCOORD0;\n"
    "};\n"
    "\n"
    "struct psIn {\n"
    "\tfloat4 pos : SV_POSITION;\n"
    "\tfloat2 tex : TEXCOORD0;\n"
    "};\n"
    "\n"
    "psIn vs_quad(vsIn input)\n"
    "{\n"
    "\tpsIn output;\n"
    "\toutput.pos = mul(mul(input.pos, world), viewproj);\n"
    "\toutput.tex = input.tex;\n"
    "\treturn output;\n"
    "}\n"
    "\n"
    "float4 ps_quad(psIn inputPS) : SV_TARGET\n"
    "{\n"
    "\tfloat4 textureColor = shaderTexture.Sample(SampleType, inputPS.tex);\n"
    "\treturn textureColor;\n"
    "}";
// Column-major packing decides how the matrix floats are laid out in the constant buffer, so test
// data must be written to suit it. With warnings as errors, a mere warning in the shader makes
// D3DCompile fail.
constexpr UINT kQuadCompileFlags = D3DCOMPILE_PACK_MATRIX_COLUMN_MAJOR | D3DCOMPILE_ENABLE_STRICTNESS |
                                   D3DCOMPILE_OPTIMIZATION_LEVEL3 | D3DCOMPILE_WARNINGS_ARE_ERRORS;

// Describes a single-mip, single-sample texture in GPU memory. By default it can be both sampled
// and rendered to; a caller passes its own flags when a format supports only one of these.
inline D3D11_TEXTURE2D_DESC TextureDesc(UINT width, UINT height, DXGI_FORMAT format,
                                        UINT bindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET) {
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = width;
    desc.Height = height;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = format;
    desc.SampleDesc = {1, 0};
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = bindFlags;
    return desc;
}

// Direct3D forbids bind flags on staging textures, hence the 0 passed on; CPU read access is what
// allows such a texture to be mapped for reading.
inline D3D11_TEXTURE2D_DESC StagingDesc(UINT width, UINT height, DXGI_FORMAT format) {
    D3D11_TEXTURE2D_DESC desc = TextureDesc(width, height, format, 0);
    desc.Usage = D3D11_USAGE_STAGING;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    return desc;
}

// A derived fixture must release its own Direct3D objects before calling this TearDown, because
// the count there covers every live object.
class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT,
                                    nullptr, 0, D3D11_SDK_VERSION, &_device, nullptr, &_context),
                  S_OK);
        // Keeps device creation out of the counts a test reads.
        standin::d3d11::ResetCounters();
    }

    void TearDown() override {
        // Both references must go before the count, which expects zero objects, the device and
        // context included.
        _context.Reset();
        _device.Reset();
        EXPECT_EQ(standin::d3d11::LiveObjectCount(), 0u) << "a Direct3D object leaked";
    }

    // Returns an empty pointer when creation fails, after recording the failure. EXPECT is used
    // because ASSERT works only in functions returning void. When pixels are given, rowPitch must
    // be too: width times bytes per pixel for packed rows.
    ComPtr<ID3D11Texture2D> MakeTexture(const D3D11_TEXTURE2D_DESC& desc, const void* pixels = nullptr,
                                        UINT rowPitch = 0) {
        const D3D11_SUBRESOURCE_DATA data{pixels, rowPitch, 0};
        ComPtr<ID3D11Texture2D> texture;
        EXPECT_EQ(_device->CreateTexture2D(&desc, pixels != nullptr ? &data : nullptr, &texture), S_OK)
            << standin::d3d11::LastRejection();
        return texture;
    }

    ComPtr<ID3D11Device> _device;
    ComPtr<ID3D11DeviceContext> _context;
};

}  // namespace d3d11_test
