#include <koftzo_zoneinfoutil.h>

#include <koftzo_zoneinfo.h>

#include <kemt_datetime.h>
#include <kemt_epochutil.h>
#include <kyrs_log.h>
#include <kyrs_logseverity.h>

#include <cstdint>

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

    std::int64_t before = transitions.front().descriptor().utcOffset();
    for (std::size_t i = 0; i + 1 < transitions.size(); ++i) {
        const std::int64_t p  = transitions[i].utcTime();
        const std::int64_t q  = transitions[i + 1].utcTime();
        const std::int64_t oP = transitions[i].descriptor().utcOffset();
        const std::int64_t oQ = transitions[i + 1].descriptor().utcOffset();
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
