/*
 * Checks how data-message headers are built, edited, copied and read, first alone in a TopicBuffer
 * and then inside whole packets cut into small blob buffers. The header tests edit through
 * ProtocolUtil and compare raw bytes, lengths and tag order. The packet tests build their input
 * with SqepDataPacket and step through it with `walk`, which follows the same offset and header
 * calls a reader would use. Tests that break a contract on purpose hold a
 * ProtocolUtilHandlerGuard, which records violations in one vector shared by the tests and clears
 * it on entry.
 */
#include <sqep_protocolutil.h>

#include <sqep_packetheader.h>
#include <sqep_topicbuffer.h>
#include <sqep_topicparser.h>

#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_testallocator.h>
#include <kyrs_assert.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

using sqep::ProtocolUtil;
using sqep::TopicBuffer;

// Global because the handler's arguments carry no pointer to a test's own state. There is no lock,
// so violations must be raised on one thread at a time.
std::vector<std::string> protocolUtilViolations;

void protocolUtilRecordViolation(const char *text, const char *, int)
{
    // Returning lets the caller run on past the failed check, so a test can verify the fallback
    // result as well as the text.
    protocolUtilViolations.push_back(text);
}

// Installs the recording contract handler for one test.
struct ProtocolUtilHandlerGuard {
    // The handler is swapped in the initializer list and the old one kept. Clearing the vector
    // then drops whatever an earlier test recorded.
    ProtocolUtilHandlerGuard()
    : d_previous(kyrs::Assert::setViolationHandler(&protocolUtilRecordViolation))
    {
        protocolUtilViolations.clear();
    }
    // Runs even when a failed ASSERT_ macro returns early from the test, so later tests get the
    // previous handler back.
    ~ProtocolUtilHandlerGuard() { kyrs::Assert::setViolationHandler(d_previous); }
    kyrs::Assert::ViolationHandler d_previous;
};

// `index` is a position in the tag list, not a tag id. The length is passed explicitly because a
// value is followed directly by the next tag's bytes, not by a terminator.
std::string tagValue(const TopicBuffer &topic, int index)
{
    return std::string(ProtocolUtil::tagData(topic.data(), index),
                       ProtocolUtil::tagLength(topic.data(), index));
}

// An invalid buffer reports -1 tags, so the loop does not run and the result is empty.
std::vector<int> tagIds(const TopicBuffer &topic)
{
    std::vector<int> result;
    for (int i = 0; i < topic.numTags(); ++i) {
        result.push_back(ProtocolUtil::tagId(topic.data(), i));
    }
    return result;
}

// Takes integers so that zero bytes and values above 127 can be listed directly; a plain string
// literal converted to std::string would end at its first zero byte.
std::string bytesOf(std::initializer_list<int> bytes)
{
    std::string result;
    for (int b : bytes) {
        result.push_back(char(b));
    }
    return result;
}

// Passes on addTag's result: 0 when added, -1 when a limit is exceeded and -2 when the id is
// already present.
int add(TopicBuffer *topic, const std::string &value, int id)
{
    return ProtocolUtil::addTag(topic->data(), value.data(),
                                int(value.size()), id);
}

TEST(SqepProtocolUtil, DefaultBufferIsInvalid)
{
    TopicBuffer topic;
    EXPECT_FALSE(topic.isValid());
    EXPECT_EQ(0xFFFFFFFFu, topic.topicId());
    // The invalid id decides this, not the stored N: TopicBuffer::numTags returns -1 before
    // looking at the header, while the length calls still see a well-formed 8-byte header.
    EXPECT_EQ(-1, topic.numTags());
    EXPECT_EQ(8, ProtocolUtil::fixedHeaderSize(topic.data()));
    EXPECT_EQ(0, ProtocolUtil::dataLength(topic.data()));
    EXPECT_EQ(8, topic.headerLength());

    topic.reset(42);
    EXPECT_TRUE(topic.isValid());
    EXPECT_EQ(0, topic.numTags());
    // Layout word F << 6 | N.
    EXPECT_EQ(bytesOf({0, 0, 2, 0, 0, 0, 0, 42}),
              std::string(topic.data(), 8));
}

TEST(SqepProtocolUtil, TagsAreKeptInIdOrder)
{
    TopicBuffer topic;
    topic.reset(1);
    // The ids are added out of order, so 3 has to go in front of 9 and 5 between the two. Each
    // insert must move both the index entries and the value bytes behind it.
    ASSERT_EQ(0, add(&topic, "nine", 9));
    ASSERT_EQ(0, add(&topic, "3", 3));
    ASSERT_EQ(0, add(&topic, "five5", 5));
    EXPECT_EQ((std::vector<int>{3, 5, 9}), tagIds(topic));
    EXPECT_EQ("3", tagValue(topic, 0));
    EXPECT_EQ("five5", tagValue(topic, 1));
    EXPECT_EQ("nine", tagValue(topic, 2));
    // Three tags take 3 * 2 = 6 index bytes, and the values take 1 + 5 + 4 = 10, which makes 24
    // with the fixed part.
    EXPECT_EQ(8 + 6 + 10, topic.headerLength());
    EXPECT_EQ(10, ProtocolUtil::tagDataLength(topic.data()));

    EXPECT_EQ(0, ProtocolUtil::findTag(topic.data(), 3));
    EXPECT_EQ(1, ProtocolUtil::findTag(topic.data(), 5));
    EXPECT_EQ(2, ProtocolUtil::findTag(topic.data(), 9));
    // The missing ids lie between two tags, below the first and above the last, the places where a
    // search through sorted ids can stop.
    EXPECT_EQ(-1, ProtocolUtil::findTag(topic.data(), 4));
    EXPECT_EQ(-1, ProtocolUtil::findTag(topic.data(), 2));
    EXPECT_EQ(-1, ProtocolUtil::findTag(topic.data(), 10));

    // An empty value and the ids at the ends of the range.
    ASSERT_EQ(0, add(&topic, "", 0));
    ASSERT_EQ(0, add(&topic, "x", 255));
    EXPECT_EQ((std::vector<int>{0, 3, 5, 9, 255}), tagIds(topic));
    EXPECT_EQ("", tagValue(topic, 0));
    EXPECT_EQ("nine", tagValue(topic, 3));
    EXPECT_EQ("x", tagValue(topic, 4));
    EXPECT_EQ(4, ProtocolUtil::findTag(topic.data(), 255));
}

TEST(SqepProtocolUtil, TagBounds)
{
    TopicBuffer topic;
    topic.reset(1);
    // N shares its 16-bit word with F and has 6 bits, so 63 is the largest count. Empty values
    // keep D at 0, which leaves the tag count as the only limit that can refuse the next add.
    for (int id = 0; id < 63; ++id) {
        ASSERT_EQ(0, add(&topic, "", id)) << id;
    }
    EXPECT_EQ(-1, add(&topic, "", 100));
    EXPECT_EQ(63, topic.numTags());

    TopicBuffer data;
    data.reset(1);
    // Tag end offsets are single bytes, so D cannot pass 255. The refused add must leave D at 200,
    // otherwise the 55 bytes that follow would not fit.
    ASSERT_EQ(0, add(&data, std::string(200, 'a'), 1));
    EXPECT_EQ(-1, add(&data, std::string(56, 'b'), 2));  // D would be 256
    ASSERT_EQ(0, add(&data, std::string(55, 'b'), 2));   // D = 255
    EXPECT_EQ(-1, add(&data, "c", 3));
    EXPECT_EQ(255, ProtocolUtil::tagDataLength(data.data()));

    // The largest header fits the buffer.
    TopicBuffer largest;
    largest.reset(1);
    ProtocolUtil::setVersion(largest.data(), ProtocolUtil::versionWord(2, 0));
    for (int id = 0; id < 63; ++id) {
        // The first 51 tags carry 5 bytes each, 51 * 5 = 255, and the other 12 are empty, so N and
        // D reach their limits together.
        ASSERT_EQ(0, add(&largest, std::string(id < 51 ? 5 : 0, 'z'), id));
    }
    // 12 fixed bytes with the version word, 63 * 2 = 126 index bytes and 255 value bytes make 393.
    EXPECT_EQ(12 + 126 + 255, largest.headerLength());
}

TEST(SqepProtocolUtil, DuplicateIdLeavesTheHeaderUnchanged)
{
    TopicBuffer topic;
    topic.reset(1);
    ASSERT_EQ(0, add(&topic, "ab", 4));
    ASSERT_EQ(0, add(&topic, "cd", 8));
    // Snapshot of the raw bytes, so that a partly shifted index or value area would show even if
    // the tag count stayed the same.
    const std::string before(topic.data(), std::size_t(topic.headerLength()));
    // Ids 8 and 4 cover a duplicate of the last tag and one of the first.
    EXPECT_EQ(-2, add(&topic, "zz", 8));
    EXPECT_EQ(-2, add(&topic, "zz", 4));
    EXPECT_EQ(before, std::string(topic.data(), std::size_t(topic.headerLength())));
}

TEST(SqepProtocolUtil, TypedTags)
{
    // The rows sit on both sides of each range end. Kind 2 stores one unsigned byte, while kinds
    // 3, 4 and 5 store signed values in 2, 4 and 8 bytes, big-endian. For example, -2 as kind 4
    // becomes FF FF FF FE.
    const struct {
        int          kind;
        std::int64_t value;
        int          rc;
        std::string  stored;
    } k_CASES[] = {
        {2, 0, 0, bytesOf({0})},
        {2, 255, 0, bytesOf({0xFF})},
        {2, 256, -1, ""},
        {2, -1, -1, ""},
        {3, 32767, 0, bytesOf({0x7F, 0xFF})},
        {3, -32768, 0, bytesOf({0x80, 0x00})},
        {3, 32768, -1, ""},
        {3, -32769, -1, ""},
        {4, -2, 0, bytesOf({0xFF, 0xFF, 0xFF, 0xFE})},
        {4, 2147483647, 0, bytesOf({0x7F, 0xFF, 0xFF, 0xFF})},
        {4, 2147483648LL, -1, ""},
        {4, -2147483649LL, -1, ""},
        {5, -2, 0, bytesOf({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE})},
        {5, 0x0102030405060708LL, 0, bytesOf({1, 2, 3, 4, 5, 6, 7, 8})},
    };
    for (const auto &c : k_CASES) {
        TopicBuffer topic;
        topic.reset(1);
        EXPECT_EQ(c.rc, ProtocolUtil::addTypedTag(topic.data(), c.kind,
                                                  c.value, 7))
            << c.kind << " " << c.value;
        if (0 == c.rc) {
            EXPECT_EQ(c.stored, tagValue(topic, 0)) << c.kind << " " << c.value;
        }
        else {
            // A value out of range must be refused before the header is touched, so no tag may
            // appear.
            EXPECT_EQ(0, topic.numTags());
        }
    }

    // Installed only after the table, whose rows must not break a contract. Kinds 1 and 6 lie just
    // outside the accepted 2 to 5, and each gives one violation and -2.
    ProtocolUtilHandlerGuard guard;
    TopicBuffer              topic;
    topic.reset(1);
    EXPECT_EQ(-2, ProtocolUtil::addTypedTag(topic.data(), 1, 5, 7));
    EXPECT_EQ(-2, ProtocolUtil::addTypedTag(topic.data(), 6, 5, 7));
    EXPECT_EQ((std::vector<std::string>{"false", "false"}),
              protocolUtilViolations);
    EXPECT_EQ(0, topic.numTags());
}

TEST(SqepProtocolUtil, RemoveTag)
{
    // Removes each position in turn from a fresh header. The values differ in length and one is
    // empty, so a wrong shift of end offsets or bytes shows up in a later tag.
    for (int k = 0; k < 4; ++k) {
        TopicBuffer topic;
        topic.reset(3);
        const char *values[] = {"a", "bbb", "", "cc"};
        for (int i = 0; i < 4; ++i) {
            ASSERT_EQ(0, add(&topic, values[i], 10 * (i + 1)));
        }
        ProtocolUtil::removeTag(topic.data(), k);
        ASSERT_EQ(3, topic.numTags()) << k;
        // `at` counts positions after the removal while `i` counts the original ones; they differ
        // by one once `k` has been passed.
        int at = 0;
        for (int i = 0; i < 4; ++i) {
            if (i == k) {
                continue;
            }
            EXPECT_EQ(10 * (i + 1), ProtocolUtil::tagId(topic.data(), at)) << k;
            EXPECT_EQ(values[i], tagValue(topic, at)) << k;
            ++at;
        }
        // The three tags left need 6 index bytes, and the values, 6 bytes in all, lose the removed
        // one. Removing "bbb" gives 8 + 6 + 3 = 17.
        EXPECT_EQ(8 + 6 + 6 - int(std::string(values[k]).size()),
                  topic.headerLength())
            << k;
    }
    TopicBuffer one;
    one.reset(3);
    ASSERT_EQ(0, add(&one, "v", 1));
    ProtocolUtil::removeTag(one.data(), 0);
    EXPECT_EQ(0, one.numTags());
    EXPECT_EQ(8, one.headerLength());

    ProtocolUtilHandlerGuard guard;
    // With no tags left, index 0 is already out of range: the violation is recorded and the header
    // stays as it was.
    ProtocolUtil::removeTag(one.data(), 0);
    EXPECT_EQ(std::vector<std::string>{"index < numTags"},
              protocolUtilViolations);
    EXPECT_EQ(0, one.numTags());
}

TEST(SqepProtocolUtil, Contracts)
{
    ProtocolUtilHandlerGuard guard;
    TopicBuffer              topic;
    topic.reset(1);
    // One past the largest value of each field: F has 10 bits, so at most 1023, and N has 6, so at
    // most 63. The checks at the end show that neither setter wrote anything.
    ProtocolUtil::setFixedHeaderSize(topic.data(), 1024);
    ProtocolUtil::setNumTags(topic.data(), 64);
    EXPECT_EQ(nullptr, ProtocolUtil::tagData(topic.data(), 0));
    EXPECT_EQ(-1, ProtocolUtil::addTag(nullptr, "a", 1, 1));
    sqep::TopicParser view(nullptr);
    EXPECT_EQ(0xFFFFFFFFu, view.topicId());
    // The texts are listed in call order, one for each of the five broken calls. Reading the
    // view's topic id adds none.
    EXPECT_EQ((std::vector<std::string>{
                  "ProtocolUtilValues_::SQEP_MAX_MESSAGEHEADERSIZE >= size",
                  "ProtocolUtilValues_::SQEP_MAX_TAGNUM >= numTags",
                  "index < numTags", "message", "topic"}),
              protocolUtilViolations);
    EXPECT_EQ(8, ProtocolUtil::fixedHeaderSize(topic.data()));
    EXPECT_EQ(0, topic.numTags());
}

TEST(SqepProtocolUtil, Version)
{
    TopicBuffer topic;
    topic.reset(77);
    int major = 0;
    int minor = 0;
    // A header with F 8 has no room for a version word, and it reads as 1.0.
    ProtocolUtil::version(topic.data(), &major, &minor);
    EXPECT_EQ(1, major);
    EXPECT_EQ(0, minor);

    ASSERT_EQ(0, add(&topic, "xy", 2));
    ASSERT_EQ(0, add(&topic, "z", 1));
    // Growing F from 8 to 12 moves the tag index and values up by 4 bytes, so the tags are added
    // first and checked again afterwards.
    ProtocolUtil::setVersion(topic.data(), ProtocolUtil::versionWord(2, 3));
    EXPECT_EQ(12, ProtocolUtil::fixedHeaderSize(topic.data()));
    // The version is major * 1000 + minor: 2 * 1000 + 3 = 2003 = 0x07D3.
    EXPECT_EQ(bytesOf({0, 0, 0x07, 0xD3}), std::string(topic.data() + 8, 4));
    ProtocolUtil::version(topic.data(), &major, &minor);
    EXPECT_EQ(2, major);
    EXPECT_EQ(3, minor);
    EXPECT_EQ((std::vector<int>{1, 2}), tagIds(topic));
    EXPECT_EQ("z", tagValue(topic, 0));
    EXPECT_EQ("xy", tagValue(topic, 1));
    EXPECT_EQ(77u, topic.topicId());

    // Already 12: only the word changes.
    ProtocolUtil::setVersion(topic.data(), ProtocolUtil::versionWord(5, 999));
    ProtocolUtil::version(topic.data(), &major, &minor);
    EXPECT_EQ(5, major);
    EXPECT_EQ(999, minor);
    EXPECT_EQ("xy", tagValue(topic, 1));
    // F 12, two index entries of 2 bytes and the 3 bytes of "z" and "xy" make 19, so the second
    // setVersion did not widen the header again.
    EXPECT_EQ(12 + 4 + 3, topic.headerLength());
}

TEST(SqepProtocolUtil, VersionWordsAreBigEndianAndWrittenAsTheyStand)
{
    // The word's bytes in memory are the bytes on the wire.
    const auto wordOf = [](const std::string &bytes) {
        // Copied with memcpy because the string's bytes need not be aligned for a 32-bit read.
        std::uint32_t word;
        std::memcpy(&word, bytes.data(), sizeof word);
        return word;
    };
    const auto bytesOfWord = [](std::uint32_t word) {
        return std::string(reinterpret_cast<const char *>(&word), sizeof word);
    };
    EXPECT_EQ(bytesOf({0, 0, 0x07, 0xD3}),
              bytesOfWord(ProtocolUtil::versionWord(2, 3)));
    // 59 * 1000 + 999 = 59999 = 0xEA5F, which still fits the low 16 bits.
    EXPECT_EQ(bytesOf({0, 0, 0xEA, 0x5F}),
              bytesOfWord(ProtocolUtil::versionWord(59, 999)));

    TopicBuffer topic;
    topic.reset(5);
    // The upper two bytes are written through unchanged, yet `version` takes only the low 16 bits
    // into account and still finds 2.3.
    ProtocolUtil::setVersion(topic.data(), wordOf(bytesOf({0x12, 0x34, 0x07,
                                                           0xD3})));
    EXPECT_EQ(bytesOf({0x12, 0x34, 0x07, 0xD3}),
              std::string(topic.data() + 8, 4));
    int major = 0;
    int minor = 0;
    ProtocolUtil::version(topic.data(), &major, &minor);
    EXPECT_EQ(2, major);
    EXPECT_EQ(3, minor);
}

TEST(SqepProtocolUtil, TagReaders)
{
    TopicBuffer topic;
    topic.reset(1);
    ASSERT_EQ(0, add(&topic, bytesOf({0xFF}), 1));
    ASSERT_EQ(0, add(&topic, bytesOf({0xFF, 0xFE}), 2));
    ASSERT_EQ(0, add(&topic, bytesOf({0xFF, 0xFF, 0xFF, 0xFD}), 3));
    ASSERT_EQ(0, add(&topic, "abc", 4));
    const char *h = topic.data();
    // Passed to each reader as the upper bound on the index, so the tags need not be counted
    // again.
    const int   n = topic.numTags();
    // A one-byte tag holding 0xFF reads as 255, and so do a missing tag and a null header; the
    // value alone cannot tell these apart. A tag of the wrong length reads as 0.
    EXPECT_EQ(255, ProtocolUtil::tagAsUint8(h, 0, n));
    EXPECT_EQ(0, ProtocolUtil::tagAsUint8(h, 1, n));
    EXPECT_EQ(255, ProtocolUtil::tagAsUint8(h, 4, n));
    EXPECT_EQ(255, ProtocolUtil::tagAsUint8(nullptr, 0, n));
    // One byte widens unsigned, so 0xFF becomes 255, while two bytes are signed and FF FE becomes
    // -2. Three bytes match no integer size and give 0; a missing tag or null header gives -1.
    EXPECT_EQ(255, ProtocolUtil::tagAsInt16(h, 0, n));
    EXPECT_EQ(-2, ProtocolUtil::tagAsInt16(h, 1, n));
    EXPECT_EQ(0, ProtocolUtil::tagAsInt16(h, 3, n));
    EXPECT_EQ(-1, ProtocolUtil::tagAsInt16(h, 9, n));
    EXPECT_EQ(-1, ProtocolUtil::tagAsInt16(nullptr, 0, n));
    EXPECT_EQ(-2, ProtocolUtil::tagAsInt32(h, 1, n));
    EXPECT_EQ(-3, ProtocolUtil::tagAsInt32(h, 2, n));
    EXPECT_EQ(255, ProtocolUtil::tagAsInt32(h, 0, n));
    EXPECT_EQ(-1, ProtocolUtil::tagAsInt32(h, -1, n));
}

TEST(SqepProtocolUtil, EditingAllocatesNothing)
{
    kyrma::TestAllocator counting;
    // The default allocator is swapped for a counting one, so an allocation that uses the default
    // would be seen.
    kyrma::Allocator    *previous =
        kyrma::DefaultAllocator::exchangeDefaultAllocatorRaw(&counting);
    {
        TopicBuffer topic;
        topic.reset(5);
        // Descending ids from 60 to 3 put each of the 20 tags at the front, so every add after the
        // first moves all earlier ones. Their values total 160 bytes, within the limit of 255.
        for (int id = 60; id > 0; id -= 3) {
            ProtocolUtil::addTypedTag(topic.data(), 5, id, id);
        }
        ProtocolUtil::setVersion(topic.data(), ProtocolUtil::versionWord(3, 1));
        while (topic.numTags() > 0) {
            // Half the count is a valid index for any count above 0, and it takes tags from the
            // middle, so those behind must move.
            ProtocolUtil::removeTag(topic.data(), topic.numTags() / 2);
        }
        TopicBuffer copy(topic);
        EXPECT_EQ(copy, topic);
    }
    // Restored before `counting` goes out of scope, since later users of the default allocator
    // would otherwise reach a destroyed object.
    kyrma::DefaultAllocator::exchangeDefaultAllocatorRaw(previous);
    EXPECT_EQ(0, counting.numAllocations());
}

TEST(SqepProtocolUtil, CopyingMovesHeaderLengthBytes)
{
    TopicBuffer topic;
    topic.reset(9);
    ASSERT_EQ(0, add(&topic, "hello", 3));
    TopicBuffer copy;
    // The fill pattern marks bytes the copy does not write. The header is 8 + 2 + 5 = 15 bytes
    // long, so byte 15 must still hold 0x5A.
    std::memset(copy.data(), 0x5A, TopicBuffer::k_SIZE);
    copy = topic;
    EXPECT_EQ(copy, topic);
    EXPECT_EQ(char(0x5A), copy.data()[topic.headerLength()]);

    TopicBuffer invalid;
    copy = invalid;
    EXPECT_FALSE(copy.isValid());
    EXPECT_EQ(8, copy.headerLength());
    EXPECT_EQ(-1, copy.numTags());
}

// Data packets, built with small buffers so that headers span several.
class SqepDataPacket {
  public:
    // With 5-byte buffers, even the smallest header of 8 bytes cannot lie in one buffer.
    explicit SqepDataPacket(int type, int bufferSize = 5)
    : d_factory(bufferSize)
    , d_type(type)
    {
        // Types that carry no messages have offset -1 and still get 12 bytes, so that `blob` has
        // room for the packet header.
        const int offset = ProtocolUtil::dataOffset(type);
        d_bytes.assign(std::size_t(offset < 0 ? 12 : offset), '\0');
    }

    // Appends a message with `topic`'s header and `dataSize` data bytes at
    // the next multiple of 4; returns its offset.
    int add(const TopicBuffer &topic, int dataSize)
    {
        // Adding 3 and clearing the low two bits rounds up: 25 becomes 28, and 28 stays 28.
        d_bytes.resize((d_bytes.size() + 3) & ~std::size_t(3), '\0');
        const int at = int(d_bytes.size());
        std::string header(topic.data(), std::size_t(topic.headerLength()));
        // The length goes into the copy, so one `topic` can serve several messages with different
        // data sizes.
        ProtocolUtil::setDataLength(&header[0], dataSize);
        d_bytes += header;
        for (int i = 0; i < dataSize; ++i) {
            d_bytes.push_back(char('a' + i % 26));
        }
        return at;
    }

    std::string &bytes() { return d_bytes; }

    kuwb::Blob blob()
    {
        std::string framed = d_bytes;
        // Padding and framing are done on a copy, so a test may go on adding to or cutting
        // `d_bytes` between calls.
        framed.resize((framed.size() + 3) & ~std::size_t(3), '\0');
        sqep::PacketHeader header(d_type);
        // The length is set after the padding, so it covers the padded packet. The header then
        // replaces the first 8 bytes.
        header.setLength(std::uint32_t(framed.size()));
        framed.replace(0, 8, header.data(), 8);
        kuwb::Blob blob(&d_factory);
        kuwb::BlobUtil::appendBytes(&blob, framed.data(), int(framed.size()));
        return blob;
    }

  private:
    kuwb::PooledBlobBufferFactory d_factory;
    int                           d_type;
    std::string                   d_bytes;
};

std::vector<int> walk(const kuwb::Blob &packet)
{
    std::vector<int> offsets;
    char             header[ProtocolUtil::k_HEADER_BUFFER_SIZE];
    int              at = ProtocolUtil::dataOffset(packet);
    // Ends on a packet type without messages, on a refused header or at the end of the packet. An
    // accepted header has F of at least 8, so `at` grows at each step and the loop cannot stall.
    while (at >= 0 && ProtocolUtil::readMessageHeader(header, packet, at)) {
        offsets.push_back(at);
        at = ProtocolUtil::nextMessageOffset(at, header);
    }
    return offsets;
}

TEST(SqepProtocolUtil, NextMessageOffset)
{
    TopicBuffer topic;
    topic.reset(1);
    ProtocolUtil::setDataLength(topic.data(), 5);  // 13 bytes
    // 12 + 13 = 25, rounded up to 28.
    EXPECT_EQ(28, ProtocolUtil::nextMessageOffset(12, topic.data()));
    ProtocolUtil::setDataLength(topic.data(), 8);  // 16 bytes: no padding
    EXPECT_EQ(28, ProtocolUtil::nextMessageOffset(12, topic.data()));
    ProtocolUtil::setDataLength(topic.data(), 65535);
    // The sum would overflow an int, so the result is held at INT_MAX, where no header can be
    // read.
    EXPECT_EQ(INT_MAX, ProtocolUtil::nextMessageOffset(INT_MAX - 8, topic.data()));
}

TEST(SqepProtocolUtil, DataOffsets)
{
    const struct {
        int type;
        int offset;
    } k_CASES[] = {{3, 12}, {11, 12}, {28, 16}, {30, 12}, {0, -1}, {29, -1},
                   {12, -1}, {31, -1}};
    for (const auto &c : k_CASES) {
        EXPECT_EQ(c.offset, ProtocolUtil::dataOffset(c.type)) << c.type;
        SqepDataPacket packet(c.type);
        // The blob form has to find the type in the packet header and must agree with the form
        // that takes the type.
        EXPECT_EQ(c.offset, ProtocolUtil::dataOffset(packet.blob())) << c.type;
    }
    kuwb::Blob short7;
    EXPECT_EQ(-1, ProtocolUtil::dataOffset(short7));
}

TEST(SqepProtocolUtil, WalkingMessages)
{
    TopicBuffer plain;
    plain.reset(4);
    TopicBuffer tagged;
    tagged.reset(5);
    ProtocolUtil::setVersion(tagged.data(), ProtocolUtil::versionWord(2, 1));
    ASSERT_EQ(0, add(&tagged, "tagvalue", 8));

    SqepDataPacket data(sqep::PacketType::e_SUBSCRIPTION_DATA);
    EXPECT_EQ(12, data.add(plain, 5));   // 13 bytes at 12
    EXPECT_EQ(28, data.add(tagged, 3));  // then at 28
    // The tagged message has 12 + 2 + 8 header bytes and 3 of data: 28 + 25 = 53, rounded up to
    // 56.
    EXPECT_EQ(56, data.add(plain, 0));
    EXPECT_EQ((std::vector<int>{12, 28, 56}), walk(data.blob()));

    char header[ProtocolUtil::k_HEADER_BUFFER_SIZE];
    ASSERT_TRUE(ProtocolUtil::readMessageHeader(header, data.blob(), 28));
    EXPECT_EQ(5u, ProtocolUtil::topicId(header));
    EXPECT_EQ(3, ProtocolUtil::dataLength(header));
    EXPECT_EQ(0, ProtocolUtil::findTag(header, 8));
    // The first two bytes are skipped because they hold the data length, which `add` set only in
    // the packet's copy.
    EXPECT_EQ(std::string(tagged.data(), 12 + 2 + 8).substr(2),
              std::string(header, 12 + 2 + 8).substr(2));

    SqepDataPacket persistent(sqep::PacketType::e_PERSISTENT_SUBSCRIPTION_DATA);
    EXPECT_EQ(16, persistent.add(plain, 1));
    EXPECT_EQ(28, persistent.add(plain, 1));
    EXPECT_EQ((std::vector<int>{16, 28}), walk(persistent.blob()));
}

TEST(SqepProtocolUtil, WalkEndsAtHeadersOutsideThePacket)
{
    TopicBuffer tagged;
    tagged.reset(5);
    ASSERT_EQ(0, add(&tagged, std::string(40, 't'), 8));

    SqepDataPacket packet(sqep::PacketType::e_SUBSCRIPTION_DATA);
    packet.add(tagged, 2);
    packet.add(tagged, 2);
    // Cut the last header short: the walk stops before it.
    packet.bytes().resize(packet.bytes().size() - 2 - 20);
    EXPECT_EQ((std::vector<int>{12}), walk(packet.blob()));

    // A header whose data runs past the end is still a header; its data is
    // the reader's business.
    SqepDataPacket longData(sqep::PacketType::e_SUBSCRIPTION_DATA);
    longData.add(tagged, 2);
    ProtocolUtil::setDataLength(&longData.bytes()[12], 1000);
    EXPECT_EQ((std::vector<int>{12}), walk(longData.blob()));
}

TEST(SqepProtocolUtil, MalformedReceivedHeadersAreRefused)
{
    TopicBuffer tagged;
    tagged.reset(5);
    ASSERT_EQ(0, add(&tagged, "abc", 1));
    ASSERT_EQ(0, add(&tagged, "de", 2));

    const auto walkWith = [&](auto mutate) {
        SqepDataPacket packet(sqep::PacketType::e_SUBSCRIPTION_DATA);
        packet.add(tagged, 1);
        // The zeros give the larger headers below enough room, so they are refused for their size
        // and not for reaching the packet's end. After the first message they read as F 0, which
        // ends the walk.
        packet.bytes().append(1500, '\0');
        mutate(&packet.bytes()[12]);
        return walk(packet.blob());
    };
    EXPECT_EQ(std::vector<int>{12}, walkWith([](char *) {}));
    // F below 8.
    EXPECT_TRUE(walkWith([](char *h) { ProtocolUtil::setFixedHeaderSize(h, 4); })
                    .empty());
    EXPECT_TRUE(walkWith([](char *h) { ProtocolUtil::setFixedHeaderSize(h, 0); })
                    .empty());
    // F of 1023: a header of more than 396 bytes.
    EXPECT_TRUE(
        walkWith([](char *h) { ProtocolUtil::setFixedHeaderSize(h, 1023); })
            .empty());
    // The tag index at F: 384 + 4 + 10 = 398 bytes is refused, 380 + 4 +
    // 10 = 394 is read.
    const auto moveIndex = [](int f) {
        return [f](char *h) {
            ProtocolUtil::setFixedHeaderSize(h, f);
            // Writes two index entries of id and end offset: tag 1 ends at 5 and tag 2 at 10, so N
            // stays 2 and D becomes 10.
            h[f]     = 1;
            h[f + 1] = 5;
            h[f + 2] = 2;
            h[f + 3] = 10;
        };
    };
    EXPECT_TRUE(walkWith(moveIndex(384)).empty());
    EXPECT_EQ(std::vector<int>{12}, walkWith(moveIndex(380)));
    // End offsets that decrease.
    EXPECT_TRUE(walkWith([](char *h) { h[8 + 3] = 1; }).empty());
}

TEST(SqepProtocolUtil, ScanPublishPacket)
{
    TopicBuffer first;
    first.reset(7);
    TopicBuffer second;
    second.reset(9);
    ProtocolUtil::setVersion(second.data(), ProtocolUtil::versionWord(3, 2));
    ASSERT_EQ(0, add(&second, "ab", 1));

    SqepDataPacket packet(sqep::PacketType::e_PUBLISH_REQ);
    packet.add(first, 5);
    packet.add(second, 10);
    std::int64_t  messages = 0;
    std::int64_t  bytes    = 0;
    std::uint32_t key      = 0;
    ASSERT_TRUE(ProtocolUtil::scanPublishPacket(&messages, &bytes, &key,
                                                packet.blob()));
    EXPECT_EQ(2, messages);
    // 13 bytes for the first message and 26 for the second, 39 in all; the padding between them is
    // not counted.
    EXPECT_EQ(8 + 5 + 16 + 10, bytes);
    // The key is the major version shifted by 26 with the topic id below it, here taken from the
    // second message.
    EXPECT_EQ(3u << 26 | 9u, key);

    SqepDataPacket single(sqep::PacketType::e_ACKED_PUBLISH_REQ);
    single.add(first, 1);
    // Cleared so that the count checked next comes from this packet alone.
    messages = bytes = 0;
    ASSERT_TRUE(
        ProtocolUtil::scanPublishPacket(&messages, &bytes, &key, single.blob()));
    EXPECT_EQ(1, messages);
    EXPECT_EQ(1u << 26 | 7u, key);

    SqepDataPacket control(sqep::PacketType::e_MESSAGE_ACK);
    EXPECT_FALSE(
        ProtocolUtil::scanPublishPacket(&messages, &bytes, &key, control.blob()));
}

TEST(SqepProtocolUtil, TopicParserView)
{
    TopicBuffer topic;
    topic.reset(12);
    ASSERT_EQ(0, add(&topic, "q", 1));
    sqep::TopicParser view(topic.data());
    EXPECT_EQ(12u, view.topicId());
    EXPECT_EQ(8, view.fixedHeaderSize());
    EXPECT_EQ(1, view.numTags());
    EXPECT_EQ(11, view.headerLength());
    view.setDataLength(700);
    EXPECT_EQ(700, view.dataLength());
    EXPECT_EQ(711, view.messageLength());
    // The view holds only a pointer, so its write shows in the buffer itself.
    EXPECT_EQ(700, ProtocolUtil::dataLength(topic.data()));
}

}  // namespace
