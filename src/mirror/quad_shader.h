// HLSL sources of the layer pipeline, compiled at run time. The quad's text
// is kept byte for byte; both of its entry points come from it.
#pragma once

#include <cstddef>

namespace layer_Kestrovix {

inline constexpr char QuadShaderSource[] = R"hlsl(
cbuffer TransformBuffer : register(b0) {
	float4x4 world;
	float4x4 viewproj;
};

Texture2D shaderTexture : register(t0);

SamplerState SampleType : register(s0);

struct vsIn {
	float4 pos  : POSITION;
	float2 tex  : TEXCOORD0;
};

struct psIn {
	float4 pos : SV_POSITION;
	float2 tex : TEXCOORD0;
};

psIn vs_quad(vsIn input)
{
	psIn output;
	output.pos = mul(mul(input.pos, world), viewproj);
	output.tex = input.tex;
	return output;
}

float4 ps_quad(psIn inputPS) : SV_TARGET
{
	float4 textureColor = shaderTexture.Sample(SampleType, inputPS.tex);
	return textureColor;
})hlsl";

inline constexpr std::size_t QuadShaderSourceLength = sizeof(QuadShaderSource) - 1;
static_assert(QuadShaderSourceLength == 577, "the quad shader source is 577 bytes");

// The pixel stage of opaque layers, behind the quad's vertex stage: the
// sampled colour with alpha 1.
inline constexpr char OpaqueShaderSource[] = R"hlsl(
Texture2D shaderTexture : register(t0);

SamplerState SampleType : register(s0);

struct psIn {
	float4 pos : SV_POSITION;
	float2 tex : TEXCOORD0;
};

float4 ps_opaque(psIn inputPS) : SV_TARGET
{
	return float4(shaderTexture.Sample(SampleType, inputPS.tex).rgb, 1.0f);
})hlsl";

inline constexpr std::size_t OpaqueShaderSourceLength = sizeof(OpaqueShaderSource) - 1;

}  // namespace layer_Kestrovix
