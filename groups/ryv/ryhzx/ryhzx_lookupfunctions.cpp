/*
 * Looks a value up in a sequence, which is read element by element through an `ElementReader`.
 * `match` picks one of three searches by its match type; these give 1-based positions and raise an
 * error when nothing fits. The find and isin handlers share `findIndex`, which gives a 0-based
 * index, with -1 as an ordinary answer for an absent value. The binary searches rely on the order
 * of the data without checking it.
 */
#include <ryhzx_lookupfunctions.h>

#include <ryhzx_elementreader.h>

#include <cstdint>

namespace ryhzx {
namespace {

// Raises under "match" whatever name the call had. It copies two arguments, so a caller must have
// made sure that both exist.
int notFound(Value           *result,
             bool             details,
             const Value     *arguments,
             ryhzx::Runtime *runtime)
{
    return HandlerUtil::raise(result, "match", details, arguments, 2, runtime,
                              "not found");
}

// The 0-based index of the first element equal to `x`, or -1.
std::int64_t firstEqual(const Value &x, const ElementReader &data)
{
    Value element;
    for (unsigned i = 0; i < data.size(); ++i) {
        data.read(&element, i);
        if (element == x) {
            return i;
        }
    }
    return -1;
}

// The 0-based index that the binary search over ascending data finds
// equal to `x`, or -1.
std::int64_t binaryEqual(const Value &x, const ElementReader &data)
{
    // With duplicates this may return another index than `firstEqual`: for 7, 7, 7 it starts at 3
    // / 2 = 1 and returns 1, not 0.
    const unsigned n = data.size();
    // Without this return the loop would read element 0 of empty data, since it reads before it
    // compares the bounds.
    if (n == 0) {
        return -1;
    }
    unsigned lo = 0;
    unsigned hi = n;
    unsigned p  = n / 2;
    Value    element;
    // The candidates are the indexes from `lo` up to but not including `hi`, and each miss drops
    // at least `p`, so the loop ends. For 10, 20, 30, 40 and x = 20, p = 2 reads 30 and sets `hi`
    // to 2, then p = 1 finds 20.
    for (;;) {
        data.read(&element, p);
        if (element == x) {
            return p;
        }
        if (element < x) {
            lo = p + 1;
        }
        else {
            hi = p;
        }
        if (lo >= hi) {
            return -1;
        }
        p = lo + (hi - lo) / 2;
    }
}

// "findin" and "findinb" and what "isin" and "isinb" make of them: the
// index found into `*found`, or a non-zero status with an error.
int findIndex(bool              binary,
              std::int64_t     *found,
              RYHZX_CALL_PARAMETERS,
              kyrma::Allocator *temporary)
{
    if (count != 2) {
        return HandlerUtil::raiseBare(result, name, details, runtime,
                                      binary ? "findinb() takes 2 arguments only."
                                             : "findin() takes 2 arguments only.");
    }
    ElementReader data;
    if (!data.attach(arguments[1], temporary)) {
        return HandlerUtil::raiseBare(result, name, details, runtime,
                                      binary ? "findinb(): arg type"
                                             : "findin(): arg type");
    }
    *found = binary ? binaryEqual(arguments[0], data)
                    : firstEqual(arguments[0], data);
    return 0;
}

}  // namespace

RYHZX_HANDLER(LookupFunctions, match)
{
    // Two arguments behave as match type 1.
    if (count == 2) {
        return matchLess(result, name, details, arguments, 2, runtime,
                         temporary);
    }
    if (count != 3) {
        return HandlerUtil::raiseBare(result, name, details, runtime,
                                      "match(): incorrect number of arguments");
    }
    const Value &type = arguments[2];
    // A type that is not a number becomes 2, which equals none of the accepted modes and so ends
    // in the bad match_type error.
    const double mode = type.kind() == Value::e_NUMBER ? type.number() : 2;
    if (mode == 1) {
        // Passing 2 rather than `count` drops the match type, as the callee accepts exactly two
        // arguments.
        return matchLess(result, name, details, arguments, 2, runtime,
                         temporary);
    }
    if (mode == 0) {
        return matchEq(result, name, details, arguments, 2, runtime, temporary);
    }
    if (mode == -1) {
        return matchGreater(result, name, details, arguments, 2, runtime,
                            temporary);
    }
    return HandlerUtil::raiseBare(result, name, details, runtime,
                                  "match(): bad match_type argument");
}

RYHZX_HANDLER(LookupFunctions, matchLess)
{
    if (count != 2) {
        return HandlerUtil::raiseBare(result, name, details, runtime,
                                      "match_less() takes 2 arguments only.");
    }
    ElementReader data;
    if (!data.attach(arguments[1], temporary)) {
        return HandlerUtil::raiseBare(
            result, name, details, runtime,
            "match_less() 2nd arguments must be a sequence.");
    }
    const Value &x     = arguments[0];
    unsigned     lo    = 0;
    unsigned     n     = data.size();
    Value        element;
    // Everything before `lo` is not greater than x, and `n` elements from `lo` on are still
    // undecided. At the end `lo` counts the elements not greater than x, which is also the 1-based
    // position of the last of them. For 10, 20, 20, 30 and x = 20, index 2 moves `lo` to 3, index
    // 3 holds 30 and leaves it there, so the result is 3.
    while (n != 0) {
        const unsigned half = n / 2;
        data.read(&element, lo + half);
        if (x < element) {
            n = half;
        }
        else {
            lo += half + 1;
            n -= half + 1;
        }
    }
    // Reached when the data is empty or its first element is already greater than x.
    if (lo == 0) {
        return notFound(result, details, arguments, runtime);
    }
    result->setNumber(lo);
    return 0;
}

RYHZX_HANDLER(LookupFunctions, matchEq)
{
    if (count != 2) {
        return HandlerUtil::raiseBare(result, name, details, runtime,
                                      "match_equal() takes 2 arguments only.");
    }
    ElementReader      data;
    // A second argument that cannot be attached counts as not found here, whereas `matchLess`
    // raises an error about the type.
    const std::int64_t found =
        data.attach(arguments[1], temporary) ? firstEqual(arguments[0], data)
                                             : -1;
    if (found < 0) {
        return notFound(result, details, arguments, runtime);
    }
    result->setNumber(double(found + 1));
    return 0;
}

RYHZX_HANDLER(LookupFunctions, matchGreater)
{
    if (count != 2) {
        return HandlerUtil::raiseBare(result, name, details, runtime,
                                      "match_greater() takes 2 arguments only.");
    }
    ElementReader data;
    if (!data.attach(arguments[1], temporary)) {
        return notFound(result, details, arguments, runtime);
    }
    const Value   &x    = arguments[0];
    const unsigned size = data.size();
    unsigned       lo   = 0;
    unsigned       n    = size;
    Value          element;
    // For descending data: `lo` ends as the number of elements greater than x, hence as the index
    // of the first one that is not.
    while (n != 0) {
        const unsigned half = n / 2;
        data.read(&element, lo + half);
        if (x < element) {
            lo += half + 1;
            n -= half + 1;
        }
        else {
            n = half;
        }
    }
    // `lo` equals `size` when all elements are greater than x, and then there is no element to
    // read.
    if (lo < size) {
        data.read(&element, lo);
        if (element == x) {
            result->setNumber(lo + 1);
            return 0;
        }
    }
    // Without an equal element the answer is the last one greater than x, whose 1-based position
    // is `lo`. For 30, 20, 10 and x = 15, `lo` is 2, the position of 20; for x = 40 it is 0 and
    // nothing matches.
    if (lo > 0) {
        result->setNumber(lo);
        return 0;
    }
    return notFound(result, details, arguments, runtime);
}

// "findin" and "isin" (and their "b" forms): `findIndex`'s index as
// `SETTER(VALUE)`, where `VALUE` reads `found`.
#define RYHZX_LOOKUP_FIND(FUNCTION, BINARY, SETTER, VALUE)                    \
    RYHZX_HANDLER(LookupFunctions, FUNCTION)                                  \
    {                                                                         \
        std::int64_t found;                                                   \
        if (findIndex(BINARY, &found, result, name, details, arguments,       \
                      count, runtime, temporary)) {                           \
            return -1;                                                        \
        }                                                                     \
        result->SETTER(VALUE);                                                \
        return 0;                                                             \
    }

// An absent value succeeds with the number -1 here and with false in the isin forms; only a wrong
// argument count or an unusable sequence returns -1 as the status.
RYHZX_LOOKUP_FIND(findin, false, setNumber, double(found))
RYHZX_LOOKUP_FIND(findinb, true, setNumber, double(found))
RYHZX_LOOKUP_FIND(isin, false, setLogical, found >= 0)
RYHZX_LOOKUP_FIND(isinb, true, setLogical, found >= 0)

#undef RYHZX_LOOKUP_FIND

}  // namespace ryhzx
