/*
 * Runs `FieldTable` beside a plain map of the same type through the same random changes and
 * compares the two after each step. The comparison covers size, iteration order, ids, indexes and
 * the look-up of known and unknown names, so an index that no longer matches its map shows up at
 * the step that caused it. A second test covers a table that never had an entry.
 */
#include <moqsdk_fieldtable.h>

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace moqsdk_fieldtable_test {
namespace {

using moqsdk::FieldTable;
using moqsdk::ModelFieldInfo;

// The plain table the index stands beside: the same map, looked up by
// its own find.
void expectSameAsPlain(const FieldTable &table, const FieldTable::Map &plain,
                       const std::vector<std::string> &names, const std::string &where)
{
    SCOPED_TRACE(where);
    ASSERT_EQ(plain.size(), table.size());
    // Both are walked in step, since `renumber` hands out indexes in iteration order and a
    // different order would give different indexes.
    auto it = table.begin();
    for (const auto &[name, info] : plain) {
        ASSERT_NE(table.end(), it);
        EXPECT_EQ(name, it->first) << "the map's order";
        EXPECT_EQ(info.id, it->second.id);
        EXPECT_EQ(info.index, it->second.index);
        ++it;
    }
    for (const std::string &name : names) {
        const auto            found = plain.find(name);
        const ModelFieldInfo *info  = table.find(name);
        ASSERT_EQ(found != plain.end(), info != nullptr) << name;
        EXPECT_EQ(found != plain.end(), table.count(name) == 1) << name;
        if (info) {
            // Same address, not just equal values: `at` must hand out the very entry that `find`
            // does.
            EXPECT_EQ(info, &table.at(name)) << name;
            EXPECT_EQ(found->second.id, info->id) << name;
            EXPECT_EQ(found->second.index, info->index) << name;
        }
    }
}

TEST(FieldTableTest, FindsWhatThePlainMapFindsThroughRandomChanges)
{
    // Names of every length around the hash's word steps, many sharing a
    // prefix, and some never added; adds, removals, renumbering, copies
    // and moves in random order.
    std::mt19937             random(7);
    std::vector<std::string> names;
    for (int i = 0; i < 120; ++i) {
        std::string name = i % 3 ? "f" : "field.name.";
        name += std::to_string(i);
        // Lengthens the name by 0 to 11 letters, which spreads the lengths across the eight-byte
        // steps of the hash and the comparison.
        name.resize(name.size() + std::size_t(random() % 12), char('a' + i % 26));
        names.push_back(name);
    }
    names.push_back("");
    // The explicit length keeps the zero byte and the `b` after it; a look-up that stopped at the
    // zero would see only `a`.
    names.push_back(std::string("a\0b", 3));
    for (int run = 0; run < 20; ++run) {
        // Both maps get the same bucket count, because iteration order can depend on it.
        FieldTable      table(run % 2 ? 256 : 0);
        FieldTable::Map plain(run % 2 ? 256 : 0);
        int             nextId = 0;
        for (int step = 0; step < 300; ++step) {
            const std::string &name = names[random() % names.size()];
            const std::string  where =
                "run " + std::to_string(run) + " step " + std::to_string(step);
            switch (random() % 8) {
              case 0: case 1: case 2: case 3: {
                // The id is used up even when the name is already there; both sides get the same
                // `info`, so they still agree.
                const ModelFieldInfo info{nextId++, int(plain.size())};
                const bool           added = plain.emplace(name, info).second;
                EXPECT_EQ(added, table.emplace(name, info)) << where;
              } break;
              case 4: case 5:
                plain.erase(name);
                table.erase(name);
                break;
              case 6: {
                std::vector<int> ids, plainIds;
                table.renumber(&ids);
                for (auto &[key, info] : plain) {
                    info.index = int(plainIds.size());
                    plainIds.push_back(info.id);
                }
                EXPECT_EQ(plainIds, ids) << where;
              } break;
              case 7: {
                FieldTable copy(table);
                expectSameAsPlain(copy, plain, names, where + " copy");
                FieldTable moved(std::move(copy));
                expectSameAsPlain(moved, plain, names, where + " moved");
                // Reading `copy` after the move is deliberate: a moved-from table must be empty
                // and still answer look-ups.
                EXPECT_EQ(0u, copy.size());
                EXPECT_EQ(nullptr, copy.find(name));
                FieldTable assigned;
                assigned = moved;
                expectSameAsPlain(assigned, plain, names, where + " assigned");
                // The run goes on with the moved copy, so later adds and removals work on nodes
                // and slots that have been copied and moved.
                table = std::move(moved);
              } break;
            }
            expectSameAsPlain(table, plain, names, where);
            if (HasFailure()) {
                return;
            }
        }
    }
}

TEST(FieldTableTest, AnEmptyTableFindsNothing)
{
    // Nothing has been added, so there are no slots and `find` must return before it masks a hash.
    const FieldTable table;
    EXPECT_EQ(nullptr, table.find(""));
    EXPECT_EQ(nullptr, table.find("f1"));
    EXPECT_EQ(0u, table.count("f1"));
    EXPECT_EQ(table.begin(), table.end());
    EXPECT_THROW(table.at("f1"), std::out_of_range);
}

}  // namespace
}  // namespace moqsdk_fieldtable_test
