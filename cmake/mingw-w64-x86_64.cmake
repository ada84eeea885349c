# Cross-builds the 64-bit Windows module on Linux with mingw-w64's POSIX
# thread model, which gives C++ std::thread and std::mutex.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KESTROVIX_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KESTROVIX_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KESTROVIX_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KESTROVIX_MINGW_TRIPLET}-windres)
set(CMAKE_OBJDUMP ${KESTROVIX_MINGW_TRIPLET}-objdump)

# Libraries and headers come from the mingw-w64 sysroot only; programs run on
# the build host.
set(CMAKE_FIND_ROOT_PATH /usr/${KESTROVIX_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
