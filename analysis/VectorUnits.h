// VectorUnits.h - which vector instructions the analysis' kernels may use.
//   KEL_ANALYSIS_SSE2  1 where the compiler targets SSE2 (the x86-64
//                      baseline; -msse2 on 32-bit x86), with <emmintrin.h>
//   KEL_ANALYSIS_AVX2  1 where the compiler can also build AVX2 for single
//                      functions (GCC on x86), with <immintrin.h>; such a
//                      kernel runs only when the processor says it has AVX2
// KEL_ANALYSIS_PORTABLE turns both off (the plain loops run), and
// KEL_ANALYSIS_NO_AVX2 the second. Every kernel gives the same results with
// or without them.
#pragma once

#if !defined(KEL_ANALYSIS_PORTABLE) && \
    (defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2))
#include <emmintrin.h>
#define KEL_ANALYSIS_SSE2 1
#else
#define KEL_ANALYSIS_SSE2 0
#endif

#if KEL_ANALYSIS_SSE2 && !defined(KEL_ANALYSIS_NO_AVX2) && defined(__GNUC__) && \
    (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define KEL_ANALYSIS_AVX2 1
#else
#define KEL_ANALYSIS_AVX2 0
#endif
