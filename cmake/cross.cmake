# Cross-builds with Debian's cross compilers, and runs what was built (the
# tests, GoogleTest's listing) under qemu-user:
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/cross.cmake \
#     -DCROSS=aarch64-linux-gnu -DTRELLAN_GTEST_SOURCE=/usr/src/googletest
# CROSS is a Debian triplet: aarch64-linux-gnu, arm-linux-gnueabihf, ...
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CROSS)
set(CMAKE_SYSTEM_NAME Linux)
string(REGEX MATCH "^[^-]+" arch "${CROSS}")
set(CMAKE_SYSTEM_PROCESSOR ${arch})
set(CMAKE_C_COMPILER ${CROSS}-gcc)
set(CMAKE_CXX_COMPILER ${CROSS}-g++)
# The cross C library first: the host's cache of library paths would load
# the multiarch one, of another build, under the cross loader, and every
# fork would crash.
set(CMAKE_CROSSCOMPILING_EMULATOR
    qemu-${arch};-L;/usr/${CROSS};-E;LD_LIBRARY_PATH=/usr/${CROSS}/lib)
# Libraries come from Debian's multiarch packages (libfoo-dev:arm64), which
# live in /usr/lib/${CROSS} beside the host's.
set(CMAKE_LIBRARY_ARCHITECTURE ${CROSS})
set(CMAKE_FIND_ROOT_PATH /usr/${CROSS} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
