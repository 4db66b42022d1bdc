/*
 * Tests the record's message handling, its recycling and its memory accounting, and the printing
 * of user field values. The test allocator lies beneath the record's own one, so a test can
 * compare what the record reports with what is still held after its destruction.
 */
#include <kvocrashmon/kofl/kofl_record.h>

#include <kemt_datetimetz.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>

namespace test_record {

using kvocrashmon::kofl::Record;
using kvocrashmon::kofl::UserFieldValue;

TEST(RecordTest, MessageIsNulTerminatedWithoutCountingTheNul)
{
    kyrma::TestAllocator ta;
    Record               record(&ta);
    // Nothing has been written yet, so this call itself must store the NUL that makes the result
    // an empty string.
    EXPECT_STREQ("", record.message());
    record.setMessage("Starting");
    // The temporary stream does not own the buffer, and the write position outlives it, so the
    // text is appended to "Starting".
    std::ostream(record.messageStreamBuf()) << " kvocrashmon";
    EXPECT_STREQ("Starting kvocrashmon", record.message());
    EXPECT_EQ("Starting kvocrashmon", record.messageText());
    std::ostream(record.messageStreamBuf()) << "!";
    EXPECT_EQ("Starting kvocrashmon!", record.messageText()) << "the NUL was not counted";
    record.setMessage("ab");
    // A NUL written by the caller is the last of 3 characters; the text must still be the 2 before
    // it, and `message()` need not add another.
    record.messageStreamBuf()->sputc('\0');
    EXPECT_EQ("ab", record.messageText());
    EXPECT_STREQ("ab", record.message());
    // The buffer still holds the "b" of the previous message at index 1; `message()` has to
    // overwrite it with a NUL, or the result would read "xb".
    record.setMessage("x");
    EXPECT_STREQ("x", record.message());
}

TEST(RecordTest, ResetKeepsOnlySmallMessageBuffers)
{
    kyrma::TestAllocator ta;
    Record               record(&ta);
    record.setMessage(std::string(100, 'a'));
    const std::size_t small = record.messageCapacity();
    EXPECT_LE(100u, small);
    record.reset();
    EXPECT_EQ(small, record.messageCapacity()) << "kept for the next message";
    EXPECT_EQ("", record.messageText());

    // One character more than the limit of 256, so the capacity must exceed it and `reset` must
    // take the releasing branch.
    record.setMessage(std::string(257, 'b'));
    EXPECT_LT(256u, record.messageCapacity());
    const int held = record.allocator().numBytesInUse();
    record.reset();
    EXPECT_EQ(0u, record.messageCapacity()) << "released";
    EXPECT_GT(held, record.allocator().numBytesInUse());
    EXPECT_EQ("", record.messageText());
}

TEST(RecordTest, AllocationsGoThroughTheRecordsAllocator)
{
    kyrma::TestAllocator ta;
    {
        // The inner scope destroys the record before the test allocator is asked for leftover
        // blocks.
        Record record(&ta);
        const int empty = record.totalSize();
        EXPECT_EQ(int(sizeof(Record)) + record.allocator().numBytesInUse(), empty);
        record.setFileName(std::string(40, 'f'));
        record.setCategory(std::string(40, 'c'));
        record.userFields().emplace_back().setString(std::string(60, 'u'));
        // 140 is the 40 + 40 + 60 characters stored; the growth must be larger still, as
        // terminators and the user field element take memory too.
        EXPECT_LT(empty + 140, record.totalSize());
        record.reset();
        EXPECT_TRUE(record.userFields().empty());
        EXPECT_EQ(std::string(40, 'c'), record.category()) << "other fields stay";
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(RecordTest, UserFieldsPrint)
{
    UserFieldValue value;
    std::string    printed;
    auto           print = [&](bool lineMode) {
        std::ostringstream stream;
        value.print(stream, lineMode);
        return stream.str();
    };
    EXPECT_EQ("", print(false));
    EXPECT_EQ("\n", print(true));
    value.setInt64(-1234567890123LL);
    EXPECT_EQ("-1234567890123", print(false));
    value.setDouble(2.5);
    EXPECT_EQ("2.5\n", print(true));
    value.setString("text");
    EXPECT_EQ("text", print(false));
    // The explicit length 8 counts the bytes between the quotes. Printable ones, "~" and the space
    // among them, come out as they are, the other four as \x and two uppercase hex digits.
    value.setCharArray(std::string("a\nb\x7f~ \x01\xff", 8));
    EXPECT_EQ("\"a\\x0Ab\\x7F~ \\x01\\xFF\"", print(false));
    value.setDatetimeTz(kemt::DatetimeTz(kemt::Datetime(2024, 3, 2, 14, 4, 5), 60));
    std::ostringstream expected;
    expected << kemt::DatetimeTz(kemt::Datetime(2024, 3, 2, 14, 4, 5), 60);
    EXPECT_EQ(expected.str(), print(false));
    EXPECT_EQ(UserFieldValue::e_DATETIMETZ, value.kind());
}

}  // namespace test_record
