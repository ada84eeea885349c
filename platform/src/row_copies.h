// Copies and fills of rows of pixel memory, as the stand-in's copy engines
// carry them out for either Direct3D version.
#pragma once

#include <cstddef>

#include "standin/win32.h"

namespace standin {

// Copies and fills this large are shared with the worker threads: one core
// alone does not reach the memory's bandwidth.
inline constexpr std::size_t kSharedCopyBytes = std::size_t{4} << 20;

// Copies rowCount rows of rowBytes each; the two sides may be of the same
// memory where they do not overlap.
void CopyRows(std::byte* destination, std::size_t destinationPitch, const std::byte* source, std::size_t sourcePitch,
              std::size_t rowBytes, UINT rowCount);

// Sets each pixel of rowCount rows of rowBytes to the pixelSize bytes at pixel.
void FillRows(std::byte* data, std::size_t rowPitch, std::size_t rowBytes, UINT rowCount, const std::byte* pixel,
              UINT pixelSize);

}  // namespace standin
