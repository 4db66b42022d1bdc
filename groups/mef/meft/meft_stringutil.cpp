/*
 * Cuts a known prefix off a text by returning a view into the caller's characters, without
 * copying.
 */
#include <meft_stringutil.h>

namespace meft {

std::string_view StringUtil::stripPrefix(std::string_view text,
                                         std::string_view prefix)
{
    if (text.size() > prefix.size() && text.starts_with(prefix)) {
        return text.substr(prefix.size());
    }
    return std::string_view();
}

}  // namespace meft
