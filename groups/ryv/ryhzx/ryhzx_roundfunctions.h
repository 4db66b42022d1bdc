#ifndef INCLUDED_RYHZX_ROUNDFUNCTIONS
#define INCLUDED_RYHZX_ROUNDFUNCTIONS

// The worksheet functions that round numbers or divide them into whole
// parts: "ceiling", "floor", "even", "odd", "int", "round", "rounddown",
// "roundup", "trunc", "mod" and "quotient".
//
// Rounding to a multiple or to decimal digits is done in decimal64: each
// number first becomes the decimal it stands for (at most 15 significant
// digits, `kemdfp::DecimalCore::fromDouble`), the rounding works on decimal
// digits, and the decimal result comes back as the nearest double.  So
// round(2.675, 2) is 2.68 and floor(2.5, 0.1) is 2.5, where binary
// arithmetic would give 2.67 and 2.4.  "int", "odd", "mod" and "quotient"
// work in doubles and integers.
//
// - ceiling(x, s), floor(x, s): x rounded away from / toward zero to a
//   multiple of s; x and s of opposite signs fail with "Sign mismatch
//   between the arguments."; ceiling with s = 0 is 0, floor with s = 0 (x
//   not 0) fails with "Significance may not be zero if the number is not
//   also zero. This leads to a divide by zero.".
// - even(x), odd(x): x rounded away from zero to an even / odd integer
//   (odd(0) is 1).
// - int(v): the floor of a number, of a text's number (blanks " \n\r\t"
//   around it allowed; else "could not parse string to numeric value"), or
//   of a logical (1 or 0); other kinds fail with "int() accepts a numeric,
//   string, and bool argument".
// - round(x, n): half away from zero to n digits (n truncated; negative n
//   rounds to tens, hundreds ...); non-number arguments fail with
//   "Arguments to round must be real".
// - rounddown(x, n), trunc(x [, n]): toward zero; n not an integer fails
//   with "bad value"; 16 digits or more give x.  "trunc" takes 1 or 2
//   arguments ("trunc(): needs 1 or 2 arguments" otherwise; an absent or
//   non-number n is 0).
// - roundup(x, n): away from zero; n not an integer fails with an error
//   without details; 15 digits or more give x.
// - mod(x, d): the remainder with the sign of d ("Division by zero." for
//   d = 0); quotient(x, d): x / d truncated to a 32-bit integer ("The
//   denominator may not be zero.").
//
// Where a digit count takes 10^n outside decimal64's range, "round" gives
// the number unchanged (n above) or 0 (n below), and "roundup" 0 or an
// infinity (n below), the limits of the rounding, rather than a NaN.
//
// Thread safety: pure functions of their arguments.
//
//   ryhzx::RoundFunctions::round(&result, "", false, args, 2, &rt, nullptr);

#include <ryhzx_handlerutil.h>

namespace ryhzx {

// The handlers (`ryhzx::Prim`).
struct RoundFunctions {
    static PrimFunction ceiling;
    static PrimFunction floor;
    static PrimFunction even;
    static PrimFunction odd;
    static PrimFunction integer;   // "int"
    static PrimFunction round;
    static PrimFunction rounddown;
    static PrimFunction roundup;
    static PrimFunction trunc;
    static PrimFunction mod;
    static PrimFunction quotient;
};

}  // namespace ryhzx

#endif
