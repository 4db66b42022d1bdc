/*
 * Checks how HeaderUtil decodes message headers, tagged values and control messages, by feeding it
 * hand-written or generated bytes and comparing the results and return codes. The first namespace
 * turns hex text into a Blob cut at chosen offsets, because a field that straddles buffers must
 * read like one that does not; values are compared as "type:value" text. Two seeded random tests
 * hold the combined header loads against the separate loaders. The second namespace also goes the
 * other way: it writes a ControlMessage, compares the octets and decodes them again. Tests build
 * their own blobs and stores, so they may run in any order.
 */
#include <moqmsg_headerutil.h>

#include <moqmsg_iterators.h>
#include <moqmsg_scratchstore.h>
#include <moqmsg_valuewriter.h>

#include <kemd_datum.h>
#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_datetimeinterval.h>
#include <kemt_datetimetz.h>
#include <kemt_datetz.h>
#include <kemt_time.h>
#include <kemt_timetz.h>
#include <kuwb_blob.h>
#include <kuwb_blobbuffer.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace moqmsg_headerutil_test {
namespace {

using moqmsg::HeaderUtil;
using moqmsg::ValueKind;
using moxu::BlobPosition;

// The stream splits the text at white space, so each byte must be a token of its own: "00 28"
// gives two bytes, but "0028" would give the single byte 0x28. std::stoi throws on a token it
// cannot parse, and an empty text gives an empty string.
std::string unhex(const std::string &text)
{
    std::string bytes;
    std::istringstream in(text);
    std::string        byte;
    while (in >> byte) {
        bytes += char(std::stoi(byte, nullptr, 16));
    }
    return bytes;
}

// `bytes` in buffers cut at the increasing offsets `cuts`.
kuwb::Blob blobOf(const std::string &bytes, const std::vector<int> &cuts = {})
{
    kuwb::Blob blob;
    int        from = 0;
    std::vector<int> ends(cuts);
    // The end of the data counts as a last cut, so without cuts the blob has one buffer, and empty
    // `bytes` still give one buffer of length 0.
    ends.push_back(int(bytes.size()));
    for (int end : ends) {
        const int             length = end - from;
        // The byte allocated beyond `length` belongs to this block, so the address just past a
        // buffer's data can never be the start of the next block. The test of loadUpdateRun()
        // relies on it: buffers built here must not follow each other in memory.
        std::shared_ptr<char> block(new char[std::size_t(length) + 1],
                                    std::default_delete<char[]>());
        bytes.copy(block.get(), std::size_t(length), std::size_t(from));
        blob.appendDataBuffer(kuwb::BlobBuffer(block, length));
        from = end;
    }
    return blob;
}

// "<type>:<value>", strings unquoted.
std::string datumText(const kemd::Datum &datum)
{
    std::ostringstream text;
    text << datum.type() << ":";
    if (datum.type() == kemd::Datum::e_STRING) {
        text << datum.theString();
    }
    else {
        datum.print(text, 0, -1);
    }
    return text.str();
}

// The text of the datum read at `position`.
std::string datumAt(moqmsg::ScratchStore *store, const kuwb::Blob &blob, BlobPosition position)
{
    // Declared before the datum because the datum may hold memory from it. The text is taken
    // first, then the datum is destroyed, then the allocator goes.
    kyrma::TestAllocator allocator;
    kemd::Datum          datum;
    // The return code is not looked at here: a value that cannot be read shows up in the text
    // instead, as the string "3:#MOQERR".
    HeaderUtil::readDatum(&datum, store, blob, position, &allocator);
    const std::string text = datumText(datum);
    kemd::Datum::destroy(datum, &allocator);
    return text;
}

TEST(HeaderUtilTest, CommonHeaderNeedsEightBytesInTheFirstBuffer)
{
    moqmsg::CommonHeader common;
    EXPECT_EQ(-1, HeaderUtil::loadCommonHeader(&common, kuwb::Blob()));
    // Eight header bytes and 32 zeros make the 40 bytes (0x28) that the total length states.
    const std::string update0 = unhex("00 00 00 28 00 02 28 00") + std::string(32, '\0');
    // The blob holds all 40 bytes, yet a first buffer of 7 is refused: the loader wants the 8
    // bytes in one buffer and does not gather them from two. A cut at 8 is just enough.
    EXPECT_EQ(-2, HeaderUtil::loadCommonHeader(&common, blobOf(update0, {7})));
    ASSERT_EQ(0, HeaderUtil::loadCommonHeader(&common, blobOf(update0, {8})));
    EXPECT_EQ(8, common.headerLength);   // whatever byte 6 holds
    EXPECT_EQ(40, common.totalLength);
    EXPECT_EQ(0, common.version);
    EXPECT_EQ(2, common.type);
    EXPECT_EQ(0, common.optionsLength);   // bytes 8 to 11 are the sequence id

    struct Case {
        const char *bytes;
        int         headerLength;
        int         optionsLength;
    };
    // In version 1, byte 6 is the header length, and bytes 8 to 11 are the options length only if
    // the header reaches over them. The same 0x14 therefore gives 20 under a length of 12 and 0
    // under a length of 8. A header that claims 12 bytes but has 10 still loads, with options
    // length 0.
    const Case cases[] = {
        {"00 00 00 30 01 02 0C 00 00 00 00 14", 12, 20},
        {"00 00 00 30 01 02 08 00 00 00 00 14", 8, 0},      // options removed
        {"00 00 00 08 01 04 08 00", 8, 0},                  // heartbeat
        {"00 00 00 30 01 02 0C 00 00 00", 12, 0},           // cut short: zeros
    };
    for (const Case &c : cases) {
        ASSERT_EQ(0, HeaderUtil::loadCommonHeader(&common, blobOf(unhex(c.bytes)))) << c.bytes;
        EXPECT_EQ(c.headerLength, common.headerLength) << c.bytes;
        EXPECT_EQ(c.optionsLength, common.optionsLength) << c.bytes;
    }
}

TEST(HeaderUtilTest, UpdateAndRecapHeadersOfBothVersions)
{
    // Version 0 update: sequence id 0x0102030405060708, model id 9.
    const std::string update0 = unhex("00 00 00 28 00 02 28 00 01 02 03 04 05 06 07 08 "
                                       "00 00 00 09")
                                + std::string(20, '\0');
    moqmsg::UpdateHeader update;
    // The cuts fall on the field borders: common header, sequence id, model id and the rest lie in
    // four buffers.
    ASSERT_EQ(0, HeaderUtil::loadUpdateHeader(&update, blobOf(update0, {8, 16, 20})));
    // 8 bytes of sequence id and 4 of model id. This layout has no group count and no delete flag,
    // so the loader is expected to fill in one group and false.
    EXPECT_EQ(12, update.headerSize);
    EXPECT_EQ(0x0102030405060708u, update.sequenceId);
    EXPECT_EQ(9u, update.modelId);
    EXPECT_EQ(1, update.numGroups);
    EXPECT_FALSE(update.deleteAll);

    // Version 1 update with 4 option bytes and a 24-byte header (8 unknown
    // bytes, skipped): 3 groups, delete all.
    const std::string update1 = unhex("00 00 00 2C 01 02 0C 00 00 00 00 04 AA BB CC DD "
                                      "18 01 00 03 00 00 00 2A 00 00 00 00 00 00 00 07 "
                                      "EE EE EE EE EE EE EE EE");
    // The update header starts at 12 + 4 = 16. The first cut falls inside the options and the
    // second inside the sequence id (bytes 24 to 31), so both the skipping and the reading have to
    // cross a buffer.
    const kuwb::Blob blob1 = blobOf(update1, {13, 30});
    ASSERT_EQ(0, HeaderUtil::loadUpdateHeader(&update, blob1));
    EXPECT_EQ(24, update.headerSize);
    EXPECT_EQ(42u, update.modelId);
    EXPECT_EQ(7u, update.sequenceId);
    EXPECT_EQ(3, update.numGroups);
    EXPECT_TRUE(update.deleteAll);
    moqmsg::CommonHeader common;
    HeaderUtil::loadCommonHeader(&common, blob1);
    BlobPosition body;
    ASSERT_EQ(0, HeaderUtil::bodyPosition(&body, blob1, common, update.headerSize));
    // 12 common bytes, 4 option bytes and 24 header bytes are all 40 bytes there are, so the body
    // is empty and its position must equal the blob's end position, not merely denote the same
    // byte.
    EXPECT_EQ(moxu::BlobPositionUtil::endPosition(blob1), body);

    // A shorter header reads its bytes; the rest are zero.
    ASSERT_EQ(0, HeaderUtil::loadUpdateHeader(
                     &update, blobOf(unhex("00 00 00 14 01 02 0C 00 00 00 00 00 "
                                           "08 00 00 02 00 00 00 05"))));
    EXPECT_EQ(8, update.headerSize);
    EXPECT_EQ(5u, update.modelId);
    // `update` still held sequence id 7 from the load before, so a zero here shows that fields the
    // short header does not reach are cleared and not left over.
    EXPECT_EQ(0u, update.sequenceId);

    struct Failure {
        const char *bytes;
        int         rc;
    };
    // A type other than update gives -1 in version 0 and -2 in version 1, and version 2 gives -3.
    // In the version 0 row that is cut short, 12 bytes are present where 8 + 12 are needed. In the
    // options row, the header claims 9 option bytes and a single byte follows.
    const Failure failures[] = {
        {"00 00 00 28 00 03 28 00 00 00 00 00 00 00 00 00 00 00 00 00", -1},
        {"00 00 00 28 01 03 0C 00 00 00 00 00 10", -2},
        {"00 00 00 28 02 02 0C 00 00 00 00 00 10", -3},
        {"00 00 00 10 00 02 28 00 00 00 00 00", -6},                  // cut short
        {"00 00 00 10 01 02 0C 00 00 00 00 00 10 00 00", -6},
        {"00 00 00 10 01 02 0C 00 00 00 00 00", -5},                  // no size byte
        {"00 00 00 10 01 02 0C 00 00 00 00 09 10", -34},              // options past the data
        {"00 00 00 10 01 02 00 00 00 00 00 00 10", -7},               // header over the common one
    };
    for (const Failure &f : failures) {
        EXPECT_EQ(f.rc, HeaderUtil::loadUpdateHeader(&update, blobOf(unhex(f.bytes)))) << f.bytes;
        // The last good load left model id 5, so the first row shows that a refused message clears
        // the header. A caller cannot mistake old fields for new ones.
        EXPECT_EQ(0u, update.modelId) << f.bytes;
    }
    EXPECT_EQ(-14, HeaderUtil::loadUpdateHeader(&update, kuwb::Blob()));
}

TEST(HeaderUtilTest, RecapFlagsGiveTheGroupsOfVersionZero)
{
    // Version 0 layout: 8 common bytes, the first and last sequence ids of 8 bytes each, then the
    // model id and the request id of 4 bytes each. That is 32 bytes, so the flag byte the cases
    // append lands at offset 32, and 23 zeros fill up to the stated 56 (0x38).
    const std::string head = unhex("00 00 00 38 00 03 38 00 00 00 00 00 00 00 00 01 "
                                   "00 00 00 00 00 00 00 02 00 00 00 0B 00 00 00 0C");
    struct Case {
        const char *flags;
        bool        empty;
        bool        final;
        int         numGroups;
    };
    // Bit 0x80 means empty and bit 0x40 final. This layout has no group count, so the count
    // follows from the empty bit alone: 0 groups if it is set, otherwise 1.
    const Case cases[] = {
        {"80", true, false, 0}, {"40", false, true, 1}, {"C0", true, true, 0}, {"00", false, false, 1},
    };
    for (const Case &c : cases) {
        const std::string bytes = head + unhex(c.flags) + std::string(23, '\0');
        moqmsg::RecapHeader recap;
        // The cut at 9 leaves one byte of the begin sequence id in the first buffer and seven in
        // the second.
        ASSERT_EQ(0, HeaderUtil::loadRecapHeader(&recap, blobOf(bytes, {9}))) << c.flags;
        EXPECT_EQ(28, recap.headerSize);
        EXPECT_EQ(1u, recap.beginSequenceId);
        EXPECT_EQ(2u, recap.endSequenceId);
        EXPECT_EQ(11u, recap.modelId);
        EXPECT_EQ(12u, recap.requestId);
        EXPECT_EQ(c.empty, recap.empty) << c.flags;
        EXPECT_EQ(c.final, recap.final) << c.flags;
        EXPECT_EQ(c.numGroups, recap.numGroups) << c.flags;
    }
}

// Values back to back, with what each reads as.
struct Sample {
    std::string bytes;
    // datumText() of each value, in the order the values lie in `bytes`.
    std::vector<std::string> expected;
};

Sample sampleValues()
{
    kyrma::TestAllocator      allocator;
    moqmsg::ValueWriter       writer;
    std::vector<kemd::Datum>  datums;
    // Writes the value and keeps the datum, so that the expected text comes from the datum itself
    // and not from reading the bytes back. Ownership passes to `datums`, whose elements are
    // destroyed below once their text is taken.
    auto add = [&](const kemd::Datum &datum) {
        writer.writeDatum(datum);
        datums.push_back(datum);
    };
    add(kemd::Datum::createNull());
    add(kemd::Datum::createInteger(-7));
    add(kemd::Datum::createInteger64(1LL << 40, &allocator));
    add(kemd::Datum::createDouble(2.25));
    add(kemd::Datum::copyString("a string long enough to straddle", &allocator));
    add(kemd::Datum::createBoolean(true));
    add(kemd::Datum::createError(12, "broken", &allocator));
    add(kemd::Datum::createDate(kemt::Date(2020, 2, 29)));
    add(kemd::Datum::createTime(kemt::Time(13, 14, 15, 16, 17)));
    add(kemd::Datum::createDatetime(kemt::Datetime(1999, 12, 31, 23, 59, 59, 999), &allocator));
    add(kemd::Datum::createDatetimeInterval(kemt::DatetimeInterval(-3, 0, 0, 0, 0, -9),
                                            &allocator));
    // 300 does not fit in one length byte, so this value uses the form with two, which the cuts of
    // the read-back test can then separate.
    add(kemd::Datum::copyString(std::string(300, 'z'), &allocator));
    Sample sample;
    sample.bytes.assign(writer.data(), std::size_t(writer.size()));
    for (const kemd::Datum &datum : datums) {
        sample.expected.push_back(datumText(datum));
        kemd::Datum::destroy(datum, &allocator);
    }
    return sample;
}

// `bytes` in buffers cut at the increasing offsets `cuts`, all of them
// views of one block, so that each buffer's bytes follow the previous
// one's in memory (as a writer's pieces of one block do).
kuwb::Blob blobOfOneBlock(const std::string &bytes, const std::vector<int> &cuts)
{
    std::shared_ptr<char> block(new char[bytes.size() + 1], std::default_delete<char[]>());
    bytes.copy(block.get(), bytes.size());
    kuwb::Blob       blob;
    int              from = 0;
    std::vector<int> ends(cuts);
    ends.push_back(int(bytes.size()));
    for (int end : ends) {
        // The aliasing constructor makes each buffer point into the middle of the block while
        // sharing ownership of the whole of it. The block is freed when the last buffer lets go,
        // and consecutive buffers touch in memory.
        blob.appendDataBuffer(kuwb::BlobBuffer(
            std::shared_ptr<char>(block, block.get() + from), end - from));
        from = end;
    }
    return blob;
}

// Updates under the headers a router's copies write, and under others
// that differ from them at a byte or in length, in one block or in
// buffers of their own, cut at random: the run is read exactly when the
// data follows itself in memory, its first buffer holds the 8 bytes the
// loaders ask for and the headers are the copies' own, and then gives
// what the loaders give, one by one; otherwise nothing is touched.
TEST(HeaderUtilTest, AnUpdateInOneRunLoadsAsTheLoadersWhenItsHeadersAreTheCopiesOwn)
{
    // A fixed seed gives the same messages on every run, so a failure can be found again by its
    // round number and the minimum counts at the end are stable.
    std::mt19937 random(61);
    auto         next = [&](int n) { return int(random() % unsigned(n)); };
    int          runs = 0, declined = 0, apart = 0;
    for (int round = 0; round < 3000; ++round) {
        const std::string where  = "round " + std::to_string(round);
        // 28 is the 12-byte common header and the 16-byte update header, so an untouched message
        // has 0 to 59 bytes of body.
        const int         length = 28 + next(60);
        std::string       bytes(std::size_t(length), '\0');
        for (char &b : bytes) {
            b = char(next(256));
        }
        // The header bytes that must match: version 1, type 2, header length 12, no options,
        // update header size 16. The total length is zero here and is filled in next.
        const std::string canonical = unhex("00 00 00 00 01 02 0c 00 00 00 00 00 10");
        bytes.replace(0, canonical.size(), canonical);
        for (int i = 0; i < 4; ++i) {
            // Big-endian, high byte first: a length of 60 becomes 00 00 00 3C.
            bytes[std::size_t(i)] = char(std::uint32_t(length) >> (24 - 8 * i));
        }
        bytes[13] = char(next(2));
        if (next(3) == 0) {   // a byte of the headers changed
            // The new value may equal the old one, or land on the group count in bytes 14 and 15,
            // where any value is allowed. Whether the message still counts as canonical is
            // therefore worked out from the bytes below and not remembered from this step.
            bytes[std::size_t(next(16))] = char(next(256));
        }
        if (next(10) == 0) {   // cut short, or its total length not its own
            bytes.resize(std::size_t(next(length + 1)));
        }
        std::vector<int> cuts;
        for (int at = 1; at < int(bytes.size()); ++at) {
            if (next(10) == 0) {
                cuts.push_back(at);
            }
        }
        // A message without cuts is one run whichever helper builds the blob, so it has to count
        // as one block.
        const bool       oneBlock = cuts.empty() || next(2) == 0;
        const kuwb::Blob blob     = oneBlock ? blobOfOneBlock(bytes, cuts) : blobOf(bytes, cuts);
        const auto      *u        = reinterpret_cast<const unsigned char *>(bytes.data());
        // The size test must come first: it keeps substr() and the reads of u[0] to u[13] inside
        // the data. Byte 13 may be 0 or 1, the delete flag. The group count, the ids and the body
        // are left out because they may hold anything.
        const bool       theirs   = bytes.size() >= 28
                              && bytes.substr(4, 8) == canonical.substr(4, 8) && u[12] == 16
                              && u[13] <= 1
                              && (std::uint32_t(u[0]) << 24 | std::uint32_t(u[1]) << 16
                                  | std::uint32_t(u[2]) << 8 | u[3])
                                     == bytes.size();

        moqmsg::CommonHeader common;
        moqmsg::UpdateHeader update;
        common.totalLength = -7;   // untouched when declined
        update.modelId     = 0xABCDu;
        const char *run    = HeaderUtil::loadUpdateRun(&common, &update, blob);
        // Without cuts the one buffer holds everything there is; a message too short for its
        // headers is already ruled out by `theirs`.
        const bool firstHolds = cuts.empty() || cuts.front() >= 8;
        ASSERT_EQ(oneBlock && firstHolds && theirs, run != nullptr) << where;
        if (!run) {
            EXPECT_EQ(-7, common.totalLength) << where;
            EXPECT_EQ(0xABCDu, update.modelId) << where;
            declined += 1;
            // Adds 1 for a message whose headers were fine and which was declined just for the way
            // its buffers lie.
            apart += theirs;
            continue;
        }
        ++runs;
        EXPECT_EQ(blob.buffer(0).data(), run) << where;
        moqmsg::CommonHeader alone;
        ASSERT_EQ(0, HeaderUtil::loadCommonHeader(&alone, blob)) << where;
        EXPECT_EQ(alone.headerLength, common.headerLength) << where;
        EXPECT_EQ(alone.totalLength, common.totalLength) << where;
        EXPECT_EQ(alone.version, common.version) << where;
        EXPECT_EQ(alone.type, common.type) << where;
        EXPECT_EQ(alone.optionsLength, common.optionsLength) << where;
        moqmsg::UpdateHeader u2;
        ASSERT_EQ(0, HeaderUtil::loadUpdateHeader(&u2, blob, alone)) << where;
        EXPECT_EQ(u2.headerSize, update.headerSize) << where;
        EXPECT_EQ(u2.modelId, update.modelId) << where;
        EXPECT_EQ(u2.sequenceId, update.sequenceId) << where;
        EXPECT_EQ(u2.numGroups, update.numGroups) << where;
        EXPECT_EQ(u2.deleteAll, update.deleteAll) << where;
    }
    // These floors keep the test from passing emptily: if a change to the generator made nearly
    // all messages fall on one side, the comparisons in the loop would hardly run.
    EXPECT_GT(runs, 300);
    EXPECT_GT(declined, 1000);
    EXPECT_GT(apart, 300) << "the copies' headers, but not in one run";
}

// Random version-1 headers (and a few of other versions and types, cut
// short or with wild lengths) in random buffers: whenever the one-walk
// load takes a message, each loader alone gives the same headers and
// bodyPosition the same position.
TEST(HeaderUtilTest, MessageHeadersLoadAsTheLoadersOneByOne)
{
    std::uint64_t state = 0x9E3779B97F4A7C15u;
    // A linear congruential step; unsigned arithmetic wraps modulo 2^64. The low bits of such a
    // generator repeat after short periods, so the top 31 are used, which also keeps the int
    // result from being negative.
    auto          next  = [&](int n) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return int((state >> 33) % std::uint64_t(n));
    };
    int taken[2] = {0, 0};   // updates, recaps
    int split    = 0;        // taken from buffers of separate blocks
    for (int round = 0; round < 4000; ++round) {
        const bool recap   = next(2) == 1;
        // The full size of a version 1 header, counting its own size byte: 32 for a recap, 16 for
        // an update.
        const int  known   = recap ? 32 : 16;
        const int  version = next(10) == 0 ? next(3) : 1;
        const int  type    = next(10) == 0 ? next(5) : (recap ? 3 : 2);
        const int  headerLength  = next(8) == 0 ? next(16) : 12;
        // One time in six a wild value from -8 to 65527, otherwise 0 to 16. A negative one is
        // written as its two's complement bytes, -8 as FF FF FF F8.
        const int  optionsLength = next(6) == 0 ? next(1 << 16) - 8 : next(3) * next(9);
        const int  size          = next(6) == 0 ? next(48) : known + next(2) * next(9);
        // At least 12 bytes even under a shorter header length, because bytes 8 to 11 are written
        // below in any case.
        std::string bytes(std::size_t(std::max(headerLength, 12)), '\0');
        for (char &b : bytes) {
            b = char(next(256));
        }
        bytes[4] = char(version);
        bytes[5] = char(type);
        bytes[6] = char(headerLength);
        for (int i = 0; i < 4; ++i) {
            bytes[std::size_t(8 + i)] = char(std::uint32_t(optionsLength) >> (24 - 8 * i));
        }
        // At most 40 option bytes are really added, so a large options length points past the data
        // and a negative one adds none.
        const int options = std::max(0, std::min(optionsLength, 40));
        for (int i = 0; i < options; ++i) {
            bytes += char(next(256));
        }
        bytes += char(size);
        // The limit is drawn anew at each step. While i is below `size` the loop cannot stop, so
        // the header gets all its bytes; after that a small draw ends it, leaving at most 11 bytes
        // of body.
        for (int i = 1; i < size + next(12); ++i) {
            bytes += char(next(256));
        }
        if (next(8) == 0) {
            bytes.resize(std::size_t(next(int(bytes.size()) + 1)));
        }
        std::vector<int> cuts;
        for (int at = 1; at < int(bytes.size()); ++at) {
            // Half the time there is also a cut exactly where the options end. There the next
            // header starts at byte 0 of a new buffer, the border case for stepping from buffer to
            // buffer.
            if (next(12) == 0 || (at == headerLength + optionsLength && next(2) == 0)) {
                cuts.push_back(at);
            }
        }
        const bool       oneBlock = next(2) == 0;
        const kuwb::Blob blob     = oneBlock ? blobOfOneBlock(bytes, cuts) : blobOf(bytes, cuts);

        moqmsg::CommonHeader common;
        moqmsg::UpdateHeader update;
        moqmsg::RecapHeader  recapHeader;
        BlobPosition         body;
        update.modelId        = 0xABCDu;   // the header not loaded stays as it is
        recapHeader.requestId = 0xABCDu;
        // A refusal is not checked further: loadMessageHeaders() may decline a message that the
        // separate loaders would take. What is tested is that it agrees with them whenever it does
        // accept.
        if (!HeaderUtil::loadMessageHeaders(&common, &update, &recapHeader, &body, blob)) {
            continue;
        }
        const bool isRecap = common.type == 3;
        // The bool serves as index: 0 counts updates, 1 recaps.
        ++taken[isRecap];
        split += !oneBlock && !cuts.empty();
        moqmsg::CommonHeader alone;
        ASSERT_EQ(0, HeaderUtil::loadCommonHeader(&alone, blob)) << "round " << round;
        EXPECT_EQ(alone.headerLength, common.headerLength) << "round " << round;
        EXPECT_EQ(alone.totalLength, common.totalLength) << "round " << round;
        EXPECT_EQ(alone.version, common.version) << "round " << round;
        EXPECT_EQ(alone.type, common.type) << "round " << round;
        EXPECT_EQ(alone.optionsLength, common.optionsLength) << "round " << round;
        int headerSize = 0;
        if (isRecap) {
            moqmsg::RecapHeader r;
            ASSERT_EQ(0, HeaderUtil::loadRecapHeader(&r, blob, alone)) << "round " << round;
            EXPECT_EQ(r.headerSize, recapHeader.headerSize) << "round " << round;
            EXPECT_EQ(r.requestId, recapHeader.requestId) << "round " << round;
            EXPECT_EQ(r.modelId, recapHeader.modelId) << "round " << round;
            EXPECT_EQ(r.beginSequenceId, recapHeader.beginSequenceId) << "round " << round;
            EXPECT_EQ(r.endSequenceId, recapHeader.endSequenceId) << "round " << round;
            EXPECT_EQ(r.numGroups, recapHeader.numGroups) << "round " << round;
            EXPECT_EQ(r.final, recapHeader.final) << "round " << round;
            EXPECT_EQ(r.empty, recapHeader.empty) << "round " << round;
            EXPECT_EQ(r.deleteAll, recapHeader.deleteAll) << "round " << round;
            // The header of the other kind must keep the marker set before the call.
            EXPECT_EQ(0xABCDu, update.modelId) << "round " << round;
            headerSize = r.headerSize;
        }
        else {
            moqmsg::UpdateHeader u;
            ASSERT_EQ(0, HeaderUtil::loadUpdateHeader(&u, blob, alone)) << "round " << round;
            EXPECT_EQ(u.headerSize, update.headerSize) << "round " << round;
            EXPECT_EQ(u.modelId, update.modelId) << "round " << round;
            EXPECT_EQ(u.sequenceId, update.sequenceId) << "round " << round;
            EXPECT_EQ(u.numGroups, update.numGroups) << "round " << round;
            EXPECT_EQ(u.deleteAll, update.deleteAll) << "round " << round;
            EXPECT_EQ(0xABCDu, recapHeader.requestId) << "round " << round;
            headerSize = u.headerSize;
        }
        BlobPosition after;
        ASSERT_EQ(0, HeaderUtil::bodyPosition(&after, blob, alone, headerSize))
            << "round " << round;
        // Positions are compared as buffer and byte, so both ways must also agree on how to name a
        // position that falls on a buffer border.
        EXPECT_EQ(after, body) << "round " << round;
    }
    // Both kinds taken, from one block and from several, often enough to
    // mean it.
    EXPECT_GT(taken[0], 300);
    EXPECT_GT(taken[1], 300);
    EXPECT_GT(split, 100);
}

TEST(HeaderUtilTest, EveryValueReadsBackWhereverTheBuffersAreCut)
{
    const Sample sample = sampleValues();
    const int    n      = int(sample.bytes.size());
    for (int a = 1; a < n; ++a) {
        // The second cut leaves a middle buffer of 1, 3 or 17 bytes, so a value can be spread over
        // three buffers. n stands for no second cut, and so does any offset at or beyond the end.
        for (int b : {a + 1, a + 3, a + 17, n}) {
            std::vector<int> cuts{a};
            if (b < n) {
                cuts.push_back(b);
            }
            const kuwb::Blob     blob = blobOf(sample.bytes, cuts);
            moqmsg::ScratchStore store;
            moqmsg::ValueIterator value(blob, BlobPosition(), n);
            std::size_t          i = 0;
            for (; value.isValid(); value.next(), ++i) {
                // Stops the test before `expected` is read out of bounds, should the walk find
                // more values than were written.
                ASSERT_LT(i, sample.expected.size());
                EXPECT_EQ(sample.expected[i], datumAt(&store, blob, value.position()))
                    << "value " << i << " cut at " << a << "," << b;
            }
            EXPECT_EQ(sample.expected.size(), i) << a;
            // The walk must use up exactly the bytes written; a wrong length of one value would
            // shift all that follow.
            EXPECT_EQ(0, value.remaining());
        }
    }
}

TEST(HeaderUtilTest, AnIntegerOfAnotherLengthIsUnreadableAndTheWalkGoesOn)
{
    // A 1-byte integer, then a 4-byte one: the first must not swallow the
    // second's bytes.
    const kuwb::Blob blob = blobOf(unhex("11 05 14 00 00 00 07 13 00 00 01"));
    // In a value's first byte the high four bits are the type and the low four the length: 0x11 is
    // an integer of 1 byte. valueKind() still calls it a 64-bit integer; the length is refused
    // when the value is read.
    int              kind = -1;
    EXPECT_EQ(0, HeaderUtil::valueKind(&kind, blob, BlobPosition()));
    EXPECT_EQ(ValueKind::e_INT64, kind);
    std::int64_t wide = 99;
    EXPECT_EQ(-2, HeaderUtil::readInt64(&wide, blob, BlobPosition()));
    // A failed read also clears the result, here from 99 to 0.
    EXPECT_EQ(0, wide);
    int narrow = 99;
    EXPECT_EQ(-2, HeaderUtil::readInt32(&narrow, blob, BlobPosition()));
    moqmsg::ScratchStore store;
    EXPECT_EQ("3:#MOQERR", datumAt(&store, blob, BlobPosition()));

    moqmsg::ValueIterator value(blob, BlobPosition(), blob.length());
    // The step to the next value uses the stated length alone: 0x11 covers 2 bytes, so the 0x14
    // after it is found although the first value was unreadable.
    ASSERT_TRUE(value.next());
    EXPECT_EQ("1:7", datumAt(&store, blob, value.position()));
    ASSERT_TRUE(value.next());
    EXPECT_EQ("3:#MOQERR", datumAt(&store, blob, value.position()));   // 3 bytes
    EXPECT_FALSE(value.next());
}

TEST(HeaderUtilTest, EveryHeaderByteHasTheKindTheFullChecksGive)
{
    // Every header byte in every length form, whole in one buffer (the
    // look-up by header byte) and one byte a buffer (the full decoding):
    // the same kind and code, also for the lengths that the form carries
    // in extra bytes and for contents cut short.
    for (int header = 0; header < 256; ++header) {
        // Low bits 0 to 13 are the length itself; 14 says that one length byte follows and 15 that
        // two do, high byte first. For 300 the two bytes are 01 2C.
        const int code = header & 15;
        std::vector<int> lengths = {code};
        if (code == 14) {
            lengths = {0, 4, 8, 200};
        }
        else if (code == 15) {
            lengths = {4, 300};
        }
        for (int length : lengths) {
            std::string bytes(1, char(header));
            if (code == 14) {
                bytes += char(length);
            }
            else if (code == 15) {
                bytes += char(length >> 8);
                bytes += char(length);
            }
            const std::string full = bytes + std::string(std::size_t(length), '\1') + "\x10";
            // The first variant has its full contents and the first byte of a following value; the
            // second has just one content byte, which for most lengths is too few.
            for (const std::string &value : {full, bytes + "\1"}) {
                std::vector<int> cuts;
                for (int at = 1; at < int(value.size()); ++at) {
                    cuts.push_back(at);
                }
                const kuwb::Blob whole = blobOf(value);
                const kuwb::Blob split = blobOf(value, cuts);
                int              kind  = -1;
                int              other = -1;
                const int        rc    = moqmsg::ValueRef(whole, BlobPosition()).valueKind(&kind);
                // The two decoders have to agree on the code and, below, on the kind they leave
                // behind, also when they refuse the value. Neither is compared with a fixed
                // expectation here; the checks after the loop do that for a few values.
                EXPECT_EQ(HeaderUtil::valueKind(&other, split, BlobPosition()), rc)
                    << header << " " << length << " " << value.size();
                EXPECT_EQ(other, kind) << header << " " << length << " " << value.size();
            }
        }
    }
    int kind = -1;
    EXPECT_EQ(0, HeaderUtil::valueKind(&kind, blobOf(unhex("1E 04 00 00 00 07 00")),
                                       BlobPosition()));
    EXPECT_EQ(ValueKind::e_INT32, kind);
    EXPECT_EQ(0, HeaderUtil::valueKind(&kind, blobOf(unhex("18 00 00 00 00 00 00 00 07")),
                                       BlobPosition()));
    EXPECT_EQ(ValueKind::e_INT64, kind);
    EXPECT_EQ(-2, HeaderUtil::valueKind(&kind, blobOf(unhex("A1 00 00")), BlobPosition()));
}

TEST(HeaderUtilTest, ContentLengthsAndFieldsThatAreRefused)
{
    struct Case {
        const char *bytes;
        const char *datum;
    };
    // A time is an integer whose decimal digits are HHMMSSmmm: 0E 10 76 BF is 235959999, read as
    // 23:59:59.999, and one more is 235960000, whose 60 seconds are refused. Two bytes of zone
    // offset follow, then optionally two of microseconds: 00 05 makes .999005. A time may thus
    // have 6 bytes or at least 8, but not 7. Integers may use the longer length forms too.
    const Case cases[] = {
        {"47 0E 10 76 BF 00 00 00", "3:#MOQERR"},                    // TIME of 7
        {"48 0E 10 76 BF 00 00 00 05", "7:23:59:59.999005"},        // TIME of 8
        {"49 0E 10 76 BF 00 00 00 05 FF", "7:23:59:59.999005"},     // at least 8
        {"46 0E 4E 1C 00 00 00", "7:24:00:00.000000"},              // 24:00 valid
        {"46 0E 10 76 C0 00 00", "3:#MOQERR"},                      // 23:59:60.000
        {"48 0E 10 76 BF 00 00 03 E8", "3:#MOQERR"},                // microsecond 1000
        {"36 01 34 1C 5D 00 00", "3:#MOQERR"},                      // 2019-02-29
        {"35 01 34 3B 74 00", "3:#MOQERR"},                         // DATE of 5
        {"5B 01 34 3B 74 0E 10 76 BF 00 00 00", "3:#MOQERR"},       // DATETIME of 11
        {"A0", "3:#MOQERR"},                                        // type 10
        {"F3 00 00 00", "3:#MOQERR"},
        {"27 00 00 00 00 00 00 00", "3:#MOQERR"},                   // DOUBLE of 7
        {"70", "3:#MOQERR"},                                        // BOOLEAN of 0
        {"72 05 00", "4:true"},                                     // first byte
        {"83 00 00 00", "3:#MOQERR"},                               // ERROR of 3
        {"9B 00 00 00 01 00 00 00 00 00 00 00", "3:#MOQERR"},       // INTERVAL of 11
        {"6E 03 61 62 63", "3:abc"},                                // a longer form
        {"1E 04 00 00 00 05", "1:5"},
        {"1F 00 08 00 00 00 00 00 00 00 05", "10:5"},
        {"6F 00", "3:#MOQERR"},                                     // length cut off
        {"65 61 62", "3:#MOQERR"},                                  // content cut off
    };
    for (const Case &c : cases) {
        const kuwb::Blob     blob = blobOf(unhex(c.bytes));
        moqmsg::ScratchStore store;
        EXPECT_EQ(c.datum, datumAt(&store, blob, BlobPosition())) << c.bytes;
    }
    int kind = 0;
    EXPECT_EQ(-2, HeaderUtil::valueKind(&kind, blobOf(unhex("A0")), BlobPosition()));
    EXPECT_EQ(-1, HeaderUtil::valueKind(&kind, blobOf(unhex("A0")), BlobPosition(1, 0)));
    kemt::TimeTz time;
    // The readers tell a wrong length (-1) from contents that are no valid time (-3). For a
    // datetime, a bad date (-4) and a bad time (-5) are told apart as well.
    EXPECT_EQ(-1, HeaderUtil::readTimeTz(&time, blobOf(unhex("47 0E 10 76 BF 00 00 00")),
                                         BlobPosition()));
    EXPECT_EQ(-3, HeaderUtil::readTimeTz(&time, blobOf(unhex("46 0E 10 76 C0 00 00")),
                                         BlobPosition()));
    kemt::DatetimeTz datetime;
    EXPECT_EQ(-1, HeaderUtil::readDatetimeTz(
                      &datetime, blobOf(unhex("5B 01 34 3B 74 0E 10 76 BF 00 00 00")),
                      BlobPosition()));
    EXPECT_EQ(-4, HeaderUtil::readDatetimeTz(
                      &datetime, blobOf(unhex("5A 01 34 1C 5D 0E 10 76 BF 00 00")),
                      BlobPosition()));
    EXPECT_EQ(-5, HeaderUtil::readDatetimeTz(
                      &datetime, blobOf(unhex("5A 01 34 3B 74 0E 10 76 C0 00 00")),
                      BlobPosition()));
    kemt::DateTz date;
    EXPECT_EQ(-3, HeaderUtil::readDateTz(&date, blobOf(unhex("36 01 34 1C 5D 00 00")),
                                         BlobPosition()));
    // A well-formed value of another type, here a time, has a code of its own.
    EXPECT_EQ(-9, HeaderUtil::readDateTz(&date, blobOf(unhex("46 0E 10 76 BF 00 00")),
                                         BlobPosition()));
    // The blob has one buffer, so position (1, 0) is its end and (3, 0) lies beyond it; the codes
    // differ.
    EXPECT_EQ(-21, HeaderUtil::readDateTz(&date, blobOf(unhex("00")), BlobPosition(1, 0)));
    EXPECT_EQ(-11, HeaderUtil::readDateTz(&date, blobOf(unhex("00")), BlobPosition(3, 0)));
    // The size counts the first byte, the length bytes and the contents: 1 + 1 + 1 = 3, and 1 + 2
    // + 256 = 259. The 256 content bytes need not be present, whereas a missing length byte is an
    // error.
    EXPECT_EQ(3, HeaderUtil::valueSize(blobOf(unhex("6E 01 61")), BlobPosition()));
    EXPECT_EQ(259, HeaderUtil::valueSize(blobOf(unhex("6F 01 00")), BlobPosition()));
    EXPECT_EQ(-31, HeaderUtil::valueSize(blobOf(unhex("6F 01")), BlobPosition()));
}

TEST(HeaderUtilTest, ZonedValuesKeepTheirOffsetAndDatumsAreInUtc)
{
    // 10:00 at +01:00; 2020-01-01 00:30 at +01:00; 0001-01-01 00:00 at
    // +01:00, which has no UTC datetime.
    const kuwb::Blob time     = blobOf(unhex("46 05 F5 E1 00 00 3C"));
    // The date is an integer with the digits YYYYMMDD: 01 34 3A A5 is 20200101. The time 00 2D C6
    // C0 is 3000000, or 00:30:00.000. The last two bytes are the offset in signed minutes: 00 3C
    // is 60, FF C4 is -60.
    const kuwb::Blob datetime = blobOf(unhex("5A 01 34 3A A5 00 2D C6 C0 00 3C"));
    const kuwb::Blob early    = blobOf(unhex("5A 00 00 27 75 00 00 00 00 00 3C"));
    const kuwb::Blob date     = blobOf(unhex("36 01 34 3B 74 FF C4"));
    moqmsg::ScratchStore store;
    // The datum is the local time less the offset: 10:00 at +60 minutes becomes 09:00, and 00:30
    // on 1 January falls back into the previous year. A date on its own has no time to shift, so
    // it keeps its day.
    EXPECT_EQ("7:09:00:00.000000", datumAt(&store, time, BlobPosition()));
    EXPECT_EQ("8:31DEC2019_23:30:00.000000", datumAt(&store, datetime, BlobPosition()));
    EXPECT_EQ("3:#MOQERR", datumAt(&store, early, BlobPosition()));
    EXPECT_EQ("6:08MAR2020", datumAt(&store, date, BlobPosition()));

    kemt::TimeTz zoned;
    ASSERT_EQ(0, HeaderUtil::readTimeTz(&zoned, time, BlobPosition()));
    EXPECT_EQ(kemt::TimeTz(kemt::Time(10, 0), 60), zoned);
    kemt::DateTz zonedDate;
    ASSERT_EQ(0, HeaderUtil::readDateTz(&zonedDate, date, BlobPosition()));
    EXPECT_EQ(kemt::DateTz(kemt::Date(2020, 3, 8), -60), zonedDate);
}

TEST(HeaderUtilTest, IntervalsFromPeersAreNormalised)
{
    kemt::DatetimeInterval interval;
    // 1 day and -1 microsecond.
    ASSERT_EQ(0, HeaderUtil::readInterval(
                     &interval, blobOf(unhex("9C 00 00 00 01 FF FF FF FF FF FF FF FF")),
                     BlobPosition()));
    // The value has 4 bytes of days and 8 of microseconds, and the two may differ in sign.
    // 86,400,000,000 less 1 microsecond is under a day, so the day moves into the microseconds.
    EXPECT_EQ(0, interval.days());
    EXPECT_EQ(86399999999LL, interval.microseconds());
    // INT_MAX days and ten more days of microseconds.
    EXPECT_EQ(-3, HeaderUtil::readInterval(
                      &interval, blobOf(unhex("9C 7F FF FF FF 00 00 00 C9 2A 69 C0 00")),
                      BlobPosition()));
}

TEST(HeaderUtilTest, StringsAreReferencedInPlaceOrCopiedOnce)
{
    const std::string bytes = unhex("65 68 65 6C 6C 6F 63 61 62 63");   // "hello", "abc"
    const kuwb::Blob  blob  = blobOf(bytes, {3});                       // "hello" straddles
    moqmsg::ScratchStore store;
    std::string_view     text;
    // The view needs contiguous characters, so the store has to supply a joined copy of the two
    // pieces. A second read at the same position must find that copy again and not make another.
    ASSERT_EQ(0, HeaderUtil::readString(&text, &store, blob, BlobPosition()));
    EXPECT_EQ("hello", text);
    EXPECT_EQ(1, store.numCopies());
    std::string_view again;
    ASSERT_EQ(0, HeaderUtil::readString(&again, &store, blob, BlobPosition()));
    EXPECT_EQ(text.data(), again.data());
    EXPECT_EQ(1, store.numCopies());
    // With no store there is nowhere to join the pieces, so a straddling string is refused, while
    // one inside a single buffer needs no store at all.
    EXPECT_EQ(-8, HeaderUtil::readString(&again, nullptr, blob, BlobPosition()));

    ASSERT_EQ(0, HeaderUtil::readString(&text, nullptr, blob, BlobPosition(1, 3)));
    EXPECT_EQ("abc", text);
    // The first buffer takes 3 bytes, so the second starts with "llo"; the header byte of "abc" is
    // at 3 and its text at 4. Such a view points into the blob and is valid no longer than the
    // blob's data.
    EXPECT_EQ(blob.buffer(1).data() + 4, text.data());   // in place

    int code = 0;
    EXPECT_EQ(-9, HeaderUtil::readError(&code, &text, &store, blob, BlobPosition()));
    // An error has 4 bytes of code and then its text. The cut falls between "o" and "k", so the
    // text straddles while the code does not.
    const kuwb::Blob error = blobOf(unhex("86 00 00 00 2A 6F 6B"), {6});
    ASSERT_EQ(0, HeaderUtil::readError(&code, &text, &store, error, BlobPosition()));
    EXPECT_EQ(42, code);
    EXPECT_EQ("ok", text);
}

TEST(HeaderUtilTest, PrintingValues)
{
    struct Case {
        const char *bytes;
        const char *text;
    };
    // Printing keeps the zone offset that a datum loses. An error value prints as UNKNOWN, a type
    // that does not exist as BAD TYPE, and a known type with a bad length as #MOQERR.
    const Case cases[] = {
        {"00", "NULL"},
        {"14 FF FF FF FE", "-2"},
        {"18 00 00 01 00 00 00 00 00", "1099511627776"},
        {"28 3F F8 00 00 00 00 00 00", "1.5"},
        {"36 01 34 3B 74 00 3C", "08MAR2020+0100"},
        {"46 0E 10 76 BF FF C4", "23:59:59.999000-0100"},
        {"5A 01 34 3B 74 0E 10 76 BF 00 00", "08MAR2020_23:59:59.999000+0000"},
        {"63 61 62 63", "abc"},
        {"71 00", "false"},
        {"85 00 00 00 03 65", "UNKNOWN"},
        {"9C 00 00 00 01 00 00 00 00 00 00 00 00", "+1_00:00:00.000000"},
        {"B0", "BAD TYPE"},
        {"11 05", "#MOQERR"},
    };
    for (const Case &c : cases) {
        std::ostringstream text;
        moqmsg::ScratchStore store;
        HeaderUtil::printValue(text, &store, blobOf(unhex(c.bytes)), BlobPosition());
        EXPECT_EQ(c.text, text.str()) << c.bytes;
    }
}

}  // namespace
}  // namespace moqmsg_headerutil_test

// ---- Control messages: framing and BER coding

#include <moqmsg_controlmessage.h>
#include <moqmsg_writeutil.h>

#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>

namespace moqmsg_headerutil_control_test {
namespace {

using namespace moqmsg;

std::string hexOf(const std::string &bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // The unsigned loop variable matters: with a signed char, a byte from 0x80 up would give a
    // negative index into `digits`.
    for (unsigned char c : bytes) {
        if (!out.empty()) {
            out += ' ';
        }
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Takes ints because values above 127 in braces would be a narrowing error where char is signed.
// Zero bytes are kept, which a plain C string literal would not allow.
std::string bytesOf(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values) {
        s += char(v);
    }
    return s;
}

// The framed bytes of `message`.
std::string framed(const ControlMessage &message, int bufferSize = 16)
{
    // The factory is declared before the blob so that it outlives the buffers it made. The small
    // default buffer size spreads even short messages over several buffers.
    kuwb::PooledBlobBufferFactory factory(bufferSize);
    kuwb::Blob                    blob(&factory);
    EXPECT_EQ(0, WriteUtil::writeControlMessage(&blob, message, &factory));
    std::string bytes;
    kuwb::BlobUtil::copyToString(&bytes, blob);
    return bytes;
}

// A blob over `bytes`, cut into buffers of `chunk` bytes.
kuwb::Blob blobOf(const std::string &bytes, int chunk = 1 << 20)
{
    kuwb::Blob blob;
    // An empty `bytes` gives a blob without any buffer, and the default chunk is larger than any
    // message built here, so it means one buffer.
    for (std::size_t at = 0; at < bytes.size(); at += std::size_t(chunk)) {
        const int n = int(std::min(bytes.size() - at, std::size_t(chunk)));
        std::shared_ptr<char> block(new char[std::size_t(n)], std::default_delete<char[]>());
        bytes.copy(block.get(), std::size_t(n), at);
        blob.appendDataBuffer(kuwb::BlobBuffer(block, n));
    }
    return blob;
}

// The body (no MOQ header) wrapped in a type-1 frame.
std::string frame(const std::string &body)
{
    // The length in the frame includes the 8 header bytes: a body of 9 gives 00 00 00 11.
    const std::uint32_t n = std::uint32_t(body.size() + 8);
    return bytesOf({int(n >> 24), int(n >> 16 & 255), int(n >> 8 & 255), int(n & 255), 0, 1, 8, 0}) + body;
}

int decode(ControlMessage *message, const std::string &bytes, int chunk = 1 << 20)
{
    // Passes no place for an identity prefix, so a type 5 message is refused here with -3.
    return HeaderUtil::readControlMessage(message, nullptr, blobOf(bytes, chunk));
}

TEST(ControlCoding, ExactOctets)
{
    ControlMessage message;
    message.makeUnsubscribe().subscriptionId() = 5;
    // The total is 0x17 = 23, 8 of frame and 15 of body. 30 opens a sequence, A0 the choice and AA
    // selection 10; 80 as a length means that the end is marked by two zero octets, hence three
    // pairs at the end. 80 01 05 is attribute 0, one octet long, value 5.
    EXPECT_EQ("00 00 00 17 00 01 08 00 30 80 A0 80 AA 80 80 01 05 00 00 00 00 00 00",
              hexOf(framed(message)));

    message.makeStopSession() = "bye";
    // substr(8) drops the frame. A string has a definite length, so there are just two pairs of
    // end octets, for the sequence and the choice.
    EXPECT_EQ("30 80 A0 80 8D 03 62 79 65 00 00 00 00", hexOf(framed(message).substr(8)));

    message.makeUnblacklistPublisher();
    EXPECT_EQ("30 80 A0 80 B1 80 00 00 00 00 00 00", hexOf(framed(message).substr(8)));

    message.reset();
    EXPECT_EQ("30 80 A0 80 00 00 00 00", hexOf(framed(message).substr(8)));

    // An empty array is still written.
    message.makeFeatureList();
    EXPECT_EQ("30 80 A0 80 A0 80 A0 80 00 00 00 00 00 00 00 00", hexOf(framed(message).substr(8)));

    // Unsigned values with the top bit set get a leading zero octet.
    Subscribe &subscribe   = message.makeSubscribe();
    subscribe.requestId()  = 2147483648u;
    subscribe.subscriptionId() = ~std::uint64_t(0);
    const std::string body = hexOf(framed(message).substr(8));
    // BER integers are signed, so without the 00 the value would read as negative. It makes 5
    // octets of a 32-bit value and 9 of a 64-bit one. The other subscribe fields are encoded as
    // well, so the octets are searched for and not compared as a whole.
    EXPECT_NE(std::string::npos, body.find("80 05 00 80 00 00 00"));
    EXPECT_NE(std::string::npos, body.find("81 09 00 FF FF FF FF FF FF FF FF"));
}

TEST(ControlCoding, RoundTripsEverySelection)
{
    ControlMessage message;
    Subscribe &s = message.makeSubscribe();
    s.requestId() = 7;
    s.subscriptionId() = 42;
    s.model().modelName() = "m1";
    s.model().tags().tags().emplace_back().name() = "k";
    s.model().tags().tags().back().value() = "v";
    s.fieldList().fields().emplace_back("f1");
    s.distance() = 2;

    // -1 is the undefined selection, which must survive the trip too.
    for (int id = -1; id <= 20; ++id) {
        ControlMessage original;
        if (id == ControlMessage::e_SELECTION_ID_SUBSCRIBE) {
            original = message;
        }
        else {
            ASSERT_EQ(0, original.makeSelection(id));
        }
        if (id == ControlMessage::e_SELECTION_ID_SUBSCRIBE_RESPONSE) {
            SubscribeResponse &r = original.subscribeResponse();
            r.error().emplace().description() = "x";
            r.error()->retryable() = false;
            // 4000000000 is above the largest signed 32-bit value, so it also takes the path with
            // the leading zero octet.
            r.groups().emplace().groups() = {0, 4000000000u};
            r.fieldMap().mappings().emplace_back().name() = "f";
        }
        if (id == ControlMessage::e_SELECTION_ID_SET_LOAD) {
            original.setLoad().load() = 0.75;
        }
        ControlMessage decoded;
        // Buffers of 3 bytes make tags, lengths and contents straddle.
        ASSERT_EQ(0, decode(&decoded, framed(original), 3)) << id;
        EXPECT_TRUE(decoded == original) << id;
    }
}

TEST(ControlCoding, DecodingAccepts)
{
    // Definite lengths, no end-of-contents octets.
    ControlMessage message;
    // The lengths nest from the inside out: 3 octets of attribute, 5 with the selection's tag and
    // length, 7 with the choice's.
    ASSERT_EQ(0, decode(&message, frame(bytesOf({0x30, 0x07, 0xA0, 0x05, 0xAA, 0x03, 0x80, 0x01, 0x05}))));
    ASSERT_EQ(ControlMessage::e_SELECTION_ID_UNSUBSCRIBE, message.selectionId());
    EXPECT_EQ(5u, message.unsubscribe().subscriptionId());

    // A selection tag the schema does not know decodes as undefined.
    message.makeSetLoad();
    // B5 carries tag 21, one above the highest selection made in the round trip. The message held
    // a set-load selection before, so the undefined result must come from the decoding.
    ASSERT_EQ(0, decode(&message, frame(bytesOf({0x30, 0x80, 0xA0, 0x80, 0xB5, 0x80, 0x00, 0x00,
                                                 0x00, 0x00, 0x00, 0x00}))));
    EXPECT_EQ(-1, message.selectionId());

    // An unknown attribute of 5,000 octets inside a sequence is skipped.
    std::string body = bytesOf({0x30, 0x80, 0xA0, 0x80, 0xAA, 0x80, 0x89, 0x82, 0x13, 0x88});
    // 89 is attribute 9; 82 says that two length octets follow, and 13 88 is 5000. With buffers of
    // 100 octets the skipping has to cross many of them, and the known attribute after it shows
    // that decoding picks up at the right place.
    body += std::string(5000, 'z');
    body += bytesOf({0x80, 0x01, 0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    ASSERT_EQ(0, decode(&message, frame(body), 100));
    EXPECT_EQ(9u, message.unsubscribe().subscriptionId());

    // Octets after the body are not looked at.
    ASSERT_EQ(0, decode(&message, frame(bytesOf({0x30, 0x80, 0xA0, 0x80, 0x00, 0x00, 0x00, 0x00, 0xEE}))));
}

TEST(ControlCoding, DecodingRefuses)
{
    struct Case {
        const char *what;
        std::string body;
    };
    // The five-octet uint32 is 01 00 00 00 00, or 2^32, one more than fits; the same number of
    // octets is fine when the first is zero, as the exact octets above show. In the definite "two
    // selections" row the lengths add up, so it is the repeated selection that must be refused.
    const Case cases[] = {
        {"model event code 4", bytesOf({0x30, 0x80, 0xA0, 0x80, 0xA1, 0x80, 0x81, 0x01, 0x04,
                                        0x00, 0x00, 0x00, 0x00, 0x00, 0x00})},
        {"boolean of two octets", bytesOf({0x30, 0x80, 0xA0, 0x80, 0xA7, 0x80, 0x84, 0x02, 0x01, 0x01,
                                           0x00, 0x00, 0x00, 0x00, 0x00, 0x00})},
        {"two selections", bytesOf({0x30, 0x80, 0xA0, 0x80, 0xB1, 0x80, 0x00, 0x00, 0xB1, 0x80, 0x00,
                                    0x00, 0x00, 0x00, 0x00, 0x00})},
        {"two selections, definite", bytesOf({0x30, 0x08, 0xA0, 0x06, 0xB1, 0x00, 0xB1, 0x00, 0xB1, 0x00})},
        {"not a sequence", bytesOf({0x31, 0x80, 0x00, 0x00})},
        {"uint32 of five octets without a leading zero", bytesOf({0x30, 0x80, 0xA0, 0x80, 0xA6, 0x80, 0x80,
                                                                   0x05, 0x01, 0x00, 0x00, 0x00, 0x00,
                                                                   0x00, 0x00, 0x00, 0x00, 0x00, 0x00})},
        {"cut off", bytesOf({0x30, 0x80, 0xA0, 0x80, 0xAA, 0x80})},
        {"empty", std::string()},
    };
    for (const Case &c : cases) {
        ControlMessage message;
        EXPECT_NE(0, decode(&message, frame(c.body))) << c.what;
    }

    // A nesting deeper than 32 fails.
    std::string deep = bytesOf({0x30, 0x80, 0xA0, 0x80, 0xA6, 0x80});
    // Each round opens one more element: BF says that the tag number follows, 40 is tag 64 and 80
    // an indefinite length. With the three elements opened before, the depth passes 32 inside an
    // attribute the schema does not know, so skipping has to count levels too.
    for (int i = 0; i < 40; ++i) {
        deep += bytesOf({0xBF, 0x40, 0x80});
    }
    ControlMessage message;
    EXPECT_NE(0, decode(&message, frame(deep)));
}

TEST(ControlCoding, Framing)
{
    ControlMessage message;
    // Seven bytes are one short of a header, and type 4 is not a control message.
    EXPECT_EQ(-1, decode(&message, bytesOf({0, 0, 0, 8, 0, 1, 8})));
    EXPECT_EQ(-2, decode(&message, bytesOf({0, 0, 0, 8, 1, 4, 8, 0})));

    // A header length beyond the data.
    EXPECT_EQ(-16, decode(&message, bytesOf({0, 0, 0, 8, 0, 1, 40, 0})));

    // Type 5: the prefix record, an inner header, the body.
    ControlMessage inner;
    inner.makeUnsubscribe().subscriptionId() = 77;
    const std::string body = framed(inner);
    std::string prefixed = bytesOf({0, 0, 0, 0, 0, 5, 8, 0});
    // Seven big-endian 4-byte integers, 1 to 7, so that a field read from the wrong place shows at
    // once. They end at offset 36. There, 0 means that a text follows, with its length in the next
    // byte, and 1 that there is none.
    for (int i = 1; i <= 7; ++i) {
        prefixed += bytesOf({0, 0, 0, i});
    }
    prefixed += bytesOf({0, 3}) + "abc";
    prefixed += body;

    EXPECT_EQ(-3, decode(&message, prefixed));
    IdentityPrefix prefix;
    // The body is read through an inner header of its own, and chunks of 5 bytes split the
    // integers, the text and that header.
    ASSERT_EQ(0, HeaderUtil::readControlMessage(&message, &prefix, blobOf(prefixed, 5)));
    EXPECT_EQ(77u, message.unsubscribe().subscriptionId());
    EXPECT_EQ(1, prefix.uuid);
    EXPECT_EQ(3, prefix.reserved);
    EXPECT_EQ(7, prefix.pxnum);
    ASSERT_TRUE(prefix.sessionId.has_value());
    EXPECT_EQ("abc", *prefix.sessionId);

    // The text absent, then cut-off prefixes.
    std::string absent = prefixed.substr(0, 36) + bytesOf({1}) + body;
    ASSERT_EQ(0, HeaderUtil::readControlMessage(&message, &prefix, blobOf(absent)));
    // `prefix` held "abc" from the read before, so an absent text has to clear it.
    EXPECT_FALSE(prefix.sessionId.has_value());
    // The cuts fall in different parts of the record: 30 inside the seven integers, 40 after two
    // of the three text bytes, and 45 inside the inner header, which starts at 41.
    EXPECT_EQ(-4, HeaderUtil::readControlMessage(&message, &prefix, blobOf(prefixed.substr(0, 30))));
    EXPECT_EQ(-5, HeaderUtil::readControlMessage(&message, &prefix, blobOf(prefixed.substr(0, 40))));
    EXPECT_EQ(-7, HeaderUtil::readControlMessage(&message, &prefix, blobOf(prefixed.substr(0, 45))));
}

}  // namespace
}  // namespace moqmsg_headerutil_control_test
