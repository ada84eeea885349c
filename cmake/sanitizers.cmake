# Builds every target of the Linux build with the sanitizers that
# KESTROVIX_SANITIZERS names (a list for -fsanitize, e.g. "address;undefined"
# or "thread"). Programs that are not ours but load our modules (Debian's
# hello_xr) need the sanitizer's runtime preloaded: KESTROVIX_SANITIZER_RUNTIME
# is its path, empty without sanitizers.
set(KESTROVIX_SANITIZERS "" CACHE STRING "Sanitizers to build with, a list for -fsanitize")
set(KESTROVIX_SANITIZER_RUNTIME "")
# ThreadSanitizer ends a program when a library that its suppressions ignore
# by name is unloaded, and the Vulkan loader unloads Mesa's driver with the
# last instance: the tests' Vulkan programs start with it preloaded
# (LD_PRELOAD's list), so that it stays. Empty in other builds.
set(KESTROVIX_SANITIZER_KEPT_LIBRARIES "")

if(KESTROVIX_SANITIZERS)
  list(JOIN KESTROVIX_SANITIZERS "," sanitizer_list)
  # Every report ends the program: a test passes only when nothing was found.
  add_compile_options(-fsanitize=${sanitizer_list} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${sanitizer_list})

  # ThreadSanitizer does not model fences; ours order the frames block's
  # fields for a consumer in another process, which it cannot see anyway.
  if("thread" IN_LIST KESTROVIX_SANITIZERS)
    add_compile_options($<$<CXX_COMPILER_ID:GNU>:-Wno-tsan>)
    find_library(KESTROVIX_LAVAPIPE_LIBRARY vulkan_lvp REQUIRED)
    set(KESTROVIX_SANITIZER_KEPT_LIBRARIES "${KESTROVIX_LAVAPIPE_LIBRARY}")
  endif()

  if("address" IN_LIST KESTROVIX_SANITIZERS)
    set(runtime_name libasan.so)
  elseif("thread" IN_LIST KESTROVIX_SANITIZERS)
    set(runtime_name libtsan.so)
  endif()
  if(runtime_name)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime_name}
                    OUTPUT_VARIABLE runtime_path OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    # The compiler names the runtime by its link name; the loader needs the file.
    file(REAL_PATH "${runtime_path}" KESTROVIX_SANITIZER_RUNTIME)
  endif()
endif()
