/*
 * Writes an int as decimal text through one template, shared by the std::string and
 * std::pmr::string overloads.
 */
#include <kezm_aggregateutil.h>

#include <charconv>
#include <climits>

namespace {

template <class STRING>
int intToText(STRING *result, int value)
{
    if (value == INT_MIN) {
        result->clear();
        return 0;
    }
    // The longest 32-bit text, such as "-2147483647", has 11 characters, so to_chars cannot run
    // out of room.
    char buffer[16];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    result->assign(buffer, end);
    return 0;
}

}  // close unnamed namespace

int kezm_AggregateUtil::intToString(std::string *result, int value)
{
    return intToText(result, value);
}

int kezm_AggregateUtil::intToString(std::pmr::string *result, int value)
{
    return intToText(result, value);
}
