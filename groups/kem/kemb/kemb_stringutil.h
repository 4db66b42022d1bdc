#ifndef INCLUDED_KEMB_STRINGUTIL
#define INCLUDED_KEMB_STRINGUTIL

// ASCII text helpers: caseless equality, caseless three-way comparison,
// exact and caseless search, lower-casing and trimming.
//
// Case folding is ASCII only: the lower-case table maps 'A'-'Z' to 'a'-'z',
// the upper-case table 'a'-'z' to 'A'-'Z', and every other byte (all bytes
// above 127 included) to itself.  The two tables order the six characters
// between 'Z' and 'a' ("[\]^_`") differently, hence the two comparison
// families.  Comparisons take bytes as unsigned, decide by the first
// difference over the common length, and put a range that is a prefix of
// the other first; they return -1, 0 or 1.  White space for trimming is the
// bytes 9 to 13 and 32.
//
// "C string" below is a NUL-terminated text; a range is a pointer and a byte
// count (it may hold NULs).
//
// Thread safety: all functions are reentrant.
//
//   if (kemb::StringUtil::areEqualCaseless("content-length", name)) { ... }
//   std::sort(v.begin(), v.end(), [](auto &a, auto &b) {
//       return kemb::StringUtil::lowerCaseCompare(a, b) < 0; });

#include <cstddef>
#include <memory_resource>
#include <string>
#include <string_view>

namespace kemb {

struct StringUtil {
    // ---- caseless equality (lower-case table)

    // Both C strings.
    static bool areEqualCaseless(const char *lhs, const char *rhs);

    // A C string and a range: false when the lengths differ, so also when
    // the range holds a NUL before its end.
    static bool areEqualCaseless(const char  *lhs,
                                 const char  *rhs,
                                 std::size_t  rhsLength);

    // Two ranges: false when the lengths differ.
    static bool areEqualCaseless(const char  *lhs,
                                 std::size_t  lhsLength,
                                 const char  *rhs,
                                 std::size_t  rhsLength);

    // Two string references.
    static bool areEqualCaseless(std::string_view lhs, std::string_view rhs);

    // ---- caseless three-way comparison: -1, 0 or 1

    // Two ranges through the lower-case table.
    static int lowerCaseCmp(const char  *lhs,
                            std::size_t  lhsLength,
                            const char  *rhs,
                            std::size_t  rhsLength);

    // A C string and a range through the lower-case table.
    static int lowerCaseCmp(const char  *lhs,
                            const char  *rhs,
                            std::size_t  rhsLength);

    // Two C strings through the lower-case table.
    static int lowerCaseCmpCString(const char *lhs, const char *rhs);

    // Two ranges through the upper-case table.
    static int upperCaseCmp(const char  *lhs,
                            std::size_t  lhsLength,
                            const char  *rhs,
                            std::size_t  rhsLength);

    // A C string and a range through the upper-case table.
    static int upperCaseCmp(const char  *lhs,
                            const char  *rhs,
                            std::size_t  rhsLength);

    // Two string references, 'A'-'Z' folded to 'a'-'z', then by length.
    static int lowerCaseCompare(std::string_view lhs, std::string_view rhs);

    // ---- search

    // The first exact occurrence of `needle` in `text`; `text.data()` for an
    // empty needle; null when absent.
    static const char *strstr(std::string_view text, std::string_view needle);

    // The first occurrence of `needle` in `text` ignoring ASCII case;
    // `text.data()` for an empty needle; null when absent or when the needle
    // is longer than the text.
    static const char *strstrCaseless(std::string_view text,
                                      std::string_view needle);

    // ---- in-place changes

    // Lower-cases the C string `text` in place ('A'-'Z' only).
    static void toLower(char *text);

    // Removes leading white space from the C string `text` by moving the
    // rest down, and trailing white space by writing a NUL after the last
    // other character.
    static void trim(char *text);

    // Moves `begin` forward over leading and `end` back over trailing white
    // space; a range of white space only ends with `begin == end`.
    static void trim(const char *&begin, const char *&end);
    static void trim(char *&begin, char *&end);

    // Replaces the C escapes of `*text` by the bytes they stand for: \a \b
    // \f \n \r \t \v, \\ \' \" \?, one to three octal digits (a digit
    // that would take the value past 255 is left as text), and \x with one
    // or two hexadecimal digits.  A backslash that starts none of these
    // stays as it is.  The same operation as
    // `kemb::ParseUtil::unescapeInPlace`.
    static void translateEscapes(std::pmr::string *text);
};

}  // namespace kemb

#endif
