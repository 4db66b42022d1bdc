#ifndef INCLUDED_RYHZX_NUMBERUTIL
#define INCLUDED_RYHZX_NUMBERUTIL

// The truncating conversions that worksheet functions apply to numbers that
// must act as integers.  Each truncates toward zero and maps what does not
// fit (NaN, infinities, numbers out of range) to the type's most negative
// value, without an undefined conversion.
//
// Thread safety: pure functions.
//
//   ryhzx::NumberUtil::toInt32(-2.9);     // -2
//   ryhzx::NumberUtil::toUint32(-1.0);    // 4294967295

#include <cstdint>

namespace ryhzx {

struct NumberUtil {
    // -2147483648 for NaN, infinities and numbers outside
    // [-2147483648, 2147483647] (after truncation).
    static std::int32_t toInt32(double x)
    {
        return x > -2147483649.0 && x < 2147483648.0 ? std::int32_t(x)
                                                     : INT32_MIN;
    }

    // -2^63 for NaN, infinities and numbers of magnitude 2^63 or more.
    static std::int64_t toInt64(double x)
    {
        return x > -9223372036854775808.0 && x < 9223372036854775808.0
                   ? std::int64_t(x)
                   : INT64_MIN;
    }

    // The low 32 bits of `toInt64(x)`: -1 gives 4294967295, NaN 0.
    static std::uint32_t toUint32(double x)
    {
        return std::uint32_t(std::uint64_t(toInt64(x)));
    }
};

}  // namespace ryhzx

#endif
