/*
 * Checks the collector against a plain list of integers. `randomStep` makes valid random events,
 * `apply` plays an event on the list, and the main test compares playing three events one by one
 * with playing the single folded event. Original records carry values below 100 and inserted ones
 * values from 100 up, which is how the checks tell them apart. A second test covers reuse of one
 * collector for a new batch.
 */
#include <tujg_recordeventcollector.h>

#include <tujg_recordevent.h>
#include <tujg_recordeventbuilder.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace tujg_recordeventcollector_test {

using tujg::RecordEvent;
using tujg::RecordEventBuilder;
using tujg::RecordEventCollector;

// Applies `event` to a list of values; inserted positions get `next++`.
void apply(std::vector<int> *list, const RecordEvent &event, int *next,
           std::vector<int> *updated = nullptr)
{
    // Ranges are erased one by one, so each position must hold in the list left by the earlier
    // erasures; descending order ensures that.
    for (const auto &range : event.deletes) {
        list->erase(list->begin() + range.position,
                    list->begin() + range.position + range.count);
    }
    if (event.pairForm) {
        std::vector<int> reordered;
        for (const auto &range : event.pairMoves) {
            reordered.insert(reordered.end(), list->begin() + range.position,
                             list->begin() + range.position + range.count);
        }
        // An empty order means no moves; without this test it would replace the list with an empty
        // one.
        if (!reordered.empty()) {
            *list = reordered;
        }
    }
    else {
        for (tukt::IndexMove move : event.moves) {
            // `std::rotate` needs its first position at or before its middle one, so the copy is
            // normalized first. Destination 0, position 3 and count 1 then turn a b c d into d a b
            // c.
            tukt::IndexMove::normalize(&move);
            std::rotate(list->begin() + move.destination, list->begin() + move.position,
                        list->begin() + move.position + move.count);
        }
    }
    for (const auto &range : event.inserts) {
        std::vector<int> fresh;
        for (int i = 0; i < range.count; ++i) {
            fresh.push_back((*next)++);
        }
        list->insert(list->begin() + range.position, fresh.begin(), fresh.end());
    }
    if (updated) {
        // Updates are read last because their positions count the inserted values too.
        for (const auto &range : event.updates) {
            for (int i = range.position; i < range.position + range.count; ++i) {
                updated->push_back((*list)[std::size_t(i)]);
            }
        }
    }
}

// Owns the ranges of one event. The result of `event` points into these vectors, so the step must
// outlive it and stay unchanged while it is in use.
struct Step {
    std::vector<tukt::IndexRange> deletes;
    std::vector<tukt::IndexMove>  moves;
    std::vector<tukt::IndexRange> inserts;
    std::vector<tukt::IndexRange> updates;

    RecordEvent event() const
    {
        RecordEvent e;
        e.deletes = tukt::Span<tukt::IndexRange>(deletes);
        e.moves   = tukt::Span<tukt::IndexMove>(moves);
        e.inserts = tukt::Span<tukt::IndexRange>(inserts);
        e.updates = tukt::Span<tukt::IndexRange>(updates);
        return e;
    }
};

// A random step over a list of `n` values.
Step randomStep(std::mt19937 &random, int n)
{
    Step step;
    // The bound is included: `pick(2)` gives 0, 1 or 2, so a test for 0 passes about one time in
    // three.
    auto pick = [&](int bound) { return int(random() % std::uint32_t(bound + 1)); };
    if (n > 0 && pick(2) == 0) {
        const int start = pick(n - 1);
        // The count may be 0, which also exercises the collector's skipping of empty ranges. `n`
        // then shrinks so that the later parts fit the list after the delete.
        step.deletes.push_back({start, pick(n - start)});
        n -= step.deletes.back().count;
    }
    if (n > 1 && pick(2) == 0) {
        const int position = pick(n - 1);
        const int count    = pick(n - position);
        // The destination never lies past the position, so these moves go towards the front or
        // stay in place.
        step.moves.push_back({pick(position), position, count});
    }
    if (pick(2) == 0) {
        // Position `n` is allowed and appends at the end.
        step.inserts.push_back({pick(n), 1 + pick(2)});
        n += step.inserts.back().count;
    }
    if (n > 0 && pick(1) == 0) {
        const int start = pick(n - 1);
        // At least one record is updated and the range ends within the list: with `n` 5 and
        // `start` 3 the count is 1 or 2.
        step.updates.push_back({start, 1 + pick(n - start - 1)});
    }
    return step;
}

TEST(RecordEventCollector, TheFoldedEventHasTheEffectOfTheSequence)
{
    // The fixed seed makes every run use the same sequence of steps.
    std::mt19937 random(7);
    for (bool pairForm : {false, true}) {
        for (int trial = 0; trial < 200; ++trial) {
            const int        size = int(random() % 8);
            std::vector<int> stepwise(static_cast<std::size_t>(size));
            for (int i = 0; i < size; ++i) {
                stepwise[std::size_t(i)] = i;
            }
            std::vector<int>     folded = stepwise;
            RecordEventCollector collector;
            collector.reset(size);
            int              next = 100;
            std::vector<int> updatedStepwise;
            std::vector<Step> steps;
            for (int s = 0; s < 3; ++s) {
                steps.push_back(randomStep(random, int(stepwise.size())));
                const RecordEvent event = steps.back().event();
                std::vector<int>  touched;
                apply(&stepwise, event, &next, &touched);
                // An update of a record that a later step deletes is gone.
                updatedStepwise.insert(updatedStepwise.end(), touched.begin(),
                                       touched.end());
                collector.add(event);
            }
            RecordEventBuilder builder;
            builder.setPairForm(pairForm);
            collector.collect(&builder);
            RecordEvent merged = builder.event();
            // `event` leaves the form flag clear, so the copy needs it set; otherwise `apply`
            // would read the empty triples and miss the moves in pair form.
            merged.pairForm    = pairForm;
            int fresh          = 100;
            std::vector<int> updatedFolded;
            apply(&folded, merged, &fresh, &updatedFolded);
            // New records are numbered in a different order: only their
            // places count.
            auto places = [](std::vector<int> list) {
                for (int &value : list) {
                    value = value >= 100 ? -1 : value;
                }
                return list;
            };
            ASSERT_EQ(places(stepwise), places(folded)) << "trial " << trial;
            // Every update of a surviving record is reported, nothing else.
            std::vector<int> expected;
            for (int value : updatedStepwise) {
                if (value < 100
                    && std::find(stepwise.begin(), stepwise.end(), value) != stepwise.end()) {
                    expected.push_back(value);
                }
            }
            std::sort(expected.begin(), expected.end());
            // A record updated in several steps is expected once. The folded list is not made
            // unique, so a record reported twice would fail the comparison.
            expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
            updatedFolded.erase(std::remove_if(updatedFolded.begin(), updatedFolded.end(),
                                               [](int value) { return value >= 100; }),
                                updatedFolded.end());
            std::sort(updatedFolded.begin(), updatedFolded.end());
            EXPECT_EQ(expected, updatedFolded) << "trial " << trial;
        }
    }
}

TEST(RecordEventCollector, ResetForgetsTheLastBatch)
{
    RecordEventCollector collector;
    collector.reset(3);
    Step step;
    step.inserts.push_back({0, 2});
    // Position 4 is in the numbering after the insert, the last of five records.
    step.updates.push_back({4, 1});
    collector.add(step.event());
    EXPECT_EQ(5, collector.numRecords());
    // All five records now count as original. Had the map kept the first batch, it would read -1
    // -1 0 1 2, and the later delete of positions 1 to 3 would come out as the old records 0 and
    // 1.
    collector.reset(5);
    RecordEventBuilder builder;
    collector.collect(&builder);
    EXPECT_TRUE(builder.event().isEmpty());
    // Records that existed before the batch can be deleted by it.
    Step removal;
    removal.deletes.push_back({1, 3});
    collector.add(removal.event());
    collector.collect(&builder);
    ASSERT_EQ(1u, builder.deletes.size());
    EXPECT_EQ((tukt::IndexRange{1, 3}), builder.deletes[0]);
}

}  // namespace tujg_recordeventcollector_test
