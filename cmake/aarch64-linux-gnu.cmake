# Cross-building for arm64 with Debian's cross toolchain (crossbuild-essential-arm64)
# against Debian's arm64 libraries unpacked into a folder of their own
# (scripts/cross-check.sh makes one: build-arm64/sysroot), not installed with apt.
#
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
#     -DVISTREL_ARM64_ROOT=$PWD/build-arm64/sysroot -DOpenCV_DIR=...
#
# The C library and the compiler's run-time libraries are the cross toolchain's
# (/usr/aarch64-linux-gnu); everything else is looked for in VISTREL_ARM64_ROOT
# alone, never among this machine's own libraries. Programs built so run under
# qemu-user (CMAKE_CROSSCOMPILING_EMULATOR: the test discovery and ctest use it).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# The compiler's checks build projects of their own: they get the root too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VISTREL_ARM64_ROOT)
if(NOT VISTREL_ARM64_ROOT)
  message(FATAL_ERROR "aarch64-linux-gnu.cmake: set VISTREL_ARM64_ROOT to the unpacked arm64 packages")
endif()

set(CMAKE_FIND_ROOT_PATH ${VISTREL_ARM64_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config, for whoever asks it: the arm64 .pc files, their paths under the root.
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${VISTREL_ARM64_ROOT})
set(ENV{PKG_CONFIG_LIBDIR}
  ${VISTREL_ARM64_ROOT}/usr/lib/aarch64-linux-gnu/pkgconfig:${VISTREL_ARM64_ROOT}/usr/share/pkgconfig)

# The folders Debian's loader would search (blas and lapack are reached through
# alternatives links that unpacking does not make): the linker follows the
# libraries' own dependencies there, and the emulated loader looks there.
set(VISTREL_ARM64_LIBRARY_DIRS
  ${VISTREL_ARM64_ROOT}/lib/aarch64-linux-gnu
  ${VISTREL_ARM64_ROOT}/usr/lib/aarch64-linux-gnu
  ${VISTREL_ARM64_ROOT}/usr/lib/aarch64-linux-gnu/blas
  ${VISTREL_ARM64_ROOT}/usr/lib/aarch64-linux-gnu/lapack
  ${VISTREL_ARM64_ROOT}/usr/lib)
set(vistrel_rpath_link "")
foreach(dir ${VISTREL_ARM64_LIBRARY_DIRS})
  string(APPEND vistrel_rpath_link " -Wl,-rpath-link,${dir}")
endforeach()
set(CMAKE_EXE_LINKER_FLAGS_INIT "${vistrel_rpath_link}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${vistrel_rpath_link}")
string(REPLACE ";" ":" vistrel_library_path "${VISTREL_ARM64_LIBRARY_DIRS}")
set(CMAKE_CROSSCOMPILING_EMULATOR env QEMU_LD_PREFIX=/usr/aarch64-linux-gnu
  LD_LIBRARY_PATH=${vistrel_library_path} qemu-aarch64-static)
