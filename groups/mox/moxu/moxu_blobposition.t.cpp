/*
 * Checks the blob position functions against a flat copy of the same bytes. A layout table
 * describes blobs with full, part-filled, unused and no buffers; make builds a blob from a layout,
 * positions lists its valid positions with their offsets, and data reads it back as a string.
 * Several tests walk layouts, positions and byte counts exhaustively and predict each result from
 * the offset alone, while the others pin single result codes and buffer boundaries. The expected
 * bytes come from BlobUtil, not from the functions under test. Tests share only the constant
 * table, so they can run in any order.
 */
#include <moxu_blobposition.h>

#include <kuwb_blob.h>
#include <kuwb_blobbuffer.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using moxu::BlobPosition;
using moxu::BlobPositionUtil;

// Buffers of `sizes`, the first `length` bytes data; every byte of every
// buffer holds a pattern, so that bytes beyond the data are not zero.
struct Layout {
    // Buffer capacities in order, which may add up to more than the data.
    std::vector<int> sizes;
    // Keep this no greater than the sum of the sizes: make builds its blob without a factory that
    // could supply further buffers.
    int              length;
};

// Builds a blob on newly allocated storage at each call, so a test may overwrite one blob while
// another of the same layout keeps its pattern. When flat is given it receives the data bytes
// only, without the pattern bytes that lie beyond the length.
kuwb::Blob make(const Layout &layout, std::string *flat = nullptr)
{
    kuwb::Blob blob;
    int        counter = 0;
    for (int size : layout.sizes) {
        // The array deleter is needed because a shared_ptr<char> would otherwise release the new[]
        // storage with plain delete.
        std::shared_ptr<char> bytes(new char[std::size_t(size)],
                                    std::default_delete<char[]>());
        for (int i = 0; i < size; ++i) {
            // The counter runs on across buffers, so sizes 3 and 5 give "abc" and "defgh". A byte
            // taken from the wrong buffer therefore differs from the expected one, until the
            // pattern repeats after 26 bytes.
            bytes.get()[i] = char('a' + counter++ % 26);
        }
        blob.appendBuffer(kuwb::BlobBuffer(bytes, size));
    }
    // Set after the buffers are in place, since this is what decides how many of them count as
    // data buffers: sizes 3, 5, 2 with length 9 leave one data byte in the last.
    blob.setLength(layout.length);
    if (flat) {
        // The string must have its full size first, because copyOut writes through the raw
        // pointer.
        flat->resize(std::size_t(layout.length));
        kuwb::BlobUtil::copyOut(flat->data(), blob, layout.length);
    }
    return blob;
}

// The shapes that the exhaustive tests run over: no buffer, a buffer without data, full and
// part-filled last buffers, and one-byte buffers that put several boundaries close together. A new
// entry is picked up by each loop over this table.
const Layout k_LAYOUTS[] = {
    {{}, 0},
    {{4}, 0},
    {{1}, 1},
    {{8}, 5},
    {{3, 5, 2}, 9},
    {{3, 5, 2}, 10},
    {{4, 4, 4, 4}, 12},
    {{1, 1, 1, 7, 2}, 10},
    {{6, 2, 9}, 8},   // data ends exactly with buffer 1; buffer 2 unused
};

// Every valid position of `blob`, with its data offset, in order.
std::vector<std::pair<BlobPosition, int>> positions(const kuwb::Blob &blob)
{
    // For sizes 3, 5, 2 and length 9 this gives ten entries: (0, 0) to (0, 2), (1, 0) to (1, 4),
    // (2, 0), and the end (3, 0) with offset 9.
    std::vector<std::pair<BlobPosition, int>> all;
    int                                       offset = 0;
    for (int i = 0; i < blob.numDataBuffers(); ++i) {
        // Only the last data buffer can be part-filled, so its data length replaces its size;
        // buffers after it hold no data and are not visited.
        const int length = i < blob.numDataBuffers() - 1
                               ? blob.buffer(i).size()
                               : blob.lastDataBufferLength();
        for (int b = 0; b < length; ++b) {
            all.emplace_back(BlobPosition(i, b), offset++);
        }
    }
    // The end is added even without data, so the result has at least one entry, and callers may
    // use back() as the end position.
    all.emplace_back(BlobPosition(blob.numDataBuffers(), 0), offset);
    return all;
}

// Reads through BlobUtil, so that what a test expects does not rest on the position functions it
// is checking.
std::string data(const kuwb::Blob &blob)
{
    std::string text;
    kuwb::BlobUtil::copyToString(&text, blob);
    return text;
}

// Probes both sides of each boundary. (2, 1) is refused although buffer 2 has two bytes of room,
// because only one of them is data; (3, 0) is the end, and (3, 1) and (4, 0) lie past it.
TEST(BlobPosition, ValidPositionsOfAThreeBufferBlob)
{
    const kuwb::Blob blob = make({{3, 5, 2}, 9});   // data 3 + 5 + 1
    const struct {
        BlobPosition position;
        bool         valid;
    } cases[] = {
        {{0, 0}, true},  {{0, 2}, true},   {{0, 3}, false}, {{1, 4}, true},
        {{1, 5}, false}, {{2, 0}, true},   {{2, 1}, false}, {{3, 0}, true},
        {{3, 1}, false}, {{4, 0}, false},  {{-1, 0}, false}, {{0, -1}, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.valid, BlobPosition::isValid(blob, c.position))
            << c.position;
    }
    EXPECT_TRUE(BlobPosition(1, 0) < BlobPosition(1, 1));
    // The buffer index decides before the byte does, and the comparison looks at no blob, so a
    // byte of 9 needs no buffer that long.
    EXPECT_TRUE(BlobPosition(0, 9) < BlobPosition(1, 0));
}

// The blob has a buffer but no data buffer, so N is 0 and the end position is (0, 0), the same
// value as a default-built position.
TEST(BlobPosition, AnEmptyBlobHasOnlyItsEnd)
{
    const kuwb::Blob blob = make({{4}, 0});
    EXPECT_TRUE(BlobPosition::isValid(blob, BlobPosition(0, 0)));
    EXPECT_FALSE(BlobPosition::isValid(blob, BlobPosition(0, 1)));
    EXPECT_FALSE(BlobPosition::isValid(blob, BlobPosition(1, 0)));
    BlobPosition result(7, 7);
    EXPECT_EQ(0, BlobPositionUtil::advance(&result, blob, BlobPosition(), 0));
    EXPECT_EQ(BlobPosition(0, 0), result);
    EXPECT_EQ(-3, BlobPositionUtil::advance(&result, blob, BlobPosition(), 1));
    // The same step gives -3 from advance just above: the checked form recognises the end position
    // before it tries to move.
    EXPECT_EQ(-2, BlobPositionUtil::checkedAdvance(&result, blob,
                                                   BlobPosition(), 1));
    char byte = 'x';
    EXPECT_EQ(-2, BlobPositionUtil::copyOut(&byte, blob, BlobPosition(), 1));
    EXPECT_EQ(0, BlobPositionUtil::copyOut(&byte, blob, BlobPosition(), 0));
}

// For each position, n runs to two bytes past the data, so each start meets a move inside the
// data, one landing exactly on the end, and two that fail. Successful moves are then confirmed by
// distance and by both copy functions.
TEST(BlobPosition, MovingAndMeasuringMatchTheFlatBytes)
{
    for (const Layout &layout : k_LAYOUTS) {
        std::string      flat;
        const kuwb::Blob blob = make(layout, &flat);
        const auto       all  = positions(blob);
        const int        N    = blob.numDataBuffers();
        for (const auto &[position, offset] : all) {
            int measured = -1;
            BlobPositionUtil::offset(&measured, blob, position);
            EXPECT_EQ(offset, measured);
            for (int n = 0; n <= layout.length - offset + 2; ++n) {
                BlobPosition result(-5, -5);
                const int    rc = BlobPositionUtil::checkedAdvance(&result, blob,
                                                                   position, n);
                // This case must be tested before the length comparison below, since a non-zero
                // move from the end also runs past the data but has its own code, -2 rather than
                // -3.
                if (n > 0 && position.buffer == N) {
                    EXPECT_EQ(-2, rc);
                    continue;
                }
                if (offset + n > layout.length) {
                    EXPECT_EQ(-3, rc) << position << " +" << n;
                    continue;
                }
                ASSERT_EQ(0, rc) << position << " +" << n;
                // Comparing offsets alone would not show a position left at the end of a buffer,
                // such as (0, 3) for a three-byte buffer; isValid accepts only (1, 0) there.
                ASSERT_TRUE(BlobPosition::isValid(blob, result))
                    << position << " +" << n << " gave " << result;
                int count = -1;
                ASSERT_EQ(0, BlobPositionUtil::distance(&count, blob, position,
                                                        result));
                EXPECT_EQ(n, count);

                // The three extra characters act as a guard: they must still be '#' after the
                // copy, which shows that no more than n bytes were written.
                std::string out(std::size_t(n) + 3, '#');
                EXPECT_EQ(n, BlobPositionUtil::copyOut(out.data(), blob,
                                                       position, n));
                EXPECT_EQ(flat.substr(std::size_t(offset), std::size_t(n))
                              + "###",
                          out);
                std::string unchecked(std::size_t(n), '#');
                BlobPositionUtil::copyOutUnchecked(unchecked.data(), blob,
                                                   position, n);
                EXPECT_EQ(flat.substr(std::size_t(offset), std::size_t(n)),
                          unchecked);
            }
        }
        // Reversed ranges and invalid ends are refused.
        int count = 0;
        // A blob without data has the end as its only position, so it has no pair to reverse.
        if (all.size() > 1) {
            EXPECT_EQ(-1, BlobPositionUtil::distance(&count, blob,
                                                     all[1].first,
                                                     all[0].first));
        }
        // The byte of an end position must be 0, so (N, 1) is invalid for any layout, including
        // those where N is 0.
        EXPECT_EQ(-1, BlobPositionUtil::distance(&count, blob, BlobPosition(),
                                                 BlobPosition(N, 1)));
    }
}

// Tries each position with several lengths on a new blob, because a successful copy changes the
// bytes. The positions come from a temporary blob, which is fine as they hold plain indices and no
// reference to it.
TEST(BlobPosition, CopyingInOverwritesOnlyExistingData)
{
    for (const Layout &layout : k_LAYOUTS) {
        std::string flat;
        make(layout, &flat);
        for (const auto &[position, offset] : positions(make(layout))) {
            for (int n : {0, 1, 3, 6, 11}) {
                kuwb::Blob        blob = make(layout);
                // The pattern has lower-case letters only, so each overwritten byte shows up in
                // the comparison.
                const std::string text(std::size_t(n), 'Z');
                const int rc = BlobPositionUtil::copyIn(&blob, position,
                                                        text.data(), n);
                // Starts as the untouched data and is edited only on the success branch, so the
                // comparison below also proves that a refused copy wrote nothing.
                std::string expected = flat;
                if (n > 0 && position.buffer == blob.numDataBuffers()) {
                    EXPECT_EQ(-21, rc);
                }
                else if (offset + n > layout.length) {
                    EXPECT_EQ(-31, rc);
                }
                else {
                    EXPECT_EQ(0, rc);
                    expected.replace(std::size_t(offset), std::size_t(n), text);
                }
                EXPECT_EQ(expected, data(blob)) << position << " +" << n;
                EXPECT_EQ(layout.length, blob.length());
            }
        }
    }
    kuwb::Blob blob = make({{3, 5}, 8});
    // Byte 3 is one past a three-byte buffer; the invalid code -1 from the first step becomes -1 *
    // 10 - 1 = -11.
    EXPECT_EQ(-11, BlobPositionUtil::copyIn(&blob, BlobPosition(0, 3), "x", 1));
}

// Follows failure codes through the functions that call one another. Position (2, 0) has exactly
// four bytes after it, so a request for ten is short and a request for four is not.
TEST(BlobPosition, ShortReadsAndComposedCodes)
{
    kuwb::Blob        blob = make({{4, 4, 4}, 12});
    const BlobPosition fourBeforeEnd(2, 0);
    char              out[10];
    // A short read is a success for copyOut, which returns the count 4; copyOutExactly turns the
    // same outcome into -2.
    EXPECT_EQ(4, BlobPositionUtil::copyOut(out, blob, fourBeforeEnd, 10));
    EXPECT_EQ(-2, BlobPositionUtil::copyOutExactly(out, blob, fourBeforeEnd, 10));
    EXPECT_EQ(0, BlobPositionUtil::copyOutExactly(out, blob, fourBeforeEnd, 4));
    EXPECT_EQ(-11, BlobPositionUtil::copyOutExactly(out, blob, {0, 4}, 1));
    EXPECT_EQ(-21, BlobPositionUtil::copyOutExactly(out, blob, {3, 0}, 1));
    const std::string before = data(blob);
    EXPECT_EQ(-31, BlobPositionUtil::copyIn(&blob, fourBeforeEnd, "0123456789", 10));
    EXPECT_EQ(before, data(blob)) << "nothing written";

    kuwb::Blob destination;
    EXPECT_EQ(-1, BlobPositionUtil::append(&destination, blob, {0, 9}, 1));
    // The range's end is found at step 2, so the codes of checkedAdvance come back as code * 10 -
    // 2: -2 for the end position gives -22, -3 for data that ends first gives -32, and -1 for a
    // negative count gives -12.
    EXPECT_EQ(-22, BlobPositionUtil::append(&destination, blob, {3, 0}, 1));
    EXPECT_EQ(-32, BlobPositionUtil::append(&destination, blob, {2, 2}, 3));
    EXPECT_EQ(-12, BlobPositionUtil::append(&destination, blob, {2, 2}, -1));
    // Each refused append must leave the destination without data, which is why one blob can serve
    // all these calls.
    EXPECT_EQ(0, destination.length());
    EXPECT_EQ(-1, BlobPositionUtil::appendToEnd(&destination, blob, {3, 1}));
    EXPECT_EQ(-1, BlobPositionUtil::appendRange(&destination, blob, {1, 0},
                                                {0, 3}));
}

// Takes each ordered pair of positions as a range, equal pairs included, so empty ranges and
// ranges ending at the blob's end are covered for each layout.
TEST(BlobPosition, AppendingSharesTheSourcesBytes)
{
    for (const Layout &layout : k_LAYOUTS) {
        std::string      flat;
        const kuwb::Blob source = make(layout, &flat);
        const auto       all    = positions(source);
        for (std::size_t a = 0; a < all.size(); ++a) {
            for (std::size_t b = a; b < all.size(); ++b) {
                // Three of the first buffer's four bytes are data and a second buffer is unused,
                // so the append has to cut the first to size 3 and put the new bytes ahead of the
                // unused one.
                kuwb::Blob destination = make({{4, 6}, 3});
                const std::string prefix = data(destination);
                ASSERT_EQ(0, BlobPositionUtil::appendRange(&destination, source,
                                                           all[a].first,
                                                           all[b].first));
                EXPECT_EQ(prefix
                              + flat.substr(std::size_t(all[a].second),
                                            std::size_t(all[b].second
                                                        - all[a].second)),
                          data(destination))
                    << all[a].first << " .. " << all[b].first;
                EXPECT_EQ(3, destination.buffer(0).size())
                    << "the destination's last buffer is trimmed first";
            }
            kuwb::Blob rest;
            ASSERT_EQ(0, BlobPositionUtil::appendToEnd(&rest, source,
                                                       all[a].first));
            EXPECT_EQ(flat.substr(std::size_t(all[a].second)), data(rest));
            // The count that reaches the end from this position. At the end itself it is 0, which
            // append accepts, whereas any positive count there fails.
            const int n = layout.length - all[a].second;
            kuwb::Blob counted;
            ASSERT_EQ(0, BlobPositionUtil::append(&counted, source,
                                                  all[a].first, n));
            EXPECT_EQ(data(rest), data(counted));
        }
    }
}

// The first range covers bytes 2 to 4 of buffer 0 and the second bytes 5 to 7. They touch in the
// same shared buffer, so the destination keeps one buffer, now of six bytes.
TEST(BlobPosition, AdjacentRangesOfOneBufferMergeIntoOneEntry)
{
    const kuwb::Blob source = make({{10, 6}, 16});
    kuwb::Blob       destination;
    ASSERT_EQ(0, BlobPositionUtil::appendRange(&destination, source, {0, 2},
                                               {0, 5}));
    ASSERT_EQ(0, BlobPositionUtil::appendRange(&destination, source, {0, 5},
                                               {0, 8}));
    EXPECT_EQ(1, destination.numDataBuffers());
    EXPECT_EQ(6, destination.length());
    EXPECT_EQ(source.buffer(0).data() + 2, destination.buffer(0).data())
        << "shared, not copied";
    // Continuing past the buffer's end merges up to it and adds the rest.
    ASSERT_EQ(0, BlobPositionUtil::appendRange(&destination, source, {0, 8},
                                               {1, 3}));
    // Bytes 8 and 9 grow the merged buffer from six to eight, and the three bytes of the source's
    // second buffer become a new entry, eleven in all.
    EXPECT_EQ(2, destination.numDataBuffers());
    EXPECT_EQ(8, destination.buffer(0).size());
    EXPECT_EQ(source.buffer(1).data(), destination.buffer(1).data());
    std::string flat;
    make({{10, 6}, 16}, &flat);
    EXPECT_EQ(flat.substr(2, 11), data(destination));

    // An empty range appends nothing, but the last buffer is trimmed.
    kuwb::Blob partly = make({{8}, 3});
    ASSERT_EQ(0, BlobPositionUtil::appendRange(&partly, source, {1, 1}, {1, 1}));
    EXPECT_EQ(3, partly.length());
    // The total size falls from 8 to 3, so the five spare bytes are no longer part of the blob
    // even though nothing was appended.
    EXPECT_EQ(3, partly.totalSize());

    // Appending a blob's range to itself.
    kuwb::Blob self = make({{4, 4}, 8});
    // Taken before the call, because source and destination are the same blob and its data grows
    // from 8 to 13 bytes.
    std::string selfFlat = data(self);
    ASSERT_EQ(0, BlobPositionUtil::appendRange(&self, self, {0, 1}, {1, 2}));
    EXPECT_EQ(selfFlat + selfFlat.substr(1, 5), data(self));
}

TEST(BlobPosition, ReadAlignedPointsIntoTheBlobOrCopies)
{
    // One 16-byte buffer from new[] (aligned to 16) and a second one.
    kuwb::Blob  blob = make({{16, 8}, 24});
    std::string flat = data(blob);
    char        scratch[16];
    std::memset(scratch, '#', sizeof scratch);
    const char *base = blob.buffer(0).data();
    EXPECT_EQ(base + 4, BlobPositionUtil::readAligned(scratch, blob, {0, 4}, 4,
                                                      4, true));
    EXPECT_EQ(base + 12, BlobPositionUtil::readAligned(scratch, blob, {0, 12},
                                                       4, 4, true))
        << "ending exactly at the buffer's end";
    EXPECT_EQ(base + 3, BlobPositionUtil::readAligned(scratch, blob, {0, 3}, 4,
                                                      1, true))
        << "alignment 1 always passes";
    // Offset 3 is not a multiple of 4, so scratch is returned; with copy off, its '#' filling must
    // survive. This has to run before the next call, which does fill scratch.
    EXPECT_EQ(scratch, BlobPositionUtil::readAligned(scratch, blob, {0, 3}, 4,
                                                     4, false));
    EXPECT_EQ(std::string(16, '#'), std::string(scratch, 16))
        << "no copy without the flag";
    // Offset 14 meets the alignment of 2, but 14 + 4 passes the buffer's 16 bytes, so two bytes
    // from each buffer are gathered in scratch.
    EXPECT_EQ(scratch, BlobPositionUtil::readAligned(scratch, blob, {0, 14}, 4,
                                                     2, true));
    EXPECT_EQ(flat.substr(14, 4), std::string(scratch, 4)) << "straddling";
    // Only two bytes follow (1, 6), so the copy comes up short and null is returned instead of a
    // part-filled scratch. The unchecked form below ends the same way, since this null comes from
    // the copy and not from a position check.
    EXPECT_EQ(nullptr, BlobPositionUtil::readAligned(scratch, blob, {1, 6}, 4,
                                                     1, true));
    EXPECT_EQ(nullptr, BlobPositionUtil::readAligned(scratch, blob, {0, 16}, 1,
                                                     1, true));
    EXPECT_EQ(nullptr, BlobPositionUtil::readAligned(scratch, blob, {2, 0}, 1,
                                                     1, true));
    EXPECT_EQ(nullptr, BlobPositionUtil::readAlignedUnchecked(scratch, blob,
                                                              {1, 6}, 4, 1,
                                                              true));
}

TEST(BlobPosition, ReserveGivesWhereTheNewBytesBegin)
{
    // Hands out eight-byte buffers, which the expected positions below rely on. It is declared
    // ahead of the blobs that point to it, so it outlives them.
    kuwb::PooledBlobBufferFactory factory(8);
    const struct {
        int          initial;
        int          n;
        BlobPosition expected;
        int          buffers;
    } cases[] = {
        {0, 5, {0, 0}, 1},
        {3, 2, {0, 3}, 1},
        {8, 1, {1, 0}, 2},   // the last data buffer is full
        {6, 7, {0, 6}, 2},
    };
    for (const auto &c : cases) {
        kuwb::Blob blob(&factory);
        blob.setLength(c.initial);
        BlobPosition at;
        BlobPositionUtil::reserve(&at, &blob, c.n);
        EXPECT_EQ(c.expected, at) << c.initial << " +" << c.n;
        EXPECT_EQ(c.initial + c.n, blob.length());
        EXPECT_EQ(c.buffers, blob.numDataBuffers());
    }
}

TEST(BlobPosition, WriteAndPrint)
{
    std::string      flat;
    const kuwb::Blob blob = make({{3, 5, 2}, 9}, &flat);
    std::stringbuf   all;
    EXPECT_EQ(0, BlobPositionUtil::write({0, 1}, 7, &all, blob));
    EXPECT_EQ(flat.substr(1, 7), all.str());
    std::stringbuf partial;
    // Position (1, 4) is offset 7 of 9, so two of the five bytes exist. They are written before -3
    // is returned, so a caller that sees this code must expect partial output.
    EXPECT_EQ(-3, BlobPositionUtil::write({1, 4}, 5, &partial, blob));
    EXPECT_EQ(flat.substr(7), partial.str());
    EXPECT_EQ(-1, BlobPositionUtil::write({0, 3}, 1, &partial, blob));
    EXPECT_EQ(-2, BlobPositionUtil::write({3, 0}, 1, &partial, blob));
    EXPECT_EQ(0, BlobPositionUtil::write({3, 0}, 0, &partial, blob));

    std::ostringstream out;
    out << BlobPosition(1, 2);
    // The level and spaces arguments have no effect, so both positions are printed in the same
    // form.
    BlobPosition(3, 0).print(out, 2, 4);
    EXPECT_EQ("[ buffer = 1 byte = 2 ][ buffer = 3 byte = 0 ]", out.str());
    std::ostringstream bad;
    bad.setstate(std::ios::badbit);
    bad << BlobPosition(1, 2);
    bad.clear();
    EXPECT_EQ("", bad.str());
}

// The limit of 16 leaves 100 - 16 = 84 bytes to report. A limit equal to the length prints the
// plain dump, with no line about a remainder.
TEST(BlobPosition, PrintRangeDumpsThenCountsTheRest)
{
    std::string      flat;
    const kuwb::Blob blob = make({{40, 40, 40}, 100}, &flat);
    std::ostringstream whole;
    kuwb::BlobUtil::hexDump(whole, blob);
    std::ostringstream first16;
    kuwb::BlobUtil::hexDump(first16, blob, 0, 16);

    std::ostringstream out;
    BlobPositionUtil::printRange(out, blob, 16);
    EXPECT_EQ(first16.str() + "\t+ 84 more bytes. (100 total)", out.str());
    std::ostringstream all;
    BlobPositionUtil::printRange(all, blob, 100);
    EXPECT_EQ(whole.str(), all.str());
}

// Runs the positions table in reverse, from offset to position. An offset on a boundary must give
// the start of the next buffer: with sizes 3, 5, 2, offset 3 is (1, 0), not (0, 3).
TEST(BlobPosition, OffsetsAndTheEndMapToPositions)
{
    for (const Layout &layout : k_LAYOUTS) {
        const kuwb::Blob blob = make(layout);
        const auto       all  = positions(blob);
        EXPECT_EQ(all.back().first, BlobPositionUtil::endPosition(blob));
        for (const auto &[position, offset] : all) {
            BlobPosition result(-5, -5);
            ASSERT_EQ(0, BlobPositionUtil::positionAtOffset(&result, blob, offset));
            EXPECT_EQ(position, result) << "offset " << offset;
        }
        BlobPosition result(-5, -5);
        EXPECT_EQ(-1, BlobPositionUtil::positionAtOffset(&result, blob, -1));
        EXPECT_EQ(layout.length == 0 ? -2 : -3,
                  BlobPositionUtil::positionAtOffset(&result, blob,
                                                     layout.length + 1));
        // Still the starting value after both failures, so a failed lookup leaves the caller's
        // result as it was.
        EXPECT_EQ(BlobPosition(-5, -5), result);
    }
}

TEST(BlobPosition, IteratorStepsCountBytesOrItemsAndFailOnce)
{
    const kuwb::Blob blob = make({{3, 5, 2}, 9});   // data ends in buffer 2

    // Bytes: 9 of them in steps of 4, 4 and 1; the last lands on the end.
    BlobPosition at;
    int          remaining = 9;
    // Buffer 0 holds offsets 0 to 2, so four bytes on is byte 1 of buffer 1. The next step reaches
    // offset 8, the single data byte of buffer 2.
    EXPECT_TRUE(BlobPositionUtil::iteratorAdvance(&at, &remaining, true, blob, 4));
    EXPECT_EQ(BlobPosition(1, 1), at);
    EXPECT_EQ(5, remaining);
    EXPECT_TRUE(BlobPositionUtil::iteratorAdvance(&at, &remaining, true, blob, 4));
    EXPECT_EQ(BlobPosition(2, 0), at);
    EXPECT_FALSE(BlobPositionUtil::iteratorAdvance(&at, &remaining, true, blob, 1));
    EXPECT_EQ(BlobPositionUtil::endPosition(blob), at);
    EXPECT_EQ(0, remaining);

    // Items: each step takes one off, whatever its length; a step inside
    // the buffer stays there.
    at        = BlobPosition(1, 0);
    remaining = 3;
    EXPECT_TRUE(BlobPositionUtil::iteratorAdvance(&at, &remaining, false, blob, 2));
    EXPECT_EQ(BlobPosition(1, 2), at);
    EXPECT_EQ(2, remaining);

    // A step past the data (or a negative one) fails: the count becomes -1
    // and the position stays.
    for (int n : {5, -1, 1 << 30}) {
        at        = BlobPosition(1, 2);
        remaining = 100;
        EXPECT_FALSE(BlobPositionUtil::iteratorAdvance(&at, &remaining, true, blob, n))
            << n;
        EXPECT_EQ(-1, remaining) << n;
        EXPECT_EQ(BlobPosition(1, 2), at) << n;
    }
    // A step from the end fails even though two items are still counted; the -1 lets a caller tell
    // this from a walk that finished with 0.
    at        = BlobPositionUtil::endPosition(blob);
    remaining = 2;
    EXPECT_FALSE(BlobPositionUtil::iteratorAdvance(&at, &remaining, false, blob, 1));
    EXPECT_EQ(-1, remaining);
}

}  // namespace
