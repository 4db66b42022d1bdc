#ifndef INCLUDED_KEZM_AGGREGATEUTIL
#define INCLUDED_KEZM_AGGREGATEUTIL

// Small text helpers of the aggregate conversions.
//
// Stateless; any thread.
//
//   std::string text;
//   kezm_AggregateUtil::intToString(&text, INT_MIN);   // text is ""

#include <memory_resource>
#include <string>

struct kezm_AggregateUtil {
    // Replaces `*result` by the decimal text of `value`, or by the empty
    // string for INT_MIN (the unset INT).  Returns 0.
    static int intToString(std::string *result, int value);
    static int intToString(std::pmr::string *result, int value);
};

#endif
