#include <moxst_statcontexttableinfoprovider.h>

#include <moxst_statcontext.h>
#include <moxst_statvalue.h>

#include <moxu_tableutil.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>

namespace {

using moxst::StatContext;
using moxst::StatContextConfiguration;
using moxst::StatValue;
using moxst::StatValueFunctions;
typedef moxst::StatContextTableInfoProvider Provider;

std::string table(const Provider &provider, int expected = 0)
{
    std::ostringstream out;
    EXPECT_EQ(expected, moxu::TableUtil::printTable(out, provider));
    return out.str();
}

std::string csv(const Provider &provider)
{
    std::ostringstream out;
    moxu::TableUtil::printCsv(out, provider);
    return out.str();
}

bool byName(const StatContext *a, const StatContext *b)
{
    return a->name() < b->name();
}

StatContextConfiguration rootConfig(bool storeExpired = false)
{
    StatContextConfiguration config("root");
    config.value("v", StatValue::e_CONTINUOUS, 4)
        .value("d", StatValue::e_DISCRETE, 4)
        .isTable(true)
        .storeExpiredSubcontextValues(storeExpired);
    return config;
}

TEST(MoxstStatContextTableInfoProvider, OneLevelWithoutTitle)
{
    StatContext root(rootConfig());
    auto a  = root.addSubcontext(StatContextConfiguration("a"));
    auto bb = root.addSubcontext(StatContextConfiguration("bb"));
    a->adjustValue(0, 5);
    bb->adjustValue(0, 1234);
    root.snapshot(1000);

    Provider provider;
    provider.setContext(&root);
    provider.addDefaultIdColumn("", 0);
    provider.addIntColumn("Value", 0, &StatValueFunctions::value, {0, 0});
    provider.setComparator(&byName);
    provider.update();

    EXPECT_EQ(1, provider.headerLevelCount());
    EXPECT_FALSE(provider.hasTitle());
    EXPECT_EQ("\n"
              "          | Value\n"
              "----------+------\n"
              "root      | 1,239\n"
              "  *direct*|     0\n"
              "  a       |     5\n"
              "  bb      | 1,234\n",
              table(provider));

    provider.printIntsWithSeparator(false);
    EXPECT_EQ(",Value\n"
              "root,1239\n"
              "*direct*,0\n"
              "a,5\n"
              "bb,1234\n",
              csv(provider));

    // A root without visible children has no direct row.
    StatContext lone(rootConfig());
    lone.snapshot(1000);
    provider.setContext(&lone);
    provider.update();
    ASSERT_EQ(1, provider.rowCount());
    EXPECT_EQ(StatContext::e_TOTAL_VALUE, provider.row(0).kind);
}

TEST(MoxstStatContextTableInfoProvider, TwoLevelsTitleDeletedAndExpiredRows)
{
    StatContext root(rootConfig(true));
    auto keep = root.addSubcontext(StatContextConfiguration("keep"));
    auto gone = root.addSubcontext(StatContextConfiguration("gone"));
    keep->adjustValue(0, 3);
    gone->adjustValue(0, 40);
    root.snapshot(1000);
    gone.reset();  // deleted: shown in parentheses until cleanup
    root.snapshot(2000);

    Provider provider;
    provider.setTitle("Stats");
    provider.setContext(&root);
    provider.setColumnGroup("");
    provider.addDefaultIdColumn("", 64);
    provider.setColumnGroup("Value now, widened");
    provider.addIntColumn("Now", 0, &StatValueFunctions::value, {0, 0});
    provider.addIntColumn("Max", 0, &StatValueFunctions::absoluteMax);
    provider.setComparator(&byName);
    provider.update();

    EXPECT_EQ(2, provider.headerLevelCount());
    // id: "  *direct*" 10; Now 3; Max 3; the group (18) over 3 + 2 + 3 = 8:
    // 10 more, 5 each.  Title over 10 + 8 + 8 + 2 * 2 = 30.
    const std::string head = "\n"
                             "            Stats             \n"
                             "------------------------------\n"
                             "          | Value now, widened\n"
                             "          |   Now   |   Max   \n"
                             "----------+---------+---------\n";
    EXPECT_EQ(head +
                  "root      |       43|       43\n"
                  "  *direct*|        0|        0\n"
                  "  (gone)  |       40|       40\n"
                  "  keep    |        3|        3\n",
              table(provider));

    // Cleaned up, the departed context leaves its values as expired ones.
    root.cleanup();
    root.snapshot(3000);
    provider.update();
    // "  *expired*" (11) widens the id column and the title.
    EXPECT_EQ("\n"
              "             Stats             \n"
              "-------------------------------\n"
              "           | Value now, widened\n"
              "           |   Now   |   Max   \n"
              "-----------+---------+---------\n"
              "root       |       43|       43\n"
              "  *direct* |        0|        0\n"
              "  *expired*|       40|       40\n"
              "  keep     |        3|        3\n",
              table(provider));
}

}  // namespace
