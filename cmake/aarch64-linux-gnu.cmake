# Cross-compiling for Linux on aarch64 with Debian's g++-aarch64-linux-gnu,
# libcrypto from the arm64 multiarch package (libssl-dev:arm64):
#   cmake -S . -B build-arm64 -G Ninja -DCMAKE_BUILD_TYPE=Release \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake -DVINTRALE_STATIC_PIE=ON
# The compiler searches /usr/include/aarch64-linux-gnu and /usr/include
# itself, and libraries are looked up in /usr/lib/aarch64-linux-gnu, so the
# host's x86-64 libraries are never taken in. Test programs built here run
# under qemu-user (ctest and test discovery go through the emulator).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static)
# pkg-config (which FindOpenSSL asks first) reads the target's .pc files only.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
