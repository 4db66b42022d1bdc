/*
 * Feeds values to the walk and compares the text log of a `tucp::TestArgumentWriter`, one line per
 * writer operation, with the expected lines. JSON text goes through `writeJson`, and single datums
 * through `writeReaderValue` directly. Script objects are built from `zukp::TestScriptObject` and
 * enter through `writeValue` or, once `install` has run, through a recorded call's `writeDatum`.
 * The later tests cover the two ways a walk is cut short: the depth bound and a failing read.
 */
#include <mejp_argumentwriterutil.h>

#include <tukp_instrumentorarguments.h>

#include <tucp_testargumentwriter.h>
#include <tucp_testsession.h>

#include <zuku_datumutil.h>
#include <zuku_reader.h>
#include <zukp_testscriptobject.h>
#include <zukt_scriptvalue.h>

#include <kemd_datum.h>
#include <kemd_datumjsonutil.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

typedef std::vector<std::string> Lines;

// Returns the log by value, so the lines outlive the local writer. A failed decode is reported but
// does not stop the walk.
Lines writeJson(const std::string &text)
{
    kemd::ManagedDatum value;
    EXPECT_EQ(0, kemd::DatumJsonUtil::decodeFromString(&value, text));
    tucp::TestArgumentWriter writer;
    // Readers never free what they make: an arena, as in a call.
    kemma::LocalSequentialAllocator<2048> arena;
    mejp::ArgumentWriterUtil::writeReaderValue(
        &writer, "v", zuku::Reader(&arena, value.datum()));
    return writer.log();
}

TEST(ArgumentWriterUtilTest, PlainValuesByType)
{
    EXPECT_EQ(Lines({"double 'v' 2.5"}), writeJson("2.5"));
    EXPECT_EQ(Lines({"string 'v' x"}), writeJson("\"x\""));
    EXPECT_EQ(Lines({"bool 'v' true"}), writeJson("true"));
    // Only the start of the null line is compared; the text after the name is the writer's own
    // rendering. The size is asserted first because `null[0]` needs an element.
    const Lines null = writeJson("null");
    ASSERT_EQ(1u, null.size());
    EXPECT_EQ(0u, null[0].find("datum 'v' ")) << null[0];

    tucp::TestArgumentWriter              writer;
    kemma::LocalSequentialAllocator<2048> arena;
    // A JSON number arrives as a double (the `1` in the next test gives "double '' 1"), so the
    // integer case needs a datum made directly.
    mejp::ArgumentWriterUtil::writeReaderValue(
        &writer, "i", zuku::Reader(&arena, kemd::Datum::createInteger(7)));
    mejp::ArgumentWriterUtil::writeReaderValue(
        &writer, "u", zuku::Reader(&arena, zukt::ScriptValue::undefined()));
    EXPECT_EQ(Lines({"int 'i' 7"}), writer.log()) << "undefined writes nothing";
}

TEST(ArgumentWriterUtilTest, ArraysAndObjectsNestWithElementNamesEmpty)
{
    // Each container adds an opening line and an "end". The last two "end" lines close 'o' and
    // then 'v'.
    EXPECT_EQ(Lines({"object 'v'", "array 'a'", "double '' 1", "string '' x",
                     "end", "object 'o'", "bool 'b' false", "end", "end"}),
              writeJson("{\"a\":[1,\"x\"],\"o\":{\"b\":false}}"));
}

TEST(ArgumentWriterUtilTest, ScriptObjectWithAFunctionAndACycle)
{
    zukp::TestScriptObject function(zukp::ScriptObject::e_FUNCTION);
    zukp::TestScriptObject array(zukp::ScriptObject::e_ARRAY);
    array.pushElement(kemd::Datum::createInteger(1));
    array.pushElement(kemd::Datum::createStringRef("x", nullptr));
    zukp::TestScriptObject options;
    options.putField("a", zuku::DatumUtil::createScriptObject(&array));
    options.putField("f", zuku::DatumUtil::createScriptObject(&function));

    tucp::TestSession session;
    // Must come before the recorded call below, whose `writeDatum` reaches this walk through the
    // installed writer.
    mejp::ArgumentWriterUtil::install();
    {
        // The block ends the life of `arguments` before the log is read, and "release" is the last
        // line expected.
        tukp::InstrumentorArguments arguments(&session);
        arguments.writeDatum("options",
                             zuku::DatumUtil::createScriptObject(&options));
    }
    EXPECT_EQ(Lines({"object 'options'", "array 'a'", "int '' 1",
                     "string '' x", "end", "string 'f' <function>", "end",
                     "release"}),
              session.writer().log());

    // An object that holds itself is cut at the depth bound.
    zukp::TestScriptObject self;
    self.putField("me", zuku::DatumUtil::createScriptObject(&self));
    tucp::TestArgumentWriter writer;
    kemma::LocalSequentialAllocator<2048> arena;
    mejp::ArgumentWriterUtil::writeValue(&writer, "self", &self, &arena);
    const Lines &log = writer.log();
    // Each of the 64 levels written gives one "object" line and one "end" line, 128 in all. The
    // next level down writes nothing, yet the levels already open are still closed.
    EXPECT_EQ(2 * mejp::ArgumentWriterUtil::k_MAX_DEPTH, int(log.size()));
    EXPECT_EQ("object 'self'", log.front());
    EXPECT_EQ("end", log.back());
}

TEST(ArgumentWriterUtilTest, AFailingReadEndsTheValueQuietly)
{
    zukp::TestScriptObject broken;
    broken.putField("a", kemd::Datum::createInteger(1));
    broken.failEverything(1, "no reading");
    tucp::TestArgumentWriter writer;
    kemma::LocalSequentialAllocator<2048> arena;
    mejp::ArgumentWriterUtil::writeValue(&writer, "x", &broken, &arena);
    // The object's line is written before a read fails, and it stays. What follows it is left open
    // by this test.
    ASSERT_FALSE(writer.log().empty());
    EXPECT_EQ("object 'x'", writer.log().front());
}

}  // close unnamed namespace
