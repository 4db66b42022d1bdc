/*
 * Splits a short spec into a kind and a list of sub-formatters, then sends a value to one of them
 * by its magnitude. The constructor runs `parse`, which fills `d_kind` and `d_subs`; `format` and
 * `describe` only read them. The order in which `parse` lists the sub-formatters is the order of
 * the indexes `format` picks, so the two must change together.
 */
#include <numformat_specialrightformatter.h>

#include <cmath>
#include <ostream>

namespace NumFormat {
namespace {

// Indexed by `d_kind`, so the order must follow the kinds 0 to 4.
const char *const k_TITLES[] = {
    "\\\"Special Canadian\\\" Formatter",
    "\\\"Special\\\" Formatter",
    "\\\"Special Less Than 1/64th\\\" Formatter",
    "\\\"Special 303\\\" Formatter",
    "\\\"Special 304\\\" Formatter",
};

}  // close unnamed namespace

SpecialRightFormatter::SpecialRightFormatter(std::string_view spec,
                                             bool             utf8)
: RightFormatter(utf8)
, d_kind(-1)
{
    // `d_kind` and `d_subs` are already initialised here, so `parse` may fill them.
    d_valid = parse(spec);
}

SpecialRightFormatter::~SpecialRightFormatter() = default;

bool SpecialRightFormatter::parse(std::string_view spec)
{
    if (spec.empty() || spec[0] != 's') {
        return false;
    }
    const std::string_view rest = spec.substr(1);
    std::vector<const char *> subs;
    if (rest.empty()) {
        d_kind = 1;
        subs   = {"d3.3", "d2.2"};
    }
    else if (rest == "c" || rest == "cp") {
        d_kind = 0;
        subs   = {"d3.2", "d2.2", rest == "cp" ? "f32p" : "f32"};
    }
    else if (rest == "64" || rest == "64p") {
        d_kind = 2;
        subs   = rest == "64p" ? std::vector<const char *>{"f256pe/d9", "f256p"}
                               : std::vector<const char *>{"f64e/d9", "f64"};
    }
    else if (rest.substr(0, 3) == "303") {   // the rest is not examined
        d_kind = 3;
        subs   = {"d5.2", "d2.2"};
    }
    else if (rest.substr(0, 3) == "304") {
        // `substr` stops at the end of a short text, so "30" compares unequal and ends up refused
        // below.
        d_kind = 4;
        subs   = {"d4.4", "d2.2"};
    }
    else {
        return false;
    }
    for (const char *sub : subs) {
        d_subs.push_back(create(sub, d_utf8));
        // One missing or invalid sub-formatter fails the whole spec.
        if (!d_subs.back() || !d_subs.back()->isValid()) {
            return false;
        }
    }
    return true;
}

// Requires a successful `parse`, since `pick` indexes `d_subs` unchecked.
bool SpecialRightFormatter::format(char   *text,
                                   int    &length,
                                   int    &displayWidth,
                                   double &value,
                                   int     capacity) const
{
    // Only the choice ignores the sign: -0.25 picks like 0.25, but the sub-formatter gets `value`
    // itself. A NaN fails the comparisons below and takes the last entry.
    const double m = std::fabs(value);
    std::size_t  pick;
    switch (d_kind) {
      // For example 0.5 picks entry 0, 5 picks entry 1 and 5.01 picks entry 2.
      case 0:  pick = m <= 0.5 ? 0 : m <= 5 ? 1 : 2; break;
      case 1:
      case 2:  pick = m <= 1 ? 0 : 1;                break;
      // Kinds 3 and 4 send exactly 1 to the second entry, where kinds 1 and 2 keep it in the
      // first.
      default: pick = m < 1 ? 0 : 1;                 break;
    }
    return d_subs[pick]->format(text, length, displayWidth, value, capacity);
}

void SpecialRightFormatter::describe(std::ostream &stream) const
{
    // Also keeps -1 from indexing `k_TITLES`.
    if (d_kind < 0) {
        return;   // nothing to describe
    }
    stream << k_TITLES[d_kind] << " composed of:\n";
    for (const auto &sub : d_subs) {
        sub->describe(stream);
    }
}

}  // namespace NumFormat
