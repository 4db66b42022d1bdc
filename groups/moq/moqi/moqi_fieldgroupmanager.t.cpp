/*
 * Checks moqi::ModelManager through its public operations, reading the outcome back from the
 * targets, the field groups and the union of field names. Each test builds its own managers,
 * applies a few adds, removes or changes, and compares against small hand-worked sets. Tests with
 * int targets mostly end in checkInvariants, which recomputes the expected state from the target
 * records, so a test needs to spell out only the values it is about. Field ids are outside that
 * check and are read with idsOf instead.
 */
#include <moqi_fieldgroupmanager.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace moqi_fieldgroupmanager_test {
namespace {

typedef int                         Target;
typedef moqi::ModelManager<Target>  Manager;
typedef std::vector<std::string>    Names;
typedef std::vector<std::int32_t>   Ids;

// Every invariant of a manager after a public operation: each target in
// exactly one field group and entry matching its sets, no empty entry or
// group, and the union counting each name once per target holding it.
void checkInvariants(const Manager &m)
{
    // Built as an ordered map so that it can be walked in step with the manager's name list below;
    // the comparison therefore also demands that the list is sorted.
    std::map<std::string, int> expected;
    for (const auto &entry : m.targets()) {
        const auto &info = entry.second;
        for (const std::string &name : info.fields.values) {
            ++expected[name];
        }
        // Counts each place the target appears across all groups and entries, so both a lost
        // target (0) and one left behind in its old group after a move (2) fail.
        int found = 0;
        for (const auto &group : m.fieldGroups()) {
            for (const auto &byGroups : group.second->targetsByGroups) {
                for (Target t : byGroups.second) {
                    if (t == entry.first) {
                        ++found;
                        // The four-iterator form of std::equal compares lengths too, so a group
                        // key that is a mere prefix of the target's names does not pass.
                        EXPECT_TRUE(std::equal(group.first.begin(), group.first.end(),
                                               info.fields.values.begin(),
                                               info.fields.values.end()));
                        EXPECT_TRUE(std::equal(byGroups.first.begin(), byGroups.first.end(),
                                               info.groups.values.begin(),
                                               info.groups.values.end()));
                    }
                }
            }
        }
        EXPECT_EQ(1, found) << "target " << entry.first;
    }
    for (const auto &group : m.fieldGroups()) {
        EXPECT_FALSE(group.second->targetsByGroups.empty());
        for (const auto &byGroups : group.second->targetsByGroups) {
            EXPECT_FALSE(byGroups.second.empty());
            EXPECT_TRUE(std::is_sorted(byGroups.second.begin(), byGroups.second.end()));
        }
    }
    const auto &names = m.fieldNames();
    // Has to be an ASSERT: the loop below indexes values and counts by position and would run past
    // their end if the sizes differed.
    ASSERT_EQ(expected.size(), names.values.size());
    std::size_t i = 0;
    for (const auto &e : expected) {
        EXPECT_EQ(e.first, names.values[i]);
        EXPECT_EQ(e.second, names.counts[i]);
        ++i;
    }
}

Names valuesOf(const moqi::CountedSet<std::string> &set)
{
    return Names(set.values.begin(), set.values.end());
}

// The key is compared element by element with the stored one, so it must be given sorted and
// without duplicates. A missing group records a failure as well as returning an empty list, so a
// test that expects no ids cannot pass by naming a wrong group.
Ids idsOf(const Manager &m, const Names &key)
{
    for (const auto &group : m.fieldGroups()) {
        if (std::equal(group.first.begin(), group.first.end(), key.begin(), key.end())) {
            return Ids(group.second->groupFieldIds.begin(), group.second->groupFieldIds.end());
        }
    }
    ADD_FAILURE() << "no such group";
    return Ids();
}

TEST(ModelManagerTest, AddingTheSameTargetTwiceCountsUsesNotGroups)
{
    Manager m;
    Names   added;
    m.addTarget(&added, 1, {"b", "a", "a"}, {});
    EXPECT_EQ((Names{"a", "b"}), added);   // sorted, each once
    const auto &info = m.targets().at(1);
    EXPECT_EQ(1, info.fields.count("a"));

    // Cleared so that names left from the first call cannot be taken for new ones. The second call
    // adds a use, not a name: the target's own count of "a" goes from 1 to 2, while the union
    // stays at 1 because one target holds it.
    added.clear();
    m.addTarget(&added, 1, {"a", "b"}, {});
    EXPECT_TRUE(added.empty());
    EXPECT_EQ(2, m.targets().at(1).useCount);
    EXPECT_EQ(2, m.targets().at(1).fields.count("a"));
    EXPECT_EQ(1, m.fieldNames().count("a"));
    ASSERT_EQ(1u, m.fieldGroups().size());
    checkInvariants(m);
}

TEST(ModelManagerTest, RemovingTheLastUseDropsTargetGroupAndNames)
{
    Manager m;
    m.addTarget(nullptr, 1, {"a", "b"}, {7});
    m.addTarget(nullptr, 2, {"b", "c"}, {});
    // In the union "b" drops from 2 holders to 1 and stays, while "a" drops from 1 to 0 and goes.
    m.removeTarget(1, {"a", "b"}, {7});
    EXPECT_EQ(0u, m.targets().count(1));
    EXPECT_EQ(1u, m.fieldGroups().size());
    EXPECT_EQ((Names{"b", "c"}), valuesOf(m.fieldNames()));
    checkInvariants(m);

    // A target with two uses keeps its record and its group.
    m.addTarget(nullptr, 2, {"b", "c"}, {});
    m.removeTarget(2, {"b", "c"}, {});
    EXPECT_EQ(1, m.targets().at(2).useCount);
    EXPECT_EQ(1u, m.fieldGroups().size());
    checkInvariants(m);
}

TEST(ModelManagerTest, OperationsOnAnUnknownTargetChangeNothing)
{
    Manager m;
    m.addTarget(nullptr, 1, {"a"}, {3});
    // The outputs start with a marker value, which shows that a call for an unknown target neither
    // appends to them nor clears them.
    Names added{"x"};
    Names removed{"y"};
    m.removeTarget(9, {"a"}, {3});
    m.changeTargetFields(&added, &removed, 9, {"z"}, {"a"});
    m.changeTargetGroups(9, {4}, {3});
    EXPECT_EQ((Names{"x"}), added);
    EXPECT_EQ((Names{"y"}), removed);
    EXPECT_EQ((Names{"a"}), valuesOf(m.fieldNames()));
    EXPECT_EQ(1u, m.targets().size());
    checkInvariants(m);
}

TEST(ModelManagerTest, SameNamesShareAGroupAndSameIdsShareAnEntry)
{
    Manager m;
    // Target 3 goes in before target 1, so the expected {1, 3} proves ordering by value and not by
    // insertion.
    m.addTarget(nullptr, 3, {"a"}, {1});
    m.addTarget(nullptr, 1, {"a"}, {1});
    m.addTarget(nullptr, 2, {"a"}, {2});
    ASSERT_EQ(1u, m.fieldGroups().size());
    const auto &byGroups = m.fieldGroups().begin()->second->targetsByGroups;
    ASSERT_EQ(2u, byGroups.size());
    const auto &first = byGroups.begin()->second;
    EXPECT_EQ((std::vector<Target>{1, 3}), std::vector<Target>(first.begin(), first.end()));
    checkInvariants(m);
}

TEST(ModelManagerTest, ChangingGroupsKeepsTheFieldGroup)
{
    Manager m;
    m.addTarget(nullptr, 1, {"a"}, {1, 2});
    // Kept to compare identity later: an equal but newly created group would not satisfy the test.
    const auto groupBefore = m.fieldGroups().begin()->second;

    m.changeTargetGroups(1, {5}, {5});   // the same lists: nothing moves
    EXPECT_EQ((Ids{1, 2}), Ids(m.targets().at(1).groups.values.begin(),
                               m.targets().at(1).groups.values.end()));

    // The second argument is added and the third removed: {1, 2} plus {9} minus {1, 2} leaves {9}.
    // The group must survive although its only entry is replaced.
    m.changeTargetGroups(1, {9}, {1, 2});   // the only target moves entry
    ASSERT_EQ(1u, m.fieldGroups().size());
    EXPECT_EQ(groupBefore, m.fieldGroups().begin()->second);
    const auto &byGroups = groupBefore->targetsByGroups;
    ASSERT_EQ(1u, byGroups.size());
    EXPECT_EQ((Ids{9}), Ids(byGroups.begin()->first.begin(), byGroups.begin()->first.end()));
    checkInvariants(m);
}

TEST(ModelManagerTest, ChangingFieldsReportsWhatTheModelGainsAndLoses)
{
    Manager m;
    m.addTarget(nullptr, 1, {"a", "b"}, {});
    m.addTarget(nullptr, 2, {"b"}, {});
    Names added;
    Names removed;
    // Target 1 goes from {a, b} to {b, c}. The model loses "a" because target 2 holds only "b",
    // and the two targets now have different name sets, hence two groups.
    m.changeTargetFields(&added, &removed, 1, {"c", "b"}, {"a", "b"});
    EXPECT_EQ((Names{"c"}), added);   // b cancels
    EXPECT_EQ((Names{"a"}), removed);
    EXPECT_EQ((Names{"b", "c"}), valuesOf(m.fieldNames()));
    EXPECT_EQ(2u, m.fieldGroups().size());
    checkInvariants(m);
}

TEST(ModelManagerTest, FieldIdsTakeOnlyNeededNamesAndOnlyGrow)
{
    Manager m;
    m.addTarget(nullptr, 1, {"a", "b", "c"}, {});
    m.addTarget(nullptr, 2, {"b"}, {});
    EXPECT_TRUE(idsOf(m, {"a", "b", "c"}).empty());   // before any id

    Manager::FieldIdMap unrelated{{"x", 4}, {"zz", 5}};
    m.updateFieldIds(unrelated);
    EXPECT_TRUE(m.fieldIds().empty());

    // "q" is left out because no target uses it. "c" is stored with its -1 but contributes nothing
    // to the group's ids, which come out ascending (3, 7) and not in name order (7, 3).
    Manager::FieldIdMap ids{{"a", 7}, {"b", 3}, {"c", -1}, {"q", 9}};
    m.updateFieldIds(ids);
    EXPECT_EQ((Manager::FieldIdMap{{"a", 7}, {"b", 3}, {"c", -1}}), m.fieldIds());
    EXPECT_EQ((Ids{3, 7}), idsOf(m, {"a", "b", "c"}));   // -1 gives no id
    EXPECT_EQ((Ids{3}), idsOf(m, {"b"}));

    // An update merges: "a" keeps 7 although it is not mentioned, so "a" and "b" now share one id.
    Manager::FieldIdMap changed{{"b", 7}};
    m.updateFieldIds(changed);
    EXPECT_EQ((Ids{7, 7}), idsOf(m, {"a", "b", "c"}));   // shared id twice
    EXPECT_EQ((Ids{7}), idsOf(m, {"b"}));

    m.removeTarget(1, {"a", "b", "c"}, {});
    EXPECT_EQ(3u, m.fieldIds().size());   // entries are never removed
    // "c" counts as known although its id is -1; "d" was never given an entry.
    EXPECT_TRUE(m.knowsAll({"a", "c"}));
    EXPECT_FALSE(m.knowsAll({"a", "d"}));
}

TEST(ModelManagerTest, NewGroupGetsItsIdsFromKnownFieldIds)
{
    Manager m;
    m.addTarget(nullptr, 1, {"a"}, {});
    Manager::FieldIdMap ids{{"a", 2}};
    m.updateFieldIds(ids);
    // Target 2 has the same single name as target 1, so it joins that group under a second entry,
    // for group id 4, and the group's ids stay {2}.
    m.addTarget(nullptr, 2, {"a"}, {4});
    EXPECT_EQ((Ids{2}), idsOf(m, {"a"}));
    checkInvariants(m);
}

TEST(ModelManagerTest, AddTargetsFromGivesEachTargetOneUse)
{
    Manager other;
    other.addTarget(nullptr, 1, {"a"}, {5});
    other.addTarget(nullptr, 1, {"a"}, {});
    other.addTarget(nullptr, 2, {"b"}, {});
    Manager m;
    m.addTarget(nullptr, 2, {"c"}, {});
    // Target 1 arrives with one use although the source holds two. Target 2 already had one use
    // here with "c", so it ends with two uses and the names "b" and "c".
    m.addTargetsFrom(other);
    EXPECT_EQ(1, m.targets().at(1).useCount);
    EXPECT_EQ(2, m.targets().at(2).useCount);
    EXPECT_EQ(1, m.targets().at(1).fields.count("a"));   // values, not counts
    EXPECT_EQ(1, m.targets().at(1).groups.count(5));
    EXPECT_EQ((Names{"a", "b", "c"}), valuesOf(m.fieldNames()));
    EXPECT_EQ(2, other.targets().at(1).useCount);   // unchanged
    checkInvariants(m);
}

TEST(ModelManagerTest, StringTargetsUseTheGivenOrder)
{
    // A reversed comparator makes "b" come before "a" both among a group's members and in the
    // target map. The default order would give the opposite, so the test fails if either place
    // ignores the comparator.
    moqi::ModelManager<std::string> m(
        [](const std::string &a, const std::string &b) { return b < a; });
    m.addTarget(nullptr, "a", {"f"}, {});
    m.addTarget(nullptr, "b", {"f"}, {});
    const auto &members = m.fieldGroups().begin()->second->targetsByGroups.begin()->second;
    EXPECT_EQ((std::vector<std::string>{"b", "a"}),
              std::vector<std::string>(members.begin(), members.end()));
    EXPECT_EQ("b", m.targets().begin()->first);
}

}  // namespace
}  // namespace moqi_fieldgroupmanager_test
