# Fails unless a built module that the loader loads (the layer, the simulated
# runtime) exports exactly its one negotiation function and, for a Windows
# DLL, imports nothing but system DLLs, so that the DLL loads on a machine
# without the compiler's runtime.
#
#   cmake -DMODULE=<file> -DEXPORT=<function> -DFORMAT=ELF|PE -DTOOL=<nm or objdump>
#         -P check_module_interface.cmake
cmake_minimum_required(VERSION 3.25)

# Matched case-insensitively against each imported DLL's name.
set(system_dll_patterns
    "^kernel32\\.dll$" "^advapi32\\.dll$" "^user32\\.dll$" "^ole32\\.dll$" "^shell32\\.dll$"
    "^ntdll\\.dll$" "^bcrypt\\.dll$" "^ws2_32\\.dll$" "^msvcrt\\.dll$" "^ucrtbase\\.dll$"
    "^api-ms-win-[a-z0-9-]+\\.dll$" "^d3d11\\.dll$" "^d3d12\\.dll$" "^dxgi\\.dll$"
    "^d3dcompiler_47\\.dll$")

foreach(required MODULE EXPORT FORMAT TOOL)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "check_module_interface: ${required} is not set")
  endif()
endforeach()
if(NOT EXISTS "${MODULE}")
  message(FATAL_ERROR "check_module_interface: ${MODULE} does not exist")
endif()

if(FORMAT STREQUAL "ELF")
  set(tool_arguments -D --defined-only)
elseif(FORMAT STREQUAL "PE")
  set(tool_arguments -p)
else()
  message(FATAL_ERROR "check_module_interface: unknown FORMAT \"${FORMAT}\" (ELF or PE)")
endif()

execute_process(COMMAND "${TOOL}" ${tool_arguments} "${MODULE}"
                OUTPUT_VARIABLE listing ERROR_VARIABLE tool_errors RESULT_VARIABLE tool_result)
if(NOT tool_result EQUAL 0)
  message(FATAL_ERROR "check_module_interface: ${TOOL} failed on ${MODULE}: ${tool_errors}")
endif()
string(REPLACE "\n" ";" listing_lines "${listing}")

set(exports "")
set(imports "")
if(FORMAT STREQUAL "ELF")
  foreach(line IN LISTS listing_lines)
    if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] ([^ ]+)$")
      list(APPEND exports "${CMAKE_MATCH_1}")
    endif()
  endforeach()
else()
  set(in_name_table FALSE)
  foreach(line IN LISTS listing_lines)
    if(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
      set(in_name_table TRUE)
    elseif(in_name_table AND line MATCHES "^[ \t]+\\[ *[0-9]+\\] (.+)$")
      list(APPEND exports "${CMAKE_MATCH_1}")
    else()
      set(in_name_table FALSE)
    endif()
    if(line MATCHES "^[ \t]*DLL Name: (.+)$")
      list(APPEND imports "${CMAKE_MATCH_1}")
    endif()
  endforeach()
endif()

set(expected_exports "${EXPORT}")
set(faults "")
if(NOT exports STREQUAL expected_exports)
  string(REPLACE ";" ", " shown_exports "${exports}")
  list(APPEND faults "exports [${shown_exports}] instead of exactly [${expected_exports}]")
endif()
foreach(imported_dll IN LISTS imports)
  string(TOLOWER "${imported_dll}" imported_dll_lower)
  set(is_system_dll FALSE)
  foreach(pattern IN LISTS system_dll_patterns)
    if(imported_dll_lower MATCHES "${pattern}")
      set(is_system_dll TRUE)
    endif()
  endforeach()
  if(NOT is_system_dll)
    list(APPEND faults "imports ${imported_dll}, which is not a system DLL")
  endif()
endforeach()

if(faults)
  string(REPLACE ";" "\n  " shown_faults "${faults}")
  message(FATAL_ERROR "${MODULE}:\n  ${shown_faults}")
endif()
string(REPLACE ";" ", " shown_imports "${imports}")
message(STATUS "${MODULE}: exports ${exports}; imports [${shown_imports}]")
