#ifndef INCLUDED_TUZG_ANCESTORREFERENCE
#define INCLUDED_TUZG_ANCESTORREFERENCE

// A name in a template's expression that refers to a named summary of an
// ancestor bucket ("../total", "'../../total'"): the summary's name, the
// index of the summary or override whose expression uses it and how many
// levels up it looks (at least 1).
//
// `parseAncestorReference` drops one pair of surrounding single quotes
// (the first and last characters when the first is a quote), then, while
// the text holds "../", cuts everything up to and including the first one
// and counts a level.  With no "../" the name is not a reference.
//
// Thread safety: a plain value; the parser is a pure function.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tuzg {

struct AncestorReference {
    std::string d_name;
    int         d_operationIndex = -1;
    int         d_levels         = 1;

    friend bool operator==(const AncestorReference &,
                           const AncestorReference &) = default;
};

// (rest of the name, levels) for a reference; nothing otherwise.  The rest
// is always a suffix of `name`.
std::optional<std::pair<std::string_view, int>>
parseAncestorReference(std::string_view name);

}  // namespace tuzg

#endif
