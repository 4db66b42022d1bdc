#ifndef INCLUDED_JATX_GENERALBUILTINS
#define INCLUDED_JATX_GENERALBUILTINS

// The general built-in functions of the expression language, registered
// in three parts.  Part 1 (this component's first table) holds the version
// constants, the sequence literal "[" and the subscript and property
// operators the compiler calls (__INDEX, __PROPERTY), the logical and
// special constants, the functions that make, test and replace error
// values, VALUE, DUMP and REPR, the type tests and the TYPEOF constants.
// Parts 2 (texts and regular expressions) and 3 (sequences) join this class
// as their own tables.
//
// `concatenate` is the text concatenation that the "&" operator and the
// general function of that name share.
//
// Every handler follows the handler contract of jatx_functionrecord.h:
// the result in `args[0]`, storage from the evaluation allocator, failures
// as error values.
//
// Thread safety: constant tables and reentrant handlers.
//
//   resolver.addFunctions(jatx::GeneralBuiltins::part1(),
//                         jatx::GeneralBuiltins::k_PART1_SIZE);

#include <jatx_functionrecord.h>

namespace kemd {
class Datum;
}
namespace kyrma {
class Allocator;
}

namespace jatx {

struct GeneralBuiltins {
    static constexpr int k_PART1_SIZE = 56;

    // The records of part 1, VERSION to TYPEOFDECIMAL, in table order.
    static const FunctionRecord *part1();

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
