# Cross-build for 64-bit Windows with Debian's MinGW-w64 (the posix thread model, which
# std::thread, std::jthread and std::mutex need). Everything links statically, so the programs
# ship without libstdc++, libgcc or winpthread DLLs. Test programs run through wine.
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# (scripts/build-windows does this, and builds the dependencies into build-windows/deps/prefix
# first; QUORVEL_WINDOWS_DEPS names another prefix.)
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUORVEL_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUORVEL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUORVEL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QUORVEL_MINGW_TRIPLE}-windres)

# Libraries and packages come from the MinGW root and from the prefix the dependencies were
# built into, never from the build machine's own /usr; programs (wine, the native tools) from
# the build machine.
if(NOT QUORVEL_WINDOWS_DEPS)
  if(DEFINED ENV{QUORVEL_WINDOWS_DEPS})
    set(QUORVEL_WINDOWS_DEPS $ENV{QUORVEL_WINDOWS_DEPS})
  else()
    get_filename_component(QUORVEL_WINDOWS_DEPS ${CMAKE_CURRENT_LIST_DIR}/../build-windows/deps/prefix
                           ABSOLUTE)
  endif()
endif()
set(CMAKE_FIND_ROOT_PATH ${QUORVEL_WINDOWS_DEPS} /usr/${QUORVEL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The static zlib, not its import library (zlib1.dll).
set(ZLIB_LIBRARY /usr/${QUORVEL_MINGW_TRIPLE}/lib/libz.a CACHE FILEPATH "zlib, static")
set(ZLIB_INCLUDE_DIR /usr/${QUORVEL_MINGW_TRIPLE}/include CACHE PATH "zlib's headers")

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# ctest (and anything else that runs a built program) runs it through wine.
find_program(QUORVEL_WINE NAMES wine wine64)
if(QUORVEL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUORVEL_WINE})
endif()
