/*
 * Applies the rules in a fixed order and stops at the first one broken, so a zone gives at most
 * one warning. The empty check comes first because the later steps read the front transition. The
 * range check precedes the overlap check, and both compute local times as UTC time plus offset.
 */
#include <koftzo_zoneinfoutil.h>

#include <koftzo_zoneinfo.h>

#include <kemt_datetime.h>
#include <kemt_epochutil.h>
#include <kyrs_log.h>
#include <kyrs_logseverity.h>

#include <cstdint>
#include <limits>

namespace koftzo {

bool ZoneinfoUtil::isWellFormed(const Zoneinfo &zone)
{
    const char *id = zone.identifier().c_str();
    if (zone.numTransitions() == 0) {
        kyrs::Log::logFormatted(kyrs::LogSeverity::e_WARN, __FILE_NAME__,
                                __LINE__,
                                "Time zone '%s' constains no transitions.",
                                id);
        return false;                                                 // RETURN
    }
    const Zoneinfo::Transitions &transitions = zone.transitions();
    if (transitions.front().utcTime()
        != kemt::EpochUtil::convertToSeconds(kemt::Datetime(1, 1, 1))) {
        kyrs::Log::logFormatted(kyrs::LogSeverity::e_WARN, __FILE_NAME__,
                                __LINE__,
                                "Time zone '%s' does not contain an initial "
                                "transition at 1/1/1.", id);
        return false;                                                 // RETURN
    }

    // Sums in 128 bits: a file's times may be anywhere in 64 bits.  A
    // transition whose local time (before or after it) leaves 64 bits is
    // refused: the conversions add offsets to its time.
    using Wide       = __int128;
    const auto fits  = [](Wide v) {
        return v >= std::numeric_limits<std::int64_t>::min()
            && v <= std::numeric_limits<std::int64_t>::max();
    };
    // The offset in force before the transition being examined. Nothing precedes the first, so its
    // own offset stands in, here and in the range check below.
    Wide before = transitions.front().descriptor().utcOffset();
    for (std::size_t i = 0; i < transitions.size(); ++i) {
        const Wide t = transitions[i].utcTime();
        const Wide o = transitions[i].descriptor().utcOffset();
        // Example: a time of 2^63 - 1 with offset 19712 gives a sum above the 64-bit maximum, so
        // the zone is refused.
        if (!fits(t + o) || !fits(t + (i ? Wide(transitions[i - 1].descriptor().utcOffset()) : o))) {
            kyrs::Log::logFormatted(kyrs::LogSeverity::e_WARN, __FILE_NAME__,
                                    __LINE__,
                                    "Time zone '%s' contains a transition "
                                    "too far from the epoch.", id);
            return false;                                             // RETURN
        }
    }
    for (std::size_t i = 0; i + 1 < transitions.size(); ++i) {
        const Wide p  = transitions[i].utcTime();
        const Wide q  = transitions[i + 1].utcTime();
        const Wide oP = transitions[i].descriptor().utcOffset();
        const Wide oQ = transitions[i + 1].descriptor().utcOffset();
        // Local times around p are irregular between p + before and p + oP, and around q between q
        // + oP and q + oQ; the first range must end before the second starts. With offsets 0,
        // 7200, 0 and q = p + 3600, the last test compares p + 7200 with p + 3600 and fails.
        // Touching ranges fail too, as the comparisons are strict.
        if (!(p + before < q + oP) || !(p + before < q + oQ)
            || !(p + oP < q + oQ)) {
            kyrs::Log::logFormatted(kyrs::LogSeverity::e_WARN, __FILE_NAME__,
                                    __LINE__,
                                    "Time zone '%s' contains transitions "
                                    "with overlapping ranges of invalid or "
                                    "ambiguous times.", id);
            return false;                                             // RETURN
        }
        before = oP;
    }
    return true;
}

}  // namespace koftzo
