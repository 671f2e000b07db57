// Compiler intrinsics behind one name each, so that the rest of the code
// builds with GCC, Clang and MSVC alike. C++20's <bit> is used where it
// compiles to the same instruction; the rest branch on the compiler.
#pragma once

#include <bit>
#include <concepts>
#include <cstdint>
#include <limits>

#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#include <stdlib.h>
#endif

// Inlining that the hot loops rely on: [[gnu::always_inline]] for GCC and
// Clang, [[msvc::forceinline]] for MSVC. DNG_ALWAYS_INLINE goes before a
// function's declaration; DNG_LAMBDA_ALWAYS_INLINE after a lambda's
// parameter list, where MSVC takes no inlining attribute (it inlines small
// lambdas on its own).
#if defined(__GNUC__) || defined(__clang__)
#define DNG_ALWAYS_INLINE [[gnu::always_inline]]
#define DNG_NOINLINE [[gnu::noinline]]
#define DNG_LAMBDA_ALWAYS_INLINE __attribute__((always_inline))
#elif defined(_MSC_VER)
#define DNG_ALWAYS_INLINE [[msvc::forceinline]]
#define DNG_NOINLINE __declspec(noinline)
#define DNG_LAMBDA_ALWAYS_INLINE
#else
#define DNG_ALWAYS_INLINE
#define DNG_NOINLINE
#define DNG_LAMBDA_ALWAYS_INLINE
#endif

namespace dng::platform {

// Byte order reversal. std::byteswap is C++23.
DNG_ALWAYS_INLINE inline uint16_t byte_swap16(uint16_t v) {
#if defined(_MSC_VER) && !defined(__clang__)
    return _byteswap_ushort(v);
#else
    return __builtin_bswap16(v);
#endif
}

DNG_ALWAYS_INLINE inline uint64_t byte_swap64(uint64_t v) {
#if defined(_MSC_VER) && !defined(__clang__)
    return _byteswap_uint64(v);
#else
    return __builtin_bswap64(v);
#endif
}

// Index of the lowest set bit of v, which must not be 0. std::countr_zero
// defines the zero case, which GCC then keeps a test for in the marker
// search; the builtin leaves it out.
DNG_ALWAYS_INLINE inline int lowest_set_bit(uint32_t v) {
#if defined(__GNUC__) || defined(__clang__)
    return __builtin_ctz(v);
#else
    return std::countr_zero(v);
#endif
}

// a * b into out; true when the product does not fit out's type (out is then
// unspecified). For unsigned operands, as every caller has.
template <std::unsigned_integral R, std::unsigned_integral A, std::unsigned_integral B>
inline bool multiply_overflows(A a, B b, R* out) {
#if defined(__GNUC__) || defined(__clang__)
    return __builtin_mul_overflow(a, b, out);
#else
    constexpr R most = std::numeric_limits<R>::max();
    if (a > most || b > most) return true;
    const R x = static_cast<R>(a);
    const R y = static_cast<R>(b);
    if (x != 0 && y > most / x) return true;
    *out = static_cast<R>(x * y);
    return false;
#endif
}

}  // namespace dng::platform
