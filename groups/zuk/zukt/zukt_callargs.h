#ifndef INCLUDED_ZUKT_CALLARGS
#define INCLUDED_ZUKT_CALLARGS

// The arguments of one native call: the argument datums the engine
// converted from the script's values, and their number.  A position at or
// beyond the count reads as the script value undefined, so a missing
// argument behaves exactly like an explicit undefined.
//
// Requires: the datums outlive the view (the engine keeps them for the
// call).  Thread safety: a view; the script thread.
//
//   kemd::Datum Widget::resize(zukp::ScriptObject *, zukt::CallContext *c,
//                              const zukt::CallArgs &args)
//   {   const kemd::Datum &width = args[0];  ...   }

#include <zukt_scriptvalue.h>

#include <kemd_datum.h>

namespace zukt {

class CallArgs {
  public:
    // No arguments.
    CallArgs() = default;

    // The `count` (>= 0) datums starting at `arguments`.
    CallArgs(const kemd::Datum *arguments, int count)
    : d_arguments_p(arguments)
    , d_count(count)
    {}

    // The first argument (null when there are none) and the count.
    const kemd::Datum *data() const { return d_arguments_p; }
    int                count() const { return d_count; }

    // Argument `index`, or the undefined datum when `index` is negative or
    // not below `count()`.
    const kemd::Datum &operator[](int index) const
    {
        return index >= 0 && index < d_count ? d_arguments_p[index]
                                             : ScriptValue::undefined();
    }

  private:
    const kemd::Datum *d_arguments_p = nullptr;
    int                d_count       = 0;
};

}  // namespace zukt

#endif
