#ifndef INCLUDED_JATX_GENERALBUILTINS
#define INCLUDED_JATX_GENERALBUILTINS

// The general built-in functions of the expression language, registered
// in three parts.  Part 1 (this component's first table) holds the version
// constants, the sequence literal "[" and the subscript and property
// operators the compiler calls (__INDEX, __PROPERTY), the logical and
// special constants, the functions that make, test and replace error
// values, VALUE, DUMP and REPR, the type tests and the TYPEOF constants.
// Part 2 holds the text functions, which work on bytes (positions are
// byte positions, letter case is ASCII case), and the regular-expression
// functions, which compile their pattern on every call in UTF-8 mode and
// match under the process's match limit, so that a pattern from a script
// ends in "no match" rather than running without bound.  Part 3 holds the
// aggregations, conditional aggregations, searches and reshaping functions
// over sequences; most have a caseless form and an exact form (suffix CS).
//
// `concatenate` is the text concatenation that the "&" operator and the
// general function of that name share; `findBytes` and
// `expandReplacement` are the search and the replacement expansion that
// the worksheet functions share with part 2.
//
// Every handler follows the handler contract of jatx_functionrecord.h:
// the result in `args[0]`, storage from the evaluation allocator, failures
// as error values.
//
// Thread safety: constant tables and reentrant handlers.
//
//   resolver.addFunctions(jatx::GeneralBuiltins::part1(),
//                         jatx::GeneralBuiltins::k_PART1_SIZE);
//   const char *at = jatx::GeneralBuiltins::findBytes(
//                        hay, hayEnd, needle, needleEnd,
//                        &jatx::GeneralBuiltins::equalBytesCaseless);

#include <jatx_functionrecord.h>

#include <memory_resource>
#include <string>
#include <string_view>

namespace kemd {
class Datum;
}
namespace kyrma {
class Allocator;
}

namespace jatx {

struct GeneralBuiltins {
    static constexpr int k_PART1_SIZE = 56;
    static constexpr int k_PART2_SIZE = 48;
    static constexpr int k_PART3_SIZE = 31;

    // The records of part 1, VERSION to TYPEOFDECIMAL, in table order.
    static const FunctionRecord *part1();

    // The records of part 2, "char" to "endswithcs", in table order.
    static const FunctionRecord *part2();

    // The records of part 3, "AVERAGE" to "TAIL", in table order.
    static const FunctionRecord *part3();

    // Whether `handler` is the subscript operator of part 1 (__INDEX).
    static bool isSubscript(HandlerFunction handler);

    // A byte equality of `findBytes`.
    typedef bool (*ByteEquality)(char a, char b);

    // Whether `a` and `b` are the same byte.
    static bool equalBytes(char a, char b) { return a == b; }

    // Whether `a` and `b` are the same byte after ASCII lower-casing.
    static bool equalBytesCaseless(char a, char b);

    // The first position in [haystack, haystackEnd) at which the bytes of
    // [needle, needleEnd) follow, each tested with `equal`, scanning from
    // the left; `haystackEnd` when there is none (also when the needle is
    // longer than the haystack).  An empty needle is found at `haystack`.
    static const char *findBytes(const char   *haystack,
                                 const char   *haystackEnd,
                                 const char   *needle,
                                 const char   *needleEnd,
                                 ByteEquality  equal);

    // Expands `*replacement` in place for the match `matched`: scanning
    // from the left, each "$&" becomes the matched bytes and the scan goes
    // on after them; a "$&" right after a backslash stays literally and
    // loses the backslash.  Nothing else is interpreted.
    static void expandReplacement(std::pmr::string *replacement,
                                  std::string_view  matched);

    // Each argument in turn converted to text (nil the empty text, numbers
    // their decimal text, booleans "true" or "false") and appended to a new
    // string object (effective type 101) from `allocator`, which becomes
    // `args[0]`.  The first argument that cannot be converted stops it: the
    // result is that argument when it is an error, else error 1.  No
    // arguments give the empty string object.
    static void concatenate(kemd::Datum *args, int count,
                            kyrma::Allocator *allocator);
};

}  // namespace jatx

#endif
