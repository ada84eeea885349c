# The Khronos OpenXR loader for Windows and hello_xr with its Direct3D 11 and
# 12 plugins, cross-built from the public sources in the shared third-party
# folder (never part of the repository) for the Wine test stage:
#   KESTROVIX_WINE_LOADER_DIR  gets libopenxr_loader.dll and hello_xr.exe
#   kestrovix_openxr_loader    the loader's import library, for our programs
include(ExternalProject)

set(kestrovix_third_party_search "$ENV{KESTROVIX_THIRD_PARTY_ARCHIVES}" "${PROJECT_SOURCE_DIR}/../shared/third_party"
    "${PROJECT_SOURCE_DIR}/../../shared/third_party")
find_path(KESTROVIX_THIRD_PARTY_ARCHIVES NAMES openxr-sdk-source-1.1.61.tar.xz PATHS ${kestrovix_third_party_search}
          NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH
          DOC "Folder with openxr-sdk-source-1.1.61.tar.xz and directxmath.tar.xz")
# Without them the layer, the runtime and the consumer still build; only the
# programs that need the Windows loader are left out.
if(NOT KESTROVIX_THIRD_PARTY_ARCHIVES)
  set(kestrovix_searched ${kestrovix_third_party_search})
  list(FILTER kestrovix_searched EXCLUDE REGEX "^$")
  list(JOIN kestrovix_searched ", " kestrovix_searched)
  message(WARNING "The third-party archives openxr-sdk-source-1.1.61.tar.xz and directxmath.tar.xz were not found "
                  "(looked in: ${kestrovix_searched}; set KESTROVIX_THIRD_PARTY_ARCHIVES to their folder, README: "
                  "\"The third-party archives\"): the Khronos loader, hello_xr and the demo application for Windows "
                  "are not built, and the Wine stage is skipped")
  return()
endif()
find_package(Python3 REQUIRED COMPONENTS Interpreter)
execute_process(COMMAND "${Python3_EXECUTABLE}" -c "import jinja2" RESULT_VARIABLE jinja2_missing
                OUTPUT_QUIET ERROR_QUIET)
if(jinja2_missing)
  message(FATAL_ERROR "The OpenXR SDK's generator scripts need Python's jinja2 (Debian: python3-jinja2)")
endif()

set(kestrovix_openxr_root "${CMAKE_BINARY_DIR}/openxr_windows")
set(KESTROVIX_WINE_LOADER_DIR "${kestrovix_openxr_root}/bin")

# Headers only, unpacked once at configure time.
set(kestrovix_directxmath_dir "${kestrovix_openxr_root}/directxmath")
if(NOT EXISTS "${kestrovix_directxmath_dir}/Inc/DirectXMath.h")
  file(ARCHIVE_EXTRACT INPUT "${KESTROVIX_THIRD_PARTY_ARCHIVES}/directxmath.tar.xz"
       DESTINATION "${kestrovix_openxr_root}/directxmath_unpacked")
  file(RENAME "${kestrovix_openxr_root}/directxmath_unpacked/DirectXMath" "${kestrovix_directxmath_dir}")
  file(REMOVE_RECURSE "${kestrovix_openxr_root}/directxmath_unpacked")
endif()

set(kestrovix_openxr_build "${kestrovix_openxr_root}/build")
set(kestrovix_loader_import "${kestrovix_openxr_build}/src/loader/libopenxr_loader.dll.a")
ExternalProject_Add(openxr_sdk_windows
  URL "${KESTROVIX_THIRD_PARTY_ARCHIVES}/openxr-sdk-source-1.1.61.tar.xz"
  URL_HASH SHA256=6ae8cee26d00aa60fe93e56867743cabcc2df6d61a51a55a767473e97d7b6d53
  DOWNLOAD_EXTRACT_TIMESTAMP ON
  PREFIX "${kestrovix_openxr_root}"
  SOURCE_DIR "${kestrovix_openxr_root}/source"
  BINARY_DIR "${kestrovix_openxr_build}"
  PATCH_COMMAND "${CMAKE_COMMAND}" "-DSOURCE_DIR=<SOURCE_DIR>"
                -P "${CMAKE_CURRENT_LIST_DIR}/use_shader_model_5_0.cmake"
  CMAKE_ARGS "-DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}"
             -DCMAKE_BUILD_TYPE=Release
             "-DCMAKE_PROJECT_OPENXR_INCLUDE=${CMAKE_CURRENT_LIST_DIR}/hello_xr_mingw.cmake"
             "-DKESTROVIX_DIRECTXMATH_INCLUDE=${kestrovix_directxmath_dir}/Inc"
             "-DPython3_EXECUTABLE=${Python3_EXECUTABLE}"
             -DDYNAMIC_LOADER=ON -DBUILD_API_LAYERS=OFF -DBUILD_CONFORMANCE_TESTS=OFF -DBUILD_TESTS=ON
             -DCMAKE_DISABLE_FIND_PACKAGE_OpenGL=ON -DCMAKE_DISABLE_FIND_PACKAGE_Vulkan=ON
             -DCMAKE_DISABLE_FIND_PACKAGE_JsonCpp=ON
             "-DCMAKE_SHARED_LINKER_FLAGS=-static-libgcc -static-libstdc++ -static"
  # The SDK's build runs as one step of ours with the same job rule as every
  # build here: CMAKE_BUILD_PARALLEL_LEVEL when set, else the build tool's
  # default for the machine's cores.
  BUILD_COMMAND "${CMAKE_COMMAND}" --build . --target openxr_loader hello_xr
  INSTALL_COMMAND "${CMAKE_COMMAND}" -E make_directory "${KESTROVIX_WINE_LOADER_DIR}"
          COMMAND "${CMAKE_COMMAND}" -E copy_if_different src/loader/libopenxr_loader.dll
                  src/tests/hello_xr/hello_xr.exe "${KESTROVIX_WINE_LOADER_DIR}"
  BUILD_BYPRODUCTS "${kestrovix_loader_import}"
  # The SDK's own build knows when our forwarding headers changed.
  BUILD_ALWAYS ON
  USES_TERMINAL_BUILD ON)

add_library(kestrovix_openxr_loader SHARED IMPORTED GLOBAL)
set_target_properties(kestrovix_openxr_loader PROPERTIES
                      IMPORTED_IMPLIB "${kestrovix_loader_import}"
                      IMPORTED_LOCATION "${KESTROVIX_WINE_LOADER_DIR}/libopenxr_loader.dll")
add_dependencies(kestrovix_openxr_loader openxr_sdk_windows)
