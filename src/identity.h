// Who the layer is, as the loader and the log see it: beside the platform
// seam, so that every subsystem can include it.
#pragma once

#include <cstdint>

namespace layer_Kestrovix {

inline constexpr char LayerName[] = "XR_APILAYER_NOVENDOR_Kestrovix";
// KESTROVIX_VERSION_TEXT comes from the build (cmake/version.cmake).
inline constexpr char VersionString[] = "(v" KESTROVIX_VERSION_TEXT ")";

// The OpenXR API version the layer declares and requires: 1.0.24.
inline constexpr std::uint64_t kLayerApiVersion = (std::uint64_t{1} << 48) | (std::uint64_t{0} << 32) | 24;
inline constexpr std::uint32_t kLoaderInterfaceVersion = 1;

}  // namespace layer_Kestrovix
