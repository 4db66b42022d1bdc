/*
 * Keeps one statistic's live figures in atomics and rolls them, at each snapshot, into rings of
 * history entries that the StatValueFunctions queries read. The rings of all levels lie end to end
 * in one vector: d_offsets says where each starts and d_positions which slot is current, so init()
 * has to lay them out before history is used. makeUpdate() writes the latest entry into a message
 * record; applyUpdate() loads such a record into the live figures, which queries see after the
 * next snapshot.
 */
#include <moxst_statvalue.h>

#include <moxst_statvalueupdatemessage.h>

#include <kyrma_defaultallocator.h>
#include <kyrs_assert.h>

#include <algorithm>
#include <limits>

namespace moxst {
namespace {

// Besides being limits, these mark a discrete period without reports: a min of k_MAX and a max of
// k_MIN give way to the first report.
const std::int64_t k_MAX = std::numeric_limits<std::int64_t>::max();
const std::int64_t k_MIN = std::numeric_limits<std::int64_t>::min();

// Differences wrap instead of overflowing.
std::int64_t wrappingDifference(std::int64_t a, std::int64_t b)
{
    return std::int64_t(std::uint64_t(a) - std::uint64_t(b));
}

std::pmr::memory_resource *resourceOf(kyrma::Allocator *allocator)
{
    return kyrma::DefaultAllocator::orDefault(allocator);
}

}  // close unnamed namespace

const char *StatValue::typeName(int type)
{
    switch (type) {
      case e_CONTINUOUS: return "CONTINUOUS";
      case e_DISCRETE:   return "DISCRETE";
    }
    return nullptr;
}

StatValue::StatValue(kyrma::Allocator *allocator)
: StatValue(allocator_type(resourceOf(allocator)))
{
}

StatValue::StatValue(const allocator_type &allocator)
: d_type(e_CONTINUOUS)
, d_value(0)
, d_min(0)
, d_max(0)
, d_increments(0)
, d_decrements(0)
, d_currentTime(0)
, d_history(allocator)
, d_offsets(allocator)
, d_positions(allocator)
, d_absoluteMin(0)
, d_absoluteMax(0)
{
}

StatValue::StatValue(const StatValue &original, kyrma::Allocator *allocator)
: StatValue(original, allocator_type(resourceOf(allocator)))
{
}

StatValue::StatValue(const StatValue &original, const allocator_type &allocator)
: d_type(original.d_type)
, d_value(original.d_value.load())
, d_min(original.d_min.load())
, d_max(original.d_max.load())
, d_increments(original.d_increments.load())
, d_decrements(original.d_decrements.load())
, d_currentTime(original.d_currentTime)
, d_history(original.d_history, allocator)
, d_offsets(original.d_offsets, allocator)
, d_positions(original.d_positions, allocator)
, d_absoluteMin(original.d_absoluteMin)
, d_absoluteMax(original.d_absoluteMax)
{
}

StatValue &StatValue::operator=(const StatValue &rhs)
{
    if (this != &rhs) {
        d_type = rhs.d_type;
        d_value.store(rhs.d_value.load());
        d_min.store(rhs.d_min.load());
        d_max.store(rhs.d_max.load());
        d_increments.store(rhs.d_increments.load());
        d_decrements.store(rhs.d_decrements.load());
        d_currentTime = rhs.d_currentTime;
        d_history     = rhs.d_history;
        d_offsets     = rhs.d_offsets;
        d_positions   = rhs.d_positions;
        d_absoluteMin = rhs.d_absoluteMin;
        d_absoluteMax = rhs.d_absoluteMax;
    }
    return *this;
}

// ---- Updates

void StatValue::setValue(std::int64_t value)
{
    // exchange() hands back the value this call replaced, so concurrent setters each count against
    // their own predecessor. Setting the same value again changes neither counter.
    const std::int64_t old = d_value.exchange(value);
    updateMinMax(value);
    if (value > old) {
        ++d_increments;
    }
    else if (value < old) {
        ++d_decrements;
    }
}

void StatValue::adjustValue(std::int64_t delta)
{
    // fetch_add() returns the old value; adding delta to it again gives this call's own result,
    // where a fresh load could pick up another thread's. The unsigned sum wraps as the atomic one
    // does.
    const std::int64_t now = std::int64_t(std::uint64_t(d_value.fetch_add(delta))
                                         + std::uint64_t(delta));
    updateMinMax(now);
    if (delta > 0) {
        ++d_increments;
    }
    else if (delta < 0) {
        ++d_decrements;
    }
}

void StatValue::reportValue(std::int64_t value)
{
    // A discrete statistic keeps its sum in d_decrements and its event count in d_increments:
    // reports of 4 and 6 leave 10 and 2. d_value is left alone.
    d_decrements.fetch_add(value);
    ++d_increments;
    updateMinMax(value);
}

void StatValue::updateMinMax(std::int64_t value)
{
    std::int64_t min = d_min.load();
    // A failed exchange reloads min with the stored figure, so the loop ends once this value is in
    // place or another thread has stored one at least as low.
    while (min > value && !d_min.compare_exchange_weak(min, value)) {
    }
    std::int64_t max = d_max.load();
    while (max < value && !d_max.compare_exchange_weak(max, value)) {
    }
}

// ---- Set-up and snapshots

StatValue::Entry StatValue::freshEntry(std::int64_t time) const
{
    const bool discrete = isDiscrete();
    return Entry{0, discrete ? k_MAX : 0, discrete ? k_MIN : 0, 0, 0, time};
}

void StatValue::resetExtremes()
{
    d_absoluteMin = isDiscrete() ? k_MAX : 0;
    d_absoluteMax = isDiscrete() ? k_MIN : 0;
}

void StatValue::init(std::span<const int> historySizes, int type, std::int64_t time)
{
    d_type = type;
    // Offsets hold one more element than there are levels: sizes 3 and 2 give 0, 3, 5, so level 1
    // starts at slot 3 and the last element is the total. Sizes must be at least 1, as snapshot()
    // takes remainders by them.
    d_offsets.assign(1, 0);
    for (int size : historySizes) {
        d_offsets.push_back(d_offsets.back() + size);
    }
    d_positions.assign(historySizes.size(), 0);
    resetExtremes();
    clearCurrentStats(isDiscrete());
    d_history.assign(std::size_t(d_offsets.back()), freshEntry(time));
}

void StatValue::clearCurrentStats(bool isDiscrete)
{
    d_value.exchange(0);
    d_increments.exchange(0);
    d_decrements.exchange(0);
    d_min.exchange(isDiscrete ? k_MAX : 0);
    d_max.exchange(isDiscrete ? k_MIN : 0);
    d_currentTime = 0;
}

// Keeps the type and the level sizes, so no new init() is needed; the history entries get time 0.
void StatValue::clear()
{
    clearCurrentStats(isDiscrete());
    std::fill(d_positions.begin(), d_positions.end(), 0);
    std::fill(d_history.begin(), d_history.end(), freshEntry(0));
    resetExtremes();
}

void StatValue::snapshot(std::int64_t time)
{
    const std::int64_t value      = d_value.load();
    const std::int64_t increments = d_increments.load();
    const std::int64_t decrements = d_decrements.load();
    const bool         discrete   = isDiscrete();
    // The exchange closes one period and opens the next. A continuous period starts at the current
    // value, so without updates its min and max both equal it; a discrete one starts at the
    // no-report extremes, which leave the absolute ones as they were.
    const std::int64_t oldMin     = d_min.exchange(discrete ? k_MAX : value);
    const std::int64_t oldMax     = d_max.exchange(discrete ? k_MIN : value);
    d_absoluteMin = std::min(d_absoluteMin, oldMin);
    d_absoluteMax = std::max(d_absoluteMax, oldMax);

    if (numLevels() == 0) {
        return;  // a value without history keeps only its extremes
    }
    // The position moves before the write, so in a ring of 3 the first snapshot after init() lands
    // in slot 1. Reaching slot 0 means the ring has gone round and is due to be summed up one
    // level higher.
    d_positions[0] = (d_positions[0] + 1) % levelSize(0);
    d_history[std::size_t(d_offsets[0] + d_positions[0])] =
                      Entry{value, oldMin, oldMax, increments, decrements, time};
    if (d_positions[0] != 0) {
        return;
    }
    for (int level = 1; level < numLevels(); ++level) {
        d_positions[level] = (d_positions[level] + 1) % levelSize(level);
        const Entry *below = d_history.data() + d_offsets[level - 1];
        // The lower ring has just come round to slot 0, so below[0] is its newest entry. Value and
        // counters are running figures and are taken from it alone; min and max have to span the
        // whole ring.
        Entry        rolled = below[0];
        rolled.snapshotTime = time;
        for (int i = 1; i < levelSize(level - 1); ++i) {
            rolled.min = std::min(rolled.min, below[i].min);
            rolled.max = std::max(rolled.max, below[i].max);
        }
        d_history[std::size_t(d_offsets[level] + d_positions[level])] = rolled;
        // A ring that has not come round ends the climb: with sizes 3 and 2, level 1 gets an entry
        // at every third snapshot, and a level 2 would at every sixth.
        if (d_positions[level] != 0) {
            break;
        }
    }
}

// Adds to the live figures from other's history, so other needs a level and must be snapshotted
// first; this value's own snapshot then records the total.
void StatValue::addFromLatestSnapshot(const StatValue &other)
{
    const Entry &e = other.entry(SnapshotLocation{0, 0});
    if (isDiscrete()) {
        // Only the snapshot thread writes totals, so plain loads and stores
        // do; the sentinels of empty periods must not win.
        const std::int64_t min = d_min.load();
        if (min == k_MAX) {
            d_min.store(e.min);
        }
        else if (e.min != k_MAX) {
            d_min.store(std::min(min, e.min));
        }
        const std::int64_t max = d_max.load();
        if (max == k_MIN) {
            d_max.store(e.max);
        }
        else if (e.max != k_MIN) {
            d_max.store(std::max(max, e.max));
        }
    }
    else {
        // Summed extremes are bounds: children that ranged over 2 to 5 and 1 to 4 give 3 to 9,
        // whether or not their peaks fell together.
        d_value.fetch_add(e.value);
        d_min.fetch_add(e.min);
        d_max.fetch_add(e.max);
    }
    d_increments.fetch_add(e.increments);
    d_decrements.fetch_add(e.decrements);
}

void StatValue::syncSnapshotSchedule(const StatValue &other)
{
    if (this != &other) {
        // With the same positions, the next snapshots of both fill the same slots and roll up
        // together. This needs equal level sizes, since positions are kept per level.
        d_positions = other.d_positions;
    }
    KYRS_ASSERT_OPT(d_history.size() == other.d_history.size());
    const std::size_t n = std::min(d_history.size(), other.d_history.size());
    for (std::size_t i = 0; i < n; ++i) {
        d_history[i].snapshotTime = other.d_history[i].snapshotTime;
    }
}

// Appends the chosen fields in bit order without labels, so the mask alone tells a reader what
// each one is. The record should come in empty: bits are added to its mask, and fields from an
// earlier call would no longer line up with it.
void StatValue::makeUpdate(StatValueUpdateMessage *record,
                           std::uint32_t           fieldMask,
                           bool                    full) const
{
    const Entry &latest = entry(SnapshotLocation{0, 0});
    const Entry *previous = nullptr;
    if (levelSize(0) > 1) {
        previous = &entry(SnapshotLocation{0, 1});
    }
    else if (numLevels() > 1) {
        previous = &entry(SnapshotLocation{1, 0});
    }
    else {
        full = true;
    }
    std::pmr::vector<std::int64_t> &fields = record->fields();
    fields.reserve(fields.size() + StatValueUpdateMessage::k_NUM_FIELDS);

    const bool discrete = isDiscrete();
    for (int n = 0; n < StatValueUpdateMessage::k_NUM_FIELDS; ++n) {
        if (!(fieldMask & (1u << n))) {
            continue;
        }
        bool         append = false;
        std::int64_t field  = 0;
        auto changed = [&](std::int64_t Entry::*member) {
            field = latest.*member;
            // full is tested first because previous is null when there is no older entry to
            // compare with.
            return full || latest.*member != previous->*member;
        };
        switch (n) {
          case StatValueUpdateMessage::e_ABSOLUTE_MIN:
            // After a full record the absolute extremes are not sent again. A new absolute low is
            // also a changed period min, from which applyUpdate() lowers the absolute one when the
            // mask selects e_MIN; the max works alike.
            append = full;
            field  = d_absoluteMin;
            break;
          case StatValueUpdateMessage::e_ABSOLUTE_MAX:
            append = full;
            field  = d_absoluteMax;
            break;
          case StatValueUpdateMessage::e_MIN:
            append = changed(&Entry::min);
            break;
          case StatValueUpdateMessage::e_MAX:
            append = changed(&Entry::max);
            break;
          case StatValueUpdateMessage::e_EVENTS:
            // e_EVENTS and e_INCREMENTS name the same counter, as e_SUM and e_DECREMENTS do; the
            // test of the type lets one of each pair through.
            append = discrete && changed(&Entry::increments);
            break;
          case StatValueUpdateMessage::e_SUM:
            append = discrete && changed(&Entry::decrements);
            break;
          case StatValueUpdateMessage::e_VALUE:
            append = !discrete && changed(&Entry::value);
            break;
          case StatValueUpdateMessage::e_INCREMENTS:
            append = !discrete && changed(&Entry::increments);
            break;
          case StatValueUpdateMessage::e_DECREMENTS:
            append = !discrete && changed(&Entry::decrements);
            break;
        }
        if (append) {
            fields.push_back(field);
            record->fieldMask() |= 1u << n;
        }
    }
}

// Reads the fields in the bit order makeUpdate() wrote them: a mask of e_MAX, e_VALUE and
// e_INCREMENTS with fields 7, 7, 2 sets max 7, value 7 and increments 2. If the fields run out
// early, the remaining figures stay unchanged.
void StatValue::applyUpdate(const StatValueUpdateMessage &record)
{
    const std::pmr::vector<std::int64_t> &fields = record.fields();
    std::size_t                           next   = 0;
    for (int n = 0; n < StatValueUpdateMessage::k_NUM_FIELDS; ++n) {
        if (!(record.fieldMask() & (1u << n))) {
            continue;
        }
        if (next == fields.size()) {
            return;
        }
        const std::int64_t v = fields[next++];
        switch (n) {
          case StatValueUpdateMessage::e_ABSOLUTE_MIN: d_absoluteMin = v; break;
          case StatValueUpdateMessage::e_ABSOLUTE_MAX: d_absoluteMax = v; break;
          case StatValueUpdateMessage::e_MIN:
            d_min.store(v);
            d_absoluteMin = std::min(d_absoluteMin, d_min.load());
            break;
          case StatValueUpdateMessage::e_MAX:
            d_max.store(v);
            d_absoluteMax = std::max(d_absoluteMax, d_max.load());
            break;
          case StatValueUpdateMessage::e_EVENTS:
          case StatValueUpdateMessage::e_INCREMENTS: d_increments.store(v); break;
          case StatValueUpdateMessage::e_SUM:
          case StatValueUpdateMessage::e_DECREMENTS: d_decrements.store(v); break;
          case StatValueUpdateMessage::e_VALUE:      d_value.store(v); break;
        }
    }
}

const StatValue::Entry &StatValue::entry(const SnapshotLocation &location) const
{
    // Index 0 is the current slot and higher indexes are older. At position 1 of a ring of 3,
    // index 2 gives -1, which wraps to slot 2. One correction is made, so the index must be below
    // the level's size.
    int p = d_positions[location.level] - location.index;
    if (p < 0) {
        p += levelSize(location.level);
    }
    return d_history[std::size_t(d_offsets[location.level] + p)];
}

// ---- StatValueFunctions

namespace {

typedef StatValueFunctions::Location Location;

// Snapshots that one entry of `level` stands for.
std::int64_t periodOf(const StatValue &v, int level)
{
    // With sizes 4 and 2, an entry stands for 1 snapshot at level 0, 4 at level 1 and 8 at level
    // 2.
    std::int64_t product = 1;
    for (int below = 0; below < level; ++below) {
        product *= v.levelSize(below);
    }
    return product;
}

double doubleDuration(const StatValue &v, Location a, Location b)
{
    // Positive when a is the older location, with the larger index. Just a's level is used, so
    // both must be on one level. The unit is level-0 snapshots, not time.
    return double(a.index - b.index) * double(periodOf(v, a.level));
}

}  // close unnamed namespace

std::int64_t StatValueFunctions::value(const StatValue &v, Location a, Location)
{
    return v.entry(a).value;
}

std::int64_t StatValueFunctions::valueDifference(const StatValue &v,
                                                 Location         a,
                                                 Location         b)
{
    return wrappingDifference(v.entry(a).value, v.entry(b).value);
}

std::int64_t StatValueFunctions::increments(const StatValue &v, Location a, Location)
{
    return v.entry(a).increments;
}

std::int64_t StatValueFunctions::incrementsDifference(const StatValue &v,
                                                      Location         a,
                                                      Location         b)
{
    return wrappingDifference(v.entry(a).increments, v.entry(b).increments);
}

std::int64_t StatValueFunctions::decrements(const StatValue &v, Location a, Location)
{
    return v.entry(a).decrements;
}

std::int64_t StatValueFunctions::decrementsDifference(const StatValue &v,
                                                      Location         a,
                                                      Location         b)
{
    return wrappingDifference(v.entry(a).decrements, v.entry(b).decrements);
}

std::int64_t StatValueFunctions::min(const StatValue &v, Location a, Location)
{
    return v.entry(a).min;
}

std::int64_t StatValueFunctions::max(const StatValue &v, Location a, Location)
{
    return v.entry(a).max;
}

std::int64_t StatValueFunctions::absoluteMin(const StatValue &v, Location, Location)
{
    return v.absoluteMin();
}

std::int64_t StatValueFunctions::absoluteMax(const StatValue &v, Location, Location)
{
    return v.absoluteMax();
}

std::int64_t StatValueFunctions::averagePerEvent(const StatValue &v,
                                                 Location         a,
                                                 Location         b)
{
    // Swapping a and b changes the sign of both differences and so leaves the quotient alone.
    // Events 5 and 2 with sums 40 and 10 give 30 / 3 = 10. With no events between the two, k_MAX
    // stands for "no average".
    const std::int64_t events = incrementsDifference(v, a, b);
    if (events == 0) {
        return k_MAX;
    }
    const std::int64_t sum = decrementsDifference(v, a, b);
    if (sum == k_MIN && events == -1) {
        return k_MIN;  // the one quotient that overflows wraps
    }
    return sum / events;
}

double StatValueFunctions::incrementRate(const StatValue &v, Location a, Location b)
{
    // From 10 increments at a, index 2, to 30 at b, index 0, on level 1 above a ring of 4, the
    // rate is 20 / (2 * 4) = 2.5 per snapshot. Equal indexes divide by a floating-point zero,
    // giving NaN or an infinity.
    return double(wrappingDifference(v.entry(b).increments, v.entry(a).increments))
         / doubleDuration(v, a, b);
}

double StatValueFunctions::decrementRate(const StatValue &v, Location a, Location b)
{
    return double(wrappingDifference(v.entry(b).decrements, v.entry(a).decrements))
         / doubleDuration(v, a, b);
}

double StatValueFunctions::rate(const StatValue &v, Location a, Location b)
{
    const std::int32_t duration = std::int32_t(std::uint32_t(a.index - b.index)
                                      * std::uint32_t(periodOf(v, a.level)));
    return double(wrappingDifference(v.entry(b).value, v.entry(a).value))
         / double(duration);
}

double StatValueFunctions::average(const StatValue &v, Location a, Location b)
{
    // Summed in 64 bits (wrapping like every other difference here), so
    // large values keep their low digits until the one conversion.
    std::uint64_t sum = 0;
    // Runs from the older a to the newer b, both included: values 4, 6 and 11 at indexes 2, 1 and
    // 0 of level 0 give 21 / 3 = 7.
    for (int index = a.index; index >= b.index; --index) {
        sum += std::uint64_t(v.entry(Location{a.level, index}).value);
    }
    return double(std::int64_t(sum))
         / (double(a.index - b.index + 1) * double(periodOf(v, a.level)));
}

StatValueFunctions::IntFunction
StatValueFunctions::findIntFunction(std::string_view name)
{
    // The discrete names are aliases: "events" and "sum" lead to the functions for increments and
    // decrements. Names match exactly, and one not listed, such as "rate", gives null, so a caller
    // that does not know the result type has to try both lookups.
    static const struct {
        std::string_view name;
        IntFunction      function;
    } k_TABLE[] = {
        {"value", &value},
        {"valueDifference", &valueDifference},
        {"increments", &increments},
        {"incrementsDifference", &incrementsDifference},
        {"decrements", &decrements},
        {"decrementsDifference", &decrementsDifference},
        {"min", &min},
        {"max", &max},
        {"absoluteMin", &absoluteMin},
        {"absoluteMax", &absoluteMax},
        {"events", &increments},
        {"eventsDifference", &incrementsDifference},
        {"sum", &decrements},
        {"sumDifference", &decrementsDifference},
        {"averagePerEvent", &averagePerEvent},
    };
    for (const auto &row : k_TABLE) {
        if (row.name == name) {
            return row.function;
        }
    }
    return nullptr;
}

StatValueFunctions::DoubleFunction
StatValueFunctions::findDoubleFunction(std::string_view name)
{
    static const struct {
        std::string_view name;
        DoubleFunction   function;
    } k_TABLE[] = {
        {"incrementRate", &incrementRate},
        {"decrementRate", &decrementRate},
        {"rate", &rate},
        {"average", &average},
    };
    for (const auto &row : k_TABLE) {
        if (row.name == name) {
            return row.function;
        }
    }
    return nullptr;
}

}  // namespace moxst
