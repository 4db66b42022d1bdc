// The path grouping (tuks) with fuzzed texts, created and released in a
// fuzzed order, as a sort view asks for the groups of its rows.  After
// every step the tree is checked against the paths alone:
// - every group's parent is the group of the longest proper prefix of its
//   path that has a group (the top level when none has), so parents
//   always enclose their children;
// - the root's and every group's children are exactly the groups that
//   name it as parent, in path order;
// - a text asked again finds its group without creating one; after a
//   release the tree is that of the remaining paths.

#include <fuzz_input.h>

#include <tuks_pathsortgrouping.h>

#include <tukb_basictable.h>
#include <tukp_columninfo.h>

#include <kemd_datum.h>
#include <kyrma_testallocator.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace fuzz_pathgrouping {

namespace {

using Group = tuks::PathSortGrouping_Group;

const Group *groupOfPath(const std::map<std::string, Group *> &groups,
                         const std::string                    &path)
{
    const auto found = groups.find(path);
    return found == groups.end() ? nullptr : found->second;
}

void checkTree(const tuks::PathSortGrouping              &grouping,
               const std::map<std::string, Group *>      &groups)
{
    FUZZ_CHECK(grouping.groups().size() == groups.size());
    std::map<const Group *, std::vector<const Group *>> children;
    for (const auto &entry : groups) {
        const std::string &path = entry.first;
        FUZZ_CHECK(std::string_view(entry.second->d_path) == path);
        const Group *expected = nullptr;
        for (std::size_t length = path.size(); length-- > 0 && !expected;) {
            expected = groupOfPath(groups, path.substr(0, length));
        }
        const Group *parent = static_cast<const Group *>(
            grouping.parentOf(entry.second));
        FUZZ_CHECK(parent == expected);
        children[parent ? parent : &grouping.root()].push_back(entry.second);
    }
    // Children sets hold exactly those groups, in path order (the map
    // walked in path order above).
    std::vector<const Group *> all{&grouping.root()};
    for (const auto &entry : groups) {
        all.push_back(entry.second);
    }
    for (const Group *group : all) {
        const std::vector<const Group *> &expected = children[group];
        FUZZ_CHECK(group->d_children.size() == expected.size());
        std::size_t i = 0;
        for (const Group *child : group->d_children) {
            FUZZ_CHECK(child == expected[i++]);
            FUZZ_CHECK(child->d_parent_p == group);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput            in(data, size);
    kyrma::TestAllocator allocator;
    tukb::BasicTable     table(&allocator);
    const tukp::ColumnInfo column("path", tukp::ColumnType::e_UNKNOWN);
    table.insertCols(0, &column, 1);
    table.appendRows(1);
    tuks::PathSortGrouping grouping(&allocator);
    grouping.setColumn("path");
    grouping.resolve(table);

    std::map<std::string, Group *> groups;
    const char alphabet[] = {'a', 'b', '/', '\xC3', '\0'};
    for (int step = 0; step < 64 && in.remaining() > 0; ++step) {
        if (in.takeInRange(0, 2) != 0 || groups.empty()) {
            std::string text;
            const int   length = in.takeInRange(0, 5);
            for (int i = 0; i < length; ++i) {
                text += alphabet[in.takeInRange(0, 4)];
            }
            const kemd::Datum cell = kemd::Datum::copyString(text, &allocator);
            table.setValue(0, 0, cell);  // the table keeps its own copy
            kemd::Datum::destroy(cell, &allocator);
            bool  created = false;
            auto *group   = static_cast<Group *>(
                grouping.groupOf(&created, tukp::RowRef{&table, 0}));
            FUZZ_CHECK(group != nullptr);
            FUZZ_CHECK(created == (groups.count(text) == 0));
            FUZZ_CHECK(created || groups[text] == group);
            groups[text] = group;
        }
        else {
            auto victim = groups.begin();
            std::advance(victim, in.takeInRange(0, int(groups.size()) - 1));
            grouping.releaseGroup(victim->second);
            groups.erase(victim);
        }
        checkTree(grouping, groups);
    }
    if (in.takeBool()) {
        grouping.clear();
        groups.clear();
        checkTree(grouping, groups);
    }
    return 0;
}

}  // namespace fuzz_pathgrouping
