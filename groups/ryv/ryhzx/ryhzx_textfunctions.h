#ifndef INCLUDED_RYHZX_TEXTFUNCTIONS
#define INCLUDED_RYHZX_TEXTFUNCTIONS

// Text functions of worksheet formulas, on bytes: "lstrip", "rstrip",
// "strip" (bytes 9 to 13 and 32), "trim" (words joined by one space; the
// separators are space, tab, LF and CR), "clean" (keeps bytes 32..126),
// "left", "right", "mid", "chars" (split by UTF-8 lead byte), "upper",
// "lower", "proper", "rept", "replace", "substitute", "search", "find",
// "exact", "wcscmp", "char", "code", "concatenate", "join" and
// "ampersand".
//
// Positions of "mid", "replace", "search" and "find" count from 1.
// "trim", "exact", "wcscmp" and "substitute" read a text up to its first
// NUL; the others read all its bytes.  Case is ASCII only.  "concatenate"
// and "join" append the text form of `ryhzx::ConvertFunctions`.
//
// "chars" gives a byte that cannot begin a UTF-8 character (10xxxxxx,
// 11111xxx) a text of its own.  "rept" refuses a result longer than a
// text can be, with its count error.  "replace" adds start and count in
// 64 bits.
//
// Thread safety: no shared state.

#include <ryhzx_handlerutil.h>

namespace ryhzx {

struct TextFunctions {
    static PrimFunction lstrip;
    static PrimFunction rstrip;
    static PrimFunction strip;
    static PrimFunction trim;
    static PrimFunction clean;
    static PrimFunction left;
    static PrimFunction right;
    static PrimFunction mid;
    static PrimFunction chars;
    static PrimFunction upper;
    static PrimFunction lower;
    static PrimFunction proper;
    static PrimFunction rept;
    static PrimFunction replace;
    static PrimFunction substitute;
    static PrimFunction search;
    static PrimFunction find;
    static PrimFunction exact;
    static PrimFunction wcscmp;
    static PrimFunction character;
    static PrimFunction code;
    static PrimFunction concatenate;
    static PrimFunction join;
    static PrimFunction ampersand;
};

}  // namespace ryhzx

#endif
