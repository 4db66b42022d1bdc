#ifndef INCLUDED_RYHZX_COMPAREFUNCTIONS
#define INCLUDED_RYHZX_COMPAREFUNCTIONS

// The worksheet operators "multiply" and "divide", the six comparisons,
// "not", and the integer bit operations "bitand", "bitor", "lshift" and
// "rshift".
//
// Comparisons take any two values and never fail:
// - two texts compare byte by byte with the ASCII letters folded to
//   capitals (so "a" < "_"), up to the first zero byte of either, the
//   shorter first on a common prefix;
// - for "equal" and "notEqual" only, a logical and a number are equal when
//   the logical is (number != 0), NaN counting as true;
// - otherwise "equal" is the value equality of `ryhzx::Value` (different
//   kinds never equal, NaN equal to nothing), and "less" and "lessEqual"
//   the value order within a kind and the kind index across kinds;
//   "greater" is not "lessEqual", "greaterEqual" not "less" (so a NaN
//   operand makes both true).
//
// "not" reads a logical; when that fails and numbers count as logicals
// (`ryhzx::NumericConditions`), a number (true when it is 0).
//
// Bit operations: "bitand" and "bitor" combine the low 32 bits of two
// numbers (0 .. 4294967295); "lshift" and "rshift" shift the 64-bit
// truncation of the value: left by a count taken as unsigned (above 63
// gives 0), right arithmetically by the count's low 8 bits (64 and above
// give 0 or -1).  Any other count of arguments fails with "invalid arg
// count", a shift of a non-number with "invalid arg type", both named
// after the operation whatever the call's name.
//
// "divide" by 0 fails with "You may not divide by zero.".  Missing or
// other arguments of "multiply", "divide", "not", "bitand" and "bitor"
// fail with the errors of `ryhzx::ArgumentUtil`; a comparison given fewer
// than two arguments fails with its index error.
//
// Thread safety: as the values.
//
//   ryhzx::CompareFunctions::less(&result, "", false, args, 2, &rt, nullptr);

#include <ryhzx_handlerutil.h>

namespace ryhzx {

// The handlers (`ryhzx::Prim`).
struct CompareFunctions {
    static PrimFunction multiply;
    static PrimFunction divide;

    static PrimFunction equal;
    static PrimFunction notEqual;
    static PrimFunction less;
    static PrimFunction lessEqual;
    static PrimFunction greater;
    static PrimFunction greaterEqual;

    static PrimFunction logicalNot;   // "not"

    static PrimFunction bitAnd;       // "bitand"
    static PrimFunction bitOr;        // "bitor"
    static PrimFunction leftShift;    // "lshift"
    static PrimFunction rightShift;   // "rshift"
};

}  // namespace ryhzx

#endif
