#ifndef INCLUDED_KVOCRASHMON_KOFL_LOGGERMANAGERCONFIGURATION
#define INCLUDED_KVOCRASHMON_KOFL_LOGGERMANAGERCONFIGURATION

// The settings a logger manager is made with: the record buffer's size in
// bytes (32768), the size of the message buffers of printf-style statements
// (8192), the default levels of new categories (record 0, pass 64 = ERROR,
// trigger 0, trigger-all 0), the optional user-fields populator, category
// name filter and default-levels callback, the order of dumps (LIFO: the
// newest record first) and whether dumps are framed by marker records (on).
//
// Thread safety: a plain value.
//
//   kvocrashmon::kofl::LoggerManagerConfiguration configuration;
//   configuration.setDefaultThresholdLevelsIfValid(0, 128, 0, 0);

#include <kvocrashmon/kofl/kofl_thresholdlevels.h>
#include <kvocrashmon/kofl/kofl_userfieldvalue.h>

#include <functional>
#include <string>

namespace kvocrashmon {
namespace kofl {

class LoggerManagerConfiguration {
  public:
    enum LogOrder { e_LIFO, e_FIFO };
    enum TriggerMarkers { e_NO_MARKERS, e_BEGIN_END_MARKERS };

    typedef std::function<void(UserFields *)> UserFieldsPopulatorCallback;

    // Stores in the first argument the name to use for the category named
    // by the second.
    typedef std::function<void(std::string *, const char *)> CategoryNameFilterCallback;

    // Stores the levels of a new category (record, pass, trigger,
    // trigger-all) for the category named by the last argument.
    typedef std::function<void(int *, int *, int *, int *, const char *)> DefaultThresholdLevelsCallback;

    LoggerManagerConfiguration();

    // 0 and the new setting; -1 and no change for a record-buffer size
    // below 0, a message-buffer size below 1 or a level outside 0..255.
    int setDefaultRecordBufferSizeIfValid(int numBytes);
    int setDefaultMessageBufferSizeIfValid(int numBytes);
    int setDefaultThresholdLevelsIfValid(int recordLevel, int passLevel, int triggerLevel, int triggerAllLevel);

    void setUserFieldsPopulatorCallback(const UserFieldsPopulatorCallback &callback);
    void setCategoryNameFilterCallback(const CategoryNameFilterCallback &callback);
    void setDefaultThresholdLevelsCallback(const DefaultThresholdLevelsCallback &callback);
    void setLogOrder(LogOrder order) { d_logOrder = order; }
    void setTriggerMarkers(TriggerMarkers markers) { d_triggerMarkers = markers; }

    int defaultRecordBufferSize() const { return d_recordBufferSize; }
    int defaultMessageBufferSize() const { return d_messageBufferSize; }
    const ThresholdLevels &defaultThresholdLevels() const { return d_defaultLevels; }
    const UserFieldsPopulatorCallback &userFieldsPopulatorCallback() const { return d_populator; }
    const CategoryNameFilterCallback &categoryNameFilterCallback() const { return d_nameFilter; }
    const DefaultThresholdLevelsCallback &defaultThresholdLevelsCallback() const { return d_levelsCallback; }
    LogOrder logOrder() const { return d_logOrder; }
    TriggerMarkers triggerMarkers() const { return d_triggerMarkers; }

  private:
    int                            d_recordBufferSize;
    int                            d_messageBufferSize;
    ThresholdLevels                d_defaultLevels;
    UserFieldsPopulatorCallback    d_populator;
    CategoryNameFilterCallback     d_nameFilter;
    DefaultThresholdLevelsCallback d_levelsCallback;
    LogOrder                       d_logOrder;
    TriggerMarkers                 d_triggerMarkers;
};

}  // namespace kofl
}  // namespace kvocrashmon

#endif
