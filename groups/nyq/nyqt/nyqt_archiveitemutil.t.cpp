/*
 * Checks the filling of archive items, first with plain fields and then with nested arguments
 * whose names become cookies. The argument tests build a named list, convert it with a registry,
 * and compare both the cookies and the converted values. They also cover a second conversion into
 * the same item, where memory is reused and nothing of the earlier arguments may show through.
 */
#include <nyqt_archiveitemutil.h>

#include <nyqt_archiveitem.h>
#include <nyqt_argument.h>
#include <nyqt_argumentnameregistry.h>
#include <nyqt_namedargument.h>
#include <nyqt_namedvalue.h>
#include <nyqt_value.h>

#include <kemt_datetimetz.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nyqt_archiveitemutil_t {
namespace {

typedef std::pmr::vector<nyqt::NamedArgument> NamedArguments;

// Appends an argument whose value is present but has no selection yet, and returns that value for
// the caller to fill. The reference should be used before the next append, as a growing list may
// move its arguments.
nyqt::NamedValue &add(NamedArguments *list, const char *name)
{
    nyqt::NamedArgument &argument = list->emplace_back();
    argument.name()               = name;
    return argument.value().makeValue();
}

// One item serves for all the steps, so each call also has to replace the selection left by the
// one before.
TEST(ArchiveItemUtilTest, HeaderRegistrationCallAndReturn)
{
    nyqt::ArchiveItem item;
    const kemt::DatetimeTz when(kemt::Datetime(2024, 5, 6, 7, 8, 9), 0);
    nyqt::ArchiveItemUtil::makeHeader(&item, "MEJ.1.1", when, 1234);
    ASSERT_EQ(nyqt::ArchiveItem::e_SELECTION_ID_ARCHIVE_HEADER,
              item.selectionId());
    EXPECT_EQ("MEJ.1.1", item.archiveHeader().version());
    EXPECT_EQ(when, item.archiveHeader().startLocalTime());
    EXPECT_EQ(1234, item.archiveHeader().startTimestamp());
    EXPECT_EQ(1000000000, item.archiveHeader().timestampFrequency());

    // Type 5 is the number whose name is "PROFILER".
    nyqt::ArchiveItemUtil::makeFunctionRegistration(&item, 2, "insertRows", 5);
    EXPECT_EQ(2, item.functionRegistration().functionCookie());
    EXPECT_EQ("insertRows", item.functionRegistration().functionName());
    EXPECT_EQ("PROFILER", item.functionRegistration().functionType());
    nyqt::ArchiveItemUtil::makeFunctionRegistration(&item, 3, "", 7);
    EXPECT_EQ("", item.functionRegistration().functionName());
    EXPECT_EQ("", item.functionRegistration().functionType())
        << "no name for a type outside 0-6";

    nyqt::ArchiveItemUtil::makeFunctionCall(&item, 11, 2, 500);
    EXPECT_EQ(11, item.functionCall().instanceCookie());
    EXPECT_EQ(2, item.functionCall().functionCookie());
    EXPECT_EQ(500, item.functionCall().startTimestamp());

    nyqt::ArchiveItemUtil::makeFunctionReturn(&item, 900);
    EXPECT_EQ(900, item.functionReturn().finishTimestamp());
}

// Nests an object in an array in an object, so that both recursive paths of the conversion are
// taken and the names "count" and "Start" each occur twice.
TEST(ArchiveItemUtilTest, FunctionDataNumbersNamesDepthFirstInTheOrderMet)
{
    // rows {count: 1, Start: [2, {count: 3}]}, Start: absent, flag: unselected
    NamedArguments              list;
    // The references into `list` are used up before the next top-level argument is appended.
    nyqt::NamedValue::Members  &rows = add(&list, "rows").makeObject();
    rows.emplace_back().name()       = "count";
    rows.back().value().makeValue().makeInteger(1);
    rows.emplace_back().name() = "Start";
    nyqt::NamedValue::Elements &elements =
                                 rows.back().value().makeValue().makeArray();
    elements.emplace_back().makeInteger(2);
    // Puts an object with a single member into the array and keeps a reference to that member.
    nyqt::NamedArgument &inner = elements.emplace_back().makeObject().emplace_back();
    inner.name() = "count";
    inner.value().makeValue().makeString("three");
    // `makeValue` is not called, so this argument has a name but an absent value.
    list.emplace_back().name() = "Start";
    // The returned value is left alone: present, but without a selection.
    add(&list, "flag");

    nyqt::ArgumentNameRegistry registry;
    // Takes cookie 0, so the names of the list start at 1: "rows" 1, "count" 2, "Start" 3, "flag"
    // 4.
    registry.cookie("earlier");   // names of earlier items keep their cookies
    nyqt::ArchiveItem item;
    nyqt::ArchiveItemUtil::makeFunctionData(&item, &registry, list);

    std::vector<std::string> names;
    // Cookies run from 0 without gaps, so counting up to `numNames()` lists the names in the order
    // they were registered.
    for (int cookie = 0; cookie < registry.numNames(); ++cookie) {
        names.emplace_back(registry.name(cookie));
    }
    // "rows" comes before its own members, and "flag" last; the repeated "count" and "Start" add
    // no entries.
    EXPECT_EQ((std::vector<std::string>{"earlier", "rows", "count", "Start",
                                        "flag"}),
              names);

    ASSERT_EQ(nyqt::ArchiveItem::e_SELECTION_ID_FUNCTION_DATA,
              item.selectionId());
    const std::pmr::vector<nyqt::Argument> &args = item.functionData().args();
    ASSERT_EQ(3u, args.size());
    EXPECT_EQ(1, args[0].cookie());
    const nyqt::Value::Members &members = args[0].value().value().object();
    ASSERT_EQ(2u, members.size());
    EXPECT_EQ(2, members[0].cookie());
    EXPECT_EQ(1, members[0].value().value().integer());
    // "Start" is registered before its array is converted, and the array holds only the known name
    // "count", so 3 is the next number.
    EXPECT_EQ(3, members[1].cookie());
    const nyqt::Value::Elements &converted = members[1].value().value().array();
    ASSERT_EQ(2u, converted.size());
    EXPECT_EQ(2, converted[0].integer());
    EXPECT_EQ(2, converted[1].object()[0].cookie()) << "a known name reuses its cookie";
    EXPECT_EQ("three", converted[1].object()[0].value().value().string());

    // The top-level "Start" shares cookie 3 with the member inside "rows", as the registry does
    // not separate names by level.
    EXPECT_EQ(3, args[1].cookie());
    EXPECT_TRUE(args[1].value().isNull()) << "absent stays absent";
    EXPECT_EQ(4, args[2].cookie());
    ASSERT_FALSE(args[2].value().isNull());
    EXPECT_EQ(-1, args[2].value().value().selectionId())
        << "a value without selection stays so";
}

// The second list is shorter, drops the value of one argument and changes the type of another, the
// cases where reused arguments could keep old content.
TEST(ArchiveItemUtilTest, FunctionDataRefilledInPlaceHoldsOnlyTheNewArguments)
{
    NamedArguments first;
    add(&first, "a").makeString("first");
    add(&first, "b").makeInteger(2);
    add(&first, "c").makeBoolean(true);
    NamedArguments second;
    // "a" keeps cookie 0 from the first list, while its slot still holds the text "first" when the
    // second conversion begins.
    second.emplace_back().name() = "a";   // absent this time
    add(&second, "d").makeReal(0.5);

    nyqt::ArgumentNameRegistry registry;
    nyqt::ArchiveItem          item;
    nyqt::ArchiveItemUtil::makeFunctionData(&item, &registry, first);
    nyqt::ArchiveItemUtil::makeFunctionData(&item, &registry, second);

    const std::pmr::vector<nyqt::Argument> &args = item.functionData().args();
    // The third slot, which held "c", must be gone.
    ASSERT_EQ(2u, args.size());
    EXPECT_EQ(0, args[0].cookie());
    EXPECT_TRUE(args[0].value().isNull()) << "no value left from before";
    // "a", "b" and "c" took 0 to 2, so "d" gets 3. It lands in the slot of "b", whose integer must
    // give way to a real.
    EXPECT_EQ(3, args[1].cookie());
    EXPECT_EQ(nyqt::Value::e_SELECTION_ID_REAL, args[1].value().value().selectionId());
    EXPECT_EQ(0.5, args[1].value().value().real());

    // Another selection in between: the data start afresh.
    nyqt::ArchiveItemUtil::makeFunctionReturn(&item, 1);
    // The return item has destroyed the function data, so this call takes the path that makes a
    // new selection.
    nyqt::ArchiveItemUtil::makeFunctionData(&item, &registry, first);
    EXPECT_EQ(3u, item.functionData().args().size());
    // The slot that was absent in the second round has its value again.
    EXPECT_EQ("first", item.functionData().args()[0].value().value().string());
}

}  // namespace
}  // namespace nyqt_archiveitemutil_t
