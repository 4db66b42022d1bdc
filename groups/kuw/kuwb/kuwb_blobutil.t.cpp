/*
 * Checks the blob algorithms by comparing their results with plain strings, hand-written buffer
 * lists or a second blob built from simpler steps. Blobs are built from exact-size buffers or from
 * a factory of very small ones, so that even short texts cross buffer boundaries. Results are read
 * back by a helper that does not use the code under test, and a second helper recounts the blob's
 * counters from its buffers. Where bytes should be shared, buffer addresses are compared, since
 * equal contents would not reveal a copy. The randomized tests use fixed seeds, so a failing round
 * comes up again on the next run.
 */
#include <kuwb_blobutil.h>

#include <kuwb_blob.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <kemb_printutil.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The buffer reports exactly the string's size; the block is one byte longer, so an empty string
// has a block too. The extra byte is neither set nor counted.
kuwb::BlobBuffer makeBuffer(const std::string &bytes)
{
    // The array deleter must be named: a `shared_ptr<char>` made from a plain pointer would use
    // `delete` on memory that came from `new[]`.
    std::shared_ptr<char> block(new char[bytes.size() + 1],
                                std::default_delete<char[]>());
    std::memcpy(block.get(), bytes.data(), bytes.size());
    return kuwb::BlobBuffer(std::move(block), static_cast<int>(bytes.size()));
}

// Each piece becomes one buffer that counts as data at once, so afterwards the blob's length has
// grown by the sum of the piece sizes and the buffer boundaries are exactly those the caller
// wrote.
void fill(kuwb::Blob *blob, const std::vector<std::string> &pieces)
{
    for (const std::string &piece : pieces) {
        blob->appendDataBuffer(makeBuffer(piece));
    }
}

// The data bytes, read buffer by buffer without the utility under test.
std::string utilDataOf(const kuwb::Blob &blob)
{
    std::string result;
    int         left = blob.length();
    // The loop is bounded by the bytes left, not by the number of buffers, so it relies on the
    // length being no more than the total size. The last data buffer may be partly filled: 10
    // bytes over buffers of 4, 4 and 4 are read as 4 + 4 + 2.
    for (int i = 0; left > 0; ++i) {
        const int n = std::min(left, blob.buffer(i).size());
        result.append(blob.buffer(i).data(), n);
        left -= n;
    }
    return result;
}

// Counters agree with the buffers (as the blob's own tests check).
void expectUtilConsistent(const kuwb::Blob &blob, const std::string &where)
{
    int total = 0;
    for (int i = 0; i < blob.numBuffers(); ++i) {
        total += blob.buffer(i).size();
    }
    EXPECT_EQ(total, blob.totalSize()) << where;
    // The last data buffer has a checkable length when there is data. With 10 bytes in buffers of
    // 4, 4 and 4, `pre` is 8 and the last length must be 2. It must also be above 0: an empty
    // buffer after the data is capacity, not the last data buffer.
    if (blob.length() > 0) {
        int pre = 0;
        for (int i = 0; i + 1 < blob.numDataBuffers(); ++i) {
            pre += blob.buffer(i).size();
        }
        EXPECT_EQ(blob.length() - pre, blob.lastDataBufferLength()) << where;
        EXPECT_LT(0, blob.lastDataBufferLength()) << where;
        EXPECT_LE(blob.lastDataBufferLength(),
                  blob.buffer(blob.numDataBuffers() - 1).size())
            << where;
    }
}

// True when every byte of `blob`'s data lies inside `source`'s buffers:
// nothing was copied.
bool sharesOnly(const kuwb::Blob &blob, const std::vector<const char *> &from,
                const std::vector<int> &sizes)
{
    // A buffer is placed by the address of its first byte, which must fall in the half-open range
    // of one of the original blocks. `from` and `sizes` run in parallel, so they must list the
    // blocks in the same order.
    for (int i = 0; i < blob.numDataBuffers(); ++i) {
        const char *p = blob.buffer(i).data();
        bool        found = false;
        for (std::size_t k = 0; k < from.size(); ++k) {
            found = found || (p >= from[k] && p < from[k] + sizes[k]);
        }
        if (!found) {
            return false;
        }
    }
    return true;
}

// The allocator is declared before the factory because the factory is given its address: it is
// built first and destroyed last. Pooled buffers hold 4 bytes, so 9 bytes already need three of
// them.
struct BlobUtilTest : ::testing::Test {
    BlobUtilTest() : d_factory(4, &d_ta) {}

    kyrma::TestAllocator          d_ta;
    kuwb::PooledBlobBufferFactory d_factory;
};

TEST_F(BlobUtilTest, AppendSharesSlicesOfTheSourceBuffers)
{
    kuwb::Blob source(&d_ta);
    fill(&source, {"abcd", "efg", "hijkl"});
    kuwb::Blob destination(&d_factory, &d_ta);
    // Growing to 9 and then cutting to 2 leaves both kinds of spare room, unused bytes in the
    // first buffer and two unused buffers after it, so that the trim and the release each have
    // something to do.
    destination.setLength(9);                  // 3 pooled buffers
    std::memcpy(destination.buffer(0).data(), "0123", 4);
    destination.setLength(2);                  // "01", 2 buffers unused

    // The range takes 2 + 3 + 3 bytes: the end of "abcd", the whole of "efg" and the start of
    // "hijkl". With the trimmed "01" in front that makes four buffers.
    kuwb::BlobUtil::append(&destination, source, 2, 8);   // "cdefghij"
    EXPECT_EQ("01cdefghij", utilDataOf(destination));
    EXPECT_EQ(4, destination.numBuffers()) << "unused buffers released";
    EXPECT_EQ(2, destination.buffer(0).size()) << "trimmed to its data";
    EXPECT_EQ(source.buffer(0).data() + 2, destination.buffer(1).data());
    EXPECT_EQ(source.buffer(1).data(), destination.buffer(2).data());
    EXPECT_EQ(source.buffer(2).data(), destination.buffer(3).data());
    EXPECT_EQ(3, destination.buffer(3).size()) << "at most what is left";
    expectUtilConsistent(destination, "append");

    const int buffers = destination.numBuffers();
    kuwb::BlobUtil::append(&destination, source, 5, 0);
    EXPECT_EQ(buffers, destination.numBuffers()) << "length 0: nothing";
}

TEST_F(BlobUtilTest, AppendToItself)
{
    kuwb::Blob blob(&d_ta);
    fill(&blob, {"ab", "cde"});
    // The range "bcd" crosses the buffer boundary, so it is added as the two shares "b" and "cd",
    // after the buffers being read.
    kuwb::BlobUtil::append(&blob, blob, 1, 3);
    EXPECT_EQ("abcdebcd", utilDataOf(blob));
    // The short ways are closed to a blob appended to itself, so this goes through the general
    // walk. The length to copy, 8, is taken before anything is added; otherwise the walk would
    // chase its own growing end.
    kuwb::BlobUtil::append(&blob, blob);
    EXPECT_EQ("abcdebcdabcdebcd", utilDataOf(blob));
    expectUtilConsistent(blob, "self");
}

// Appending a whole source onto destinations of every shape (unused bytes
// in the last data buffer, unused and empty buffers after it, no data)
// gives the buffers a plain model says: the destination's data buffers,
// the last trimmed, then one share of each piece of the source's data.
// Sources of one data buffer (the short way) and of more (the walk) alike.
TEST_F(BlobUtilTest, AppendingAWholeSourceMatchesAPlainModelOfItsBuffers)
{
    std::mt19937 random(20261231);
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        kuwb::Blob destination(&d_factory, &d_ta);
        destination.setLength(int(random() % 10));
        // Up to two buffers of 0 to 2 bytes are added as capacity; the cut to a random length
        // below may then turn them into data, empty ones included.
        for (int n = int(random() % 3); n > 0; --n) {
            destination.appendBuffer(makeBuffer(std::string(random() % 3, 'e')));
        }
        for (int i = 0; i < destination.numBuffers(); ++i) {
            for (int b = 0; b < destination.buffer(i).size(); ++b) {
                destination.buffer(i).data()[b] = char('a' + random() % 26);
            }
        }
        if (destination.totalSize() > 0) {
            destination.setLength(int(random() % (destination.totalSize() + 1)));
        }
        kuwb::Blob source(&d_ta);
        for (int n = 1 + int(random() % 3); n > 0; --n) {
            std::string bytes(random() % 6, ' ');
            for (char &c : bytes) {
                c = char('A' + random() % 26);
            }
            source.appendBuffer(makeBuffer(bytes));
        }
        // A source whose buffers are all empty is skipped: the length drawn next is taken modulo
        // the total size, which must not be zero.
        if (source.totalSize() == 0) {
            continue;
        }
        source.setLength(1 + int(random() % source.totalSize()));
        // The short way needs the source's data to lie in one buffer, which random lengths would
        // give too rarely. Even rounds therefore cut the data back into the first buffer, unless
        // that buffer is empty.
        if (round % 2 == 0) {
            // Data in one buffer whatever the rest: the first buffer's.
            const int first = source.buffer(0).size();
            if (first > 0) {
                source.setLength(1 + int(random() % first));
            }
        }

        std::vector<std::pair<const char *, int>> expected;
        const auto pieces = [&](const kuwb::Blob &blob, bool skipEmpty) {
            for (int i = 0; i < blob.numDataBuffers(); ++i) {
                const int n = i + 1 == blob.numDataBuffers()
                                  ? blob.lastDataBufferLength()
                                  : blob.buffer(i).size();
                // Empty data buffers of the destination stay in its chain and so belong in the
                // model, while the append passes over empty pieces of the source.
                if (n > 0 || !skipEmpty) {
                    expected.emplace_back(blob.buffer(i).data(), n);
                }
            }
        };
        pieces(destination, false);
        pieces(source, true);
        // Reference counts are noted before the append, so that each source buffer which gave
        // bytes can be shown to have gained exactly one owner, and an empty one none.
        std::vector<long> counts;
        for (int i = 0; i < source.numDataBuffers(); ++i) {
            counts.push_back(source.buffer(i).buffer().use_count());
        }
        const std::string bytes = utilDataOf(destination) + utilDataOf(source);

        kuwb::BlobUtil::append(&destination, source);
        expectUtilConsistent(destination, "appended");
        EXPECT_EQ(bytes, utilDataOf(destination));
        // Total size equal to the data length means that no spare byte or unused buffer was left
        // behind.
        EXPECT_EQ(int(bytes.size()), destination.totalSize());
        ASSERT_EQ(int(expected.size()), destination.numBuffers());
        for (int i = 0; i < destination.numBuffers(); ++i) {
            EXPECT_EQ(expected[i].first, destination.buffer(i).data()) << i;
            EXPECT_EQ(expected[i].second, destination.buffer(i).size()) << i;
        }
        for (int i = 0; i < source.numDataBuffers(); ++i) {
            const int n = i + 1 == source.numDataBuffers()
                              ? source.lastDataBufferLength()
                              : source.buffer(i).size();
            EXPECT_EQ(counts[i] + (n > 0 ? 1 : 0),
                      source.buffer(i).buffer().use_count())
                << "source buffer " << i;
        }
    }
}

// Whole messages of one buffer appended onto a long-lived chain (as a link
// queues them), between capacity added, data cut back and messages taken
// off the front: the chain's buffers stay those of the plain route (trim,
// drop the unused buffers, append the message's share as a data buffer).
TEST_F(BlobUtilTest, AppendingMessagesOntoAChainMatchesThePlainRoute)
{
    std::mt19937 random(20270102);
    for (int round = 0; round < 30; ++round) {
        kuwb::Blob chain(&d_factory, &d_ta);
        kuwb::Blob plain(&d_factory, &d_ta);
        for (int step = 0; step < 60; ++step) {
            const std::string where =
                "round " + std::to_string(round) + " step " + std::to_string(step);
            // Of the eight values, four append a message, one adds capacity, one changes the
            // length and two take data off the front. Appends are the most frequent so that the
            // chain tends to grow between the other steps.
            const int op = int(random() % 8);
            if (op <= 3) {
                std::string bytes(1 + random() % 20, ' ');
                for (char &c : bytes) {
                    c = char('a' + random() % 26);
                }
                kuwb::Blob message(&d_ta);
                // The message's buffer is four bytes longer than its data. A share of the whole
                // buffer would still read correctly at first but make the total size 4 too large,
                // which the comparison below catches.
                message.appendBuffer(makeBuffer(bytes + "tail"));
                message.setLength(int(bytes.size()));
                kuwb::BlobUtil::append(&chain, message);
                plain.trimLastDataBuffer();
                plain.removeUnusedBuffers();
                plain.appendDataBuffer(
                    kuwb::BlobBuffer(message.buffer(0).buffer(), message.length()));
            }
            else if (op == 4) {
                // One buffer is given to both blobs, so that the addresses compared below can
                // match; two buffers with equal contents would not do.
                kuwb::BlobBuffer capacity = makeBuffer(std::string(random() % 5, 'c'));
                chain.appendBuffer(capacity);
                plain.appendBuffer(capacity);
            }
            else if (op == 5) {
                // The length drawn is at most the total size, so neither blob has to take a buffer
                // from the factory. The two would receive different blocks, and the address
                // comparison would then fail.
                const int length = int(random() % (chain.totalSize() + 1));
                chain.setLength(length);
                plain.setLength(length);
            }
            else if (chain.length() > 0) {
                const int  length = 1 + int(random() % chain.length());
                kuwb::Blob a(&d_ta), b(&d_ta);
                // Both fronts are taken with the same length, which may end inside a buffer, so
                // later appends also meet a chain that begins with part of a message.
                chain.moveFrontData(&a, length);
                plain.moveFrontData(&b, length);
                EXPECT_EQ(utilDataOf(b), utilDataOf(a)) << where;
            }
            expectUtilConsistent(chain, where);
            EXPECT_EQ(plain.length(), chain.length()) << where;
            EXPECT_EQ(plain.totalSize(), chain.totalSize()) << where;
            EXPECT_EQ(plain.numDataBuffers(), chain.numDataBuffers()) << where;
            EXPECT_EQ(plain.lastDataBufferLength(), chain.lastDataBufferLength()) << where;
            // This has to stop the test on a mismatch, since the loop below indexes both chains
            // with one count.
            ASSERT_EQ(plain.numBuffers(), chain.numBuffers()) << where;
            for (int i = 0; i < chain.numBuffers(); ++i) {
                EXPECT_EQ(plain.buffer(i).data(), chain.buffer(i).data()) << where;
                EXPECT_EQ(plain.buffer(i).size(), chain.buffer(i).size()) << where;
            }
            EXPECT_EQ(utilDataOf(plain), utilDataOf(chain)) << where;
        }
    }
}

TEST_F(BlobUtilTest, AppendBytesCopiesIntoFactoryBuffers)
{
    kuwb::Blob blob(&d_factory, &d_ta);
    kuwb::BlobUtil::appendBytes(&blob, "ab", 2);
    // The first call fits in one buffer and is copied directly into it. This one starts at 2 and
    // ends at 11, while the last data buffer begins at 8, so the bytes are spread by the walk: 2
    // into the first buffer, 4 into the second and 3 into the third.
    kuwb::BlobUtil::appendBytes(&blob, "cdefghijk", 9);
    EXPECT_EQ("abcdefghijk", utilDataOf(blob));
    EXPECT_EQ(3, blob.numBuffers());

    // The allocator's count shows that a zero-length append does not even request a buffer that it
    // then gives back.
    const std::int64_t allocations = d_ta.numAllocations();
    kuwb::BlobUtil::appendBytes(&blob, "zzz", 0);
    EXPECT_EQ("abcdefghijk", utilDataOf(blob));
    EXPECT_EQ(3, blob.numBuffers());
    EXPECT_EQ(12, blob.totalSize());
    EXPECT_EQ(allocations, d_ta.numAllocations());
}

TEST_F(BlobUtilTest, AppendCopyCopiesIntoTheDestinationsOwnBuffers)
{
    kuwb::Blob source(&d_ta);
    fill(&source, {"ab", "cde", "f"});
    kuwb::Blob destination(&d_factory, &d_ta);
    // Two bytes leave half of a pooled buffer free, so the copied data continues in that buffer
    // and is packed by the destination's buffer size, not along the source's 2, 3, 1 boundaries.
    kuwb::BlobUtil::appendBytes(&destination, "xy", 2);
    kuwb::BlobUtil::appendCopy(&destination, source);
    EXPECT_EQ("xyabcdef", utilDataOf(destination));
    EXPECT_EQ("abcdef", utilDataOf(source)) << "the source is unchanged";
    for (int i = 0; i < destination.numBuffers(); ++i) {
        for (int j = 0; j < source.numBuffers(); ++j) {
            EXPECT_NE(source.buffer(j).data(), destination.buffer(i).data())
                << "nothing shared";
        }
    }

    kuwb::Blob empty(&d_ta);
    kuwb::BlobUtil::appendCopy(&destination, empty);
    EXPECT_EQ("xyabcdef", utilDataOf(destination));
    expectUtilConsistent(destination, "copied");
}

TEST_F(BlobUtilTest, InsertSharesBothBlobs)
{
    // The rows cover the front, a buffer boundary (3), the inside of a buffer (2), the end (7) and
    // a zero-length insert. `line` holds the row's own line number, so that a failure names its
    // row.
    struct Case {
        int         line;
        int         offset;
        int         length;
        const char *expected;
    } cases[] = {
        {__LINE__, 0, 3, "XYZabcdefg"},
        {__LINE__, 3, 5, "abcXYZUVdefg"},
        {__LINE__, 2, 1, "abXcdefg"},
        {__LINE__, 7, 5, "abcdefgXYZUV"},
        {__LINE__, 4, 0, "abcdefg"},
    };
    for (const Case &c : cases) {
        kuwb::Blob destination(&d_ta);
        fill(&destination, {"abc", "defg"});
        kuwb::Blob source(&d_ta);
        fill(&source, {"XY", "ZUV"});
        // The addresses are noted before the call because the insert rebuilds the destination's
        // chain. Their order must match the sizes 3, 4, 2, 3 given to `sharesOnly`.
        const std::vector<const char *> originals = {
            destination.buffer(0).data(), destination.buffer(1).data(),
            source.buffer(0).data(), source.buffer(1).data()};
        kuwb::BlobUtil::insert(&destination, c.offset, source, c.length);
        EXPECT_EQ(c.expected, utilDataOf(destination)) << "line " << c.line;
        expectUtilConsistent(destination, "insert");
        EXPECT_TRUE(sharesOnly(destination, originals, {3, 4, 2, 3}))
            << "line " << c.line << ": a byte was copied";
    }
}

TEST_F(BlobUtilTest, EraseInsideOneBufferLeavesTwoSharedSlices)
{
    kuwb::Blob blob(&d_ta);
    fill(&blob, {"0123456789"});
    const char *bytes = blob.buffer(0).data();
    // The erase first puts a share of the 3 bytes before the range in front of the buffer, then
    // cuts 3 + 2 bytes from the original. What stays is 3 bytes at the old start and 5 bytes from
    // position 5.
    kuwb::BlobUtil::erase(&blob, 3, 2);
    EXPECT_EQ("01256789", utilDataOf(blob));
    ASSERT_EQ(2, blob.numBuffers());
    EXPECT_EQ(8, blob.length());
    EXPECT_EQ(bytes, blob.buffer(0).data());
    EXPECT_EQ(3, blob.buffer(0).size());
    EXPECT_EQ(bytes + 5, blob.buffer(1).data()) << "no byte copied";
    EXPECT_EQ(5, blob.buffer(1).size());
    expectUtilConsistent(blob, "erase");
}

TEST_F(BlobUtilTest, EraseEdgeCases)
{
    struct Case {
        int         line;
        int         offset;
        int         length;
        const char *expected;
    } cases[] = {
        {__LINE__, 0, 0, "abcdefghij"},
        {__LINE__, 10, 3, "abcdefghij"},    // at the end: nothing
        {__LINE__, 0, 3, "defghij"},        // a whole first buffer
        {__LINE__, 3, 4, "abchij"},         // a whole middle buffer
        {__LINE__, 2, 6, "abij"},           // across three buffers
        {__LINE__, 8, 2, "abcdefgh"},       // the tail
        {__LINE__, 5, 100, "abcde"},        // cut at the data end
        {__LINE__, 0, 10, ""},
        {__LINE__, 9, 1, "abcdefghi"},
    };
    // For offset 2 and length 6, a share "ab" goes in front and 6 + 2 bytes are then due from the
    // start of "abc". "abc" and "defg" go whole, which leaves 1 byte to cut from "hij", so "ab"
    // and "ij" remain.
    for (const Case &c : cases) {
        kuwb::Blob blob(&d_factory, &d_ta);
        fill(&blob, {"abc", "defg", "hij"});
        kuwb::BlobUtil::erase(&blob, c.offset, c.length);
        EXPECT_EQ(c.expected, utilDataOf(blob)) << "line " << c.line;
        expectUtilConsistent(blob, "line " + std::to_string(c.line));
    }
}

TEST_F(BlobUtilTest, EraseInAPartlyFilledLastBufferKeepsTheUnusedBuffers)
{
    kuwb::Blob blob(&d_factory, &d_ta);
    kuwb::BlobUtil::appendBytes(&blob, "abcdefghij", 10);   // 4+4+2, cap 12
    blob.setLength(16);
    blob.setLength(10);                                     // 4 buffers
    // Offset 8 is the start of the third buffer, which holds 2 data bytes out of 4. Its slice
    // after the cut has 3 bytes, 2 of them unused, so the erase must set the length back to 9 at
    // the end.
    kuwb::BlobUtil::erase(&blob, 8, 1);                     // in "ij"
    EXPECT_EQ("abcdefghj", utilDataOf(blob));
    EXPECT_EQ(9, blob.length());
    expectUtilConsistent(blob, "partly filled");
    kuwb::BlobUtil::erase(&blob, 1, 7);
    EXPECT_EQ("aj", utilDataOf(blob));
    expectUtilConsistent(blob, "across");
}

// Random edits against a string model: the blob's data must always read
// as the model, and its counters stay consistent.
TEST_F(BlobUtilTest, RandomEditsMatchAStringModel)
{
    std::mt19937 random(20240611);
    // Gives a number from 0 to `n`, both included, so that offsets at the very end and empty
    // ranges come up as well. An `n` of 0 or less gives 0.
    auto         pick = [&](int n) {
        return n <= 0 ? 0 : static_cast<int>(random() % unsigned(n + 1));
    };
    for (int round = 0; round < 200; ++round) {
        kuwb::Blob  blob(&d_factory, &d_ta);
        std::string model;
        for (int step = 0; step < 12; ++step) {
            const std::string where = "round " + std::to_string(round)
                                    + " step " + std::to_string(step);
            const int length = static_cast<int>(model.size());
            switch (random() % 5) {
              case 0: {
                // The letter changes with the step, and inserted text is in capitals, so misplaced
                // bytes are likely to show up as a difference from the model.
                std::string bytes(pick(9), 'a' + char(step));
                kuwb::BlobUtil::appendBytes(&blob, bytes.data(),
                                            int(bytes.size()));
                model += bytes;
              } break;
              case 1: {
                const int offset = pick(length);
                // The count is drawn after the offset and from what lies behind it, which keeps
                // the range inside the data.
                const int n = pick(length - offset);
                kuwb::BlobUtil::erase(&blob, offset, n);
                model.erase(offset, n);
              } break;
              case 2: {
                kuwb::Blob other(&d_factory, &d_ta);
                std::string bytes(pick(7), 'A' + char(step));
                kuwb::BlobUtil::appendBytes(&other, bytes.data(),
                                            int(bytes.size()));
                const int offset = pick(length);
                const int n = pick(int(bytes.size()));
                kuwb::BlobUtil::insert(&blob, offset, other, n);
                model.insert(offset, bytes.substr(0, n));
              } break;
              case 3: {
                const int offset = pick(length);
                const int n = pick(length - offset);
                kuwb::BlobUtil::append(&blob, blob, offset, n);
                model += model.substr(offset, n);
              } break;
              default:
                // Growing may take buffers from the factory, and cutting back keeps them as unused
                // capacity, so the next edits have to work with a partly filled last buffer or
                // spare buffers.
                blob.setLength(length + pick(5));   // spare capacity
                blob.setLength(length);
                break;
            }
            // A mismatch ends the test here, because the next offsets are drawn from the model's
            // length and might not be valid for a blob that differs.
            ASSERT_EQ(model, utilDataOf(blob)) << where;
            expectUtilConsistent(blob, where);
        }
    }
}

TEST_F(BlobUtilTest, CopyOutCopyInAndCopyAcrossBuffers)
{
    kuwb::Blob blob(&d_ta);
    // The empty buffer shifts buffer indices but no data position, so the offsets below are still
    // those of "abcdefghij".
    blob.appendDataBuffer(kuwb::BlobBuffer());   // an empty leading buffer
    fill(&blob, {"abc", "defg", "hij"});
    char out[10] = {};
    kuwb::BlobUtil::copyOut(out, blob, 10);
    EXPECT_EQ("abcdefghij", std::string(out, 10));
    kuwb::BlobUtil::copyOut(out, blob, 2, 5);
    EXPECT_EQ("cdefg", std::string(out, 5));

    // The four bytes cross a boundary: "X" overwrites the last byte of "abc" and "YZW" the first
    // three of "defg".
    kuwb::BlobUtil::copyIn(&blob, 2, "XYZW", 4);
    EXPECT_EQ("abXYZWghij", utilDataOf(blob));
    EXPECT_EQ(10, blob.length());

    kuwb::Blob other(&d_ta);
    fill(&other, {"12", "345"});
    kuwb::BlobUtil::copy(&blob, 6, other, 1, 4);
    EXPECT_EQ("abXYZW2345", utilDataOf(blob));
    EXPECT_EQ("12345", utilDataOf(other));

    // The target starts one byte after the source, so copying piece by piece would overwrite bytes
    // before they were read. Both ranges being in one blob, the bytes pass through a temporary,
    // and "abXYZW" arrives whole at position 1.
    kuwb::BlobUtil::copy(&blob, 1, blob, 0, 6);   // overlapping, forward
    EXPECT_EQ("aabXYZW345", utilDataOf(blob));
    kuwb::BlobUtil::copy(&blob, 0, blob, 2, 8);   // overlapping, backward
    EXPECT_EQ("bXYZW34545", utilDataOf(blob));
}

TEST_F(BlobUtilTest, ContiguousOrCopy)
{
    kuwb::Blob blob(&d_ta);
    blob.appendDataBuffer(kuwb::BlobBuffer());
    fill(&blob, {"abcd", "efgh"});
    char out[8] = {};
    EXPECT_EQ(blob.buffer(1).data(),
              kuwb::BlobUtil::contiguousOrCopy(out, 4, blob))
        << "the first non-empty buffer holds them";
    // Six bytes are more than the 4 in the first non-empty buffer, so they are gathered in `out`
    // and its address is returned.
    EXPECT_EQ(out, kuwb::BlobUtil::contiguousOrCopy(out, 6, blob));
    EXPECT_EQ("abcdef", std::string(out, 6));

    std::string text = "old";
    kuwb::BlobUtil::copyToString(&text, blob);
    EXPECT_EQ("abcdefgh", text);
    std::pmr::string pmrText(&d_ta);
    kuwb::BlobUtil::copyToString(&pmrText, blob);
    EXPECT_EQ("abcdefgh", pmrText);
    kuwb::Blob empty(&d_ta);
    // `text` still holds the previous result, so this shows that a blob without data clears the
    // string.
    kuwb::BlobUtil::copyToString(&text, empty);
    EXPECT_EQ("", text);
}

TEST_F(BlobUtilTest, GetWritableArea)
{
    // This blob is given no factory of its own: its buffers come from the factory passed to each
    // call, and the lengths set below stay within what those buffers hold.
    kuwb::Blob blob(&d_ta);
    char      *area = nullptr;
    int        length = 0;
    kuwb::BlobUtil::getWritableArea(&area, &length, &blob, &d_factory);
    ASSERT_EQ(1, blob.numBuffers()) << "empty and full: a buffer is added";
    EXPECT_EQ(blob.buffer(0).data(), area);
    EXPECT_EQ(4, length);
    EXPECT_EQ(0, blob.length()) << "the caller sets the length";

    std::memcpy(area, "ab", 2);
    blob.setLength(2);
    kuwb::BlobUtil::getWritableArea(&area, &length, &blob, &d_factory);
    EXPECT_EQ(blob.buffer(0).data() + 2, area) << "the rest of the buffer";
    EXPECT_EQ(2, length);
    EXPECT_EQ(1, blob.numBuffers());

    blob.setLength(4);
    kuwb::BlobUtil::getWritableArea(&area, &length, &blob, &d_factory);
    ASSERT_EQ(2, blob.numBuffers());
    EXPECT_EQ(blob.buffer(1).data(), area) << "the next buffer";
    EXPECT_EQ(4, length);
    // The length is still 4 out of a total of 8, so the call finds room and adds nothing. Until
    // the caller raises the length, a repeated call gives the same area again.
    kuwb::BlobUtil::getWritableArea(&area, &length, &blob, &d_factory);
    EXPECT_EQ(2, blob.numBuffers()) << "not full: nothing added";
}

TEST_F(BlobUtilTest, GetWritableAreaPassesOverEmptyBuffers)
{
    // An empty data buffer stays after the data as capacity of size 0: the
    // area is the next buffer with room, never an empty one (a producer
    // filling areas would make no progress).
    struct Case {
        const char *name;
        int         dataLength;
    } cases[] = {{"no data", 0}, {"a full last data buffer", 4}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kuwb::Blob blob(&d_factory, &d_ta);
        blob.setLength(c.dataLength);
        blob.appendDataBuffer(kuwb::BlobBuffer());
        char *area   = nullptr;
        int   length = 0;
        kuwb::BlobUtil::getWritableArea(&area, &length, &blob, &d_factory);
        // Without data the chain is the empty buffer and the one added by the factory. With 4 data
        // bytes a full pooled buffer comes before them, hence three.
        ASSERT_EQ(c.dataLength ? 3 : 2, blob.numBuffers());
        EXPECT_EQ(blob.buffer(blob.numBuffers() - 1).data(), area);
        EXPECT_EQ(4, length);

        std::memcpy(area, "wxyz", 4);
        blob.setLength(c.dataLength + 4);
        std::string text;
        kuwb::BlobUtil::copyToString(&text, blob);
        // In the second case the test never writes the first 4 data bytes, so the comparison
        // starts after them.
        EXPECT_EQ("wxyz", text.substr(std::size_t(c.dataLength)));
    }
}

TEST_F(BlobUtilTest, WriteGivesTheRawDataBytes)
{
    kuwb::Blob blob(&d_ta);
    // The explicit count keeps the zero byte in the string; built from the literal alone it would
    // end after "a".
    fill(&blob, {std::string("a\0b", 3), "cd"});
    // The cut to 4 leaves "d" in the buffer as an unused byte, which the output must not contain.
    blob.setLength(4);
    std::ostringstream stream;
    kuwb::BlobUtil::write(stream, blob);
    EXPECT_EQ(std::string("a\0bc", 4), stream.str());
}

TEST_F(BlobUtilTest, HexDumpIsTheDumpOfTheFlatRange)
{
    kuwb::Blob  blob(&d_ta);
    std::string flat;
    // Piece sizes run 1, 2, 3 and over again, 79 bytes in all. Dumping everything takes 40 pieces
    // and so needs the vector, while the range of 17 bytes fits in the local array.
    for (int i = 0; i < 40; ++i) {   // more pieces than the local array
        const std::string piece(1 + i % 3, char('0' + i % 64));
        fill(&blob, {piece});
        flat += piece;
    }
    const int length = static_cast<int>(flat.size());
    struct Case {
        int offset;
        int length;
    } cases[] = {{0, length}, {5, 17}, {length - 3, 100}, {0, 1},
                 {7, length}};
    for (const Case &c : cases) {
        std::ostringstream actual, expected;
        kuwb::BlobUtil::hexDump(actual, blob, c.offset, c.length);
        // The expected dump is cut at the end of the data just as the blob's is: 100 bytes asked
        // for at 3 before the end become 3.
        const int n = std::min(c.length, length - c.offset);
        kemb::PrintUtil::hexDump(expected, flat.data() + c.offset,
                                 std::size_t(n));
        EXPECT_EQ(expected.str(), actual.str()) << c.offset << "+" << c.length;
    }
    std::ostringstream none;
    kuwb::BlobUtil::hexDump(none, kuwb::Blob(&d_ta));
    kuwb::BlobUtil::hexDump(none, blob, length, 4);
    EXPECT_EQ("", none.str());
}

// The allocator is local here and the blobs live in an inner block, so that they and the factory
// are gone before the blocks in use are counted. The factory is declared first and thus outlives
// the blobs that use it.
TEST(BlobUtil, NothingLeaks)
{
    kyrma::TestAllocator ta;
    {
        kuwb::PooledBlobBufferFactory factory(8, &ta);
        kuwb::Blob                    a(&factory, &ta), b(&factory, &ta);
        kuwb::BlobUtil::appendBytes(&a, "0123456789abcdef", 16);
        // `b` now shares bytes of both 8-byte buffers of `a`, so the later erase in `a` drops or
        // cuts buffers that still have another owner. Each must be given back once, by whichever
        // blob lets go last.
        kuwb::BlobUtil::append(&b, a, 3, 10);
        kuwb::BlobUtil::insert(&b, 4, a, 5);
        kuwb::BlobUtil::erase(&a, 2, 9);
        std::ostringstream stream;
        kuwb::BlobUtil::hexDump(stream, b);
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
    EXPECT_EQ(0, ta.numMismatches());
}

}  // namespace
