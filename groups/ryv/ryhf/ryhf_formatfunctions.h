#ifndef INCLUDED_RYHF_FORMATFUNCTIONS
#define INCLUDED_RYHF_FORMATFUNCTIONS

// The function variables that turn values into display text, and the
// group that registers them:
// - "numformat" (number, format): the number formatter's text for the
//   number, without its leading blanks;
// - "dateformat" (datetime or date, format), "timeformat" (datetime, time
//   or datetime interval, format) and "datetimeformat" (any of these,
//   format): the value rendered by a list of named formats ("d12|t0", see
//   `ryhf::DateTimeFormatUtil`).
// Failures are error datums with code 1 (bad arguments, formats that do
// not fit the value, a refusing number formatter) or code 4 ("format
// failed": a list that mixes interval formats with others).  A time of day
// given as a time or an interval must lie in 0 .. 24 hours (negative
// intervals included in the refusal) to render with a time-of-day format.
//
// The four classes are private to this component; the group owns them and
// registers "numformat", "dateformat", "timeformat" and "datetimeformat"
// for its lifetime.  An environment without a number formatter creates no
// group, so none of the four names exists there.
//
// Thread safety: the variables hold only the formatter's copy.
//
//   ryhf::FormatFunctions formats(&registry, &id, &NumFormat::formatNumber);

#include <rywqiv_namespace.h>
#include <rywqiv_variable.h>

#include <functional>
#include <memory>
#include <string>

namespace ryhf {

// Writes the text of `*value` formatted by the zero-terminated `format`
// into the `size` bytes at `buffer` (zero-terminated); false when it
// cannot.
typedef std::function<bool(char *buffer, const char *format, double *value,
                           int size)>
    NumberFormatter;

class FormatFunctions {
  public:
    static const std::string s_NUMFORMAT;
    static const std::string s_DATEFORMAT;
    static const std::string s_TIMEFORMAT;
    static const std::string s_DATETIMEFORMAT;

    // Registers the four variables in namespace `*id` of `registry`,
    // "numformat" with a copy of `formatter`.
    FormatFunctions(rywqiv::Namespace           *registry,
                    const rywqiv::Namespace::Id *id,
                    const NumberFormatter       &formatter);
    FormatFunctions(const FormatFunctions &)            = delete;
    FormatFunctions &operator=(const FormatFunctions &) = delete;

    // Removes "datetimeformat", "timeformat", "dateformat", then
    // "numformat".
    ~FormatFunctions();

  private:
    static constexpr int k_NUM_VARIABLES = 4;

    rywqiv::Namespace           *d_registry_p;
    const rywqiv::Namespace::Id *d_id_p;
    // "numformat", "dateformat", "timeformat", "datetimeformat": objects of
    // the component's private classes.
    std::unique_ptr<rywqiv::Variable> d_variables[k_NUM_VARIABLES];
};

}  // namespace ryhf

#endif
