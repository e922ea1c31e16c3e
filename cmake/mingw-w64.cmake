# Cross-building the kit as native Windows console programs with Debian's
# mingw-w64 (x86_64).  The programs are linked statically, so each .exe runs
# on a bare Windows without the compiler's DLLs beside it.  Test programs
# run under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingw_prefix x86_64-w64-mingw32)
# The posix thread model where it is installed: GoogleTest's threads and
# std::mutex want it; the win32 model serves as well for the programs.
find_program(mingw_cxx NAMES ${mingw_prefix}-g++-posix ${mingw_prefix}-g++ REQUIRED)
find_program(mingw_cc NAMES ${mingw_prefix}-gcc-posix ${mingw_prefix}-gcc)
set(CMAKE_CXX_COMPILER ${mingw_cxx})
if(mingw_cc)
  set(CMAKE_C_COMPILER ${mingw_cc})
endif()
find_program(CMAKE_RC_COMPILER NAMES ${mingw_prefix}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${mingw_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Debian keeps the 64-bit loader out of PATH, in /usr/lib/wine.
find_program(wine_loader NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(wine_loader NAMES wine64 wine)
if(wine_loader)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${wine_loader})
endif()
