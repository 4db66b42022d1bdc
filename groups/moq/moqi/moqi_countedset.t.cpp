/*
 * Checks the counted set through its public calls and by reading its two parallel vectors
 * directly. Small lists are traced to exact counts, once through a table of cases, and a long list
 * is compared with the same values given singly. The first filling of an empty set overwrites the
 * report list, while later adds and removals append to it, so a used list is cleared before an
 * appending call.
 */
#include <moqi_countedset.h>

#include <gtest/gtest.h>

#include <memory_resource>
#include <string>
#include <vector>

namespace moqi_countedset_test {
namespace {

typedef moqi::CountedSet<std::string>  Names;
typedef moqi::CountedSet<std::int32_t> Ids;
typedef std::vector<std::string>       List;

// Copies into a plain vector, since vectors with different allocator types have no equality
// operator.
List valuesOf(const Names &set) { return List(set.values.begin(), set.values.end()); }

TEST(CountedSetTest, EmptySetTakesTheListSortedOnce)
{
    Names names;
    List  added{"stale"};
    EXPECT_TRUE(names.add(&added, {"b", "a", "b"}));
    EXPECT_EQ((List{"a", "b"}), valuesOf(names));
    // "b" was given twice yet counts 1: the first filling drops duplicates before it sets the
    // counts.
    EXPECT_EQ((std::vector<std::int32_t>{1, 1}),
              std::vector<std::int32_t>(names.counts.begin(), names.counts.end()));
    EXPECT_EQ((List{"a", "b"}), added);

    added.clear();
    EXPECT_FALSE(names.add(&added, {"a"}));
    EXPECT_EQ(2, names.count("a"));
    EXPECT_TRUE(added.empty());

    Names none;
    EXPECT_TRUE(none.add(nullptr, {}));   // the bulk form answers true
}

TEST(CountedSetTest, AddingToAFilledSetCountsEachOccurrence)
{
    Names names;
    // The set must be filled first, or the next add would take the bulk form and leave "a" at 1.
    names.add(nullptr, {"m"});
    List added;
    EXPECT_TRUE(names.add(&added, {"z", "a", "a"}));
    EXPECT_EQ((List{"z", "a"}), added);   // in the given order
    EXPECT_EQ((List{"a", "m", "z"}), valuesOf(names));
    EXPECT_EQ(2, names.count("a"));
}

TEST(CountedSetTest, RemovingReportsOnlyValuesThatLeave)
{
    Names names;
    names.add(nullptr, {"a", "b"});
    // Count 2 needs this second call; repeating "a" in the first one would still give 1.
    names.add(nullptr, {"a"});
    List removed;
    EXPECT_FALSE(names.remove(&removed, {"a", "absent"}));
    EXPECT_EQ(1, names.count("a"));
    EXPECT_TRUE(removed.empty());
    EXPECT_TRUE(names.remove(&removed, {"a"}));
    EXPECT_EQ((List{"a"}), removed);
    EXPECT_EQ((List{"b"}), valuesOf(names));
}

TEST(CountedSetTest, StringsOrderByUnsignedBytesPrefixFirst)
{
    Names names;
    // Byte C3 is 195 unsigned and sorts last; compared as a signed char it would be negative and
    // come first.
    names.add(nullptr, {"ab", "a", "\xC3\xA9", "B"});
    EXPECT_EQ((List{"B", "a", "ab", "\xC3\xA9"}), valuesOf(names));
}

TEST(CountedSetTest, ApplyCancelsSharedValuesThenRemovesThenAdds)
{
    struct Case {
        const char *name;
        List        adds;
        List        removes;
        bool        noCancel;
        List        added;
        List        removed;
        int         countOfA;
    };
    // Each row starts from a:1 b:1. In the second, one add cancels against the remove and the
    // other raises "a" to 2. In the third the remove runs first and takes "a" to 0, then the add
    // inserts it anew, so both lists report it.
    const Case cases[] = {
        {"cancelled", {"a"}, {"a"}, false, {}, {}, 1},
        {"twice added once removed", {"a", "a"}, {"a"}, false, {}, {}, 2},
        {"no cancel: leaves and comes back", {"a"}, {"a"}, true, {"a"}, {"a"}, 1},
        {"plain", {"c"}, {"a"}, false, {"c"}, {"a"}, 0},
    };
    for (const Case &c : cases) {
        Names names;
        names.add(nullptr, {"a", "b"});
        List added;
        List removed;
        names.apply(&added, &removed, c.adds, c.removes, c.noCancel);
        EXPECT_EQ(c.added, added) << c.name;
        EXPECT_EQ(c.removed, removed) << c.name;
        EXPECT_EQ(c.countOfA, names.count("a")) << c.name;
    }
}

TEST(CountedSetTest, IntegerInstanceOrdersAscending)
{
    Ids ids;
    EXPECT_TRUE(ids.add({5, -1, 2}));
    EXPECT_EQ((std::vector<std::int32_t>{-1, 2, 5}),
              std::vector<std::int32_t>(ids.values.begin(), ids.values.end()));
    EXPECT_FALSE(ids.add({2}));
    EXPECT_FALSE(ids.remove({2}));
    EXPECT_TRUE(ids.remove({2}));
    // Both sevens cancel, and adding the empty rest answers false only because -1 and 5 are still
    // in the set.
    EXPECT_FALSE(ids.apply({7}, {7}));
    EXPECT_EQ(0, ids.count(7));
}

// A long list changes the vectors in one pass; it must report and count as
// the same values given one at a time do.
TEST(CountedSetTest, LongListsCountAndReportAsSingleValuesDo)
{
    List base;
    for (int i = 0; i < 40; i += 2) {
        base.push_back("v" + std::to_string(i));
    }
    List more;   // new values, repeats and present values, unsorted
    for (int i = 60; i >= 0; i -= 3) {
        more.push_back("v" + std::to_string(i));
    }
    more.push_back("v57");
    more.push_back("v1");
    // Lists of up to 16 values go through the value-by-value loop, so a shorter one would not test
    // the one-pass form.
    ASSERT_LT(16u, more.size());

    Names whole;
    Names single;
    whole.add(nullptr, base);
    single.add(nullptr, base);
    List wholeAdded;
    List singleAdded;
    EXPECT_TRUE(whole.add(&wholeAdded, more));
    for (const std::string &value : more) {
        single.add(&singleAdded, {value});
    }
    // Order counts here: the one-pass form sorts the new values to merge them but must report them
    // as given.
    EXPECT_EQ(singleAdded, wholeAdded);
    EXPECT_EQ(valuesOf(single), valuesOf(whole));
    EXPECT_EQ(std::vector<std::int32_t>(single.counts.begin(), single.counts.end()),
              std::vector<std::int32_t>(whole.counts.begin(), whole.counts.end()));
    EXPECT_EQ(2, whole.count("v57"));

    List wholeRemoved;
    List singleRemoved;
    List gone(more);
    gone.push_back("absent");
    gone.push_back("v57");   // a third use that is not there
    // "v57" falls from 2 to 0 and stays in place until the compaction, so its third use must be
    // skipped and not take the count below 0.
    EXPECT_TRUE(whole.remove(&wholeRemoved, gone));
    for (const std::string &value : gone) {
        single.remove(&singleRemoved, {value});
    }
    EXPECT_EQ(singleRemoved, wholeRemoved);
    EXPECT_EQ(valuesOf(single), valuesOf(whole));
    EXPECT_EQ(std::vector<std::int32_t>(single.counts.begin(), single.counts.end()),
              std::vector<std::int32_t>(whole.counts.begin(), whole.counts.end()));
    EXPECT_EQ(0, whole.count("v57"));
    // One use from base and one from the long add make 2, less the one just removed.
    EXPECT_EQ(1, whole.count("v0"));   // base's use stays

    // Eighteen values, enough for the one-pass form, which returns before merging when none is
    // new.
    List nothingNew(base.begin(), base.begin() + 18);
    EXPECT_FALSE(whole.add(nullptr, nothingNew));   // only counts go up
}

TEST(CountedSetTest, ApplyWithTheFlagOnALastUseReportsBoth)
{
    Names names;
    names.add(nullptr, {"a"});
    List added;
    List removed;
    // The remove empties the set, so the add that follows takes the first-filling form.
    EXPECT_TRUE(names.apply(&added, &removed, {"a"}, {"a"}, true));
    EXPECT_EQ((List{"a"}), added);
    EXPECT_EQ((List{"a"}), removed);
    EXPECT_EQ(1, names.count("a"));

    List stale{"x"};
    Names empty;
    EXPECT_TRUE(empty.add(&stale, {}));
    EXPECT_TRUE(stale.empty());   // replaced by the (empty) set
    EXPECT_FALSE(empty.remove(nullptr, {"x"}));
}

TEST(CountedSetTest, ListsOfAnotherAllocatorReportTheSame)
{
    char                                buffer[512];
    // Declared before the vectors so that it outlives them; it supplies their arrays, while the
    // strings inside use the standard allocator.
    std::pmr::monotonic_buffer_resource arena(buffer, sizeof buffer);
    std::pmr::vector<std::string>       added(&arena);
    std::pmr::vector<std::string>       removed(&arena);
    std::pmr::vector<std::string>       given(&arena);
    given.assign({"b", "a", "b"});
    Names names;
    EXPECT_TRUE(names.add(&added, given));
    EXPECT_EQ((List{"a", "b"}), List(added.begin(), added.end()));
    added.clear();
    std::pmr::vector<std::string> adds(&arena);
    std::pmr::vector<std::string> removes(&arena);
    adds.assign({"c", "a"});
    removes.assign({"a", "b"});
    // The shared "a" cancels and keeps its count of 1, leaving "b" to remove and "c" to add.
    EXPECT_TRUE(names.apply(&added, &removed, adds, removes));
    EXPECT_EQ((List{"c"}), List(added.begin(), added.end()));
    EXPECT_EQ((List{"b"}), List(removed.begin(), removed.end()));
    EXPECT_EQ((List{"a", "c"}), valuesOf(names));
}

}  // namespace
}  // namespace moqi_countedset_test
