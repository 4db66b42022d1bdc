/*
 * Splits by scanning from one delimiter byte to the next, and trims by finding the new end and
 * shrinking the string once; both rtrim overloads share one template.
 */
#include <moxu_stringutil.h>

#include <kyrma_defaultallocator.h>

#include <cctype>

namespace moxu {
namespace {

template <class STRING>
void rtrimImpl(STRING *string)
{
    std::size_t end = string->size();
    // The cast is needed because isspace is undefined for negative char values other than EOF.
    // Testing end first stops an all-blank string from being read before its start.
    while (end > 0 && std::isspace(static_cast<unsigned char>((*string)[end - 1]))) {
        --end;
    }
    string->resize(end);
}

}  // namespace

std::pmr::vector<std::string_view> StringUtil::split(std::string_view text,
                                                     std::string_view delimiters)
{
    std::pmr::vector<std::string_view> tokens(
                                    kyrma::DefaultAllocator::orDefault(nullptr));
    if (text.empty() || delimiters.empty()) {
        return tokens;
    }
    std::size_t position = 0;
    std::size_t found    = text.find_first_of(delimiters, position);
    while (found != std::string_view::npos) {
        tokens.push_back(text.substr(position, found - position));
        position = found + 1;
        found    = text.find_first_of(delimiters, position);
    }
    // For "a," position is now 2, the size, which substr still accepts, so the last token is
    // empty.
    tokens.push_back(text.substr(position));
    return tokens;
}

void StringUtil::rtrim(std::string *string)
{
    rtrimImpl(string);
}

void StringUtil::rtrim(std::pmr::string *string)
{
    rtrimImpl(string);
}

}  // namespace moxu
