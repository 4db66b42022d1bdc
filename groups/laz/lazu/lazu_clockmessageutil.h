#ifndef INCLUDED_LAZU_CLOCKMESSAGEUTIL
#define INCLUDED_LAZU_CLOCKMESSAGEUTIL

// Reads one update of the host's clock session: a time synchronisation
// ({"updateType": 0, "time": ms since 1970 UTC, "tickcount": the host's
// tick count at that instant}) or a time-zone change ({"updateType": 1,
// "timezone": name}).  "updateType" must be an INTEGER and "time" and
// "tickcount" INTEGER64s, so only BSON updates qualify.
//
// Thread safety: stateless; any thread.
//
//   int type;  std::int64_t time, ticks;  std::string zone;
//   if (lazu::ClockMessageUtil::parseClockUpdate(&type, &time, &ticks, &zone,
//                                                update)) { ... }

#include <cstdint>
#include <string>

namespace hudt {
class Message;
}

namespace lazu {

struct ClockMessageUtil {
    // True when the update was read completely; `*updateType` is then 0
    // (time and tick count written) or 1 (time zone written).  An
    // undecodable payload, a root that is not a map or an "updateType"
    // that is not an INTEGER logs ERROR "parse fail"
    // ("lazu.ClockMessageUtil"); a missing or mistyped field of a known
    // update, or another update type, gives false without a log (a "time"
    // read before a failing "tickcount" stays written).
    static bool parseClockUpdate(int                 *updateType,
                                 std::int64_t        *time,
                                 std::int64_t        *tickCount,
                                 std::string         *timeZone,
                                 const hudt::Message &message);
};

}  // namespace lazu

#endif
