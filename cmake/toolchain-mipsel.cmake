# Cross build for the target board: 32-bit little-endian MIPS Linux.
#
# By default it uses Debian's cross toolchain (g++-mipsel-linux-gnu), whose C
# and C++ run-time libraries live in /usr/mipsel-linux-gnu, and finds the
# plug-in's libraries in the sysroot that scripts/mipsel-sysroot.sh unpacks:
#
#   scripts/mipsel-sysroot.sh build/mipsel/sysroot
#   cmake -S . -B build/mipsel -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mipsel.cmake \
#         -DPK36_TARGET_ROOTS=$PWD/build/mipsel/sysroot
#
# For an OpenWrt SDK set instead (see README, "Target build"):
#   PK36_TOOLCHAIN_PREFIX  <sdk>/staging_dir/toolchain-<arch>_<gcc>_<libc>/bin/<triplet>-
#   PK36_STAGING_DIR       <sdk>/staging_dir/target-<arch>_<libc> (becomes CMAKE_SYSROOT)
#   PK36_LIBRARY_ARCHITECTURE ""   (OpenWrt keeps libraries in usr/lib)
#   PK36_TARGET_RUNTIME    the C library's root for qemu's -L, for running the tests
#   PK36_TARGET_CPU_FLAGS  e.g. "-mips32r2 -mtune=24kc"

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mipsel)

set(PK36_TARGET_TRIPLET "mipsel-linux-gnu" CACHE STRING "Target triplet of the cross toolchain")
set(PK36_TOOLCHAIN_PREFIX "${PK36_TARGET_TRIPLET}-" CACHE STRING
    "Path and name prefix of the cross tools, up to and including the last '-'")
set(PK36_STAGING_DIR "" CACHE PATH
    "Sysroot of the target's C library and packages (an OpenWrt staging dir); empty: the compiler's own")
set(PK36_TARGET_ROOTS "" CACHE STRING
    "Further target roots searched for libraries, headers and packages (;-separated)")
set(PK36_LIBRARY_ARCHITECTURE "${PK36_TARGET_TRIPLET}" CACHE STRING
    "Multiarch folder of the target's libraries (usr/lib/<this>); empty when there is none")
set(PK36_TARGET_CPU_FLAGS "" CACHE STRING "Extra code generation flags for the target CPU")
if(PK36_STAGING_DIR)
  set(_pk36_runtime "${PK36_STAGING_DIR}")
else()
  set(_pk36_runtime "/usr/${PK36_TARGET_TRIPLET}")
endif()
set(PK36_TARGET_RUNTIME "${_pk36_runtime}" CACHE PATH
    "Root holding the target's dynamic loader and C/C++ run-time libraries, for qemu -L")
set(PK36_EMULATOR "qemu-mipsel" CACHE STRING "User-mode emulator that runs target programs")

# try_compile projects read this file again; hand them the same settings.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES
     PK36_TARGET_PAGE_SIZE PK36_TARGET_TRIPLET PK36_TOOLCHAIN_PREFIX PK36_STAGING_DIR PK36_TARGET_ROOTS
     PK36_LIBRARY_ARCHITECTURE PK36_TARGET_CPU_FLAGS PK36_TARGET_RUNTIME PK36_EMULATOR)

set(CMAKE_C_COMPILER "${PK36_TOOLCHAIN_PREFIX}gcc")
set(CMAKE_CXX_COMPILER "${PK36_TOOLCHAIN_PREFIX}g++")
# CMake derives readelf, nm, strip and objcopy from the compiler's prefix.

if(PK36_STAGING_DIR)
  set(CMAKE_SYSROOT "${PK36_STAGING_DIR}")
endif()
if(PK36_LIBRARY_ARCHITECTURE)
  set(CMAKE_LIBRARY_ARCHITECTURE "${PK36_LIBRARY_ARCHITECTURE}")
endif()
if(PK36_TARGET_CPU_FLAGS)
  set(CMAKE_C_FLAGS_INIT "${PK36_TARGET_CPU_FLAGS}")
  set(CMAKE_CXX_FLAGS_INIT "${PK36_TARGET_CPU_FLAGS}")
endif()

# MinSizeRel is the build that ships to the board: besides -Os, each function
# and object gets a section of its own and the linker drops the unused ones.
set(CMAKE_C_FLAGS_MINSIZEREL_INIT "-ffunction-sections -fdata-sections")
set(CMAKE_CXX_FLAGS_MINSIZEREL_INIT "-ffunction-sections -fdata-sections")
set(CMAKE_SHARED_LINKER_FLAGS_MINSIZEREL_INIT "-Wl,--gc-sections")
set(CMAKE_EXE_LINKER_FLAGS_MINSIZEREL_INIT "-Wl,--gc-sections")

# The MIPS linker aligns segments for pages of up to 64 KiB, which pads the
# file by a page's worth around the read-only-after-relocation part. OpenWrt's
# MIPS kernels use 4 KiB pages; a board whose kernel uses larger pages sets
# this to its page size.
set(PK36_TARGET_PAGE_SIZE "4096" CACHE STRING "Page size of the target kernel, in bytes")
set(CMAKE_SHARED_LINKER_FLAGS_INIT
    "-Wl,-z,max-page-size=${PK36_TARGET_PAGE_SIZE},-z,common-page-size=${PK36_TARGET_PAGE_SIZE}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${CMAKE_SHARED_LINKER_FLAGS_INIT}")

# Target libraries come only from the target roots, build tools only from the
# build machine.
set(CMAKE_FIND_ROOT_PATH ${PK36_STAGING_DIR} ${PK36_TARGET_ROOTS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The native Boost's CMake package describes native libraries; take the headers
# through FindBoost from the target roots.
set(Boost_NO_BOOST_CMAKE ON)

# Target programs (the tests, gtest discovery) run under qemu. Shared libraries
# unpacked into the target roots are found through LD_LIBRARY_PATH.
set(_pk36_library_path "")
foreach(_root IN LISTS PK36_TARGET_ROOTS)
  if(PK36_LIBRARY_ARCHITECTURE)
    list(APPEND _pk36_library_path "${_root}/usr/lib/${PK36_LIBRARY_ARCHITECTURE}")
  endif()
  list(APPEND _pk36_library_path "${_root}/usr/lib")
endforeach()
string(REPLACE ";" ":" _pk36_library_path "${_pk36_library_path}")
set(CMAKE_CROSSCOMPILING_EMULATOR "${PK36_EMULATOR}" -L "${PK36_TARGET_RUNTIME}")
if(_pk36_library_path)
  list(APPEND CMAKE_CROSSCOMPILING_EMULATOR -E "LD_LIBRARY_PATH=${_pk36_library_path}")
endif()
