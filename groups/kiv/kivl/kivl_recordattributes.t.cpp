/*
 * Tests the fixed fields, mostly the message buffer, which can be filled by setMessage or through
 * a stream and is read back as terminated text. Lengths are checked around each read to show that
 * the terminator isn't counted. A test allocator shows which storage is taken, kept or returned.
 */
#include <kivl_recordattributes.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

namespace {

TEST(RecordAttributesTest, Defaults)
{
    kyrma::TestAllocator  ta;
    kivl_RecordAttributes attributes(&ta);
    EXPECT_EQ(kemt::Datetime(), attributes.timestamp());
    EXPECT_EQ(0, attributes.processID());
    EXPECT_EQ(0u, attributes.threadID());
    EXPECT_EQ("", attributes.fileName());
    EXPECT_EQ(0, attributes.lineNumber());
    EXPECT_EQ("", attributes.category());
    EXPECT_EQ(0, attributes.severity());
    EXPECT_EQ(0, attributes.messageLength());
    // Construction takes no memory: the empty strings fit in place and the message buffer has no
    // storage until something is written.
    EXPECT_EQ(0, ta.numAllocations());
}

TEST(RecordAttributesTest, SetMessageReplacesAndMessageTerminatesUncounted)
{
    kyrma::TestAllocator  ta;
    kivl_RecordAttributes attributes(&ta);
    attributes.setMessage("a first, rather longer text");
    // Shorter than the first text on purpose: the length drops to 6, and the byte after it is left
    // over from the old text, so message() has to write a terminator there.
    attributes.setMessage("second");
    EXPECT_STREQ("second", attributes.message());
    EXPECT_EQ(6, attributes.messageLength());
    EXPECT_EQ("second", attributes.messageRef());
    // A second call finds the terminator in place and adds nothing.
    EXPECT_STREQ("second", attributes.message());
    EXPECT_EQ(6, attributes.messageLength());
}

TEST(RecordAttributesTest, EmptyMessageIsAnEmptyText)
{
    kivl_RecordAttributes attributes;
    // Nothing has been written yet, so message() itself must put a terminator into the buffer and
    // step back, leaving length 0.
    EXPECT_STREQ("", attributes.message());
    EXPECT_EQ(0, attributes.messageLength());
}

TEST(RecordAttributesTest, TextEndingInNulGetsNoSecondTerminator)
{
    kivl_RecordAttributes attributes;
    std::ostream stream(&attributes.messageStreamBuf());
    // The streamed NUL is part of the text and counts, giving length 4; message() sees it as the
    // last character and adds nothing.
    stream << "abc" << '\0';
    EXPECT_EQ(4, attributes.messageLength());
    EXPECT_STREQ("abc", attributes.message());
    EXPECT_EQ(4, attributes.messageLength());
}

TEST(RecordAttributesTest, StreamedTextIsTheMessage)
{
    kivl_RecordAttributes attributes;
    std::ostream stream(&attributes.messageStreamBuf());
    stream << "x = " << 42;
    EXPECT_STREQ("x = 42", attributes.message());
}

TEST(RecordAttributesTest, ClearKeepsSmallStorageAndFreesLargeStorage)
{
    kyrma::TestAllocator  ta;
    kivl_RecordAttributes attributes(&ta);

    attributes.setMessage(std::string(200, 's').c_str());
    attributes.message();
    const int small = static_cast<int>(ta.numBlocksInUse());
    ASSERT_EQ(1, small);
    attributes.clearMessage();
    EXPECT_EQ(0, attributes.messageLength());
    EXPECT_EQ(1, ta.numBlocksInUse()) << "256 bytes stay with the record";

    // 300 characters need more than the 256 bytes a cleared message may keep, so the block is
    // freed.
    attributes.setMessage(std::string(300, 'l').c_str());
    EXPECT_EQ(300, attributes.messageLength());
    attributes.clearMessage();
    EXPECT_EQ(0, attributes.messageLength());
    EXPECT_EQ(0, ta.numBlocksInUse()) << "larger storage goes back";
    EXPECT_EQ(0, ta.numMismatches());

    // Clearing rebuilt the buffer in place, and it must accept text again.
    attributes.setMessage("again");
    EXPECT_STREQ("again", attributes.message());
}

TEST(RecordAttributesTest, StringsUseTheGivenAllocator)
{
    kyrma::TestAllocator ta;
    {
        kivl_RecordAttributes attributes(&ta);
        attributes.setFileName("a/rather/long/path/to/a/source/file.cpp");
        attributes.setCategory("A.CATEGORY.NAME.LONG.ENOUGH.FOR.THE.HEAP");
        // Both texts are too long to be stored inside the string objects, so each takes one block.
        EXPECT_EQ(2, ta.numBlocksInUse());
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

}  // close unnamed namespace
