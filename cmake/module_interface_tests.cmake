# Checks that the layer module and the simulated runtime show the loader
# exactly one export each (and, on Windows, need no compiler runtime DLL), and
# that the check refuses modules that break either rule.
if(WIN32)
  set(kestrovix_module_format PE)
  set(kestrovix_module_tool "${CMAKE_OBJDUMP}")
else()
  set(kestrovix_module_format ELF)
  set(kestrovix_module_tool "${CMAKE_NM}")
endif()
if(NOT kestrovix_module_tool)
  message(FATAL_ERROR "No ${kestrovix_module_format} symbol lister found (nm or objdump of the toolchain)")
endif()

function(kestrovix_add_module_interface_test name target export)
  add_test(NAME ${name}
           COMMAND "${CMAKE_COMMAND}" -DMODULE=$<TARGET_FILE:${target}> -DEXPORT=${export}
                   -DFORMAT=${kestrovix_module_format}
                   "-DTOOL=${kestrovix_module_tool}" -P "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/check_module_interface.cmake")
  if(ARGN)
    set_tests_properties(${name} PROPERTIES PASS_REGULAR_EXPRESSION "${ARGN}")
  endif()
endfunction()

kestrovix_add_module_interface_test(layer_module_interface XR_APILAYER_NOVENDOR_Kestrovix
                                    xrNegotiateLoaderApiLayerInterface)
kestrovix_add_module_interface_test(simulated_runtime_module_interface kestrovix_simulated_runtime
                                    xrNegotiateLoaderRuntimeInterface)

set(kestrovix_fixture_dir "${CMAKE_CURRENT_LIST_DIR}/module_interface_fixtures")

add_library(kestrovix_fixture_extra_export SHARED "${kestrovix_fixture_dir}/extra_export.cpp")
set_target_properties(kestrovix_fixture_extra_export PROPERTIES PREFIX "")
kestrovix_set_warnings(kestrovix_fixture_extra_export)
if(WIN32 AND NOT MSVC)
  target_link_options(kestrovix_fixture_extra_export PRIVATE -static -static-libgcc -static-libstdc++)
endif()
kestrovix_add_module_interface_test(module_interface_refuses_extra_export kestrovix_fixture_extra_export
                                    xrNegotiateLoaderApiLayerInterface
                                    "exports \\[xrGetInstanceProcAddr, xrNegotiateLoaderApiLayerInterface\\] instead")

if(WIN32 AND NOT MSVC)
  add_library(kestrovix_fixture_runtime_dll_import SHARED "${kestrovix_fixture_dir}/runtime_dll_import.cpp")
  set_target_properties(kestrovix_fixture_runtime_dll_import PROPERTIES PREFIX "")
  kestrovix_set_warnings(kestrovix_fixture_runtime_dll_import)
  target_link_options(kestrovix_fixture_runtime_dll_import PRIVATE -shared-libgcc)
  kestrovix_add_module_interface_test(module_interface_refuses_runtime_dll_import kestrovix_fixture_runtime_dll_import
                                      xrNegotiateLoaderApiLayerInterface
                                      "imports libstdc\\+\\+-6\\.dll, which is not a system DLL")
endif()
