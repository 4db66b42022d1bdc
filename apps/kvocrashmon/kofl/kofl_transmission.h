#ifndef INCLUDED_KVOCRASHMON_KOFL_TRANSMISSION
#define INCLUDED_KVOCRASHMON_KOFL_TRANSMISSION

// Why a log record is published: at once when logged (passthrough), in a
// dump of the record buffer caused by a trigger level (trigger, also the
// dump markers), or in a dump of every logger's buffer (trigger-all).
//
//   if (context.cause() == kvocrashmon::kofl::Transmission::e_TRIGGER) { ... }

namespace kvocrashmon {
namespace kofl {

struct Transmission {
    enum Cause { e_PASSTHROUGH = 0, e_TRIGGER = 1, e_TRIGGER_ALL = 2 };

    // "PASSTHROUGH", "TRIGGER", "TRIGGER_ALL", or "(* UNKNOWN *)".
    static const char *toAscii(int cause);
};

}  // namespace kofl
}  // namespace kvocrashmon

#endif
