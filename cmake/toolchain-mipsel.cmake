# Cross build for the target board: OpenWrt on 32-bit little-endian MIPS
# (musl, soft float, o32).
#
# With the project's own toolchain (scripts/musl-toolchain.sh prints its root):
#
#   root=$(bash scripts/musl-toolchain.sh | tail -n 1)
#   cmake -S . -B build/board -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mipsel.cmake \
#         -DPK36_TOOLCHAIN_ROOT=$root -DCMAKE_BUILD_TYPE=MinSizeRel
#
# With an OpenWrt SDK (see docs/board.md):
#   PK36_TOOLCHAIN_ROOT    <sdk>/staging_dir/toolchain-<arch>_gcc-<v>_musl
#   PK36_STAGING_DIR       <sdk>/staging_dir/target-<arch>_musl (its usr/ holds jsoncpp, boost)
#
# Further settings, each with a default that suits both:
#   PK36_TARGET_TRIPLET    mipsel-openwrt-linux-musl
#   PK36_TOOLCHAIN_PREFIX  path and name prefix of the tools (ROOT/bin/<triplet>-)
#   PK36_TARGET_ROOTS      further roots searched for libraries, headers and packages
#   PK36_TARGET_CPU_FLAGS  code generation flags for the board's CPU
#                          (-mips32r2 -mtune=24kc -mno-branch-likely)
#   PK36_TARGET_RUNTIME    root with the loader and run-time libraries for qemu -L
#                          (the compiler's own sysroot)
#   PK36_TARGET_LIBRARY_PATH  LD_LIBRARY_PATH for test programs under qemu (the
#                          staging folder's and target roots' usr/lib); set it
#                          empty when PK36_TARGET_RUNTIME is a whole board root
#   PK36_EMULATOR, PK36_EMULATOR_CPU  qemu-mipsel, and a CPU without FPU for a
#                          soft-float toolchain

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mipsel)

set(PK36_TOOLCHAIN_ROOT "$ENV{PK36_TOOLCHAIN_ROOT}" CACHE PATH
    "Root of the cross toolchain (scripts/musl-toolchain.sh, or an OpenWrt SDK's toolchain folder)")
set(PK36_TARGET_TRIPLET "mipsel-openwrt-linux-musl" CACHE STRING "Target triplet of the cross toolchain")
if(PK36_TOOLCHAIN_ROOT)
  set(_pk36_prefix "${PK36_TOOLCHAIN_ROOT}/bin/${PK36_TARGET_TRIPLET}-")
else()
  set(_pk36_prefix "${PK36_TARGET_TRIPLET}-")
endif()
set(PK36_TOOLCHAIN_PREFIX "${_pk36_prefix}" CACHE STRING
    "Path and name prefix of the cross tools, up to and including the last '-'")
# The project's toolchain keeps its staging folder (jsoncpp) beside the compiler.
set(_pk36_staging "")
if(PK36_TOOLCHAIN_ROOT AND EXISTS "${PK36_TOOLCHAIN_ROOT}/target/usr")
  set(_pk36_staging "${PK36_TOOLCHAIN_ROOT}/target")
endif()
set(PK36_STAGING_DIR "${_pk36_staging}" CACHE PATH
    "Target staging folder holding the plug-in's libraries under usr/ (an OpenWrt SDK's target-* folder)")
set(PK36_TARGET_ROOTS "" CACHE STRING
    "Further target roots searched for libraries, headers and packages (;-separated)")
# The board's CPU, as OpenWrt's mipsel_24kc target gives it to packages. The
# project's toolchain defaults to it already; an SDK's compiler does not (the
# SDK passes these flags itself), so used outside the SDK it needs them.
set(PK36_TARGET_CPU_FLAGS "-mips32r2 -mtune=24kc -mno-branch-likely" CACHE STRING
    "Code generation flags for the target CPU")

set(CMAKE_C_COMPILER "${PK36_TOOLCHAIN_PREFIX}gcc")
set(CMAKE_CXX_COMPILER "${PK36_TOOLCHAIN_PREFIX}g++")
# Without one, CMake names only the missing compiler; say where to get it.
find_program(_pk36_cxx_found NAMES "${CMAKE_CXX_COMPILER}" NO_CACHE)
if(NOT _pk36_cxx_found)
  message(FATAL_ERROR
    "No cross compiler ${CMAKE_CXX_COMPILER}. Get the project's toolchain with\n"
    "  export PK36_TOOLCHAIN_ROOT=$(bash scripts/musl-toolchain.sh | tail -n 1)\n"
    "(built once from Debian's sources and cached, then unpacked in seconds), or set "
    "PK36_TOOLCHAIN_ROOT to an OpenWrt SDK's toolchain folder (docs/board.md). The board "
    "preset needs the board's libraries and root too: scripts/test-mipsel.sh does all of it.")
endif()
# CMake derives readelf, nm, strip and objcopy from the compiler's prefix.

# What the compiler itself says: its sysroot (where the loader and the C and
# C++ run-time libraries are) and whether it generates soft-float code.
execute_process(COMMAND "${CMAKE_C_COMPILER}" -print-sysroot
                OUTPUT_VARIABLE _pk36_sysroot OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
separate_arguments(_pk36_cpu_flags UNIX_COMMAND "${PK36_TARGET_CPU_FLAGS}")
execute_process(COMMAND "${CMAKE_C_COMPILER}" ${_pk36_cpu_flags} -dM -E -x c /dev/null
                OUTPUT_VARIABLE _pk36_macros ERROR_QUIET)
# A compiler without a sysroot of its own keeps its run-time libraries in its
# toolchain folder.
if((NOT _pk36_sysroot OR _pk36_sysroot STREQUAL "/" OR NOT IS_DIRECTORY "${_pk36_sysroot}")
   AND PK36_TOOLCHAIN_ROOT)
  set(_pk36_sysroot "${PK36_TOOLCHAIN_ROOT}")
endif()
set(PK36_TARGET_RUNTIME "${_pk36_sysroot}" CACHE PATH
    "Root holding the target's dynamic loader and C/C++ run-time libraries, for qemu -L")

if(_pk36_macros MATCHES "__mips_soft_float")
  set(_pk36_cpu "24KEc")
else()
  set(_pk36_cpu "")
endif()
set(PK36_EMULATOR "qemu-mipsel" CACHE STRING "User-mode emulator that runs target programs")
# A CPU without FPU: a hardware floating-point instruction in a soft-float
# build stops the program with SIGILL instead of passing unnoticed.
set(PK36_EMULATOR_CPU "${_pk36_cpu}" CACHE STRING "qemu -cpu model for target programs (empty: qemu's default)")

# Where the library comes from decides what it needs on the board.
if(EXISTS "${PK36_TARGET_RUNTIME}/lib/ld-musl-mipsel-sf.so.1" OR EXISTS "${PK36_TARGET_RUNTIME}/lib/ld-musl-mipsel.so.1")
  set(PK36_TARGET_LIBC "musl")
else()
  set(PK36_TARGET_LIBC "glibc")
endif()

# Libraries the test programs load from the staging folder and the target
# roots, unless the runtime root holds them all, as a board does.
set(_pk36_library_path "")
foreach(_root IN LISTS PK36_STAGING_DIR PK36_TARGET_ROOTS)
  list(APPEND _pk36_library_path "${_root}/usr/lib")
endforeach()
string(REPLACE ";" ":" _pk36_library_path "${_pk36_library_path}")
set(PK36_TARGET_LIBRARY_PATH "${_pk36_library_path}" CACHE STRING
    "LD_LIBRARY_PATH of target programs under qemu (empty: none)")

# try_compile projects read this file again; hand them the same settings.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES
     PK36_TOOLCHAIN_ROOT PK36_TARGET_TRIPLET PK36_TOOLCHAIN_PREFIX PK36_STAGING_DIR
     PK36_TARGET_ROOTS PK36_TARGET_CPU_FLAGS PK36_TARGET_RUNTIME
     PK36_TARGET_LIBRARY_PATH PK36_EMULATOR PK36_EMULATOR_CPU)

if(PK36_TARGET_CPU_FLAGS)
  set(CMAKE_C_FLAGS_INIT "${PK36_TARGET_CPU_FLAGS}")
  set(CMAKE_CXX_FLAGS_INIT "${PK36_TARGET_CPU_FLAGS}")
endif()

# Target libraries come only from the target roots (the compiler finds its
# own C and C++ libraries in its sysroot), build tools only from the build
# machine.
set(CMAKE_FIND_ROOT_PATH ${PK36_STAGING_DIR} ${PK36_TARGET_ROOTS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The native Boost's CMake package describes native libraries; take the headers
# through FindBoost from the target roots.
set(Boost_NO_BOOST_CMAKE ON)

# Target programs (the tests, gtest discovery) run under qemu.
set(CMAKE_CROSSCOMPILING_EMULATOR "${PK36_EMULATOR}" -L "${PK36_TARGET_RUNTIME}")
if(PK36_EMULATOR_CPU)
  list(APPEND CMAKE_CROSSCOMPILING_EMULATOR -cpu "${PK36_EMULATOR_CPU}")
endif()
if(PK36_TARGET_LIBRARY_PATH)
  list(APPEND CMAKE_CROSSCOMPILING_EMULATOR -E "LD_LIBRARY_PATH=${PK36_TARGET_LIBRARY_PATH}")
endif()
