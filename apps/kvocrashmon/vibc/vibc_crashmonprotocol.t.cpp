/*
 * Pins down the byte layout and the acceptance rules of the monitor's messages and crash-data
 * block. Expected bytes come from a small helper that does not use the code under test, so an
 * encoder and a decoder that are wrong in the same way cannot hide each other. The layout tests
 * decode or encode, compare with those bytes, and then go back the other way. The rule tests run
 * tables of cases, and no state passes from one test to another.
 */
#include <kvocrashmon/vibc/vibc_crashmonprotocol.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using kvocrashmon::vibc::CrashData;
using kvocrashmon::vibc::CrashMonProtocolUtil;
using kvocrashmon::vibc::CrashMonReply;
using kvocrashmon::vibc::CrashMonRequest;

std::vector<unsigned char> words(std::initializer_list<std::uint32_t> values)
{
    // Shifting takes the lowest byte first on any host: the value 3 becomes 03 00 00 00.
    std::vector<unsigned char> bytes;
    for (std::uint32_t v : values) {
        for (int i = 0; i < 4; ++i) {
            bytes.push_back(static_cast<unsigned char>(v >> (8 * i)));
        }
    }
    return bytes;
}

TEST(CrashMonProtocolTest, RequestDecodesLittleEndianWordsAtTheirOffsets)
{
    // The pid has four different bytes, so a wrong byte order would show. Seven words make exactly
    // 28 bytes.
    const auto wire = words({3, 1, 0x01020304u, 0x00A0B0C0u, 7, 8, 9});
    CrashMonRequest request;
    ASSERT_EQ(0, CrashMonProtocolUtil::decodeRequest(&request, wire.data(), wire.size()));
    EXPECT_EQ(3u, request.version);
    EXPECT_EQ(1u, request.tag);
    EXPECT_EQ(0x01020304u, request.pid);
    EXPECT_EQ(0x00A0B0C0u, request.crashData_p);
    EXPECT_EQ(9u, request.reserved[2]);

    // Comparing the whole message also covers the first two reserved words, which are not checked
    // one by one above.
    unsigned char again[CrashMonProtocolUtil::k_MESSAGE_SIZE];
    CrashMonProtocolUtil::encodeRequest(again, request);
    EXPECT_EQ(0, std::memcmp(again, wire.data(), sizeof again));
}

TEST(CrashMonProtocolTest, OnlyExactlyTwentyEightBytesAreARequest)
{
    // The buffer is as large as the largest size tried, so a decoder that missed the size check
    // would still read inside it.
    const std::vector<unsigned char> bytes(64, 0);
    // 27 and 29 are the nearest misses on either side, and 36 is the size of a crash-data block.
    for (std::size_t size : {0u, 20u, 27u, 29u, 36u, 40u, 64u}) {
        CrashMonRequest request;
        EXPECT_EQ(-1, CrashMonProtocolUtil::decodeRequest(&request, bytes.data(), size)) << size;
    }
    CrashMonRequest request;
    // All-zero bytes decode without error although version 0 is not valid: decoding judges the
    // size and leaves the content to isValidRequest.
    EXPECT_EQ(0, CrashMonProtocolUtil::decodeRequest(&request, bytes.data(), 28));
}

TEST(CrashMonProtocolTest, ValidityCheck)
{
    const std::uint32_t peer = 4321;
    // Each failing row differs from the good one in a single field, so a failure points at one
    // condition.
    struct Case {
        const char   *name;
        std::uint32_t version, tag, pid, crashData;
        bool          valid;
    } cases[] = {
        {"good", 3, 1, peer, 0x1000, true},
        {"version 2", 2, 1, peer, 0x1000, false},
        {"version 4", 4, 1, peer, 0x1000, false},
        {"tag 2", 3, 2, peer, 0x1000, false},
        {"tag 0", 3, 0, peer, 0x1000, false},
        {"pid 0", 3, 1, 0, 0x1000, false},
        {"another pid", 3, 1, peer + 1, 0x1000, false},
        {"crashData_p 0", 3, 1, peer, 0, false},
    };
    for (const Case &c : cases) {
        CrashMonRequest request;
        request.version     = c.version;
        request.tag         = c.tag;
        request.pid         = c.pid;
        request.crashData_p = c.crashData;
        request.reserved[0] = 0xFFFFFFFFu;  // reserved words are never read
        EXPECT_EQ(c.valid, CrashMonProtocolUtil::isValidRequest(request, peer)) << c.name;
    }
    // Both pids are 0 here, so the comparison with the peer succeeds and only the separate test
    // for 0 can refuse the request.
    CrashMonRequest fromPidZeroPeer;
    fromPidZeroPeer.version = 3;
    fromPidZeroPeer.tag     = 1;
    fromPidZeroPeer.crashData_p = 1;
    EXPECT_FALSE(CrashMonProtocolUtil::isValidRequest(fromPidZeroPeer, 0));
}

TEST(CrashMonProtocolTest, ReplyEncodesEveryWordInPlace)
{
    CrashMonReply reply;
    reply.version            = 3;
    reply.tag                = 2;
    reply.serverPid          = 0xDEADBEEFu;
    reply.dumpRequestedEvent = 0;
    reply.dumpGeneratedEvent = 1;
    reply.serverProcess      = 2;
    unsigned char out[CrashMonProtocolUtil::k_MESSAGE_SIZE];
    // The fill makes a skipped word visible. Without it, a zero left over in the buffer could pass
    // for the reserved word or the first handle, which are both expected to be 0.
    std::memset(out, 0xCC, sizeof out);
    CrashMonProtocolUtil::encodeReply(out, reply);
    const auto expected = words({3, 2, 0xDEADBEEFu, 0, 0, 1, 2});
    EXPECT_EQ(0, std::memcmp(out, expected.data(), sizeof out));

    CrashMonReply back;
    ASSERT_EQ(0, CrashMonProtocolUtil::decodeReply(&back, out, sizeof out));
    EXPECT_TRUE(CrashMonProtocolUtil::isValidReply(back));
    EXPECT_EQ(0xDEADBEEFu, back.serverPid);
    EXPECT_EQ(2u, back.serverProcess);
    EXPECT_EQ(-1, CrashMonProtocolUtil::decodeReply(&back, out, 27));

    // The failed decode above left the earlier fields in place, so the tag is the one thing that
    // changes. 1 is the tag of a request.
    back.tag = 1;
    EXPECT_FALSE(CrashMonProtocolUtil::isValidReply(back));
}

TEST(CrashMonProtocolTest, CrashDataBlockFieldsAndRoundTrip)
{
    // The nine values all differ, so two swapped fields would be noticed, and 300 lies above the
    // name-length cap.
    const auto wire = words({5, 77, 0x2000, 0x3000, 10, 0x4000, 20, 0x5000, 300});
    CrashData block;
    ASSERT_EQ(0, CrashMonProtocolUtil::decodeCrashData(&block, wire.data(), wire.size()));
    EXPECT_EQ(77u, block.threadId);
    EXPECT_EQ(0x2000u, block.d_exceptionPointers);
    EXPECT_EQ(0x3000u, block.extraData1Address);
    EXPECT_EQ(20u, block.extraData2Length);
    EXPECT_EQ(0x5000u, block.baseNameAddress);
    EXPECT_EQ(300u, block.baseNameLength);
    EXPECT_EQ(244u, block.usedBaseNameLength());

    unsigned char again[CrashMonProtocolUtil::k_CRASH_DATA_SIZE];
    // The round trip comes after usedBaseNameLength on purpose: it shows that the call left the
    // stored 300 alone.
    CrashMonProtocolUtil::encodeCrashData(again, block);
    EXPECT_EQ(0, std::memcmp(again, wire.data(), sizeof again));
    EXPECT_EQ(-1, CrashMonProtocolUtil::decodeCrashData(&block, wire.data(), 35));
    // 28 is the size of a request or reply, which must not pass for a block.
    EXPECT_EQ(-1, CrashMonProtocolUtil::decodeCrashData(&block, wire.data(), 28));

    block.baseNameLength = 12;
    EXPECT_EQ(12u, block.usedBaseNameLength());
}

TEST(CrashMonProtocolTest, FlagBits)
{
    // Flags 4 sets only the full-memory bit, yet a dump is expected too. 0xFFFFFFF8 sets every bit
    // except the three known ones.
    struct Case {
        std::uint32_t flags;
        bool          log, dump, full;
    } cases[] = {
        {0, false, false, false}, {1, true, false, false},  {2, false, true, false},
        {4, false, true, true},   {3, true, true, false},   {7, true, true, true},
        {0xFFFFFFF8u, false, false, false},  // other bits are ignored
    };
    for (const Case &c : cases) {
        CrashData block;
        block.flags = c.flags;
        EXPECT_EQ(c.log, block.wantsErrorLog()) << c.flags;
        EXPECT_EQ(c.dump, block.wantsDump()) << c.flags;
        EXPECT_EQ(c.full, block.wantsFullMemory()) << c.flags;
    }
}

}  // namespace
