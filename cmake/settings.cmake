# What every build of the kit's code shares: the kit itself, the Windows
# suite (tests/windows) and the fuzz targets (tests/fuzz), each a project
# of its own, take the language and the warnings from here.  Included once:
# a project that takes in the whole kit keeps the settings it made first.
include_guard(GLOBAL)

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE RelWithDebInfo)
endif()

# Warnings for our own code; third-party code (GoogleTest) does not get them.
# They are fatal only in our own checks (check.sh and CI turn KIT_WERROR on):
# another compiler's or build type's new warning must not stop a user's build.
# A name that hides another, and a value narrowed without a cast, are
# warned of; clang's -Wconversion takes in the changes of sign as well,
# which GCC's leaves out, so both compilers warn of the same things.
option(KIT_WERROR "Make the kit's own warnings errors" OFF)
add_library(kit_warnings INTERFACE)
target_compile_options(kit_warnings INTERFACE -Wall -Wextra -Wshadow -Wconversion)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  target_compile_options(kit_warnings INTERFACE -Wno-sign-conversion)
endif()
if(KIT_WERROR)
  target_compile_options(kit_warnings INTERFACE -Werror)
endif()
