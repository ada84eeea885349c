// The stand-in's adapters as tests and tools see them: two, each with a LUID
// of its own, listed by the DXGI factory in this order. Devices made without
// an adapter are made on the first.
#pragma once

#include "standin/dxgi.h"

namespace standin {

inline constexpr LUID kDefaultAdapterLuid = {0x4b58, 0};
inline constexpr LUID kSecondAdapterLuid = {0x4b59, 1};

inline bool IsSameLuid(const LUID& a, const LUID& b) { return a.LowPart == b.LowPart && a.HighPart == b.HighPart; }

}  // namespace standin
