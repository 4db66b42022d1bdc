/*
 * Holds the starting values of a logger manager's settings and stores changes to them. The numeric
 * setters test their arguments before assigning, so a rejected call leaves the earlier setting
 * whole; the callback setters store whatever they get, an empty function included.
 */
#include <kvocrashmon/kofl/kofl_loggermanagerconfiguration.h>

#include <kvocrashmon/kofl/kofl_severity.h>

namespace kvocrashmon {
namespace kofl {

// The three callbacks are not listed here and so start empty. Code that calls one must test it
// first, since invoking an empty std::function throws std::bad_function_call.
LoggerManagerConfiguration::LoggerManagerConfiguration()
: d_recordBufferSize(32768)
, d_messageBufferSize(8192)
, d_defaultLevels(Severity::e_OFF, Severity::e_ERROR, Severity::e_OFF, Severity::e_OFF)
, d_logOrder(e_LIFO)
, d_triggerMarkers(e_BEGIN_END_MARKERS)
{
}

int LoggerManagerConfiguration::setDefaultRecordBufferSizeIfValid(int numBytes)
{
    // Zero is accepted here, while the message buffer needs at least one byte.
    if (numBytes < 0) {
        return -1;
    }
    d_recordBufferSize = numBytes;
    return 0;
}

int LoggerManagerConfiguration::setDefaultMessageBufferSizeIfValid(int numBytes)
{
    if (numBytes < 1) {
        return -1;
    }
    d_messageBufferSize = numBytes;
    return 0;
}

int LoggerManagerConfiguration::setDefaultThresholdLevelsIfValid(int recordLevel,
                                                                 int passLevel,
                                                                 int triggerLevel,
                                                                 int triggerAllLevel)
{
    // The four levels are checked together before one is stored: (0, 256, 0, 0) returns -1 and the
    // pass level keeps its earlier value.
    if (!ThresholdLevels::areValid(recordLevel, passLevel, triggerLevel, triggerAllLevel)) {
        return -1;
    }
    d_defaultLevels = ThresholdLevels(recordLevel, passLevel, triggerLevel, triggerAllLevel);
    return 0;
}

void LoggerManagerConfiguration::setUserFieldsPopulatorCallback(const UserFieldsPopulatorCallback &callback)
{
    d_populator = callback;
}

void LoggerManagerConfiguration::setCategoryNameFilterCallback(const CategoryNameFilterCallback &callback)
{
    d_nameFilter = callback;
}

void LoggerManagerConfiguration::setDefaultThresholdLevelsCallback(
                                           const DefaultThresholdLevelsCallback &callback)
{
    d_levelsCallback = callback;
}

}  // namespace kofl
}  // namespace kvocrashmon
