#ifndef INCLUDED_RYHZX_REGEXFUNCTIONS
#define INCLUDED_RYHZX_REGEXFUNCTIONS

// Regular-expression and split functions of worksheet formulas:
//
// - regexmatch(text, pattern [, offset]): 0 without a match at or after
//   the byte offset, else the pattern's capturing groups + 1;
// - regexmatchposition(text, pattern [, offset]): [start + 1, length] in
//   bytes, or nil;
// - regexmatchreplace(text, pattern, replacement [, offset]) and
//   regexmatchreplaceall(...): datum operations (served through
//   `ryhzx::DatumOperationAdapter`) replacing the first or every match; in
//   the replacement "$&" is the matched text and "\$&" a literal "$&"
//   (`jatx::GeneralBuiltins::expandReplacement`).  An empty match copies
//   the byte after it and searches on from there, so the loop always ends.
//   An offset below 0 or beyond the text leaves the text as it is;
// - split(text, delimiter): the texts between non-overlapping
//   occurrences of the delimiter (both texts end at a zero byte).
//
// Patterns are compiled with UTF-8 on every call (no cache) and matched
// under a limit of 10,000,000 steps through `konpcre_RegEx`; reaching the
// limit, invalid UTF-8 and offsets off the text count as no match.  A
// pattern that does not compile is "match() failed while preparing" for
// the handlers and the value error (code 1) for the datum operations.
//
// Thread safety: no shared state.
//
//   int r = ryhzx::RegexUtil::matchCount("abc", "(a)(b)", 0, &s, &n, nullptr);
//   // r == 3, s == 0, n == 2

#include <ryhzx_handlerutil.h>

#include <string_view>

namespace kemd {
class Datum;
}
namespace kyrma {
class Allocator;
}

namespace ryhzx {

struct RegexUtil {
    // The match limit of every worksheet match.
    static constexpr int k_MATCH_LIMIT = 10000000;

    // Compiles the zero-terminated `pattern` (UTF-8) and matches `text`
    // from byte `offset`: -1 when it does not compile, 0 without a match,
    // else the capturing groups + 1 with the match's byte start and length
    // in `*start` and `*length`.  Memory from `allocator` (null: default).
    static int matchCount(std::string_view  text,
                          const char       *pattern,
                          long long         offset,
                          int              *start,
                          int              *length,
                          kyrma::Allocator *allocator);

    // The same on the texts of two datums: -1, 0, or 1 for a match.
    static int findFirst(const kemd::Datum &pattern,
                         const kemd::Datum &text,
                         long long          offset,
                         int               *start,
                         int               *length,
                         kyrma::Allocator  *allocator);

    // The datum operations of "regexmatchreplace" and
    // "regexmatchreplaceall" (`count` 3 or 4, result in `args[0]`).
    static void replaceFirst(kemd::Datum *args, int count, kyrma::Allocator *allocator);
    static void replaceAll(kemd::Datum *args, int count, kyrma::Allocator *allocator);
};

// The handlers (`ryhzx::Prim`).
struct RegexFunctions {
    static PrimFunction regexmatch;
    static PrimFunction regexmatchposition;
    static PrimFunction regexmatchreplace;
    static PrimFunction regexmatchreplaceall;
    static PrimFunction split;
};

}  // namespace ryhzx

#endif
