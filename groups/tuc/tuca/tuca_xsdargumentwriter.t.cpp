/*
 * Checks the argument writer by writing into a local list and comparing a text rendering of that
 * list, or the typed value at its end, with what the calls should have built. The cases go from
 * shaped and scalar writes through nesting beyond the inline stack to datum conversion and surplus
 * releases. Tests that allocate datums take them from a test allocator and end by requiring that
 * no block is in use. The last test covers the null writer, which accepts the same calls and
 * stores nothing.
 */
#include <tuca_xsdargumentwriter.h>

#include <tuca_nullargumentwriter.h>
#include <tuca_testarchivewriter.h>

#include <nyqt_namedargument.h>
#include <nyqt_namedvalue.h>

#include <kemd_datum.h>
#include <kemd_datumarraybuilder.h>
#include <kemd_datummapowningkeysbuilder.h>
#include <kemdfp_decimalcore.h>
#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_datetimeinterval.h>
#include <kemt_time.h>

#include <kyrma_testallocator.h>
#include <kyrs_violationrecorder.h>

#include <gtest/gtest.h>

#include <limits>
#include <vector>
#include <string>

namespace tuca_xsdargumentwriter_t {
namespace {

typedef tuca::XsdArgumentWriter::Arguments Arguments;

// In the rendering, 64-bit integers end in `L`, intervals in `us`, and strings are quoted. A bare
// name is a member without a value, while `-` is a present value with no selection.
std::string written(const Arguments &arguments)
{
    return tuca::TestArchiveWriter::describe(arguments);
}

// The shaped writes are inherited from the base interface, so this shows that they reach the list
// through this writer's own containers. In the move, 3 is the destination and {10, 4} the start
// and length of the source.
TEST(XsdArgumentWriterTest, ShapedWritesBuildNestedObjects)
{
    Arguments               arguments;
    tuca::XsdArgumentWriter writer(&arguments);
    writer.writeRange("range", {5, 2});
    writer.writeMove("move", {3, {10, 4}});
    writer.writeCells("cells", {0, 2}, {4, 1});
    writer.writeCellMove("cellMove", {1, {2, 3}}, {4, {5, 6}});
    EXPECT_EQ("range={Start=5,Length=2},"
              "move={Destination=3,Source={Start=10,Length=4}},"
              "cells={Rows={Start=0,Length=2},Columns={Start=4,Length=1}},"
              "cellMove={Rows={Destination=1,Source={Start=2,Length=3}},"
              "Columns={Destination=4,Source={Start=5,Length=6}}}",
              written(arguments));
    // Back at 1, so each shaped write has closed the containers it opened.
    EXPECT_EQ(1, writer.depth());
}

TEST(XsdArgumentWriterTest, ScalarsAndNestedContainersInCallOrder)
{
    Arguments               arguments;
    tuca::XsdArgumentWriter writer(&arguments);
    writer.writeBool("b", true).writeInt("i", -3).writeInt64("l", 1LL << 40);
    writer.writeDouble("d", 0.5).writeString("s", "text");
    // One day plus 7 microseconds: 86400000000 + 7 = 86400000007.
    writer.writeDatetimeInterval("iv", kemt::DatetimeInterval(1, 0, 0, 0, 0, 7));
    {
        // The inner scopes matter: leaving one releases its handle, which closes the container
        // before the next write.
        kyrma::ManagedPtr<tucp::ArgumentWriter> array = writer.beginArray("a");
        array->writeInt("dropped", 1).writeString("names", "x");
        {
            kyrma::ManagedPtr<tucp::ArgumentWriter> object =
                                                      array->beginObject("o");
            // Any handle writes to the innermost open container.
            writer.writeInt("inner", 2);
        }
        array->writeBool("", false);
    }
    writer.writeInt("after", 9);
    EXPECT_EQ("b=true,i=-3,l=1099511627776L,d=0.5,s='text',iv=86400000007us,"
              "a=[1,'x',{inner=2},false],after=9",
              written(arguments));

    // The reference points into `arguments`, so it is used before the next write appends and may
    // move the elements. The later checks fetch `back()` afresh for the same reason.
    const nyqt::NamedValue &date = [&]() -> const nyqt::NamedValue & {
        writer.writeDate("date", kemt::Date(2024, 2, 29));
        return arguments.back().value().value();
    }();
    EXPECT_EQ(kemt::DateTz(kemt::Date(2024, 2, 29), 0), date.date());
    writer.writeTime("time", kemt::Time(13, 14, 15, 16));
    EXPECT_EQ(kemt::TimeTz(kemt::Time(13, 14, 15, 16), 0),
              arguments.back().value().value().time());
    writer.writeDatetime("dt", kemt::Datetime(2024, 1, 2, 3, 4, 5));
    EXPECT_EQ(kemt::DatetimeTz(kemt::Datetime(2024, 1, 2, 3, 4, 5), 0),
              arguments.back().value().value().datetime());
}

// Twelve levels on top of the argument list pass the four inline places, so nine entries end up in
// `d_deeper` and both storage paths are used while opening and closing.
TEST(XsdArgumentWriterTest, DeepNestingClosesInnermostFirst)
{
    Arguments               arguments;
    tuca::XsdArgumentWriter writer(&arguments);
    {
        std::vector<kyrma::ManagedPtr<tucp::ArgumentWriter>> open;
        for (int level = 0; level < 12; ++level) {
            // Even levels are objects and odd ones arrays. Calling `writer` directly is enough to
            // nest, as it writes to the innermost open container.
            open.push_back(level % 2 ? writer.beginArray("a")
                                     : writer.beginObject("o"));
            writer.writeInt("level", level);
        }
        EXPECT_EQ(13, writer.depth());
        // Handles are popped one by one because the vector's own destructor promises no order, and
        // because a write is wanted after each close.
        while (!open.empty()) {
            open.pop_back();
            // The number is the count of handles still open. The first close ends the array of
            // level 11, so 11 goes into the object of level 10; the last one writes 0 to the
            // argument list.
            writer.writeInt("back", int(open.size()));
        }
    }
    EXPECT_EQ(1, writer.depth());
    // Each "back" goes to the container around the one just closed: a
    // member of an object, a nameless element of an array.
    EXPECT_EQ("o={level=0,a=[1,{level=2,a=[3,{level=4,a=[5,{level=6,a=[7,"
              "{level=8,a=[9,{level=10,a=[11],back=11},10],back=9},8],back=7},"
              "6],back=5},4],back=3},2],back=1},back=0",
              written(arguments));
}

TEST(XsdArgumentWriterTest, DatumsConvertByType)
{
    kyrma::TestAllocator ta;
    unsigned             flags = 0;
    const kemd::Datum    one   = kemd::Datum::createDecimal64(
                              kemdfp::DecimalCore::parse("1", &flags), &ta);
    const char           bytes[] = "0123456789";
    const kemd::Datum    binary  = kemd::Datum::copyBinary(bytes, 10, &ta);
    const kemd::Datum    empty   = kemd::Datum::copyBinary(bytes, 0, &ta);
    int                  payload = 0;

    struct Case {
        kemd::Datum datum;
        const char *expected;
    };
    // The table includes edge cases: an infinite double, an error with an empty message, a binary
    // of no bytes, and an interval negative in both parts, where -86400000000 - 1 gives
    // -86400000001.
    const Case cases[] = {
        {kemd::Datum::createNull(), "v=-"},
        {kemd::Datum::createInteger(-4), "v=-4"},
        {kemd::Datum::createInteger64(-5, &ta), "v=-5L"},
        {kemd::Datum::createDouble(2.5), "v=2.5"},
        {kemd::Datum::createDouble(std::numeric_limits<double>::infinity()),
         "v=inf"},
        {kemd::Datum::createBoolean(false), "v=false"},
        {kemd::Datum::copyString("a string longer than the inline form", &ta),
         "v='a string longer than the inline form'"},
        {kemd::Datum::createError(-2, "no row", &ta), "v=error(-2,'no row')"},
        {kemd::Datum::createError(3, "", &ta), "v=error(3,'')"},
        {kemd::Datum::createUdt(&payload, 2), "v='<UDT:2>'"},
        {binary, "v='<BINARY>'"},
        {empty, "v='<BINARY>'"},
        {one, "v=dec:2238000000000001"},
        {kemd::Datum::createDatetimeInterval(kemt::DatetimeInterval(-1, 0, 0, 0, 0, -1), &ta),
         "v=-86400000001us"},
    };
    // Each case gets a fresh list, so `arguments[0]` is the value just written.
    for (const Case &c : cases) {
        Arguments               arguments;
        tuca::XsdArgumentWriter writer(&arguments);
        writer.writeDatum("v", c.datum);
        EXPECT_EQ(c.expected, written(arguments));
        ASSERT_FALSE(arguments[0].value().isNull())
            << "a written datum is a present value, even NIL";
    }
    // `one`, `binary` and `empty` are released here through their table entries, so they must not
    // be destroyed again by name.
    for (const Case &c : cases) {
        kemd::Datum::destroy(c.datum, &ta);
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

// NIL appears both as an array element and as a map entry because the two are recorded
// differently.
TEST(XsdArgumentWriterTest, ArraysAndMapsConvertRecursively)
{
    kyrma::TestAllocator ta;
    kemd::Datum          inner[] = {kemd::Datum::createNull(),
                                    kemd::Datum::createInteger(7)};
    kemd::DatumArrayBuilder arrayBuilder(2, &ta);
    arrayBuilder.append(inner, 2);
    const kemd::Datum array = arrayBuilder.commit();

    kemd::DatumMapOwningKeysBuilder mapBuilder(3, 16, &ta);
    mapBuilder.pushBack("a", kemd::Datum::createNull());
    mapBuilder.pushBack("b", kemd::Datum::createInteger(1));
    // The map takes over the committed array: destroying `map` below releases both, as the block
    // count confirms.
    mapBuilder.pushBack("c", array);
    const kemd::Datum map = mapBuilder.commit();

    Arguments               arguments;
    tuca::XsdArgumentWriter writer(&arguments);
    writer.writeDatum("map", map);
    EXPECT_EQ("map={a,b=1,c=[-,7]}", written(arguments))
        << "a NIL entry is an absent member, a NIL element has no selection";
    kemd::Datum::destroy(map, &ta);
    EXPECT_EQ(0, ta.numBlocksInUse());
}

// The digits in each value are all different, so a swapped or reversed position would show. The
// second value also sets the top bit, and the length is passed to `std::string` because `toHex`
// writes no terminator.
TEST(XsdArgumentWriterTest, DecimalDigitsAreLowerCaseMostSignificantFirst)
{
    char digits[16];
    tuca::XsdArgumentWriter::DatumConverter::toHex(digits, 0x0123456789abcdefULL);
    EXPECT_EQ("0123456789abcdef", std::string(digits, 16));
    tuca::XsdArgumentWriter::DatumConverter::toHex(digits, 0xFEDCBA9876543210ULL);
    EXPECT_EQ("fedcba9876543210", std::string(digits, 16));
}

TEST(XsdArgumentWriterTest, ReleasingMoreThanWasOpenedIsAViolationAndIgnored)
{
    Arguments               arguments;
    tuca::XsdArgumentWriter writer(&arguments);
    kyrma::ManagedPtr<tucp::ArgumentWriter> object = writer.beginObject("o");
    kyrma::ManagedPtr<tucp::ArgumentWriter> array  = writer.beginArray("a");
    EXPECT_EQ(3, writer.depth());
    {
        // With the recorder in place a violation is counted and control returns, which lets the
        // test reach the check in `pop` that follows the assertion.
        kyrs::ViolationRecorder recorder;
        // `pop` does not know which handle called it, so this takes depth 3 to 2 by closing the
        // array, and the next release closes the object.
        object.reset();   // out of order: closes the array all the same
        array.reset();
        kyrma::ManagedPtr<tucp::ArgumentWriter> extra(
            &writer, &writer, array.deleter().function());
        EXPECT_EQ(1, writer.depth());
        extra.reset();    // nothing is open but the argument list
        EXPECT_EQ(1, writer.depth()) << "the argument list stays";
#ifndef NDEBUG
        // The count is checked in builds without `NDEBUG`; the depth checks above hold with or
        // without the assertion.
        EXPECT_EQ(1, recorder.count());
#endif
    }
    // Lands beside `o` and not inside it, which shows that the argument list is still the
    // innermost container.
    writer.writeInt("next", 1);
    EXPECT_EQ("o={a=[]},next=1", written(arguments));
}

// Nested handles must point to the one shared instance, so chained and nested calls all stay on
// it.
TEST(NullArgumentWriterTest, EverythingIsAcceptedAndNothingKept)
{
    kyrma::TestAllocator ta;
    tucp::ArgumentWriter &writer = tuca::NullArgumentWriter::instance();
    {
        kyrma::ManagedPtr<tucp::ArgumentWriter> object = writer.beginObject("o");
        EXPECT_EQ(&writer, object.get()) << "nested writers are the null writer";
        kyrma::ManagedPtr<tucp::ArgumentWriter> array = object->beginArray("a");
        EXPECT_EQ(&writer, array.get());
        EXPECT_EQ(&writer, &array->writeInt("i", 1).writeDouble("d", 2));
        writer.writeCellMove("m", {1, {2, 3}}, {4, {5, 6}});
        const kemd::Datum text = kemd::Datum::copyString(
                                       "long enough to be allocated here", &ta);
        writer.writeDatum("t", text);
        // Destroyed right after the write: the null writer has kept nothing that refers to the
        // text.
        kemd::Datum::destroy(text, &ta);
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
    EXPECT_EQ(&tuca::NullArgumentWriter::instance(),
              tuca::NullArgumentWriter::handle().get());
}

}  // namespace
}  // namespace tuca_xsdargumentwriter_t
