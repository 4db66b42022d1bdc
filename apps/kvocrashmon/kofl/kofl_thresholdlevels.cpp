/*
 * Checks the four threshold levels against the range 0 to 255, both ends included, and reduces
 * them to their maximum.
 */
#include <kvocrashmon/kofl/kofl_thresholdlevels.h>

#include <algorithm>

namespace kvocrashmon {
namespace kofl {

bool ThresholdLevels::areValid(int recordLevel, int passLevel, int triggerLevel, int triggerAllLevel)
{
    for (int level : {recordLevel, passLevel, triggerLevel, triggerAllLevel}) {
        if (level < 0 || level > 255) {
            return false;
        }
    }
    return true;
}

bool ThresholdLevels::isValid() const
{
    return areValid(d_recordLevel, d_passLevel, d_triggerLevel, d_triggerAllLevel);
}

int ThresholdLevels::threshold() const
{
    // A severity above the maximum is admitted by none of the four levels: with (0, 64, 0, 0) the
    // result is 64, so a record of severity 96 passes no threshold.
    return std::max({d_recordLevel, d_passLevel, d_triggerLevel, d_triggerAllLevel});
}

}  // namespace kofl
}  // namespace kvocrashmon
