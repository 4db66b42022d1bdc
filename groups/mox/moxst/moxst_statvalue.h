#ifndef INCLUDED_MOXST_STATVALUE
#define INCLUDED_MOXST_STATVALUE

// One statistic: a gauge (CONTINUOUS: a level moved by `setValue` and
// `adjustValue`) or a sample stream (DISCRETE: `reportValue`), updated
// lock-free from any thread and snapshotted by its owner into a history of
// ring buffers.  Level 0 keeps the last n snapshots; each entry of level L
// stands for a whole turn of level L-1, so history sizes (60, 24) keep a
// minute of seconds and a day of minutes when snapshotted every second.
//
// The current statistics (value, min, max, increments, decrements) are
// 64-bit atomics.  For DISCRETE values "increments" counts the samples
// ("events") and "decrements" sums them ("sum").  Counters are cumulative:
// the difference of two history entries is the count over the period
// between them.
//
// Thread safety: `setValue`, `adjustValue`, `reportValue` and
// `updateMinMax` from any threads at any time, also during a snapshot.
// Everything else (`init`, `snapshot`, `clear`, aggregation, updates, the
// history reads of `StatValueFunctions`) belongs to one thread at a time:
// the one that snapshots the owning context.  A snapshot reads the
// counters one after another, so an update racing with it may show in one
// field a period earlier than in another; none is lost.
//
//   moxst::StatValue v(allocator);
//   const int sizes[] = {60, 24};
//   v.init(sizes, moxst::StatValue::e_CONTINUOUS, now);
//   v.adjustValue(5);                       // any thread
//   v.snapshot(now + 1000000000);           // owner thread
//   std::int64_t level = moxst::StatValueFunctions::value(v, {0, 0});

#include <atomic>
#include <cstdint>
#include <memory_resource>
#include <span>
#include <string_view>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace moxst {

class StatValueUpdateMessage;

// A place in a value's history: `index` entries back from the latest one
// of level `level` (0: the finest).  Reads make no range test.
struct StatValue_SnapshotLocation {
    int level = 0;
    int index = 0;
};

class StatValue {
  public:
    typedef std::pmr::polymorphic_allocator<std::byte> allocator_type;

    enum Type { e_CONTINUOUS = 0, e_DISCRETE = 1 };

    // One history entry.
    struct Entry {
        std::int64_t value;
        std::int64_t min;
        std::int64_t max;
        std::int64_t increments;
        std::int64_t decrements;
        std::int64_t snapshotTime;
    };

    typedef StatValue_SnapshotLocation SnapshotLocation;

    // "CONTINUOUS", "DISCRETE"; null for other numbers.
    static const char *typeName(int type);

    // CONTINUOUS, zeros, no history: `init` before any snapshot or read.
    explicit StatValue(kyrma::Allocator *allocator = nullptr);
    explicit StatValue(const allocator_type &allocator);

    // Copies every field, history included.
    StatValue(const StatValue &original, kyrma::Allocator *allocator = nullptr);
    StatValue(const StatValue &original, const allocator_type &allocator);
    StatValue &operator=(const StatValue &rhs);

    // ---- Updates: any thread, lock-free

    // CONTINUOUS: the level becomes `value`; counts a change up or down.
    void setValue(std::int64_t value);

    // CONTINUOUS: the level moves by `delta`; counts the direction.
    void adjustValue(std::int64_t delta);

    // DISCRETE: one more sample of `value`.
    void reportValue(std::int64_t value);

    // Lowers min to `value` and raises max to it where they do not cover
    // it yet.
    void updateMinMax(std::int64_t value);

    // ---- Set-up and snapshots: the owner's snapshot thread

    // Gives the value its type and one history level per element of
    // `historySizes` (each at least 1), all entries fresh and stamped
    // `time`; clears the current statistics and the extremes.
    void init(std::span<const int> historySizes, int type, std::int64_t time);

    // Resets value, increments and decrements to 0, min and max to 0 (or
    // INT64_MAX and INT64_MIN when `isDiscrete`) and the block time to 0.
    void clearCurrentStats(bool isDiscrete);

    // Back to the fresh state of `init`, keeping type and levels; every
    // history entry gets time 0.
    void clear();

    // Appends the current statistics to level 0 at `time` and rolls up the
    // levels above on each full turn of the level below.
    void snapshot(std::int64_t time);

    // Adds the latest level-0 entry of `other` into the current statistics
    // (totals of contexts).
    void addFromLatestSnapshot(const StatValue &other);

    // Aligns this value's rings with `other`'s: positions and every entry's
    // time.  Different history sizes are the contract violation
    // "d_history.size() == other.d_history.size()"; if the handler returns
    // only as many times are copied as this value has.
    void syncSnapshotSchedule(const StatValue &other);

    // Appends to `record` the fields that `fieldMask` selects and (unless
    // `full`) that changed between the previous and the latest snapshot.
    void makeUpdate(StatValueUpdateMessage *record,
                    std::uint32_t           fieldMask,
                    bool                    full) const;

    // Stores the fields of `record` into the current statistics and the
    // extremes.
    void applyUpdate(const StatValueUpdateMessage &record);

    // ---- Reads

    int type() const { return d_type; }
    bool isDiscrete() const { return d_type == e_DISCRETE; }

    std::int64_t value() const { return d_value.load(); }
    std::int64_t min() const { return d_min.load(); }
    std::int64_t max() const { return d_max.load(); }
    std::int64_t increments() const { return d_increments.load(); }
    std::int64_t decrements() const { return d_decrements.load(); }
    std::int64_t absoluteMin() const { return d_absoluteMin; }
    std::int64_t absoluteMax() const { return d_absoluteMax; }

    int numLevels() const { return int(d_positions.size()); }
    int levelSize(int level) const
    {
        return d_offsets[level + 1] - d_offsets[level];
    }
    int position(int level) const { return d_positions[level]; }

    // The entry at `location` (no range test).
    const Entry &entry(const SnapshotLocation &location) const;

    // Every entry, levels one after the other.
    const std::pmr::vector<Entry> &history() const { return d_history; }

  private:
    Entry freshEntry(std::int64_t time) const;
    void  resetExtremes();

    int                       d_type;
    std::atomic<std::int64_t> d_value;
    std::atomic<std::int64_t> d_min;
    std::atomic<std::int64_t> d_max;
    std::atomic<std::int64_t> d_increments;
    std::atomic<std::int64_t> d_decrements;
    std::int64_t              d_currentTime;  // block time; nothing reads it
    std::pmr::vector<Entry>   d_history;
    std::pmr::vector<int>     d_offsets;
    std::pmr::vector<int>     d_positions;
    std::int64_t              d_absoluteMin;
    std::int64_t              d_absoluteMax;
};

// The read side: every table column and script statistic is one of these,
// computed from a value and one or two locations.  Difference functions
// take the newer location first; rate functions the older one first.
struct StatValueFunctions {
    typedef StatValue_SnapshotLocation Location;
    typedef std::int64_t (*IntFunction)(const StatValue &, Location, Location);
    typedef double (*DoubleFunction)(const StatValue &, Location, Location);

    static std::int64_t value(const StatValue &v, Location a, Location b = {});
    static std::int64_t valueDifference(const StatValue &v, Location a, Location b);
    static std::int64_t increments(const StatValue &v, Location a, Location b = {});
    static std::int64_t incrementsDifference(const StatValue &v, Location a, Location b);
    static std::int64_t decrements(const StatValue &v, Location a, Location b = {});
    static std::int64_t decrementsDifference(const StatValue &v, Location a, Location b);
    static std::int64_t min(const StatValue &v, Location a, Location b = {});
    static std::int64_t max(const StatValue &v, Location a, Location b = {});
    static std::int64_t absoluteMin(const StatValue &v, Location a = {}, Location b = {});
    static std::int64_t absoluteMax(const StatValue &v, Location a = {}, Location b = {});

    // Sum difference over events difference, truncated; INT64_MAX when no
    // event happened in between.
    static std::int64_t averagePerEvent(const StatValue &v, Location a, Location b);

    static double incrementRate(const StatValue &v, Location a, Location b);
    static double decrementRate(const StatValue &v, Location a, Location b);
    static double rate(const StatValue &v, Location a, Location b);
    static double average(const StatValue &v, Location a, Location b);

    // The function registered under `name` ("value", "events", "rate",
    // ...), or null.
    static IntFunction    findIntFunction(std::string_view name);
    static DoubleFunction findDoubleFunction(std::string_view name);
};

}  // namespace moxst

#endif
