#pragma once

// Fixed-width signed integers for exact geometric predicates: N 64-bit limbs in two's complement,
// little-endian. Every operation wraps at the width of its result, as built-in integers do, so the
// caller sizes each result for the magnitude its inputs can reach (the predicates state their bounds).
// Nothing here allocates or branches on data beyond carries.

#include <array>
#include <cmath>
#include <cstdint>

namespace quarvel::tessellation::kernel {

using Int128 = __int128;
using UInt128 = unsigned __int128;

template <int N>
struct WideInt {
    static_assert(N >= 1);
    std::array<std::uint64_t, N> limb{};

    constexpr WideInt() = default;
    constexpr WideInt(std::int64_t v) {  // NOLINT: widening, as for built-in integers
        limb[0] = static_cast<std::uint64_t>(v);
        for (int i = 1; i < N; ++i) limb[i] = v < 0 ? ~std::uint64_t{0} : 0;
    }
    static constexpr WideInt of(Int128 v) {
        WideInt r;
        const auto u = static_cast<UInt128>(v);
        r.limb[0] = static_cast<std::uint64_t>(u);
        if constexpr (N > 1) r.limb[1] = static_cast<std::uint64_t>(u >> 64);
        for (int i = 2; i < N; ++i) r.limb[i] = v < 0 ? ~std::uint64_t{0} : 0;
        return r;
    }
    // Sign-extended or truncated to another width.
    template <int M>
    static constexpr WideInt of(const WideInt<M>& v) {
        WideInt r;
        const std::uint64_t fill = v.negative() ? ~std::uint64_t{0} : 0;
        for (int i = 0; i < N; ++i) r.limb[i] = i < M ? v.limb[i] : fill;
        return r;
    }

    [[nodiscard]] constexpr bool negative() const { return (limb[N - 1] >> 63) != 0; }
    [[nodiscard]] constexpr bool isZero() const {
        for (auto l : limb)
            if (l != 0) return false;
        return true;
    }
    [[nodiscard]] constexpr int sign() const { return negative() ? -1 : (isZero() ? 0 : 1); }

    // Carries and borrows as comparisons of 64-bit limbs: the compiler keeps them in registers, where
    // 128-bit sums per limb went through memory.
    constexpr WideInt& operator+=(const WideInt& b) {
        std::uint64_t carry = 0;
        for (int i = 0; i < N; ++i) {
            const std::uint64_t s = limb[i] + b.limb[i];
            const std::uint64_t t = s + carry;
            carry = static_cast<std::uint64_t>(s < limb[i]) | static_cast<std::uint64_t>(t < s);
            limb[i] = t;
        }
        return *this;
    }
    constexpr WideInt& operator-=(const WideInt& b) {
        std::uint64_t borrow = 0;
        for (int i = 0; i < N; ++i) {
            const std::uint64_t d = limb[i] - b.limb[i];
            const std::uint64_t t = d - borrow;
            borrow = static_cast<std::uint64_t>(limb[i] < b.limb[i]) | static_cast<std::uint64_t>(d < borrow);
            limb[i] = t;
        }
        return *this;
    }
    // ~x + 1: the one carries on only past limbs that are zero.
    constexpr WideInt operator-() const {
        WideInt r;
        std::uint64_t carry = 1;
        for (int i = 0; i < N; ++i) {
            r.limb[i] = ~limb[i] + carry;
            carry &= static_cast<std::uint64_t>(limb[i] == 0);
        }
        return r;
    }
    friend constexpr WideInt operator+(WideInt a, const WideInt& b) { return a += b; }
    friend constexpr WideInt operator-(WideInt a, const WideInt& b) { return a -= b; }
    friend constexpr bool operator==(const WideInt& a, const WideInt& b) { return a.limb == b.limb; }

    // The nearest double, within a few units in the last place (enough for filters and rounding that
    // only has to be the same every time).
    [[nodiscard]] double toDouble() const {
        const bool neg = negative();
        const WideInt m = neg ? -*this : *this;
        long double r = 0;
        for (int i = N - 1; i >= 0; --i) r = r * 18446744073709551616.0L + static_cast<long double>(m.limb[i]);
        return static_cast<double>(neg ? -r : r);
    }
    [[nodiscard]] long double toLongDouble() const {
        const bool neg = negative();
        const WideInt m = neg ? -*this : *this;
        long double r = 0;
        for (int i = N - 1; i >= 0; --i) r = r * 18446744073709551616.0L + static_cast<long double>(m.limb[i]);
        return neg ? -r : r;
    }
};

// The product of the magnitudes of a and b at width R (wrapping like the other operations).
template <int R, int A, int B>
constexpr WideInt<R> magnitudeProduct(const WideInt<A>& a, const WideInt<B>& b) {
    const WideInt<A> ma = a.negative() ? -a : a;
    const WideInt<B> mb = b.negative() ? -b : b;
    WideInt<R> r;
    for (int i = 0; i < A && i < R; ++i) {
        if (ma.limb[i] == 0) continue;
        std::uint64_t carry = 0;
        int j = 0;
        for (; j < B && i + j < R; ++j) {
            const UInt128 t = static_cast<UInt128>(ma.limb[i]) * mb.limb[j] + r.limb[i + j] + carry;
            r.limb[i + j] = static_cast<std::uint64_t>(t);
            carry = static_cast<std::uint64_t>(t >> 64);
        }
        for (int k = i + j; k < R && carry != 0; ++k) {
            const UInt128 t = static_cast<UInt128>(r.limb[k]) + carry;
            r.limb[k] = static_cast<std::uint64_t>(t);
            carry = static_cast<std::uint64_t>(t >> 64);
        }
    }
    return r;
}

// The product of a and b at width R (wrapping like the other operations).
template <int R, int A, int B>
constexpr WideInt<R> multiply(const WideInt<A>& a, const WideInt<B>& b) {
    const WideInt<R> r = magnitudeProduct<R>(a, b);
    return a.negative() != b.negative() ? -r : r;
}

// acc + p, or acc - p where `take`.
template <int R>
constexpr void addOrTake(WideInt<R>& acc, const WideInt<R>& p, bool take) {
    if (take) {
        acc -= p;
    } else {
        acc += p;
    }
}

// acc + a * b, or acc - a * b where `subtract`: the product of the magnitudes added or taken away as the
// signs fall, not negated first.
template <int R, int A, int B>
constexpr void addProduct(WideInt<R>& acc, const WideInt<A>& a, const WideInt<B>& b, bool subtract = false) {
    addOrTake(acc, magnitudeProduct<R>(a, b), (a.negative() != b.negative()) != subtract);
}

// acc + a * b, or acc - a * b where `subtract`, for two 128-bit integers whole: four products of
// 64-bit halves of their magnitudes, added or taken away as the sign falls, without the loops, carries
// and negations of the general product (the meeting points of planes take several of these each).
template <int R>
constexpr void addProduct(WideInt<R>& acc, Int128 a, Int128 b, bool subtract = false) {
    static_assert(R >= 4, "the product of two 128-bit integers needs 256 bits");
    const UInt128 ma = a < 0 ? -static_cast<UInt128>(a) : static_cast<UInt128>(a);
    const UInt128 mb = b < 0 ? -static_cast<UInt128>(b) : static_cast<UInt128>(b);
    const auto a0 = static_cast<std::uint64_t>(ma), a1 = static_cast<std::uint64_t>(ma >> 64);
    const auto b0 = static_cast<std::uint64_t>(mb), b1 = static_cast<std::uint64_t>(mb >> 64);
    const UInt128 low = static_cast<UInt128>(a0) * b0;
    const UInt128 cross0 = static_cast<UInt128>(a0) * b1;
    const UInt128 cross1 = static_cast<UInt128>(a1) * b0;
    // Below 3 * 2^64, and then below 2^128 (the whole product is at most 2^254).
    const UInt128 middle = (low >> 64) + static_cast<std::uint64_t>(cross0) + static_cast<std::uint64_t>(cross1);
    const UInt128 high = static_cast<UInt128>(a1) * b1 + (cross0 >> 64) + (cross1 >> 64) + (middle >> 64);
    WideInt<R> p;
    p.limb[0] = static_cast<std::uint64_t>(low);
    p.limb[1] = static_cast<std::uint64_t>(middle);
    p.limb[2] = static_cast<std::uint64_t>(high);
    p.limb[3] = static_cast<std::uint64_t>(high >> 64);
    addOrTake(acc, p, ((a < 0) != (b < 0)) != subtract);
}

template <int R>
constexpr WideInt<R> multiply(Int128 a, Int128 b) {
    WideInt<R> r;
    addProduct(r, a, b);
    return r;
}

template <int R, int B>
constexpr WideInt<R> multiply(Int128 a, const WideInt<B>& b) {
    return multiply<R>(WideInt<2>::of(a), b);
}

inline constexpr int signOf(Int128 v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

}  // namespace quarvel::tessellation::kernel
