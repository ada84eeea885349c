# Included into the OpenXR SDK's own configure (CMAKE_PROJECT_OPENXR_INCLUDE):
# gives hello_xr on mingw-w64 what the SDK gives it only for MSVC, its
# Direct3D 11 and 12 plugins, without touching the SDK's files.
#   KESTROVIX_DIRECTXMATH_INCLUDE  DirectXMath's Inc folder
set(kestrovix_forwarding_headers "${CMAKE_CURRENT_LIST_DIR}/include")

function(kestrovix_enable_hello_xr_direct3d)
  # xr_dependencies.h tests it under -Werror=undef; mingw's winapifamily.h lacks it.
  foreach(target openxr_loader hello_xr)
    target_compile_definitions(${target} PRIVATE WINAPI_PARTITION_SYSTEM=0)
  endforeach()
  target_compile_definitions(hello_xr PRIVATE XR_USE_GRAPHICS_API_D3D11 XR_USE_GRAPHICS_API_D3D12)
  target_include_directories(hello_xr SYSTEM PRIVATE "${kestrovix_forwarding_headers}"
                             "${KESTROVIX_DIRECTXMATH_INCLUDE}")
  target_compile_options(hello_xr PRIVATE -include d3d11_helpers.h)
  target_link_libraries(hello_xr PRIVATE d3d11 d3d12 d3dcompiler dxgi ole32)
  target_link_options(hello_xr PRIVATE -static)
endfunction()

cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL kestrovix_enable_hello_xr_direct3d)
