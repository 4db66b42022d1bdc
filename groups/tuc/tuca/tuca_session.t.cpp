/*
 * The tests drive a session without an archive, one destroyed with a call still open, and one
 * whose archive is closed early. The two recording tests put a TestArchiveWriter beneath an
 * XsdArchive and compare the lines it collected. A test allocator in each shows what memory the
 * session and archive take and give back.
 */
#include <tuca_session.h>

#include <tuca_nullargumentwriter.h>
#include <tuca_testarchivewriter.h>
#include <tuca_xsdarchive.h>

#include <tucp_argumentwriter.h>

#include <nyqt_archiveitem.h>
#include <nyqt_functiontype.h>

#include <kemt_datetime.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tuca_session_t {
namespace {

using Lines = std::vector<std::string>;

TEST(SessionTest, WithoutAnArchiveEveryWriterIsTheNullWriter)
{
    kyrma::TestAllocator ta;
    {
        tuca::Session session(nullptr, "MEJ.1.1", kemt::Datetime(2024, 1, 1),
                              &ta);
        EXPECT_FALSE(session.isRecording());
        session.begin(1, "f", nyqt::FunctionType::e_FUNCTION);
        kyrma::ManagedPtr<tucp::ArgumentWriter> writer = session.argumentWriter();
        EXPECT_EQ(&tuca::NullArgumentWriter::instance(), writer.get());
        EXPECT_EQ(&tuca::NullArgumentWriter::instance(),
                  writer->beginObject("o").get());
        writer->writeRange("rows", {1, 2});
        // Released before `end`, as the session requires of a call's argument writers.
        writer.reset();
        session.end();
    }
    // Not one allocation is expected: session, null writer and nested writer all work without
    // memory from `ta`.
    EXPECT_EQ(0, ta.numAllocations());
}

TEST(SessionTest, RecordsTheHeaderAtOnceAndOpenCallsAtTheEnd)
{
    kyrma::TestAllocator    ta;
    tuca::TestArchiveWriter writer;
    const kemt::Datetime    start(2024, 3, 4, 5, 6, 7);
    {
        // The writer lives on the stack and must outlast the session, so the archive gets a
        // pointer to it that carries no deleter.
        tuca::Session session(
            kyrma::ManagedPtrUtil::make<tuca::XsdArchive>(
                &ta,
                kyrma::ManagedPtr<tucp::ArchiveWriter>(&writer, nullptr,
                                                       nullptr),
                &ta),
            "MEJ.1.1", start, &ta);
        EXPECT_TRUE(session.isRecording());
        session.begin(0, "DataLayer", nyqt::FunctionType::e_CONSTRUCTOR);
        session.end();
        // No `end` follows, so the expected lines stop at the data line, without a second
        // "return".
        session.begin(5, "insertRows", nyqt::FunctionType::e_PROFILER);
        session.argumentWriter()->writeRange("rows", {5, 2});
    }
    // The range {5, 2} is recorded as an object whose keys 1 and 2 are the cookies registered for
    // Start and Length.
    EXPECT_EQ((Lines{"header MEJ.1.1 1000000000",
                     "function 1 DataLayer CONSTRUCTOR", "call 0 1", "return",
                     "function 2 insertRows PROFILER", "call 5 2",
                     "argument 0 rows", "argument 1 Start", "argument 2 Length",
                     "data 0={1=5,2=2}"}),
              writer.lines());
    EXPECT_EQ(kemt::DatetimeTz(start, 0),
              writer.items()[0].archiveHeader().startLocalTime());
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(SessionTest, ClosingTheArchiveWritesItOutAndStopsRecording)
{
    kyrma::TestAllocator    ta;
    tuca::TestArchiveWriter writer;
    tuca::Session session(
        kyrma::ManagedPtrUtil::make<tuca::XsdArchive>(
            &ta,
            kyrma::ManagedPtr<tucp::ArchiveWriter>(&writer, nullptr, nullptr),
            &ta),
        "MEJ.1.1", kemt::Datetime(2024, 3, 4, 5, 6, 7), &ta);
    session.begin(0, "DataLayer", nyqt::FunctionType::e_CONSTRUCTOR);
    session.end();
    session.closeArchive();
    EXPECT_FALSE(session.isRecording());
    // The session is still alive here, so closing alone must have given back all the archive's
    // memory.
    EXPECT_EQ(0, ta.numBlocksInUse());
    const std::size_t written = writer.lines().size();
    // Header, function registration, call and return make the four lines.
    EXPECT_EQ(4u, written);
    session.begin(0, "MARKER", nyqt::FunctionType::e_MARKER);
    session.argumentWriter()->writeString("name", "after");
    session.end();
    session.closeArchive();
    EXPECT_EQ(written, writer.lines().size());
}

}  // namespace
}  // namespace tuca_session_t
