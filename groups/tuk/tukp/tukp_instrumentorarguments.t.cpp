/*
 * Records arguments into a test session whose writer logs each call as a line of text, then
 * compares the log. Most records live in an inner block, because the final "release" line appears
 * only once the record is destroyed. A counting allocator shows when nested records are freed, and
 * the session counts how often its writer was requested.
 */
#include <tukp_instrumentorarguments.h>

#include <tucp_argumentwriter.h>
#include <tucp_testsession.h>

#include <zukp_scriptobject.h>
#include <zukp_testscriptobject.h>

#include <kemd_datum.h>
#include <kyrma_allocator.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <memory_resource>
#include <string>
#include <vector>

namespace tukp_instrumentorarguments_t {
namespace {

using kemd::Datum;
using Lines = std::vector<std::string>;
using tukp::InstrumentorArguments;

// A stand-in for the data layer's writer of script objects: writes the
// object's kind and element count, and checks where its scratch memory
// comes from.
kyrma::Allocator *s_scratch = nullptr;

void writeScriptObjectStandIn(tucp::ArgumentWriter *writer,
                              const char           *name,
                              zukp::ScriptObject   *object,
                              kyrma::Allocator     *scratch)
{
    // Kept only to be compared with null later; the allocator it points to is gone once
    // writeScriptObject returns.
    s_scratch = scratch;
    // 4000 bytes fit in the 5120-byte buffer, so this needs no block from the record's allocator.
    void *bytes = scratch->allocate(4000);  // from the stack buffer
    scratch->deallocate(bytes);
    writer->writeInt(name, object->kind());
}

class InstrumentorArgumentsTest : public ::testing::Test {
  protected:
    ~InstrumentorArgumentsTest() override
    {
        InstrumentorArguments::setScriptObjectWriter(nullptr);
    }

    const Lines &log() { return d_session.writer().log(); }

    tucp::TestSession    d_session;
    kyrma::TestAllocator d_allocator;
};

TEST_F(InstrumentorArgumentsTest, WriterIsAskedOfTheSessionOnce)
{
    {
        InstrumentorArguments arguments(&d_session, &d_allocator);
        // Construction alone must not request the writer; the first writer() call does, and the
        // second returns the same pointer.
        EXPECT_EQ(0, d_session.numArgumentWriterCalls());
        tucp::ArgumentWriter *first = arguments.writer();
        EXPECT_EQ(first, arguments.writer());
        EXPECT_EQ(1, d_session.numArgumentWriterCalls());
        first->writeInt("count", 2);
    }
    // The record releases its writer when it goes.
    EXPECT_EQ((Lines{"int 'count' 2", "release"}), log());
}

TEST_F(InstrumentorArgumentsTest, NestedRecordsCloseTheirNesting)
{
    {
        InstrumentorArguments arguments(&d_session, &d_allocator);
        kyrma::ManagedPtr<InstrumentorArguments> object =
            arguments.beginObject("options");
        object->writer()->writeBool("fast", true);
        {
            kyrma::ManagedPtr<InstrumentorArguments> rows =
                object->beginArray("rows");
            rows->writer()->writeInt("", 3);
            // One block for each of the two nested records; the outer record is on the stack.
            EXPECT_EQ(2, d_allocator.numBlocksInUse());
        }
        // Ends the object before the next write, so that "after" lands at the outer level and not
        // among the members of "options".
        object.reset();
        arguments.writer()->writeInt("after", 1);
        EXPECT_EQ(0, d_allocator.numBlocksInUse());
    }
    // The two "end" lines are the array and then the object, inner before outer. The single
    // "release" belongs to the outer record.
    EXPECT_EQ((Lines{"object 'options'", "bool 'fast' true", "array 'rows'",
                     "int '' 3", "end", "end", "int 'after' 1", "release"}),
              log());
    // Nested records get their writers from their parent, so the session is asked just once.
    EXPECT_EQ(1, d_session.numArgumentWriterCalls());
}

TEST_F(InstrumentorArgumentsTest, StringArraysHaveUnnamedElements)
{
    {
        InstrumentorArguments arguments(&d_session, &d_allocator);
        std::pmr::vector<std::pmr::string> names(&d_allocator);
        names.emplace_back("price");
        names.emplace_back("a column name past the inline buffer");
        arguments.writeStringArray("columns", names);
        // An empty vector still leaves an "array" line and an "end" line.
        arguments.writeStringArray("none",
                                   std::pmr::vector<std::pmr::string>());
    }
    EXPECT_EQ((Lines{"array 'columns'", "string '' price",
                     "string '' a column name past the inline buffer", "end",
                     "array 'none'", "end", "release"}),
              log());
}

TEST_F(InstrumentorArgumentsTest, DatumsAndScriptObjects)
{
    zukp::TestScriptObject array(zukp::ScriptObject::e_ARRAY, &d_allocator);
    zukp::TestScriptObject object(zukp::ScriptObject::e_OBJECT, &d_allocator);
    zukp::TestScriptObject function(zukp::ScriptObject::e_FUNCTION,
                                    &d_allocator);
    // Type code 1 marks a script object. The datum with code 7 further down is not one, so its
    // pointer is never cast.
    const Datum arrayValue  = Datum::createUdt(&array, 1);
    const Datum objectValue = Datum::createUdt(&object, 1);
    const Datum functionValue = Datum::createUdt(&function, 1);
    int         other;
    {
        InstrumentorArguments arguments(&d_session, &d_allocator);
        // No writer of script objects installed: they write nothing.
        arguments.writeDatum("array", arrayValue);
        arguments.writeScriptObject("object", &object);
        // With no function installed, both calls return before reaching writer(), so the session
        // has not been asked yet.
        EXPECT_EQ(0, d_session.numArgumentWriterCalls());
        arguments.writeDatum("number", Datum::createInteger(5));

        InstrumentorArguments::setScriptObjectWriter(&writeScriptObjectStandIn);
        arguments.writeDatum("array", arrayValue);
        arguments.writeDatum("object", objectValue);
        // Functions and other user-defined values are plain datums.
        arguments.writeDatum("function", functionValue);
        arguments.writeDatum("udt", Datum::createUdt(&other, 7));
        EXPECT_EQ(0, d_allocator.numBlocksInUse());  // the stack buffer
    }
    // Number, array, object, function, udt and release make six; the two writes before the
    // installation left no line.
    ASSERT_EQ(6U, log().size());
    EXPECT_EQ("datum 'number' 5", log()[0]);
    EXPECT_EQ("int 'array' 1", log()[1]);
    EXPECT_EQ("int 'object' 0", log()[2]);
    // A find result of 0 means the line starts with this text; what follows the parenthesis is
    // left unchecked.
    EXPECT_EQ(0U, log()[3].find("datum 'function' user-defined("));
    EXPECT_EQ(0U, log()[4].find("datum 'udt' user-defined("));
    EXPECT_EQ("release", log()[5]);
    EXPECT_NE(nullptr, s_scratch);
}

}  // namespace
}  // namespace tukp_instrumentorarguments_t
