/*
 * Checks the remembered look-ups against the table itself, by comparing entry pointers and not
 * just contents. The first test replays slightly altered rounds over random tables, so the hit,
 * replace, append and past-the-limit paths all run; the second moves one set of lookups to another
 * table through `clear`.
 */
#include <moqsdk_fieldlookups.h>

#include <moqsdk_fieldtable.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace moqsdk_fieldlookups_test {
namespace {

using moqsdk::FieldLookups;
using moqsdk::FieldTable;
using moqsdk::ModelFieldInfo;

TEST(FieldLookupsTest, EveryLookUpIsWhatTheTableFinds)
{
    // Rounds of look-ups that mostly repeat the last round's names in its
    // order, with names swapped, dropped, added and unknown, some longer
    // than a round keeps; each answer must be the table's own entry.
    std::mt19937             random(11);
    // Gives 0..n-1; `n` must be above zero, so callers test for an empty round or add one first.
    auto                     pick = [&random](int n) { return int(random() % std::uint32_t(n)); };
    std::vector<std::string> names;
    for (int i = 0; i < 90; ++i) {
        names.push_back(std::string(std::size_t(1 + pick(20)), char('a' + i % 26))
                        + std::to_string(i));
    }
    for (int run = 0; run < 20; ++run) {
        FieldTable table;
        for (int i = 0; i < 60; ++i) {
            // Draws can repeat, and `emplace` ignores a repeat, so at most 60 of the 90 names are
            // known and null answers get tested too.
            table.emplace(names[std::size_t(pick(int(names.size())))], {i + 1, i});
        }
        FieldLookups             lookups;
        std::vector<std::string> round;
        for (int n = pick(80); n > 0; --n) {
            round.push_back(names[std::size_t(pick(int(names.size())))]);
        }
        for (int r = 0; r < 30; ++r) {
            switch (pick(5)) {
              case 0:
                if (round.size() > 1) {
                    std::swap(round[std::size_t(pick(int(round.size())))], round.back());
                }
                break;
              case 1:
                if (!round.empty()) {
                    round.erase(round.begin() + pick(int(round.size())));
                }
                break;
              case 2:
                // The `+ 1` allows insertion at the end and keeps `pick` valid for an empty round.
                round.insert(round.begin() + pick(int(round.size()) + 1),
                             names[std::size_t(pick(int(names.size())))]);
                break;
              default:
                break;   // the same round again
            }
            lookups.rewind();
            for (const std::string &name : round) {
                EXPECT_EQ(table.find(name), lookups.find(table, name))
                    << "run " << run << " round " << r << ": " << name;
            }
            EXPECT_LE(lookups.numSteps(), 64u);
            if (HasFailure()) {
                return;
            }
        }
    }
}

TEST(FieldLookupsTest, ClearedLookupsAnswerForAnotherTable)
{
    FieldTable first;
    first.emplace("f1", {1, 0});
    first.emplace("f2", {2, 1});
    FieldTable second;
    second.emplace("f2", {5, 0});
    FieldLookups lookups;
    EXPECT_EQ(first.find("f1"), lookups.find(first, "f1"));
    EXPECT_EQ(first.find("f2"), lookups.find(first, "f2"));
    EXPECT_EQ(2u, lookups.numSteps());
    lookups.clear();
    EXPECT_EQ(0u, lookups.numSteps());
    EXPECT_EQ(nullptr, lookups.find(second, "f1"));
    EXPECT_EQ(second.find("f2"), lookups.find(second, "f2"));
    // Both kept steps are used up by now, so this look-up appends one instead of replacing one.
    EXPECT_EQ(5, lookups.find(second, "f2")->id);   // a third step, no round yet
    lookups.rewind();
    // Answered from the kept step: a null answer is remembered like any other.
    EXPECT_EQ(nullptr, lookups.find(second, "f1"));
    EXPECT_EQ(second.find("f2"), lookups.find(second, "f2"));
}

}  // namespace
}  // namespace moqsdk_fieldlookups_test
