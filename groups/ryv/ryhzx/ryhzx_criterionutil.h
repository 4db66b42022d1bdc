#ifndef INCLUDED_RYHZX_CRITERIONUTIL
#define INCLUDED_RYHZX_CRITERIONUTIL

// The criterion texts of "countif" and "sumif" (such as >=10 or <>done),
// split into the comparison row of the function table that tests an element
// and the value it compares with.  The worksheet engine parses a criterion
// once and calls the row with (element, value) for every element.
//
// The operator is the first of ">=", "<=", "==", "!=", "<>", "=", "<", ">"
// that the text (after leading white space) starts with; none means "=".
// After it and more white space: a digit or '-' starts a number (strtod,
// the rest ignored); the keywords nil, true and false (any letter case,
// followed by the end or a blank) give nil and the logicals; a quote (' or
// ") takes the text up to the same quote or the end; anything else is the
// rest of the text as it is, trailing blanks included.
//
// Failures are error values in `value` with function id 55, always with a
// frame (whatever the caller's details flag) whose function is the whole
// criterion: "Empty condition", "Bad condition" (nothing after the
// operator), "Bad value for comparison" (a value starting with '[').
//
// Thread safety: as the runtime passed.
//
//   ryhzx::Criterion c = ryhzx::CriterionUtil::parse(text, &runtime);
//   // c.functionId 57 and c.value 10 for ">=10"

#include <ryhzx_string.h>
#include <ryhzx_value.h>

#include <cstddef>
#include <string_view>

namespace ryhzx {
class Runtime;
}

namespace ryhzx {

struct Criterion {
    // A comparison row: 55 "equal" .. 60 "notEqual".
    unsigned functionId = 55;
    Value    value;
};

struct CriterionUtil {
    // The parsed `criterion`; texts from `runtime`'s string store, error
    // frames from its error allocator.
    static Criterion parse(const string &criterion, ryhzx::Runtime *runtime);

    // The same on bytes.
    static Criterion parse(std::string_view criterion, ryhzx::Runtime *runtime);

    // Whether `keyword` is at `position` of `text` (letter case aside) and
    // followed by the end of `text` or a blank.
    static bool matchesKeyword(std::string_view keyword,
                               std::string_view text,
                               std::size_t      position);
};

}  // namespace ryhzx

#endif
