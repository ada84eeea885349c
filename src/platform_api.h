// The one place that decides where the platform's names come from: the
// Windows SDK on Windows, our stand-in everywhere else. Layer code includes
// this and is written against the platform API as it is.
#pragma once

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <d3d11_4.h>
#include <d3d12.h>
#include <d3dcompiler.h>
#include <dxgi1_2.h>
#include <evntprov.h>
#include <wrl/client.h>
// Marks a module's one export; with it, mingw-w64 exports nothing else.
#define KESTROVIX_EXPORT __declspec(dllexport)
#else
#include "standin/com.h"
#include "standin/d3d11.h"
#include "standin/d3d12.h"
#include "standin/d3dcompiler.h"
#include "standin/dxgi.h"
#include "standin/evntprov.h"
#include "standin/win32.h"
// Hidden by default; the export list keeps all but the one export local.
#define KESTROVIX_EXPORT __attribute__((visibility("default")))
#endif

// The layer calls Vulkan only through the application's own loader, by the
// addresses it hands out: it links no Vulkan library.
#ifndef VK_NO_PROTOTYPES
#define VK_NO_PROTOTYPES
#endif
#include <vulkan/vulkan.h>

#define XR_USE_GRAPHICS_API_D3D11
#define XR_USE_GRAPHICS_API_D3D12
#ifndef XR_USE_GRAPHICS_API_VULKAN
#define XR_USE_GRAPHICS_API_VULKAN
#endif
#include <openxr/openxr.h>
#include <openxr/openxr_platform.h>

#include "openxr_compat.h"

// NOINLINE keeps a rarely taken path out of the frame-path function that
// calls it, so that the common path saves no registers for it; ALWAYS_INLINE
// keeps a frame-path step in its caller however large the file that holds
// both has grown.
#if defined(_MSC_VER)
#define KESTROVIX_NOINLINE __declspec(noinline)
#define KESTROVIX_ALWAYS_INLINE __forceinline
#else
#define KESTROVIX_NOINLINE __attribute__((noinline))
#define KESTROVIX_ALWAYS_INLINE inline __attribute__((always_inline))
#endif

#include <ctime>

namespace layer_Kestrovix {

#if defined(_WIN32)
constexpr char kPathSeparator = '\\';
inline void LocalTime(std::time_t time, std::tm* result) { localtime_s(result, &time); }
inline void UtcTime(std::time_t time, std::tm* result) { gmtime_s(result, &time); }
#else
constexpr char kPathSeparator = '/';
inline void LocalTime(std::time_t time, std::tm* result) { localtime_r(&time, result); }
inline void UtcTime(std::time_t time, std::tm* result) { gmtime_r(&time, result); }
#endif

}  // namespace layer_Kestrovix
