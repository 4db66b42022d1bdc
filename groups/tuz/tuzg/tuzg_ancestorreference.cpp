#include <tuzg_ancestorreference.h>

namespace tuzg {

std::optional<std::pair<std::string_view, int>>
parseAncestorReference(std::string_view name)
{
    std::string_view text = name;
    if (!text.empty() && text.front() == '\'') {
        // A lone quote has no last character to drop beside the first.
        text = text.size() >= 2 ? text.substr(1, text.size() - 2)
                                : std::string_view();
    }
    int levels = 0;
    for (auto at = text.find("../"); at != std::string_view::npos;
         at = text.find("../")) {
        text = text.substr(at + 3);
        ++levels;
    }
    if (levels == 0) {
        return std::nullopt;
    }
    return std::make_pair(text, levels);
}

}  // namespace tuzg
