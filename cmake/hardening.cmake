# Hardening and reproducible paths for every target defined after this file
# is included: the libraries, the receiver, the tests and the benchmarks.
# scripts/check-hardening.sh reads the built receiver and its objects and
# fails when one of these properties is missing.

# Paths of the clone and of the build folder never reach __FILE__, assertion
# texts, Boost's source locations or debug info (-ffile-prefix-map implies
# -fmacro-prefix-map and -fdebug-prefix-map), so two clones in different
# folders build the same bytes. The build folder is named last: GCC tries
# the last map first, and the build folder may lie inside the source folder.
add_compile_options("-ffile-prefix-map=${CMAKE_SOURCE_DIR}/="
                    "-ffile-prefix-map=${CMAKE_BINARY_DIR}/=")

if(WIN32)
  # Address space layout randomisation with 64-bit entropy and a
  # non-executable data area (binutils sets these by default today; they
  # are named so that no change of defaults drops them). No link time
  # stamp in the PE header: the header's check sum then depends only on
  # the contents.
  add_link_options(-Wl,--dynamicbase -Wl,--high-entropy-va -Wl,--nxcompat
                   -Wl,--no-insert-timestamp)
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT VINTRALE_SANITIZE AND NOT VINTRALE_FUZZ)
  # What Debian 12's dpkg-buildflags gives with hardening=+all, plus stack
  # clash and control-flow protection (which that dpkg lacks) and a stack
  # that is never executable, whatever an object asks for. Sanitized and
  # fuzz builds are for finding faults, not for shipping; the sanitizers
  # bring their own checks, and fortified string functions would hide
  # overflows from AddressSanitizer.
  # -fPIE (GCC's default on Debian, named here) rather than CMake's
  # POSITION_INDEPENDENT_CODE, which compiles the static libraries with
  # -fPIC: that would let their global functions be interposed and keep
  # GCC from inlining them.
  add_compile_options(-fPIE -fstack-protector-strong -fstack-clash-protection
                      -Wformat -Werror=format-security)
  # Control-flow protection: IBT and shadow stack on x86-64, branch target
  # identification and return address signing on aarch64.
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
    add_compile_options(-fcf-protection)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "aarch64|arm64")
    add_compile_options(-mbranch-protection=standard)
  endif()
  # glibc fortifies only optimised code and warns without optimisation.
  add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
  add_link_options(-Wl,-z,relro -Wl,-z,now -Wl,-z,noexecstack)
  if(VINTRALE_STATIC_PIE)
    # libcrypto.a names dlopen and getaddrinfo, which a static program
    # cannot use at run time; AES never reaches them, and the linker's
    # warnings about them say nothing about this program.
    add_link_options(-static-pie)
  else()
    add_link_options(-pie)
  endif()
endif()
