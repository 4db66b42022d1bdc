#include <jatx_builtintables.h>

#include <jatx_functionrecord.h>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace jatx_builtintables_test {
namespace {

using jatx::BuiltinTables;

std::string upper(const char *name)
{
    std::string result(name);
    for (char &c : result) {
        if (c >= 'a' && c <= 'z') {
            c = char(c - 'a' + 'A');
        }
    }
    return result;
}

// The built tables in their slots, with their sizes and first and last
// names; the slots still empty come with their own issues.
TEST(BuiltinTables, slotsHoldTheirTables)
{
    struct Slot {
        int         slot;
        int         count;
        const char *first;
        const char *last;
    } k_SLOTS[] = {
        {BuiltinTables::e_GENERAL_1, 56, "VERSION", "TYPEOFDECIMAL"},
        {BuiltinTables::e_OPERATORS, 25, "&", "LENGTH"},
        {BuiltinTables::e_MATHEMATICS, 83, "%", "normsinv"},
        {BuiltinTables::e_GENERAL_2, 48, "char", "endswithcs"},
        {BuiltinTables::e_GENERAL_3, 31, "AVERAGE", "TAIL"},
        {BuiltinTables::e_DATETIME, 67, "ADDDAYS", "FROMISO8601"},
    };
    for (const Slot &s : k_SLOTS) {
        const BuiltinTables::Table table = BuiltinTables::table(s.slot);
        ASSERT_EQ(s.count, table.count) << s.slot;
        EXPECT_STREQ(s.first, table.records[0].name) << s.slot;
        EXPECT_STREQ(s.last, table.records[table.count - 1].name) << s.slot;
    }
    EXPECT_EQ(0, BuiltinTables::table(BuiltinTables::k_NUM_SLOTS).count);
}

// Within and across the tables: every record has a handler, no (name,
// arity) repeats, and no name has both fixed arities and an any-count
// record (the lookup could not tell them apart).
TEST(BuiltinTables, recordsAreDistinct)
{
    std::set<std::pair<std::string, int>> seen;
    std::map<std::string, std::set<int>>  arities;
    for (int slot = 0; slot < BuiltinTables::k_NUM_SLOTS; ++slot) {
        const BuiltinTables::Table table = BuiltinTables::table(slot);
        for (int i = 0; i < table.count; ++i) {
            const jatx::FunctionRecord &record = table.records[i];
            EXPECT_NE(nullptr, record.handler) << record.name;
            const std::string name = upper(record.name);
            EXPECT_TRUE(seen.insert({name, record.arity}).second)
                << name << "/" << record.arity;
            arities[name].insert(record.arity);
        }
    }
    for (const auto &[name, set] : arities) {
        EXPECT_FALSE(set.count(-1) && set.size() > 1) << name;
    }
}

}  // close unnamed namespace
}  // namespace jatx_builtintables_test
