#ifndef INCLUDED_KVOCRASHMON_KOFL_THRESHOLDLEVELS
#define INCLUDED_KVOCRASHMON_KOFL_THRESHOLDLEVELS

// The four threshold levels of a log category, in their order: record (kept
// in the record buffer), pass (published at once), trigger (the buffer is
// dumped) and trigger-all (the buffers of every logger are dumped).  A
// level L admits the severities S <= L; valid levels are 0 to 255, and the
// threshold of a set is its largest level.
//
// Thread safety: a plain value.
//
//   kvocrashmon::kofl::ThresholdLevels levels(0, 128, 0, 0);
//   if (severity <= levels.threshold()) { ... }

namespace kvocrashmon {
namespace kofl {

class ThresholdLevels {
  public:
    constexpr ThresholdLevels(int recordLevel, int passLevel, int triggerLevel, int triggerAllLevel)
    : d_recordLevel(recordLevel)
    , d_passLevel(passLevel)
    , d_triggerLevel(triggerLevel)
    , d_triggerAllLevel(triggerAllLevel)
    {
    }

    // True when every level lies within 0 to 255.
    static bool areValid(int recordLevel, int passLevel, int triggerLevel, int triggerAllLevel);
    bool isValid() const;

    // The largest of the four levels.
    int threshold() const;

    int recordLevel() const { return d_recordLevel; }
    int passLevel() const { return d_passLevel; }
    int triggerLevel() const { return d_triggerLevel; }
    int triggerAllLevel() const { return d_triggerAllLevel; }

    friend bool operator==(const ThresholdLevels &, const ThresholdLevels &) = default;

  private:
    int d_recordLevel;
    int d_passLevel;
    int d_triggerLevel;
    int d_triggerAllLevel;
};

}  // namespace kofl
}  // namespace kvocrashmon

#endif
