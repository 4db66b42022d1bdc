/*
 * Exercises the size check of received messages, the conversion of descriptor tags to pairs and
 * back, and the printed form of messages. For the size check, blobs with a chosen cut into buffers
 * and a chosen announced length go in, and the return value, content, buffer layout and log
 * records are compared. The fixture's observer catches the log records and is cleared once
 * something has been published, so that the counts stay per message. The printing tests build
 * messages with the writer and overwrite or hand-write bytes to reach the error texts.
 */
#include <moqmsg_messageutil.h>

#include <moqmsg_headerutil.h>
#include <moqmsg_messagewriter.h>
#include <moqmsg_optionswriter.h>

#include <moqit_modeldescriptor.h>

#include <kemt_date.h>
#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kuwb_blob.h>
#include <kuwb_blobbuffer.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace moqmsg_messageutil_test {
namespace {

using moqmsg::MessageUtil;

// Cuts `bytes` in order into one buffer per entry of `sizes`; with {1, 2, 3, 4} the buffers start
// at 0, 1, 3 and 6. Each buffer has its own allocation, and the deleter is spelled out because a
// `shared_ptr<char>` would otherwise free an array with plain delete.
kuwb::Blob piecesOf(const std::string &bytes, const std::vector<int> &sizes)
{
    kuwb::Blob blob;
    int        from = 0;
    for (int size : sizes) {
        std::shared_ptr<char> block(new char[std::size_t(size)], std::default_delete<char[]>());
        bytes.copy(block.get(), std::size_t(size), std::size_t(from));
        blob.appendDataBuffer(kuwb::BlobBuffer(block, size));
        from += size;
    }
    return blob;
}

std::string contentOf(const kuwb::Blob &blob)
{
    std::string bytes;
    kuwb::BlobUtil::copyToString(&bytes, blob);
    return bytes;
}

// A message of `length` bytes announcing `announced`.
std::string message(int length, int announced)
{
    std::string bytes(std::size_t(length), '\0');
    // Bytes after the length hold their own index (modulo 256), so a byte lost or moved by the
    // check shows up when the contents are compared.
    for (int i = 4; i < length; ++i) {
        bytes[std::size_t(i)] = char(i);
    }
    // The length is big-endian and only its low two bytes are set here, so `announced` must stay
    // below 65536; 100 gives the bytes 0, 0, 0, 100.
    bytes[2] = char(announced >> 8);
    bytes[3] = char(announced);
    return bytes;
}

// The observer is declared before the logger manager that takes its address, so it is built first
// and destroyed last. The thresholds start at TRACE, which lets the INFO record about trimmed
// bytes reach the observer as well as the errors.
struct SizeCheckTest : ::testing::Test {
    kivl_TestObserver    observer;
    kivl_LoggerManager   logging{&observer, levels()};
    kyrma::TestAllocator allocator;

    static kivl_LoggerManagerConfiguration levels()
    {
        kivl_LoggerManagerConfiguration c;
        c.setDefaultThresholdLevels(kivl_Severity::e_TRACE, kivl_Severity::e_TRACE, 0, 0);
        return c;
    }
};

TEST_F(SizeCheckTest, ExactLongerAndShorterMessages)
{
    const std::string exact = message(100, 100);
    kuwb::Blob        blob  = piecesOf(exact, {60, 40});
    EXPECT_EQ(0, MessageUtil::checkReceivedSize("P", &blob, &allocator));
    EXPECT_EQ(exact, contentOf(blob));
    EXPECT_EQ(0, observer.numPublications());

    // This message differs from `exact` only by one more byte at its end, because both announce
    // 100; after trimming the two must be equal.
    kuwb::Blob longer = piecesOf(message(101, 100), {60, 41});
    EXPECT_EQ(0, MessageUtil::checkReceivedSize("P", &longer, &allocator));
    EXPECT_EQ(exact, contentOf(longer));
    ASSERT_EQ(1, observer.numPublications());
    EXPECT_EQ(kivl_Severity::e_INFO, observer.publication(0).severity);
    EXPECT_EQ("Erased excess size in message received from peer: P (expected size: 100, "
              "actual size: 101, erased: 1)",
              observer.publication(0).message);

    observer.clear();
    kuwb::Blob shorter = piecesOf(message(19, 20), {19});
    EXPECT_EQ(1, MessageUtil::checkReceivedSize("P", &shorter, &allocator));
    ASSERT_EQ(1, observer.numPublications());
    EXPECT_EQ(kivl_Severity::e_ERROR, observer.publication(0).severity);
    EXPECT_EQ("MOQ.MSG", observer.publication(0).category);
    EXPECT_EQ("Discarding received message with wrong size from peer: P (expected size: 20, "
              "actual size: 19)",
              observer.publication(0).message);

    observer.clear();
    kuwb::Blob tiny = piecesOf("\0\0\0", {3});
    EXPECT_EQ(1, MessageUtil::checkReceivedSize("P", &tiny, &allocator));
    EXPECT_EQ(1, observer.numPublications());
}

// Runs the check over several cuts of a message whose announced length is right, so nothing is
// trimmed or logged and only the buffer layout can change. With {8, 8, 84} the new first buffer
// takes both small buffers and 40 bytes of the third, and the content stays the same.
TEST_F(SizeCheckTest, TheFirstFiftySixBytesAreGatheredIntoOneBuffer)
{
    struct Case {
        std::vector<int> sizes;
        int              firstBuffer;   // after the check
    };
    const Case cases[] = {
        {{100}, 100},              // one buffer: left alone
        {{56, 44}, 56},            // already 56: left alone
        {{8, 8, 84}, 56},
        {{1, 2, 3, 4}, 10},        // shorter than 56: all of it
        {{55, 1}, 56},
    };
    for (const Case &c : cases) {
        int length = 0;
        for (int size : c.sizes) {
            length += size;
        }
        const std::string bytes = message(length, length);
        kuwb::Blob        blob  = piecesOf(bytes, c.sizes);
        // Taken before the check, so that the address can tell a buffer left in place from a new
        // one of the same size.
        const char       *first = blob.buffer(0).data();
        EXPECT_EQ(0, MessageUtil::checkReceivedSize("P", &blob, &allocator));
        EXPECT_EQ(bytes, contentOf(blob)) << c.sizes.size();
        EXPECT_EQ(c.firstBuffer, blob.buffer(0).size()) << c.sizes.size();
        // An expected size equal to the original one marks the cases that must not be touched,
        // here {100} and {56, 44}. In the other cases the first buffer has to grow: 8 to 56, 1 to
        // 10, 55 to 56.
        if (c.firstBuffer == c.sizes[0]) {
            EXPECT_EQ(first, blob.buffer(0).data());   // not rearranged
        }
    }
    EXPECT_EQ(0, observer.numPublications());
}

TEST(TagPairsTest, TagsBecomePairsAndBack)
{
    moqit::ModelDescriptor descriptor;
    descriptor.name = moxu::Symbol("prices");
    descriptor.setTag("ticker", "IBM");
    descriptor.setTag("#source", "feed");
    // Starts with three pairs, more than the two tags, so that both appending and overwriting
    // without shrinking would fail the size check.
    MessageUtil::TagPairs pairs = {{"stale", "pair"}, {"another", "one"}, {"third", "x"}};
    MessageUtil::tagsToPairs(&pairs, descriptor);
    ASSERT_EQ(2u, pairs.size());
    // Walks the map in step with the pairs, as they must come in map order; the size assertion
    // before it keeps `tag` from running past the end.
    auto tag = descriptor.tags.begin();
    for (const auto &pair : pairs) {
        EXPECT_EQ(tag->first.str(), pair.first);
        EXPECT_EQ(tag->second.str(), pair.second);
        ++tag;
    }

    moqit::ModelDescriptor back;
    back.name = moxu::Symbol("prices");
    // Gives the target a tag that must disappear and has its hashes computed, so that the zeros
    // expected afterwards come from the conversion.
    back.setTag("old", "gone");
    back.updateHashes();
    MessageUtil::pairsToTags(&back, pairs);
    EXPECT_EQ(descriptor, back);
    EXPECT_EQ(0u, back.hash);
    EXPECT_EQ(0u, back.visibleHash);

    // A later pair of the same name wins; no pairs, no tags.
    MessageUtil::pairsToTags(&back, {{"k", "1"}, {"k", "2"}});
    ASSERT_EQ(1u, back.tags.size());
    EXPECT_EQ("2", back.tags.begin()->second.str());
    MessageUtil::pairsToTags(&back, {});
    EXPECT_TRUE(back.tags.empty());
    MessageUtil::tagsToPairs(&pairs, back);
    EXPECT_TRUE(pairs.empty());
}

struct PrintTest : ::testing::Test {
    kuwb::PooledBlobBufferFactory factory{256};

    // Version 1, two groups, a MARKERS option and one of type 7.
    kuwb::Blob update()
    {
        moqmsg::MessageWriter writer(&factory, 77, 0, 1);
        moqmsg::OptionsWriter option(&factory, moqmsg::OptionType::e_MARKERS);
        option.addInt32("depth", 3);
        option.finish();
        writer.addOption(option.blob());
        kuwb::Blob seventh(&factory);   // a copy of its own, of type 7
        // The type is patched in a deep copy because the writer already holds the first option;
        // changing shared bytes would turn that one into type 7 too.
        kuwb::BlobUtil::appendCopy(&seventh, option.blob());
        const char seven = 7;
        kuwb::BlobUtil::copyIn(&seventh, 1, &seven, 1);
        writer.addOption(seventh);
        const int price = writer.fieldIndex(11);
        const int name  = writer.fieldIndex(12);
        writer.setGroup(4);
        int r = writer.addRecord("IBM");
        writer.setDouble(r, price, 1.5);
        writer.setString(r, name, "I");
        // Ends group 4, so the next record gets index 0 again while the field indexes stay valid.
        // Group 8 uses only field 12, which is why it lists one field.
        writer.setGroup(8);
        r = writer.addRecord(7);
        writer.setDate(r, name, kemt::Date(2020, 3, 8));
        writer.deleteRecord("gone");
        // Has to be set before `finish`, which writes the header fields into the message bytes.
        writer.updateHeader().sequenceId = 5;
        writer.finish();
        return writer.message();
    }

    static std::string print(const kuwb::Blob &blob, int level)
    {
        std::ostringstream text;
        moqmsg::HeaderUtil::printMessage(text, blob, level);
        return text.str();
    }
};

TEST_F(PrintTest, UpdatesAtEachLevel)
{
    const kuwb::Blob message = update();
    const std::string line = "Publish message with size: " + std::to_string(message.length())
                             + ", version: 1, model id: 77, sequence id: 5, delete all "
                               "records: false, num groups: 2";
    EXPECT_EQ(line, print(message, 0));
    EXPECT_EQ(line, print(message, -1));
    const std::string options = "\nOptions = [\n[OptionType = MARKERS Values = [\ndepth\n3]"
                                "\n[OptionType = UNKNOWN (7) Values = [\ndepth\n3]]";
    EXPECT_EQ(line + options + "\ngroup: 4\n    deletes size: 0, num records: 1, fields: 11 12"
                               "\ngroup: 8\n    deletes size: 5, num records: 1, fields: 12",
              print(message, 1));
    EXPECT_EQ(line + options
                  + "\ngroup: 4\n    deleted records:"
                    "\n    field id: 11, records:\n        IBM: 1.5"
                    "\n    field id: 12, records:\n        IBM: I"
                    "\ngroup: 8\n    deleted records:\n        gone"
                    "\n    field id: 12, records:\n        7: 08MAR2020+0000",
              print(message, 2));
}

TEST_F(PrintTest, RecapsAndBrokenMessages)
{
    // No record is added: in version 0 delete-all alone makes `finish` write a group, hence one
    // group in the text. The request id is above the signed 32-bit range and must still print as a
    // positive number.
    moqmsg::MessageWriter writer(&factory, 3, 10, 20, 4000000000u, 0);
    writer.recapHeader().final = true;
    writer.deleteAllRecords();
    writer.finish();
    EXPECT_EQ("Recap message with size:56, version:0, model id:3, begin sequence id:10, end "
              "sequence id:20, request id:4000000000, delete all records:true, final:true, "
              "num groups:1",
              print(writer.message(), 0));

    // An entry whose record index has no record id.
    moqmsg::MessageWriter v0(&factory, 3, 0, 0);
    const int             f = v0.fieldIndex(1);
    v0.setInt32(v0.addRecord(1), f, 5);
    v0.finish();
    kuwb::Blob bad = v0.message();
    // Overwrites a record index: 40 bytes of headers, 5 for the record id and 8 for the column's
    // length and field id put it at offset 53. The only valid index is 0, so 9 has no record id.
    const char index[4] = {0, 0, 0, 9};
    kuwb::BlobUtil::copyIn(&bad, 40 + 5 + 8, index, 4);
    // Cuts off the summary line, whose length is that of the level 0 output, and compares just
    // what level 2 adds.
    EXPECT_EQ("\ngroup: 0\n    deleted records:\n    field id: 1, records:\n        bad index(9): 5",
              print(bad, 2).substr(print(bad, 0).size()));

    struct Case {
        std::string bytes;
        const char *text;
    };
    // The strings are built with an explicit length because they contain zero bytes. All three
    // announce their true 8 bytes; the sixth byte is the type and picks the error text: 1 is
    // unknown, 2 publish, 3 recap.
    const Case cases[] = {
        {"", "BAD MESSAGE: -1"},
        {std::string("\0\0\0\x08\0\x01\x08\0", 8), "BAD MESSAGE TYPE: 1"},
        {std::string("\0\0\0\x08\x02\x02\x08\0", 8), "BAD PUBLISH MESSAGE: -3"},
        {std::string("\0\0\0\x08\x02\x03\x08\0", 8), "BAD RECAP MESSAGE:-3"},
    };
    for (const Case &c : cases) {
        kuwb::Blob blob = c.bytes.empty() ? kuwb::Blob() : piecesOf(c.bytes, {int(c.bytes.size())});
        EXPECT_EQ(c.text, print(blob, 2));
    }
    std::ostringstream operations;
    // Starts at byte 4 of 8, leaving four bytes, too few for an operations header.
    moqmsg::HeaderUtil::printOperations(operations, piecesOf(std::string(8, '\0'), {8}),
                                        moxu::BlobPosition(0, 4));
    EXPECT_EQ("    BAD OPERATIONS: -3", operations.str());
}

}  // namespace
}  // namespace moqmsg_messageutil_test
