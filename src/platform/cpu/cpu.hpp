// What the processor can do beyond the baseline the program is built for
// (generic x86-64, SSE2), asked once. Builds for other processors (aarch64)
// have no AVX2 kernels and HasAVX2() is false there: the baseline forms,
// which give the same results, run.
//
// VINTRALE_AVX2_KERNELS is defined where the build compiles the AVX2
// kernels: GCC and Clang for x86-64. Each kernel lives in a .cpp file of its
// own, compiled with -mavx2 (see the build), and declared in a header that
// needs no AVX2 to include; code compiled for the baseline may call it only
// when HasAVX2() holds. Nothing else in such a file may be shared with
// baseline code, since the linker keeps one copy of an inline function.
//
// VINTRALE_HAVE_SSE2 is defined where the baseline itself has SSE2 (every
// x86-64 target): code compiled for the baseline may then use SSE2
// (<emmintrin.h>) anywhere, with no check at run time. Where it is not
// defined (aarch64), each such path takes its bytewise or word-at-a-time
// form, which gives the same results.
#pragma once

#if defined(__GNUC__) && defined(__x86_64__)
#define VINTRALE_AVX2_KERNELS 1
#endif

#if defined(__SSE2__) || defined(_M_X64)
#define VINTRALE_HAVE_SSE2 1
#endif

namespace vintrale::platform {

namespace cpu_detail {
// Set during static initialisation; false before that, which only means
// the baseline kernels run.
extern const bool kHasAVX2;
extern const bool kHasVAES;
}  // namespace cpu_detail

// Whether this processor runs AVX2 code. Cheap enough for inner loops: one
// load of a constant.
inline bool HasAVX2() { return cpu_detail::kHasAVX2; }

// Whether this processor runs AVX2 code with AES-NI and VAES (the AES rounds
// on 256-bit registers), for the AES kernel, which is compiled for all three.
inline bool HasVAES() { return cpu_detail::kHasVAES; }

}  // namespace vintrale::platform
