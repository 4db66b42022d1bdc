/*
 * Strips white space from both ends of a string in place, testing character codes directly so that
 * no locale plays a part.
 */
#include <nire_stringutil.h>

namespace nire {

namespace {

bool isWhite(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace

void StringUtil::trimWhitespace(std::string *text)
{
    std::size_t end = text->size();
    while (end > 0 && isWhite((*text)[end - 1])) {
        --end;
    }
    std::size_t begin = 0;
    while (begin < end && isWhite((*text)[begin])) {
        ++begin;
    }
    // The tail goes first: `end` counts from the old start.
    text->erase(end);
    text->erase(0, begin);
}

}  // namespace nire
