#ifndef INCLUDED_TUZZ_RTDARGUMENTS
#define INCLUDED_TUZZ_RTDARGUMENTS

// The arguments of the worksheet function "mon", read the same way by both
// generations of real-time subscription managers:
// 1. topic: STRING; 2. field: STRING (ignored for an end-of-tick call);
// 3. and on: options, from STRING arguments only (others are ignored):
//    - empty or blanks-only (space characters) texts are ignored;
//    - a text whose first non-blank character is not '{' is one option,
//      leading blanks kept;
//    - otherwise it is read as JSON: an object's "endOfTick" (when
//      BOOLEAN) sets the end-of-tick flag and its "options" (when an
//      ARRAY) gives each STRING element as one option, in order; other
//      keys and element types are ignored, and a text that is not valid
//      JSON or not an object is ignored too (and counted, so that the
//      first generation can warn).
// Fewer than two arguments, or a topic or field that is not a STRING, are
// bad arguments: the result is the error datum (code 1, "MON - bad args").
//
// Thread safety: reentrant.
//
//   std::pmr::vector<std::pmr::string> options(&scratch);
//   bool endOfTick = false;
//   if (!tuzz::RtdArguments::isValid(args, count)) { badArgs(result); }
//   tuzz::RtdArguments::readOptions(&options, &endOfTick, args, count);

#include <cstddef>
#include <memory_resource>
#include <string>
#include <vector>

namespace kemd {
class Datum;
class ManagedDatum;
}

namespace tuzz {

struct RtdArguments {
    static constexpr int  k_BAD_ARGS_CODE = 1;
    static constexpr char k_BAD_ARGS[]    = "MON - bad args";

    // Whether `count` arguments at `arguments` start with a STRING topic
    // and a STRING field.
    static bool isValid(const kemd::Datum *arguments, std::size_t count);

    // Replaces `*result` by the bad-arguments error datum.
    static void setBadArgs(kemd::ManagedDatum *result);

    // Appends the options of the arguments after the second to `*options`
    // (in their order) and sets `*endOfTick` from the JSON objects that
    // say so; returns the number of '{' arguments that were not a JSON
    // object.
    static int readOptions(std::pmr::vector<std::pmr::string> *options,
                           bool                               *endOfTick,
                           const kemd::Datum                  *arguments,
                           std::size_t                         count);
};

}  // namespace tuzz

#endif
