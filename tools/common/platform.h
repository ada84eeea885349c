// Where the tools' Windows and Direct3D names come from: the Windows SDK on
// Windows, Kestrovix's software stand-in of the platform elsewhere. Every
// other source of the tools includes this instead of a platform header.
#pragma once

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <d3d11_1.h>
#include <d3d12.h>
#include <dxgi.h>
#include <wrl/client.h>
#else
#include "standin/com.h"
#include "standin/d3d11.h"
#include "standin/d3d12.h"
#include "standin/dxgi.h"
#include "standin/win32.h"
#endif
