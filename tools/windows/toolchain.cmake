# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (posix threads), against the
# libraries that tools/windows/build-libraries.sh builds. The prefix is build-windows/prefix in
# the checkout unless QUORVEL_WINDOWS_PREFIX in the environment names another.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUORVEL_WINDOWS_HOST x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUORVEL_WINDOWS_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUORVEL_WINDOWS_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${QUORVEL_WINDOWS_HOST}-windres)
set(CMAKE_AR ${QUORVEL_WINDOWS_HOST}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${QUORVEL_WINDOWS_HOST}-ranlib CACHE FILEPATH "")

if(DEFINED ENV{QUORVEL_WINDOWS_PREFIX})
  set(QUORVEL_WINDOWS_PREFIX $ENV{QUORVEL_WINDOWS_PREFIX})
else()
  get_filename_component(QUORVEL_WINDOWS_PREFIX "${CMAKE_CURRENT_LIST_DIR}/../../build-windows/prefix"
                         ABSOLUTE)
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${QUORVEL_WINDOWS_HOST} ${QUORVEL_WINDOWS_PREFIX})
set(CMAKE_PREFIX_PATH ${QUORVEL_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the prefix's .pc files only, never the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} "${QUORVEL_WINDOWS_PREFIX}/lib/pkgconfig:${QUORVEL_WINDOWS_PREFIX}/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Test programs run under Wine.
find_program(QUORVEL_WINE NAMES wine64 wine)
if(QUORVEL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUORVEL_WINE})
endif()
