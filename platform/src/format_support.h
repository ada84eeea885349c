// Which uses a Direct3D 11 device of feature level 11_0 or 11_1 gives each
// format. Direct3D's format-support tables say, per format and use, whether
// every such device must support it, may support it, or must not; the
// stand-in is a device that supports exactly the required uses, so what a
// real device may refuse is refused here too.
#pragma once

#include "standin/d3d11.h"

namespace standin::d3d11 {

// The D3D11_FORMAT_SUPPORT flags of a format, among those the stand-in
// implements; 0 for a format it does not hold.
UINT FormatSupport(DXGI_FORMAT format);

// The bind flags among bindFlags that a texture of format cannot take: those
// that no format it can be viewed through supports.
UINT UnsupportedBindFlags(DXGI_FORMAT format, UINT bindFlags);

}  // namespace standin::d3d11
