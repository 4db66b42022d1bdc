#include <kuwb_blob.h>

#include <kuwb_blobbufferfactory.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <kyrma_defaultallocator.h>
#include <kyrma_testallocator.h>
#include <kyrs_violationrecorder.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <numeric>
#include <initializer_list>
#include <memory>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// The counters agree with the buffers: the total is the sum of the sizes,
// and with data the last data byte lies in the last data buffer.
void expectConsistent(const kuwb::Blob &blob, const std::string &where)
{
    SCOPED_TRACE(where);
    int total = 0;
    for (int i = 0; i < blob.numBuffers(); ++i) {
        total += blob.buffer(i).size();
    }
    EXPECT_EQ(total, blob.totalSize());
    EXPECT_LE(blob.length(), blob.totalSize());
    if (blob.length() == 0) {
        EXPECT_EQ(0, blob.numDataBuffers());
        EXPECT_EQ(0, blob.lastDataBufferLength());
        return;
    }
    const int last = blob.numDataBuffers() - 1;
    ASSERT_LT(last, blob.numBuffers());
    int pre = 0;
    for (int i = 0; i < last; ++i) {
        pre += blob.buffer(i).size();
    }
    EXPECT_LT(pre, blob.length());
    EXPECT_LE(blob.length(), pre + blob.buffer(last).size());
    EXPECT_EQ(blob.length() - pre, blob.lastDataBufferLength());
}

struct Shape {
    int numBuffers, totalSize, length, numDataBuffers, lastDataBufferLength;
};

void expectShape(const kuwb::Blob &blob, Shape shape, const std::string &where)
{
    expectConsistent(blob, where);
    EXPECT_EQ(shape.numBuffers, blob.numBuffers()) << where;
    EXPECT_EQ(shape.totalSize, blob.totalSize()) << where;
    EXPECT_EQ(shape.length, blob.length()) << where;
    EXPECT_EQ(shape.numDataBuffers, blob.numDataBuffers()) << where;
    EXPECT_EQ(shape.lastDataBufferLength, blob.lastDataBufferLength())
        << where;
}

kuwb::BlobBuffer makeBuffer(int size, char fill = 'x')
{
    std::shared_ptr<char> bytes(new char[size ? size : 1],
                                std::default_delete<char[]>());
    std::memset(bytes.get(), fill, size);
    return kuwb::BlobBuffer(std::move(bytes), size);
}

// The data bytes, buffer by buffer.
std::string dataOf(const kuwb::Blob &blob)
{
    std::string result;
    int left = blob.length();
    for (int i = 0; left > 0; ++i) {
        const int n = std::min(left, blob.buffer(i).size());
        result.append(blob.buffer(i).data(), n);
        left -= n;
    }
    return result;
}

struct BlobTest : ::testing::Test {
    BlobTest() : d_factory(100, &d_ta) {}

    kyrma::TestAllocator          d_ta;
    kuwb::PooledBlobBufferFactory d_factory;
};

TEST_F(BlobTest, SetLengthGrowsAndMovesTheDataIndexBothWays)
{
    kuwb::Blob blob(&d_factory);
    expectShape(blob, {0, 0, 0, 0, 0}, "new");
    blob.setLength(250);
    expectShape(blob, {3, 300, 250, 3, 50}, "250");   // pre-data 200
    blob.setLength(150);
    expectShape(blob, {3, 300, 150, 2, 50}, "150");   // pre-data 100
    blob.setLength(180);
    expectShape(blob, {3, 300, 180, 2, 80}, "180");
    blob.setLength(300);
    expectShape(blob, {3, 300, 300, 3, 100}, "300");
    blob.setLength(1);
    expectShape(blob, {3, 300, 1, 1, 1}, "1");
    blob.setLength(301);
    expectShape(blob, {4, 400, 301, 4, 1}, "301");
    blob.setLength(100);
    expectShape(blob, {4, 400, 100, 1, 100}, "100");
}

TEST_F(BlobTest, SetLengthInsideTheDataBufferTakesNoBuffer)
{
    kuwb::Blob blob(&d_factory);
    blob.setLength(250);
    const std::int64_t allocations = d_ta.numAllocations();
    for (int length : {201, 299, 300, 222}) {
        blob.setLength(length);
        EXPECT_EQ(3, blob.numBuffers());
    }
    EXPECT_EQ(allocations, d_ta.numAllocations());
}

TEST_F(BlobTest, SetLengthZeroKeepsTheCapacityUntilUnusedBuffersAreRemoved)
{
    kuwb::Blob blob(&d_factory);
    blob.setLength(250);
    blob.setLength(0);
    expectShape(blob, {3, 300, 0, 0, 0}, "0");
    blob.setLength(120);
    expectShape(blob, {3, 300, 120, 2, 20}, "reuses the capacity");
    blob.setLength(0);
    blob.removeUnusedBuffers();
    expectShape(blob, {0, 0, 0, 0, 0}, "released");
}

TEST_F(BlobTest, RemoveUnusedBuffersKeepsTheDataBuffers)
{
    kuwb::Blob blob(&d_factory);
    blob.setLength(350);
    blob.setLength(120);
    blob.removeUnusedBuffers();
    expectShape(blob, {2, 200, 120, 2, 20}, "after");
    blob.trimLastDataBuffer();
    expectShape(blob, {2, 120, 120, 2, 20}, "trimmed");
    blob.trimLastDataBuffer();
    expectShape(blob, {2, 120, 120, 2, 20}, "trimmed again");
}

TEST_F(BlobTest, AppendDataBufferTrimsThePartlyUsedDataBuffer)
{
    kuwb::Blob blob(&d_factory);
    blob.setLength(250);
    blob.setLength(150);   // buffers 100, 100 (50 used), 100 unused
    blob.appendDataBuffer(makeBuffer(10));
    expectShape(blob, {4, 260, 160, 3, 10}, "appended");
    EXPECT_EQ(50, blob.buffer(1).size());
    EXPECT_EQ(10, blob.buffer(2).size());
    EXPECT_EQ(100, blob.buffer(3).size()) << "the unused buffer stays last";
}

TEST_F(BlobTest, AppendDataBufferToAFullOrDatalessBlob)
{
    kuwb::Blob full(&d_factory);
    full.setLength(200);
    full.appendDataBuffer(makeBuffer(30));
    expectShape(full, {3, 230, 230, 3, 30}, "full");

    kuwb::Blob dataless(&d_factory);
    dataless.setLength(200);
    dataless.setLength(0);
    dataless.appendDataBuffer(makeBuffer(30, 'a'));
    expectShape(dataless, {3, 230, 30, 1, 30}, "dataless");
    EXPECT_EQ(std::string(30, 'a'), dataOf(dataless));

    kuwb::Blob empty;
    empty.appendDataBuffer(makeBuffer(5, 'b'));
    empty.appendDataBuffer(makeBuffer(7, 'c'));
    expectShape(empty, {2, 12, 12, 2, 7}, "no factory");
    EXPECT_EQ("bbbbbccccccc", dataOf(empty));
}

TEST_F(BlobTest, AppendingAnEmptyBufferAddsNoData)
{
    kuwb::Blob blob(&d_factory);
    blob.setLength(150);
    blob.appendDataBuffer(makeBuffer(0));
    expectShape(blob, {3, 200, 150, 2, 50}, "with data");
    kuwb::Blob empty;
    empty.appendDataBuffer(makeBuffer(0));
    expectShape(empty, {1, 0, 0, 0, 0}, "without data");
    empty.appendDataBuffer(makeBuffer(4));
    expectShape(empty, {2, 4, 4, 2, 4}, "then data");
}

// Data buffers appended to a blob whose list has room and to one whose
// list must grow on the way: both end alike, buffer for buffer.
TEST_F(BlobTest, AppendDataBufferEndsAlikeWithOrWithoutRoomInTheList)
{
    std::mt19937 random(31337);
    for (int round = 0; round < 40; ++round) {
        kuwb::Blob roomy(&d_factory);
        kuwb::Blob tight(&d_factory);
        roomy.reserveBuffers(64);
        for (int step = 0; step < 40; ++step) {
            const std::string where = "round " + std::to_string(round) + " step "
                                    + std::to_string(step);
            const int op = int(random() % 6);
            if (op <= 2) {
                // Mostly buffers with bytes, some empty ones.
                const int        size   = random() % 5 == 0 ? 0 : 1 + int(random() % 150);
                kuwb::BlobBuffer buffer = makeBuffer(size, char('a' + step % 26));
                roomy.appendDataBuffer(buffer);
                tight.appendDataBuffer(buffer);
            }
            else if (op == 3) {
                // Within the buffers: the factory's would differ.
                const int length = int(random() % (roomy.totalSize() + 1));
                roomy.setLength(length);
                tight.setLength(length);
            }
            else if (op == 4) {
                kuwb::BlobBuffer buffer = makeBuffer(int(random() % 60));
                roomy.appendBuffer(buffer);
                tight.appendBuffer(buffer);
            }
            else if (roomy.length() > 0) {
                // A cut off the front leaves released slots before the data.
                const int  length = 1 + int(random() % roomy.length());
                kuwb::Blob a(&d_factory), b(&d_factory);
                roomy.moveFrontData(&a, length);
                tight.moveFrontData(&b, length);
                EXPECT_EQ(dataOf(a), dataOf(b)) << where;
            }
            expectShape(roomy,
                        {tight.numBuffers(), tight.totalSize(), tight.length(),
                         tight.numDataBuffers(), tight.lastDataBufferLength()},
                        where);
            ASSERT_EQ(tight.numBuffers(), roomy.numBuffers()) << where;
            for (int i = 0; i < roomy.numBuffers(); ++i) {
                EXPECT_EQ(tight.buffer(i).data(), roomy.buffer(i).data()) << where;
                EXPECT_EQ(tight.buffer(i).size(), roomy.buffer(i).size()) << where;
            }
            EXPECT_EQ(dataOf(tight), dataOf(roomy)) << where;
        }
    }
}

// A share made in its slot ends as the same share appended as a buffer:
// random prefixes of random buffers onto blobs with and without unused
// buffers, a partly used last buffer, released front slots and lists with
// and without room, buffer for buffer and count for count.
TEST_F(BlobTest, AppendDataShareEndsAsAppendingTheShareAsABuffer)
{
    std::mt19937 random(20270102);
    for (int round = 0; round < 40; ++round) {
        kuwb::Blob shared(&d_factory);
        kuwb::Blob plain(&d_factory);
        if (round % 2 == 0) {
            shared.reserveBuffers(int(random() % 40));
        }
        std::vector<kuwb::BlobBuffer> sources;
        for (int step = 0; step < 40; ++step) {
            const std::string where = "round " + std::to_string(round) + " step "
                                    + std::to_string(step);
            const int op = int(random() % 6);
            if (op <= 2) {
                sources.push_back(makeBuffer(1 + int(random() % 150),
                                             char('a' + step % 26)));
                const kuwb::BlobBuffer &source = sources.back();
                const int size = 1 + int(random() % source.size());
                shared.appendDataShare(source, size);
                plain.appendDataBuffer(kuwb::BlobBuffer(source.buffer(), size));
                EXPECT_EQ(3, source.buffer().use_count()) << where;
            }
            else if (op == 3) {
                const int length = int(random() % (plain.totalSize() + 1));
                shared.setLength(length);
                plain.setLength(length);
            }
            else if (op == 4) {
                kuwb::BlobBuffer buffer = makeBuffer(int(random() % 60));
                shared.appendBuffer(buffer);
                plain.appendBuffer(buffer);
            }
            else if (plain.length() > 0) {
                const int  length = 1 + int(random() % plain.length());
                kuwb::Blob a(&d_factory), b(&d_factory);
                shared.moveFrontData(&a, length);
                plain.moveFrontData(&b, length);
                EXPECT_EQ(dataOf(b), dataOf(a)) << where;
            }
            expectConsistent(shared, where);
            expectShape(shared,
                        {plain.numBuffers(), plain.totalSize(), plain.length(),
                         plain.numDataBuffers(), plain.lastDataBufferLength()},
                        where);
            ASSERT_EQ(plain.numBuffers(), shared.numBuffers()) << where;
            for (int i = 0; i < shared.numBuffers(); ++i) {
                EXPECT_EQ(plain.buffer(i).data(), shared.buffer(i).data()) << where;
                EXPECT_EQ(plain.buffer(i).size(), shared.buffer(i).size()) << where;
                EXPECT_EQ(plain.buffer(i).buffer().use_count(),
                          shared.buffer(i).buffer().use_count()) << where;
            }
            EXPECT_EQ(dataOf(plain), dataOf(shared)) << where;
        }
    }
}

TEST_F(BlobTest, InsertBufferCountsAsDataOnlyUpToTheDataIndex)
{
    const struct {
        int   index;
        Shape shape;
    } cases[] = {
        {0, {4, 310, 160, 3, 50}},   // before the data index: data
        {1, {4, 310, 160, 3, 50}},   // at the data index: data
        {2, {4, 310, 150, 2, 50}},   // after it: capacity
        {3, {4, 310, 150, 2, 50}},   // at the end: capacity
    };
    for (const auto &c : cases) {
        kuwb::Blob blob(&d_factory);
        blob.setLength(250);
        blob.setLength(150);
        blob.insertBuffer(c.index, makeBuffer(10));
        expectShape(blob, c.shape, "index " + std::to_string(c.index));
    }
    kuwb::Blob dataless(&d_factory);
    dataless.insertBuffer(0, makeBuffer(10));
    expectShape(dataless, {1, 10, 0, 0, 0}, "without data: capacity");
}

TEST_F(BlobTest, RemoveBufferMovesTheDataCounters)
{
    const struct {
        int   index;
        Shape shape;
    } cases[] = {
        {0, {3, 300, 150, 2, 50}},   // before the data index
        {1, {3, 300, 150, 2, 50}},
        {2, {3, 300, 200, 2, 100}},  // the data-index buffer: data ends at 200
        {3, {3, 300, 250, 3, 50}},   // after the data
    };
    for (const auto &c : cases) {
        kuwb::Blob blob(&d_factory);
        blob.setLength(400);
        blob.setLength(250);
        blob.removeBuffer(c.index);
        expectShape(blob, c.shape, "index " + std::to_string(c.index));
    }
}

TEST_F(BlobTest, RemovingTheOnlyDataBufferLeavesNoData)
{
    kuwb::Blob blob(&d_factory);
    blob.setLength(40);
    blob.removeBuffer(0);
    expectShape(blob, {0, 0, 0, 0, 0}, "one buffer");

    kuwb::Blob blob2(&d_factory);
    blob2.setLength(200);
    blob2.setLength(60);
    blob2.removeBuffer(0);
    expectShape(blob2, {1, 100, 0, 0, 0}, "first of two");
    blob2.setLength(10);
    expectShape(blob2, {1, 100, 10, 1, 10}, "usable again");
}

TEST_F(BlobTest, RemoveBufferSkipsEmptyBuffersBeforeTheData)
{
    kuwb::Blob blob;
    blob.appendDataBuffer(makeBuffer(10));
    blob.insertBuffer(1, makeBuffer(0));
    blob.appendDataBuffer(makeBuffer(5));
    expectShape(blob, {3, 15, 15, 3, 5}, "10, 0, 5");
    blob.removeBuffer(2);
    expectShape(blob, {2, 10, 10, 1, 10}, "the empty one is not data");
}

// The buffers and counters of `a` and `b` are the same.
void expectSameBlob(const kuwb::Blob &a, const kuwb::Blob &b,
                    const std::string &where)
{
    expectConsistent(a, where);
    expectShape(b,
                {a.numBuffers(), a.totalSize(), a.length(),
                 a.numDataBuffers(), a.lastDataBufferLength()},
                where);
    for (int i = 0; i < a.numBuffers() && i < b.numBuffers(); ++i) {
        EXPECT_EQ(a.buffer(i).data(), b.buffer(i).data()) << where << " " << i;
    }
}

TEST_F(BlobTest, RemoveBuffersAndReplaceBufferMatchTheOneByOneCalls)
{
    // Random chains with empty buffers and data ending anywhere; every
    // range and place checked against the calls they stand for.
    std::mt19937 random(777);
    for (int round = 0; round < 200; ++round) {
        kuwb::Blob blob;
        const int  n = 1 + int(random() % 7);
        for (int i = 0; i < n; ++i) {
            blob.appendBuffer(makeBuffer(int(random() % 3 == 0 ? 0
                                                               : 1 + random() % 20)));
        }
        blob.setLength(blob.totalSize() > 0
                           ? int(random() % (blob.totalSize() + 1))
                           : 0);
        const std::string shape = "round " + std::to_string(round);
        for (int index = 0; index < n; ++index) {
            for (int count = 0; index + count <= n; ++count) {
                kuwb::Blob batch(blob), single(blob);
                batch.removeBuffers(index, count);
                for (int i = 0; i < count; ++i) {
                    single.removeBuffer(index);
                }
                expectSameBlob(single, batch,
                               shape + " remove " + std::to_string(index)
                                   + "+" + std::to_string(count));
            }
            kuwb::Blob replaced(blob), pair(blob);
            kuwb::BlobBuffer piece = makeBuffer(int(random() % 15));
            replaced.replaceBuffer(index, piece);
            pair.insertBuffer(index, piece);
            pair.removeBuffer(index + 1);
            expectSameBlob(pair, replaced,
                           shape + " replace " + std::to_string(index));
        }
        if (HasFailure()) {
            return;
        }
    }
}

// The counters, the buffer sizes and (when `samePointers`) the bytes each
// buffer holds are the same in `a` and `b`.
void expectSameLayout(const kuwb::Blob &a, const kuwb::Blob &b,
                      bool samePointers, const std::string &where)
{
    expectConsistent(a, where);
    expectShape(b,
                {a.numBuffers(), a.totalSize(), a.length(),
                 a.numDataBuffers(), a.lastDataBufferLength()},
                where);
    for (int i = 0; i < a.numBuffers() && i < b.numBuffers(); ++i) {
        EXPECT_EQ(a.buffer(i).size(), b.buffer(i).size()) << where << " " << i;
        if (samePointers) {
            EXPECT_EQ(a.buffer(i).data(), b.buffer(i).data())
                << where << " " << i;
        }
    }
}

// Appending a data buffer to an empty blob (fresh, emptied or moved from)
// leaves what two other routes leave: the buffer given as capacity then
// made data, and an append to a blob holding one empty buffer that is then
// removed (the route taken by a blob that is not empty).  The three then
// go on alike through further appends, cuts and growth.
TEST_F(BlobTest, AppendingToAnEmptyBlobMatchesTheOtherRoutes)
{
    enum Empty { k_FRESH, k_REMOVED_ALL, k_MOVED_FROM, k_UNUSED_REMOVED };
    const struct {
        int   line;
        bool  factory;
        Empty empty;
        int   size;
        bool  move;   // else the caller keeps a share
    } cases[] = {
        {__LINE__, true,  k_FRESH,          1,   false},
        {__LINE__, true,  k_FRESH,          37,  true},
        {__LINE__, true,  k_FRESH,          100, false},
        {__LINE__, true,  k_FRESH,          250, true},
        {__LINE__, true,  k_FRESH,          0,   false},
        {__LINE__, false, k_FRESH,          1,   true},
        {__LINE__, false, k_FRESH,          64,  false},
        {__LINE__, false, k_FRESH,          0,   true},
        {__LINE__, true,  k_REMOVED_ALL,    37,  false},
        {__LINE__, true,  k_REMOVED_ALL,    0,   true},
        {__LINE__, false, k_REMOVED_ALL,    9,   true},
        {__LINE__, true,  k_MOVED_FROM,     250, false},
        {__LINE__, false, k_MOVED_FROM,     5,   true},
        {__LINE__, true,  k_UNUSED_REMOVED, 100, true},
        {__LINE__, true,  k_UNUSED_REMOVED, 0,   false},
    };
    for (const auto &c : cases) {
        const std::string where = "line " + std::to_string(c.line);
        kuwb::BlobBufferFactory *factory = c.factory ? &d_factory : nullptr;

        kuwb::Blob fast(factory);
        kuwb::Blob elsewhere(factory);   // a moved-from blob's new holder
        switch (c.empty) {
          case k_FRESH:
            break;
          case k_REMOVED_ALL:
            fast.appendDataBuffer(makeBuffer(20));
            fast.appendBuffer(makeBuffer(30));
            fast.removeAll();
            break;
          case k_MOVED_FROM:
            fast.appendDataBuffer(makeBuffer(20));
            fast.appendBuffer(makeBuffer(0));
            elsewhere = std::move(fast);
            break;
          case k_UNUSED_REMOVED:
            fast.setLength(150);
            fast.setLength(0);
            fast.removeUnusedBuffers();
            break;
        }
        expectShape(fast, {0, 0, 0, 0, 0}, where + " emptied");

        kuwb::BlobBuffer given = makeBuffer(c.size, 'g');
        const char      *bytes = given.data();
        kuwb::Blob       capacity(factory);
        capacity.insertBuffer(0, given);
        capacity.setLength(c.size);
        kuwb::Blob general(factory);
        kuwb::BlobBuffer leading = makeBuffer(0);
        general.appendBuffer(leading);
        general.appendDataBuffer(given);
        for (int i = 0; i < general.numBuffers(); ++i) {
            if (general.buffer(i).data() == leading.data()) {
                general.removeBuffer(i);
                break;
            }
        }
        if (c.move) {
            fast.appendDataBuffer(std::move(given));
            EXPECT_EQ(0, given.size()) << where;
            EXPECT_EQ(nullptr, given.data()) << where;
            EXPECT_EQ(3, fast.buffer(0).buffer().use_count())
                << where << ": the move takes no share";
        }
        else {
            fast.appendDataBuffer(given);
            EXPECT_EQ(c.size, given.size()) << where;
            EXPECT_EQ(4, given.buffer().use_count()) << where;
        }
        ASSERT_EQ(1, fast.numBuffers()) << where;
        EXPECT_EQ(bytes, fast.buffer(0).data()) << where;
        expectShape(fast,
                    {1, c.size, c.size, c.size > 0 ? 1 : 0, c.size},
                    where + " appended");
        expectSameLayout(capacity, fast, true, where + " vs capacity");
        expectSameLayout(general, fast, true, where + " vs general");
        EXPECT_EQ(std::string(std::size_t(c.size), 'g'), dataOf(fast)) << where;

        kuwb::Blob *all[] = {&fast, &capacity, &general};
        const kuwb::BlobBuffer more = makeBuffer(13, 'm');
        const kuwb::BlobBuffer none = makeBuffer(0);
        for (kuwb::Blob *blob : all) {
            blob->appendDataBuffer(more);
        }
        expectSameLayout(capacity, fast, true, where + " second append");
        expectSameLayout(general, fast, true, where + " second append");
        EXPECT_EQ(std::string(std::size_t(c.size), 'g') + std::string(13, 'm'),
                  dataOf(fast)) << where;

        const int cut = fast.length() - 5;
        for (kuwb::Blob *blob : all) {
            blob->setLength(cut);
            blob->appendDataBuffer(none);
        }
        expectSameLayout(capacity, fast, true, where + " cut");
        expectSameLayout(general, fast, true, where + " cut");

        kuwb::Blob frontFast, frontCapacity, frontGeneral;
        const int  front = std::min(3, fast.length());
        fast.moveFrontData(&frontFast, front);
        capacity.moveFrontData(&frontCapacity, front);
        general.moveFrontData(&frontGeneral, front);
        expectSameLayout(capacity, fast, true, where + " front moved");
        expectSameLayout(general, fast, true, where + " front moved");
        expectSameLayout(frontCapacity, frontFast, true, where + " front");
        expectSameLayout(frontGeneral, frontFast, true, where + " front");

        if (c.factory) {
            const int grown = fast.length() + 150;
            for (kuwb::Blob *blob : all) {
                blob->setLength(grown);
            }
            expectSameLayout(capacity, fast, false, where + " grown");
            expectSameLayout(general, fast, false, where + " grown");
        }
        if (HasFailure()) {
            return;
        }
    }
}

TEST_F(BlobTest, RemoveAllLetsGoOfEverything)
{
    kuwb::Blob blob(&d_factory);
    blob.setLength(250);
    std::weak_ptr<char> first = blob.buffer(0).buffer();
    blob.removeAll();
    expectShape(blob, {0, 0, 0, 0, 0}, "removed");
    EXPECT_TRUE(first.expired());
}

TEST_F(BlobTest, CopiesShareTheBuffersAndTakeTheCounters)
{
    kuwb::Blob blob(&d_factory);
    blob.setLength(250);
    std::memset(blob.buffer(0).data(), 'q', 100);

    kuwb::Blob copy(blob);
    expectShape(copy, {3, 300, 250, 3, 50}, "copy");
    EXPECT_EQ(blob.buffer(0).data(), copy.buffer(0).data());
    EXPECT_EQ(2, blob.buffer(2).buffer().use_count());
    EXPECT_NE(blob.factory(), copy.factory()) << "not the source's factory";

    kuwb::Blob withFactory(blob, &d_factory);
    EXPECT_EQ(&d_factory, withFactory.factory());

    kuwb::Blob target;
    kuwb::BlobBufferFactory *ownFactory = target.factory();
    target = blob;
    expectShape(target, {3, 300, 250, 3, 50}, "assigned");
    EXPECT_EQ(ownFactory, target.factory()) << "keeps its own factory";
    EXPECT_EQ(4, blob.buffer(0).buffer().use_count());
    auto &self = target;  // through an alias: clang takes `x = x` for a slip
    target = self;
    expectShape(target, {3, 300, 250, 3, 50}, "self-assigned");
}

// An assignment shares exactly the buffers a copy would and takes the same
// counters, whatever the source held (one buffer or several, released
// front slots, data short of its buffer or none) and whatever the target
// held before (nothing, a list emptied by removeAll, buffers of its own).
TEST_F(BlobTest, AnAssignmentSharesWhatACopyWouldWhateverEitherSideHeld)
{
    struct Source {
        const char *name;
        int         length;        // setLength first
        bool        dropFirst;     // then the first buffer removed
        int         shortenTo;     // then setLength again (-1: not)
    };
    const Source sources[] = {
        {"nothing", 0, false, -1},
        {"one full buffer", 100, false, -1},
        {"one buffer, part data", 40, false, -1},
        {"one buffer, no data", 60, false, 0},
        {"one buffer after a released front slot", 150, true, -1},
        {"two buffers", 150, false, -1},
        {"three buffers, data in two", 250, false, 120},
    };
    enum Target { e_FRESH, e_EMPTIED, e_HOLDING };
    const char *targetNames[] = {"fresh", "emptied", "holding"};
    for (const Source &source : sources) {
        for (Target target : {e_FRESH, e_EMPTIED, e_HOLDING}) {
            const std::string where =
                std::string(source.name) + " into a " + targetNames[target] + " blob";
            kuwb::Blob original(&d_factory);
            original.setLength(source.length);
            if (source.dropFirst) {
                original.removeBuffer(0);
            }
            if (source.shortenTo >= 0) {
                original.setLength(source.shortenTo);
            }
            for (int i = 0; i < original.numBuffers(); ++i) {
                std::memset(original.buffer(i).data(), 'a' + i, original.buffer(i).size());
            }
            std::vector<long> counts;
            for (int i = 0; i < original.numBuffers(); ++i) {
                counts.push_back(original.buffer(i).buffer().use_count());
            }
            const kuwb::Blob reference(original);   // the copy it must match

            kuwb::Blob assigned(&d_factory);
            kuwb::BlobBuffer held = makeBuffer(30, 'h');
            if (target != e_FRESH) {
                assigned.appendDataBuffer(held);
                assigned.appendBuffer(makeBuffer(20));
            }
            if (target == e_EMPTIED) {
                assigned.removeAll();
            }
            assigned = original;

            expectShape(assigned,
                        {reference.numBuffers(), reference.totalSize(), reference.length(),
                         reference.numDataBuffers(), reference.lastDataBufferLength()},
                        where);
            EXPECT_EQ(dataOf(reference), dataOf(assigned)) << where;
            EXPECT_EQ(&d_factory, assigned.factory()) << where << ": keeps its own factory";
            ASSERT_EQ(original.numBuffers(), assigned.numBuffers()) << where;
            for (int i = 0; i < original.numBuffers(); ++i) {
                EXPECT_EQ(original.buffer(i).data(), assigned.buffer(i).data()) << where;
                EXPECT_EQ(original.buffer(i).size(), assigned.buffer(i).size()) << where;
                EXPECT_EQ(counts[std::size_t(i)] + 2, original.buffer(i).buffer().use_count())
                    << where << ": one share for the copy, one for the assignment";
            }
            EXPECT_EQ(1, held.buffer().use_count())
                << where << ": what the target held is let go";
        }
    }
}

TEST_F(BlobTest, AMoveTakesTheBuffersWithoutCountingThemAgain)
{
    kyrma::TestAllocator other;
    for (kyrma::Allocator *allocator : {static_cast<kyrma::Allocator *>(nullptr),
                                        static_cast<kyrma::Allocator *>(&other)}) {
        const std::string where = allocator ? "another allocator" : "the same allocator";
        kuwb::Blob blob(&d_factory);
        blob.setLength(250);
        std::memset(blob.buffer(0).data(), 'q', 100);
        blob.removeBuffer(0);   // a released slot at the front
        std::weak_ptr<char> first = blob.buffer(0).buffer();

        kuwb::Blob target(allocator);
        target.appendDataBuffer(makeBuffer(5));
        std::weak_ptr<char> old = target.buffer(0).buffer();
        kuwb::BlobBufferFactory *ownFactory = target.factory();
        target = std::move(blob);
        expectShape(target, {2, 200, 150, 2, 50}, where);
        expectShape(blob, {0, 0, 0, 0, 0}, where + ", the source");
        EXPECT_EQ(1, first.use_count()) << where;
        EXPECT_TRUE(old.expired()) << where;
        EXPECT_EQ(ownFactory, target.factory()) << where;
        EXPECT_EQ(&d_factory, blob.factory()) << where;
        blob.setLength(10);   // the source grows again with its factory
        expectShape(blob, {1, 100, 10, 1, 10}, where + ", reused");
        auto &self = target;  // through an alias: clang takes `x = x` for a slip
        target = std::move(self);
        expectShape(target, {2, 200, 150, 2, 50}, where + ", self-moved");
    }
}

TEST_F(BlobTest, AMoveConstructedBlobTakesTheListAsACopyWouldBeMade)
{
    // As a copy: no factory and the default allocator; unlike one: the
    // buffers keep their counts and a list of the default allocator is
    // taken whole.  Sources with and without a released front slot, in
    // the default allocator and in another.
    kyrma::TestAllocator other;
    for (kyrma::Allocator *allocator : {static_cast<kyrma::Allocator *>(nullptr),
                                        static_cast<kyrma::Allocator *>(&other)}) {
        for (const bool released : {false, true}) {
            const std::string where = std::string(allocator ? "another allocator" : "default")
                                    + (released ? ", a released slot" : "");
            kuwb::Blob blob(&d_factory, allocator);
            blob.setLength(250);
            if (released) {
                blob.removeBuffer(0);
            }
            const Shape shape = released ? Shape{2, 200, 150, 2, 50} : Shape{3, 300, 250, 3, 50};
            std::weak_ptr<char>     first = blob.buffer(0).buffer();
            const kuwb::BlobBuffer *list  = &blob.buffer(0);

            kuwb::Blob moved(std::move(blob));
            expectShape(moved, shape, where);
            expectShape(blob, {0, 0, 0, 0, 0}, where + ", the source");
            EXPECT_EQ(1, first.use_count()) << where;
            EXPECT_EQ(first.lock().get(), moved.buffer(0).data()) << where;
            EXPECT_NE(&d_factory, moved.factory()) << where;
            EXPECT_EQ(&d_factory, blob.factory()) << where;
            EXPECT_EQ(kyrma::DefaultAllocator::orDefault(nullptr), moved.allocator()) << where;
            EXPECT_EQ(!allocator && !released, list == &moved.buffer(0)) << where;
        }
    }
}

TEST_F(BlobTest, AGrowingVectorOfBlobsMovesTheirLists)
{
    std::vector<kuwb::Blob> blobs;
    blobs.reserve(1);
    blobs.emplace_back(&d_factory);
    blobs[0].setLength(150);
    const kuwb::BlobBuffer *list = &blobs[0].buffer(0);
    for (int i = 0; i < 40; ++i) {
        blobs.emplace_back(blobs[0], &d_factory);
    }
    EXPECT_EQ(list, &blobs[0].buffer(0));
    EXPECT_EQ(41, blobs[0].buffer(1).buffer().use_count());
    expectShape(blobs[0], {2, 200, 150, 2, 50}, "the first");
}

TEST_F(BlobTest, MoveBuffersTakesEverythingFromTheSource)
{
    kuwb::Blob source(&d_factory), target(&d_factory);
    source.setLength(250);
    target.setLength(30);
    std::weak_ptr<char> old = target.buffer(0).buffer();
    target.moveBuffers(&source);
    expectShape(target, {3, 300, 250, 3, 50}, "target");
    expectShape(source, {0, 0, 0, 0, 0}, "source");
    EXPECT_TRUE(old.expired());
}

TEST_F(BlobTest, MoveDataBuffersReplacesTheDataAndLeavesTheSourceCapacity)
{
    kuwb::Blob source(&d_factory), target(&d_factory);
    source.setLength(400);
    source.setLength(150);   // 2 data buffers, 2 unused
    std::memset(source.buffer(0).data(), 's', 100);
    char *first = source.buffer(0).data();
    target.setLength(500);
    std::weak_ptr<char> old = target.buffer(4).buffer();

    target.moveDataBuffers(&source);
    expectShape(target, {2, 200, 150, 2, 50}, "target");
    expectShape(source, {2, 200, 0, 0, 0}, "source");
    EXPECT_EQ(first, target.buffer(0).data()) << "moved, not copied";
    EXPECT_TRUE(old.expired());

    kuwb::Blob dataless(&d_factory);
    dataless.setLength(100);
    dataless.setLength(0);
    target.moveDataBuffers(&dataless);
    expectShape(target, {2, 200, 0, 0, 0}, "from a dataless source");
    expectShape(dataless, {1, 100, 0, 0, 0}, "dataless source");
}

TEST_F(BlobTest, MoveAndAppendDataBuffersPutsTheSourceDataAfterThisData)
{
    kuwb::Blob target(&d_factory), source(&d_factory);
    target.setLength(300);
    target.setLength(120);           // 100 + 20 of 100, one unused buffer
    std::memset(target.buffer(0).data(), 'a', 100);
    std::memset(target.buffer(1).data(), 'b', 100);
    source.setLength(300);
    source.setLength(130);           // 100 + 30 of 100, one unused buffer
    std::memset(source.buffer(0).data(), 'c', 100);
    std::memset(source.buffer(1).data(), 'd', 100);

    target.moveAndAppendDataBuffers(&source);
    // 100, 20 (trimmed), 100, 100 (30 used), 100 unused
    expectShape(target, {5, 420, 250, 4, 30}, "target");
    expectShape(source, {1, 100, 0, 0, 0}, "source keeps its capacity");
    EXPECT_EQ(std::string(100, 'a') + std::string(20, 'b')
              + std::string(100, 'c') + std::string(30, 'd'),
              dataOf(target));

    kuwb::Blob empty(&d_factory);
    empty.setLength(100);
    empty.setLength(0);
    empty.moveAndAppendDataBuffers(&target);
    expectShape(empty, {5, 420, 250, 4, 30}, "into a dataless blob");
    EXPECT_EQ(100, empty.buffer(4).size()) << "its unused buffer stays last";
    expectShape(target, {1, 100, 0, 0, 0}, "second source");

    kuwb::Blob nothing(&d_factory);
    empty.moveAndAppendDataBuffers(&nothing);
    expectShape(empty, {5, 420, 250, 4, 30}, "from a dataless source");
}

// Every cut of blobs of awkward shapes (one-byte and empty buffers, unused
// bytes in the last data buffer and unused buffers after it, slots already
// released at the front): the bytes split where asked, both blobs stay
// consistent, only a buffer cut in two gains a holder, and the rest reads
// on from where the cut left it.
TEST_F(BlobTest, MoveFrontDataSplitsTheDataWithOneSharedCountPerCut)
{
    struct Case {
        const char      *name;
        std::vector<int> sizes;      // buffer sizes
        int              length;     // data length
        int              dropped;    // bytes consumed from the front first
    } k_CASES[] = {
        {"one buffer", {40}, 40, 0},
        {"unused bytes and buffers", {10, 10, 30, 20}, 45, 0},
        {"one-byte buffers", {1, 1, 1, 1, 1, 1}, 6, 0},
        {"empty buffers inside", {5, 0, 5, 0, 0, 7}, 17, 0},
        {"released slots first", {3, 4, 5, 6, 7, 8, 9}, 40, 9},
    };
    for (const Case &c : k_CASES) {
        for (int cut = 0;; ++cut) {
            SCOPED_TRACE(std::string(c.name) + ", cut " + std::to_string(cut));
            kuwb::Blob  blob(&d_factory);
            std::string bytes;
            for (std::size_t i = 0; i < c.sizes.size(); ++i) {
                kuwb::BlobBuffer buffer = makeBuffer(c.sizes[i]);
                for (int b = 0; b < c.sizes[i]; ++b) {
                    buffer.data()[b] = char('a' + (bytes.size() + b) % 26);
                }
                bytes.append(buffer.data(), c.sizes[i]);
                blob.appendBuffer(std::move(buffer));
            }
            blob.setLength(c.length);
            bytes.resize(c.length);
            kuwb::Blob consumed(&d_factory);
            if (c.dropped > 0) {
                blob.moveFrontData(&consumed, c.dropped);
                bytes.erase(0, c.dropped);
            }
            if (cut > blob.length()) {
                break;
            }
            std::vector<long> counts;
            for (int i = 0; i < blob.numBuffers(); ++i) {
                counts.push_back(blob.buffer(i).buffer().use_count());
            }
            const int  buffersBefore = blob.numBuffers();
            const int  totalBefore   = blob.totalSize();
            kuwb::Blob front(&d_factory);
            front.setLength(30);   // replaced
            blob.moveFrontData(&front, cut);

            expectConsistent(front, "front");
            expectConsistent(blob, "rest");
            EXPECT_EQ(bytes.substr(0, cut), dataOf(front));
            EXPECT_EQ(bytes.substr(cut), dataOf(blob));
            EXPECT_EQ(cut, front.totalSize());
            EXPECT_EQ(totalBefore - cut, blob.totalSize());
            // Whole buffers moved keep their count; a cut buffer is held
            // by both blobs, the share here narrowed without a new one.
            const int whole = buffersBefore - blob.numBuffers();
            ASSERT_GE(whole, 0);
            for (int i = 0; i < front.numBuffers(); ++i) {
                const long expected =
                    i < whole ? counts[i] : counts[i] + 1;
                EXPECT_EQ(expected, front.buffer(i).buffer().use_count())
                    << "front buffer " << i;
            }
            if (front.numBuffers() > whole) {
                EXPECT_EQ(front.buffer(whole).data() + front.buffer(whole).size(),
                          blob.buffer(0).data());
            }
            // The rest grows and reads on as a blob made of its bytes would.
            kuwb::BlobUtil::appendBytes(&blob, "xyz", 3);
            EXPECT_EQ(bytes.substr(cut) + "xyz", dataOf(blob));
            expectConsistent(blob, "rest after growing");
        }
    }
}

// A cut inside the first buffer leaves the destination one share of it,
// whatever the destination held before: the share it already held of that
// buffer (the previous cut) is narrowed, any other buffer is let go.
TEST_F(BlobTest, CutsInsideTheFirstBufferLeaveOneShareWhateverTheDestinationHeld)
{
    enum Before { e_NOTHING, e_SAME_BUFFER, e_OTHER_BUFFER, e_SAME_AND_OTHER };
    struct Case {
        const char *name;
        Before      before;
    } k_CASES[] = {
        {"empty destination", e_NOTHING},
        {"previous cut of the same buffer", e_SAME_BUFFER},
        {"another buffer", e_OTHER_BUFFER},
        {"the same buffer and another", e_SAME_AND_OTHER},
    };
    for (const Case &c : k_CASES) {
        SCOPED_TRACE(c.name);
        kuwb::Blob       stream(&d_factory);
        kuwb::BlobBuffer bytes = makeBuffer(90);
        for (int b = 0; b < 90; ++b) {
            bytes.data()[b] = char('a' + b % 26);
        }
        const std::string all(bytes.data(), 90);
        std::weak_ptr<char> owner = bytes.buffer();
        stream.appendDataBuffer(std::move(bytes));
        kuwb::Blob message(&d_factory);
        kuwb::Blob other(&d_factory);
        other.setLength(10);
        std::weak_ptr<char> otherOwner = other.buffer(0).buffer();
        int at = 0;
        if (c.before == e_SAME_BUFFER || c.before == e_SAME_AND_OTHER) {
            stream.moveFrontData(&message, 12);
            at = 12;
        }
        if (c.before == e_OTHER_BUFFER || c.before == e_SAME_AND_OTHER) {
            message.appendDataBuffer(other.buffer(0));
        }
        other.removeAll();
        for (int cut : {20, 7, 30}) {
            stream.moveFrontData(&message, cut);
            expectShape(message, {1, cut, cut, 1, cut}, "message");
            EXPECT_EQ(all.substr(std::size_t(at), std::size_t(cut)),
                      dataOf(message));
            at += cut;
            EXPECT_EQ(all.substr(std::size_t(at)), dataOf(stream));
            EXPECT_EQ(message.buffer(0).data() + cut, stream.buffer(0).data());
            EXPECT_EQ(2, owner.use_count());
            EXPECT_TRUE(otherOwner.expired());
        }
        stream.removeAll();
        EXPECT_EQ(1, owner.use_count());
        message.removeAll();
        EXPECT_TRUE(owner.expired());
    }
}

// Only buffers held by the blob alone stay, as capacity that the next data
// is written into; buffers shared with another blob (whole or as a slice)
// are let go and keep their bytes.
TEST_F(BlobTest, RemoveAllKeepingUnsharedBuffersKeepsWhatNobodyElseHolds)
{
    kuwb::Blob blob(&d_factory);
    blob.setLength(450);   // five buffers of 100, 50 of the last unused
    kuwb::Blob sharer(&d_factory);
    kuwb::BlobUtil::append(&sharer, blob, 150, 20);   // a slice of buffer 1
    kuwb::Blob whole(&d_factory);
    whole.appendBuffer(blob.buffer(3));
    std::memset(blob.buffer(1).data(), 's', 100);
    char *const first = blob.buffer(0).data();
    char *const third = blob.buffer(2).data();
    std::weak_ptr<char> shared = blob.buffer(1).buffer();

    blob.removeAllKeepingUnsharedBuffers();
    expectShape(blob, {3, 300, 0, 0, 0}, "kept buffers 0, 2 and 4");
    EXPECT_EQ(first, blob.buffer(0).data());
    EXPECT_EQ(third, blob.buffer(1).data());
    EXPECT_FALSE(shared.expired()) << "the slice still holds it";
    EXPECT_EQ(1, shared.use_count());

    const std::string text(150, 'n');
    kuwb::BlobUtil::appendBytes(&blob, text.data(), int(text.size()));
    expectShape(blob, {3, 300, 150, 2, 50}, "written into the kept buffers");
    EXPECT_EQ(first, blob.buffer(0).data());
    EXPECT_EQ(third, blob.buffer(1).data());
    EXPECT_EQ(text, dataOf(blob));
    EXPECT_EQ(std::string(20, 's'), dataOf(sharer));

    // A blob whose buffers are all shared keeps none; an empty one stays so.
    kuwb::Blob copy(blob);
    blob.removeAllKeepingUnsharedBuffers();
    expectShape(blob, {0, 0, 0, 0, 0}, "all shared");
    blob.removeAllKeepingUnsharedBuffers();
    expectShape(blob, {0, 0, 0, 0, 0}, "empty");
}

// A blob of one buffer, the usual scratch area, keeps it exactly when it
// alone holds it and it has bytes; a blob with released slots at its front
// decides the same.  Either way the data is gone and the counters agree.
TEST_F(BlobTest, RemoveAllKeepingUnsharedBuffersOfOneBuffer)
{
    enum Holder { e_ALONE, e_WHOLE, e_SLICE, e_WEAK };
    struct Case {
        const char *name;
        int         size;          // of the one buffer left
        int         length;        // data before
        Holder      holder;
        bool        releasedFirst; // a slot released at the front first
        bool        kept;
    } k_CASES[] = {
        {"alone with data", 100, 60, e_ALONE, false, true},
        {"alone without data", 100, 0, e_ALONE, false, true},
        {"alone, full", 100, 100, e_ALONE, false, true},
        {"shared whole", 100, 60, e_WHOLE, false, false},
        {"shared as a slice", 100, 60, e_SLICE, false, false},
        {"a weak holder only", 100, 60, e_WEAK, false, true},
        {"empty buffer", 0, 0, e_ALONE, false, false},
        {"alone, a slot released first", 100, 30, e_ALONE, true, true},
        {"shared, a slot released first", 100, 30, e_WHOLE, true, false},
    };
    for (const Case &c : k_CASES) {
        SCOPED_TRACE(c.name);
        kuwb::Blob blob(&d_factory);
        if (c.releasedFirst) {
            blob.appendDataBuffer(makeBuffer(20));
        }
        blob.appendBuffer(c.size > 0 ? makeBuffer(c.size) : makeBuffer(0));
        blob.setLength((c.releasedFirst ? 20 : 0) + c.length);
        if (c.releasedFirst) {
            blob.removeBuffer(0);
            ASSERT_EQ(1, blob.numBuffers());
            blob.setLength(c.length);
        }
        char *const         bytes = blob.buffer(0).data();
        std::weak_ptr<char> owner = blob.buffer(0).buffer();
        kuwb::Blob          other(&d_factory);
        std::weak_ptr<char> weak;
        switch (c.holder) {
          case e_ALONE: break;
          case e_WHOLE: other.appendBuffer(blob.buffer(0)); break;
          case e_SLICE: kuwb::BlobUtil::append(&other, blob, 10, 20); break;
          case e_WEAK: weak = blob.buffer(0).buffer(); break;
        }
        blob.removeAllKeepingUnsharedBuffers();
        if (c.kept) {
            expectShape(blob, {1, c.size, 0, 0, 0}, "kept");
            EXPECT_EQ(bytes, blob.buffer(0).data());
        }
        else {
            expectShape(blob, {0, 0, 0, 0, 0}, "let go");
            EXPECT_EQ(c.holder == e_ALONE ? 0 : 1, owner.use_count());
        }
        // Writing goes on from the start of what was kept.
        kuwb::BlobUtil::appendBytes(&blob, "abc", 3);
        EXPECT_EQ("abc", dataOf(blob));
        EXPECT_EQ(c.kept, blob.buffer(0).data() == bytes);
    }
}

// A holder on another thread reads the bytes and lets go, telling nothing
// else: the blob writes into the buffer again only after that read (the
// thread sanitizer checks the order).
TEST_F(BlobTest, RemoveAllKeepingUnsharedBuffersWritesAfterTheLastOtherHolder)
{
    kuwb::Blob blob(&d_factory);
    blob.setLength(100);
    std::memset(blob.buffer(0).data(), 'a', 100);
    char *const           bytes = blob.buffer(0).data();
    std::shared_ptr<char> held  = blob.buffer(0).buffer();
    std::atomic<bool>     done{false};
    char                  seen = 0;
    std::thread           holder([&] {
        std::shared_ptr<char> mine = std::move(held);
        seen                       = mine.get()[99];
        mine.reset();
        done.store(true, std::memory_order_relaxed);  // orders nothing
    });
    while (!done.load(std::memory_order_relaxed)) {
        std::this_thread::yield();
    }
    blob.removeAllKeepingUnsharedBuffers();
    ASSERT_EQ(1, blob.numBuffers()) << "held by the blob alone again";
    EXPECT_EQ(bytes, blob.buffer(0).data());
    const std::string text(100, 'b');
    kuwb::BlobUtil::appendBytes(&blob, text.data(), int(text.size()));
    holder.join();
    EXPECT_EQ('a', seen);
    EXPECT_EQ(text, dataOf(blob));
}

// A stream of buffers of random sizes cut into random messages, as a link
// cuts what it receives, most of them inside the first buffer (the short
// way) and some across buffers (the general one), into a blob still
// holding the message before, while the stream grows behind: every message
// and every rest holds the bytes a plain string says, with consistent
// counters, and a cut inside the first buffer is one share of it.
TEST_F(BlobTest, TheRoomKeptAfterTheDataBecomesTheNextDataOfThatBlobOnly)
{
    kuwb::Blob blob(&d_factory);
    blob.setLength(30);
    char *const first = blob.buffer(0).data();
    std::memset(first, 'o', 30);
    blob.keepRoomAfterData();
    EXPECT_EQ(30, blob.length());
    EXPECT_EQ(30, blob.totalSize());
    ASSERT_EQ(1, blob.numBuffers());
    EXPECT_EQ(70, blob.buffer(0).room());

    // A copy and a chain's share see the 30 bytes only.
    kuwb::Blob copy(blob, &d_factory);
    kuwb::Blob chain(&d_factory);
    kuwb::BlobUtil::append(&chain, blob);
    EXPECT_EQ(30, copy.totalSize());
    EXPECT_EQ(nullptr, copy.takeRoomAsData(1)) << "a copy has no room";

    char *const second = blob.takeRoomAsData(50);
    ASSERT_EQ(first + 30, second);
    EXPECT_EQ(50, blob.length());
    EXPECT_EQ(50, blob.totalSize());
    EXPECT_EQ(1, blob.numBuffers());
    std::memset(second, 'n', 50);
    EXPECT_EQ(std::string(30, 'o'), dataOf(copy));
    EXPECT_EQ(std::string(30, 'o'), dataOf(chain));
    // The copy grows into a buffer of its own, not into the room.
    kuwb::BlobUtil::appendBytes(&copy, "ccccc", 5);
    EXPECT_EQ(std::string(50, 'n'), dataOf(blob));
    EXPECT_EQ(std::string(30, 'o') + "ccccc", dataOf(copy));

    EXPECT_EQ(nullptr, blob.takeRoomAsData(21)) << "20 bytes left";
    EXPECT_EQ(50, blob.length());
    EXPECT_EQ(second + 50, blob.takeRoomAsData(20));
    EXPECT_EQ(nullptr, blob.takeRoomAsData(1));
    EXPECT_EQ(20, blob.length());
    EXPECT_EQ(3, blob.buffer(0).buffer().use_count()) << "the blob, the copy and the chain";
}

TEST_F(BlobTest, NoRoomIsKeptWhereAnotherHolderSeesTheBytesAfterTheData)
{
    struct Case {
        const char *what;
        int         room;
        void (*shape)(kuwb::Blob *blob, kuwb::Blob *other);
    };
    const Case cases[] = {
        {"alone", 60, [](kuwb::Blob *, kuwb::Blob *) {}},
        {"a copy made first", 0, [](kuwb::Blob *b, kuwb::Blob *o) { *o = *b; }},
        {"a share of the whole buffer", 0,
         [](kuwb::Blob *b, kuwb::Blob *o) { o->appendBuffer(b->buffer(0)); }},
        {"two buffers", 0, [](kuwb::Blob *b, kuwb::Blob *) { b->setLength(140); }},
        {"no data", 0, [](kuwb::Blob *b, kuwb::Blob *) { b->setLength(0); }},
    };
    for (const Case &c : cases) {
        kuwb::Blob blob(&d_factory), other(&d_factory);
        blob.setLength(40);
        c.shape(&blob, &other);
        const int length = blob.length();
        const int total  = blob.totalSize();
        blob.keepRoomAfterData();
        EXPECT_EQ(c.room, blob.numBuffers() > 0 ? blob.buffer(0).room() : 0) << c.what;
        EXPECT_EQ(blob.numBuffers() == 1 && length > 0 ? length : total, blob.totalSize())
            << c.what;
        EXPECT_EQ(c.room > 0, blob.takeRoomAsData(1) != nullptr) << c.what;
    }
}

TEST_F(BlobTest, CuttingAStreamIntoRandomMessagesMatchesItsBytes)
{
    std::mt19937 random(20261231);
    for (int round = 0; round < 40; ++round) {
        kuwb::Blob  stream(&d_factory);
        std::string bytes;
        const auto  grow = [&] {
            for (int n = int(random() % 4); n > 0; --n) {
                const int        size = 1 + int(random() % 64);
                kuwb::BlobBuffer buffer = makeBuffer(size);
                for (int b = 0; b < size; ++b) {
                    buffer.data()[b] = char(random());
                }
                const int used = stream.length();
                bytes.append(buffer.data(), std::size_t(size));
                stream.appendDataBuffer(std::move(buffer));
                ASSERT_EQ(used + size, stream.length());
            }
        };
        grow();
        kuwb::Blob message(&d_factory);
        message.setLength(int(random() % 150));
        for (int step = 0; step < 60 && stream.length() > 0; ++step) {
            const std::string where = "round " + std::to_string(round)
                                      + " step " + std::to_string(step);
            SCOPED_TRACE(where);
            const int first = stream.buffer(0).size();
            const int cut   = std::min(stream.length(),
                                       int(random() % (first * 2 + 2)));
            const long before = stream.buffer(0).buffer().use_count();
            // A share of the same bytes (a slice points elsewhere in them).
            const auto sameOwner = [](const std::shared_ptr<char> &a,
                                      const std::shared_ptr<char> &b) {
                return !a.owner_before(b) && !b.owner_before(a);
            };
            bool heldByMessage = false;
            for (int i = 0; i < message.numBuffers(); ++i) {
                heldByMessage |= sameOwner(message.buffer(i).buffer(),
                                           stream.buffer(0).buffer());
            }
            stream.moveFrontData(&message, cut);
            expectConsistent(message, where + " message");
            expectConsistent(stream, where + " rest");
            EXPECT_EQ(bytes.substr(0, std::size_t(cut)), dataOf(message));
            bytes.erase(0, std::size_t(cut));
            EXPECT_EQ(bytes, dataOf(stream));
            EXPECT_EQ(cut, message.totalSize());
            if (cut > 0 && cut < first) {
                ASSERT_EQ(1, message.numBuffers());
                EXPECT_EQ(message.buffer(0).data() + cut,
                          stream.buffer(0).data());
                EXPECT_EQ(before + 1 - (heldByMessage ? 1 : 0),
                          stream.buffer(0).buffer().use_count());
            }
            if (random() % 3 == 0) {
                grow();
            }
        }
    }
}

TEST_F(BlobTest, MoveFrontDataOfNothingEmptiesTheDestinationOnly)
{
    kuwb::Blob source(&d_factory), target(&d_factory);
    source.setLength(150);
    target.setLength(250);
    std::weak_ptr<char> old = target.buffer(0).buffer();
    source.moveFrontData(&target, 0);
    expectShape(target, {0, 0, 0, 0, 0}, "target");
    expectShape(source, {2, 200, 150, 2, 50}, "source");
    EXPECT_TRUE(old.expired());
}

// Random operations keep the counters consistent with the buffers, and the
// data bytes where the operations say they are.
TEST_F(BlobTest, CountersStayConsistentThroughRandomOperations)
{
    std::mt19937 random(12345);
    kuwb::Blob blob(&d_factory), other(&d_factory);
    for (int step = 0; step < 3000; ++step) {
        const int op = random() % 10;
        const std::string where = "step " + std::to_string(step) + " op "
                                + std::to_string(op);
        switch (op) {
          case 0: blob.setLength(random() % 700); break;
          case 1: blob.appendBuffer(makeBuffer(1 + random() % 50)); break;
          case 2: blob.appendDataBuffer(makeBuffer(1 + random() % 50)); break;
          case 3:
            blob.insertBuffer(random() % (blob.numBuffers() + 1),
                              makeBuffer(1 + random() % 50));
            break;
          case 4:
            if (blob.numBuffers() > 0) {
                blob.removeBuffer(random() % blob.numBuffers());
            }
            break;
          case 5: blob.trimLastDataBuffer(); break;
          case 6:
            if (random() % 4 == 0) {
                blob.removeUnusedBuffers();
            }
            break;
          case 7:
            other.setLength(random() % 300);
            blob.moveAndAppendDataBuffers(&other);
            expectConsistent(other, where + " (source)");
            break;
          case 8:
            if (random() % 3 == 0) {
                other.setLength(random() % 300);
                blob.moveDataBuffers(&other);
                expectConsistent(other, where + " (source)");
            }
            break;
          case 9: {
            kuwb::Blob copy(blob);
            expectConsistent(copy, where + " (copy)");
          } break;
        }
        expectConsistent(blob, where);
        if (HasFailure()) {
            return;
        }
    }
}

// The plain model of a blob: its buffers in order, each known by the bytes
// it shares (a weak pointer, so the model holds no share), where its bytes
// begin and its size; and the data length.  The data index follows from
// the length: the one buffer holding the last data byte.
struct ModelBuffer {
    std::weak_ptr<char> owner;
    const char         *data;
    int                 size;
};

struct ModelBlob {
    std::vector<ModelBuffer> buffers;
    int                      length = 0;

    int total() const
    {
        int sum = 0;
        for (const ModelBuffer &b : buffers) {
            sum += b.size;
        }
        return sum;
    }

    // The data index, and the sizes before it; -1 without data.
    int dataIndex(int *before = nullptr) const
    {
        int pre = 0;
        for (int i = 0; length > 0 && i < int(buffers.size()); ++i) {
            if (pre < length && length <= pre + buffers[i].size) {
                if (before) {
                    *before = pre;
                }
                return i;
            }
            pre += buffers[i].size;
        }
        return -1;
    }

    void trimLastDataBuffer()
    {
        int       pre   = 0;
        const int index = dataIndex(&pre);
        if (index >= 0) {
            buffers[std::size_t(index)].size = length - pre;
        }
    }

    void insert(int index, const ModelBuffer &b)
    {
        const int data = dataIndex();
        buffers.insert(buffers.begin() + index, b);
        if (data >= 0 && index <= data) {
            length += b.size;
        }
    }

    void remove(int index)
    {
        int       pre  = 0;
        const int data = dataIndex(&pre);
        if (index < data) {
            length -= buffers[std::size_t(index)].size;
        }
        else if (index == data) {
            length = pre;
        }
        buffers.erase(buffers.begin() + index);
    }

    void appendData(const ModelBuffer &b)
    {
        const int data = dataIndex();
        if (b.size == 0) {
            buffers.insert(buffers.begin() + (data + 1), b);
            return;
        }
        if (length == total()) {
            buffers.push_back(b);
        }
        else {
            trimLastDataBuffer();
            buffers.insert(buffers.begin() + (data + 1), b);
        }
        length += b.size;
    }

    // The bytes the data spans, as the model's buffers say.
    std::string bytes() const
    {
        std::string data;
        int         left = length;
        for (std::size_t i = 0; left > 0; ++i) {
            const int k = std::min(left, buffers[i].size);
            data.append(buffers[i].data, std::size_t(k));
            left -= k;
        }
        return data;
    }

    // Takes out the data buffers, leaving the unused ones.
    std::vector<ModelBuffer> takeData()
    {
        const int                data = dataIndex();
        std::vector<ModelBuffer> taken(buffers.begin(), buffers.begin() + (data + 1));
        buffers.erase(buffers.begin(), buffers.begin() + (data + 1));
        length = 0;
        return taken;
    }
};

bool sameOwner(const std::weak_ptr<char> &a, const std::weak_ptr<char> &b)
{
    return !a.owner_before(b) && !b.owner_before(a);
}

ModelBuffer modelOf(const kuwb::BlobBuffer &buffer)
{
    return ModelBuffer{buffer.buffer(), buffer.data(), buffer.size()};
}

// Whether the blob's one buffer lies in the blob object itself (its first
// slot in line, no list memory).
bool holdsInLine(const kuwb::Blob &blob)
{
    if (blob.numBuffers() != 1) {
        return false;
    }
    const char *const slot = reinterpret_cast<const char *>(&blob.buffer(0));
    const char *const self = reinterpret_cast<const char *>(&blob);
    return self <= slot && slot < self + sizeof blob;
}

// The blob holds the model's buffers in its order, and its counters agree.
void expectMatches(const ModelBlob &model, const kuwb::Blob &blob, const std::string &where)
{
    expectConsistent(blob, where);
    ASSERT_EQ(int(model.buffers.size()), blob.numBuffers()) << where;
    for (int i = 0; i < blob.numBuffers(); ++i) {
        const ModelBuffer &expected = model.buffers[std::size_t(i)];
        EXPECT_TRUE(sameOwner(expected.owner, blob.buffer(i).buffer())) << where << " #" << i;
        EXPECT_EQ(expected.data, blob.buffer(i).data()) << where << " #" << i;
        EXPECT_EQ(expected.size, blob.buffer(i).size()) << where << " #" << i;
    }
    EXPECT_EQ(model.length, blob.length()) << where;
    EXPECT_EQ(model.total(), blob.totalSize()) << where;
    EXPECT_EQ(model.dataIndex() + 1, blob.numDataBuffers()) << where;
}

// Every buffer has as many holders as the models and the outside hold.
void expectShareCounts(const std::vector<const ModelBlob *>   &models,
                       const std::vector<kuwb::BlobBuffer>     &outside,
                       const std::string                       &where)
{
    std::vector<std::weak_ptr<char>> owners;
    std::vector<long>                counts;
    auto count = [&](const std::weak_ptr<char> &owner) {
        for (std::size_t i = 0; i < owners.size(); ++i) {
            if (sameOwner(owners[i], owner)) {
                ++counts[i];
                return;
            }
        }
        owners.push_back(owner);
        counts.push_back(1);
    };
    for (const ModelBlob *model : models) {
        for (const ModelBuffer &b : model->buffers) {
            count(b.owner);
        }
    }
    for (const kuwb::BlobBuffer &b : outside) {
        count(b.buffer());
    }
    for (std::size_t i = 0; i < owners.size(); ++i) {
        EXPECT_EQ(counts[i], owners[i].use_count()) << where;
    }
}

// Shares appended whole at random (`appendDataShare`, the append of a built
// message onto a chain), many of them of the bytes right after the last
// share's in the same allocation, among changes that leave unused buffers
// or a partly used last one: against the model, a share that follows the
// last buffer of a blob that is all data widens that buffer, any other goes
// in as `appendDataBuffer` would put it; the bytes, the counters and the
// share counts agree.
TEST_F(BlobTest, AppendDataShareWidensTheLastBufferOverTheBytesAfterIt)
{
    std::mt19937 random(20270105);
    int          widened = 0;
    for (int round = 0; round < 40; ++round) {
        std::vector<kuwb::BlobBuffer> allocations;
        for (int i = 0; i < 3; ++i) {
            allocations.push_back(makeBuffer(400, char('a' + i)));
            for (int k = 0; k < 400; ++k) {
                allocations.back().data()[k] = char('a' + (i * 7 + k) % 26);
            }
        }
        std::vector<int> next(allocations.size(), 0);  // where a share follows
        std::size_t      last = 0;
        kuwb::Blob       blob(&d_factory);
        ModelBlob        model;
        for (int step = 0; step < 60; ++step) {
            const std::string where = "round " + std::to_string(round) + " step "
                                    + std::to_string(step);
            const int op = int(random() % 8);
            if (op <= 4) {
                // Mostly the allocation of the last share, as a writer's.
                const std::size_t a =
                    random() % 3 == 0 ? random() % allocations.size() : last;
                last = a;
                const int         gap  = random() % 3 == 0 ? int(random() % 5) : 0;
                int               at   = std::min(next[a] + gap, 399);
                int               pre  = 0;
                const int         end  = model.dataIndex(&pre);
                if (end >= 0 && random() % 3 == 0) {
                    // Right after the data, which may end inside a buffer.
                    const ModelBuffer &d = model.buffers[std::size_t(end)];
                    const char *after = d.data + (model.length - pre);
                    if (sameOwner(d.owner, allocations[a].buffer())
                        && after < allocations[a].data() + 400) {
                        at = int(after - allocations[a].data());
                    }
                }
                const int         size = 1 + int(random() % std::min(40, 400 - at));
                const kuwb::BlobBuffer &whole = allocations[a];
                const kuwb::BlobBuffer  share(std::shared_ptr<char>(whole.buffer(),
                                                                    whole.data() + at),
                                              size);
                next[a] = at + size < 400 ? at + size : 0;
                const ModelBuffer b{share.buffer(), share.data(), size};
                const int         data = model.dataIndex();
                const bool        joins = model.length > 0 && model.length == model.total()
                                   && data == int(model.buffers.size()) - 1
                                   && model.buffers.back().data + model.buffers.back().size
                                          == b.data
                                   && sameOwner(model.buffers.back().owner, b.owner);
                if (joins) {
                    model.buffers.back().size += size;
                    model.length += size;
                    ++widened;
                }
                else {
                    model.appendData(b);
                }
                blob.appendDataShare(share, size);
            }
            else if (op == 5) {
                const int length = int(random() % (model.length + 1));
                model.length     = length;
                blob.setLength(length);
            }
            else if (op == 6) {
                kuwb::BlobBuffer buffer = makeBuffer(int(random() % 30));
                model.buffers.push_back(modelOf(buffer));
                blob.appendBuffer(std::move(buffer));
            }
            else if (random() % 2) {
                model.buffers.resize(std::size_t(model.dataIndex() + 1));
                blob.removeUnusedBuffers();
            }
            else {
                model.trimLastDataBuffer();
                blob.trimLastDataBuffer();
            }
            expectMatches(model, blob, where);
            expectShareCounts({&model}, allocations, where);
            EXPECT_EQ(model.bytes(), dataOf(blob)) << where;
            if (HasFailure()) {
                return;
            }
        }
    }
    EXPECT_GT(widened, 100) << "shares follow the last buffer often enough";
}

// Blob operations at random on two blobs (one of the default allocator, one
// of another on some rounds) against the model: the same buffers in the
// same order, the same counters, and as many shares as there are holders.
TEST_F(BlobTest, RandomOperationsMatchAPlainModel)
{
    std::mt19937         random(2718);
    kyrma::TestAllocator listMemory;
    int                  roomsTaken = 0;
    // The first slot held in the blob itself: steps that leave a blob so
    // by each operation, that grow one past it, and that come back to one.
    std::map<int, int>   inLineAfter;
    int                  grownPastInLine = 0, backToOne = 0, widened = 0;
    for (int round = 0; round < 60; ++round) {
        kyrma::Allocator *otherAllocator = round % 2 ? &listMemory : nullptr;
        kuwb::Blob        a(&d_factory);
        kuwb::Blob        b(&d_factory, otherAllocator);
        ModelBlob         ma, mb;
        std::vector<kuwb::BlobBuffer> outside;  // shares held elsewhere
        std::vector<ModelBuffer>      made;     // every buffer as it was made
        for (int step = 0; step < 120; ++step) {
            const bool  onA    = random() % 2 == 0;
            kuwb::Blob &blob   = onA ? a : b;
            kuwb::Blob &peer   = onA ? b : a;
            ModelBlob  &model  = onA ? ma : mb;
            ModelBlob  &mpeer  = onA ? mb : ma;
            const int   n      = blob.numBuffers();
            const int   op     = int(random() % 26);
            const bool  wasInLine = holdsInLine(blob);
            const int   peerWasInLine = holdsInLine(peer);
            const std::string where = "round " + std::to_string(round) + " step "
                                    + std::to_string(step) + " op " + std::to_string(op);
            auto fresh = [&] {
                kuwb::BlobBuffer buffer =
                    makeBuffer(int(random() % 4 == 0 ? 0 : 1 + random() % 40));
                made.push_back(modelOf(buffer));
                return buffer;
            };
            switch (op) {
              case 0: {
                const int length = int(random() % (blob.totalSize() + 250));
                blob.setLength(length);
                for (int i = int(model.buffers.size()); i < blob.numBuffers(); ++i) {
                    EXPECT_EQ(100, blob.buffer(i).size()) << where;
                    EXPECT_EQ(1, blob.buffer(i).buffer().use_count()) << where;
                    model.buffers.push_back(modelOf(blob.buffer(i)));
                    made.push_back(modelOf(blob.buffer(i)));
                }
                model.length = length;
              } break;
              case 1: {
                kuwb::BlobBuffer buffer = fresh();
                model.buffers.push_back(modelOf(buffer));
                blob.appendBuffer(std::move(buffer));
              } break;
              case 2: {
                kuwb::BlobBuffer buffer = fresh();
                model.appendData(modelOf(buffer));
                blob.appendDataBuffer(std::move(buffer));
              } break;
              case 3: {
                const int        at     = int(random() % (n + 1));
                kuwb::BlobBuffer buffer = fresh();
                model.insert(at, modelOf(buffer));
                blob.insertBuffer(at, std::move(buffer));
              } break;
              case 4:
                if (n > 0) {
                    const int at = int(random() % n);
                    model.remove(at);
                    blob.removeBuffer(at);
                }
                break;
              case 5:
                if (n > 0) {
                    const int at    = int(random() % n);
                    const int count = int(random() % (n - at + 1));
                    for (int i = 0; i < count; ++i) {
                        model.remove(at);
                    }
                    blob.removeBuffers(at, count);
                }
                break;
              case 6:
                if (n > 0) {
                    const int        at     = int(random() % n);
                    kuwb::BlobBuffer buffer = fresh();
                    model.insert(at, modelOf(buffer));
                    model.remove(at + 1);
                    blob.replaceBuffer(at, std::move(buffer));
                }
                break;
              case 7:
                if (random() % 4 == 0) {
                    model = ModelBlob();
                    blob.removeAll();
                }
                break;
              case 8:
                model.buffers.resize(std::size_t(model.dataIndex() + 1));
                blob.removeUnusedBuffers();
                break;
              case 9:
                model.trimLastDataBuffer();
                blob.trimLastDataBuffer();
                break;
              case 10:
                model = mpeer;
                blob  = peer;
                break;
              case 11:
                // A copy made with another allocator, then moved in.
                model = mpeer;
                blob  = kuwb::Blob(peer, &d_factory, random() % 2 ? &listMemory : nullptr);
                break;
              case 12:
                model = mpeer;
                mpeer = ModelBlob();
                blob  = std::move(peer);
                break;
              case 13: {
                kuwb::Blob moved(std::move(blob));
                expectMatches(model, moved, where + " (moved)");
                expectMatches(ModelBlob(), blob, where + " (moved from)");
                blob = std::move(moved);
              } break;
              case 14: {
                using std::swap;
                swap(blob, peer);
                swap(model, mpeer);
              } break;
              case 15:
                model = mpeer;
                mpeer = ModelBlob();
                blob.moveBuffers(&peer);
                break;
              case 16:
                if (mpeer.length == 0) {
                    model.length = 0;
                }
                else {
                    const int length = mpeer.length;
                    model.buffers    = mpeer.takeData();
                    model.length     = length;
                }
                blob.moveDataBuffers(&peer);
                break;
              case 17:
                if (mpeer.length > 0) {
                    const int data   = model.dataIndex();
                    const int length = mpeer.length;
                    model.trimLastDataBuffer();
                    const std::vector<ModelBuffer> taken = mpeer.takeData();
                    model.buffers.insert(model.buffers.begin() + (data + 1), taken.begin(),
                                         taken.end());
                    model.length += length;
                }
                blob.moveAndAppendDataBuffers(&peer);
                break;
              case 18: {
                // The front of the data into the peer: whole buffers moved,
                // one cut shared by both.
                const int length = int(random() % (model.length + 1));
                const int data   = model.dataIndex();
                mpeer            = ModelBlob();
                int moved = 0, count = 0;
                while (moved < length && count <= data
                       && model.buffers[std::size_t(count)].size <= length - moved) {
                    moved += model.buffers[std::size_t(count)].size;
                    ++count;
                }
                if (length > 0) {
                    mpeer.buffers.assign(model.buffers.begin(), model.buffers.begin() + count);
                    model.buffers.erase(model.buffers.begin(), model.buffers.begin() + count);
                    if (moved < length) {
                        ModelBuffer &rest = model.buffers.front();
                        const int    cut  = length - moved;
                        mpeer.buffers.push_back(ModelBuffer{rest.owner, rest.data, cut});
                        rest.data += cut;
                        rest.size -= cut;
                    }
                    mpeer.length = length;
                    model.length -= length;
                }
                blob.moveFrontData(&peer, length);
              } break;
              case 19: {
                // Kept: what this blob alone holds.  The buffers are walked
                // in order and a let-go one is released when a kept one
                // takes its slot, which can leave a later share of the same
                // bytes alone.
                const std::vector<ModelBuffer> &list = model.buffers;
                std::vector<ModelBuffer>        kept;
                std::vector<bool>               dropped;
                for (std::size_t i = 0; i < list.size(); ++i) {
                    long holders = list[i].owner.use_count();
                    for (std::size_t j = 0; j < kept.size(); ++j) {
                        if (dropped[j] && sameOwner(list[j].owner, list[i].owner)) {
                            --holders;
                        }
                    }
                    const bool keep = list[i].size > 0 && holders == 1;
                    dropped.push_back(!keep);
                    if (keep) {
                        kept.push_back(list[i]);
                    }
                }
                model.buffers = kept;
                model.length  = 0;
                blob.removeAllKeepingUnsharedBuffers();
              } break;
              case 20:
                blob.reserveBuffers(int(random() % 5));
                break;
              case 22: {
                // Room after the data in the buffer it ends in (the first
                // without data), or none and nothing changed.
                const int want  = int(random() % 60);
                char     *place = blob.appendRoom(want);
                int       pre   = 0;
                int       index = model.dataIndex(&pre);
                if (index < 0) {
                    index = 0;
                    pre   = 0;
                }
                const int inLast = model.length - pre;
                if (model.buffers.empty()
                    || want > model.buffers[std::size_t(index)].size - inLast) {
                    EXPECT_EQ(nullptr, place) << where;
                }
                else {
                    EXPECT_EQ(model.buffers[std::size_t(index)].data + inLast, place) << where;
                    model.length += want;
                }
              } break;
              case 23:
              case 24: {
                // A blob of one buffer narrowed to its data (on its own,
                // or right before the room is asked for, an empty blob
                // first given a buffer with some data).
                const bool filled = op == 24 && n == 0 && random() % 2;
                if (filled) {
                    const int length = 1 + int(random() % 99);
                    blob.setLength(length);
                    model.buffers.push_back(modelOf(blob.buffer(0)));
                    made.push_back(modelOf(blob.buffer(0)));
                    model.length = length;
                    if (random() % 2) {
                        // A holder that sees the bytes after the data.
                        outside.push_back(blob.buffer(0));
                    }
                }
                if (op == 23 || filled || random() % 2) {
                    if (model.buffers.size() == 1 && model.length > 0) {
                        model.buffers.front().size = model.length;
                    }
                    blob.keepRoomAfterData();
                    if (op == 23) {
                        break;
                    }
                }
                // Room taken as the data: right after the bytes the blob
                // held, within what was made, and in view of no other
                // holder (the blobs' buffers and the shares outside).
                const int   want   = 1 + int(random() % 60);
                const char *place  = blob.takeRoomAsData(want);
                if (!place) {
                    break;
                }
                ASSERT_EQ(1u, model.buffers.size()) << where;
                const ModelBuffer old = model.buffers.front();
                EXPECT_EQ(old.data + old.size, place) << where;
                EXPECT_TRUE(std::any_of(made.begin(), made.end(), [&](const ModelBuffer &m) {
                    return sameOwner(m.owner, old.owner) && m.data <= place
                           && place + want <= m.data + m.size;
                })) << where;
                std::vector<ModelBuffer> others = mpeer.buffers;
                for (const kuwb::BlobBuffer &b : outside) {
                    others.push_back(modelOf(b));
                }
                for (const ModelBuffer &v : others) {
                    EXPECT_FALSE(sameOwner(v.owner, old.owner) && v.data < place + want
                                 && place < v.data + v.size)
                        << where;
                }
                model.buffers.front() = ModelBuffer{old.owner, place, want};
                model.length          = want;
                ++roomsTaken;
              } break;
              case 25:
                // A share of the front of one of the peer's buffers after
                // the data: the last buffer widened over it when its bytes
                // follow that buffer's and all the buffers are data, else
                // a buffer of its own.
                if (peer.numBuffers() > 0 || n > 0) {
                    // Half the time the bytes right after this blob's last
                    // buffer, of the allocation it was made from.
                    kuwb::BlobBuffer after;
                    if (n > 0 && random() % 2) {
                        const kuwb::BlobBuffer &last = blob.buffer(n - 1);
                        const char *const       end  = last.data() + last.size();
                        for (const ModelBuffer &m : made) {
                            if (last.data() && sameOwner(m.owner, last.buffer()) && m.data <= end
                                && end < m.data + m.size) {
                                after = kuwb::BlobBuffer(
                                    std::shared_ptr<char>(last.buffer(), const_cast<char *>(end)),
                                    int(m.data + m.size - end));
                                break;
                            }
                        }
                    }
                    if (!after.data() && peer.numBuffers() > 0) {
                        after = peer.buffer(int(random() % peer.numBuffers()));
                    }
                    const kuwb::BlobBuffer &from = after;
                    if (from.size() == 0) {
                        break;
                    }
                    const int   size  = 1 + int(random() % from.size());
                    const int   data  = model.dataIndex();
                    ModelBuffer share = ModelBuffer{from.buffer(), from.data(), size};
                    if (model.length > 0 && model.length == model.total()
                        && data == int(model.buffers.size()) - 1
                        && model.buffers.back().data + model.buffers.back().size == share.data
                        && sameOwner(model.buffers.back().owner, share.owner)) {
                        model.buffers.back().size += size;
                        model.length += size;
                        ++widened;
                    }
                    else {
                        model.appendData(share);
                    }
                    blob.appendDataShare(from, size);
                }
                break;
              case 21:
                // Shares held outside the blobs come and go.
                if (n > 0 && random() % 2) {
                    outside.push_back(blob.buffer(int(random() % n)));
                }
                else if (!outside.empty()) {
                    outside.erase(outside.begin() + int(random() % outside.size()));
                }
                break;
            }
            if (holdsInLine(blob) || (op == 14 && holdsInLine(peer))) {
                ++inLineAfter[op];
            }
            if ((wasInLine && blob.numBuffers() > 1) || (peerWasInLine && peer.numBuffers() > 1)) {
                ++grownPastInLine;
            }
            if (n > 1 && blob.numBuffers() == 1) {
                ++backToOne;
            }
            // Only `b` holds a list of the other allocator between steps:
            // none while its one slot lies in line, one from two slots on.
            if (otherAllocator) {
                if (holdsInLine(b)) {
                    EXPECT_EQ(0, listMemory.numBlocksInUse()) << where;
                }
                if (b.numBuffers() > 1) {
                    EXPECT_EQ(1, listMemory.numBlocksInUse()) << where;
                }
            }
            expectMatches(ma, a, where + " (a)");
            expectMatches(mb, b, where + " (b)");
            expectShareCounts({&ma, &mb}, outside, where);
            // The bytes the data spans are the ones the model says.
            EXPECT_EQ(ma.bytes(), dataOf(a)) << where;
            if (HasFailure()) {
                return;
            }
        }
    }
    EXPECT_GT(roomsTaken, 20) << "the room is taken often enough to be checked";
    // The in-line slot met every way a blob changes hands or fills: copies
    // (10, 11), moves (12, 13, 15), swaps (14), the data moved (16, 17,
    // 18), a first buffer taken (0), appended (2) or shared in (25).
    for (const int op : {0, 2, 10, 11, 12, 13, 14, 15, 16, 17, 18, 25}) {
        EXPECT_GT(inLineAfter[op], 5) << "op " << op;
    }
    EXPECT_GT(grownPastInLine, 50);
    EXPECT_GT(backToOne, 50);
    EXPECT_GT(widened, 5);
    EXPECT_EQ(0, listMemory.numBlocksInUse());
}

// Blobs whose fronts were released (cuts off the front, front buffers
// removed) among copies, moves and destructions at random, against the
// model: every buffer is freed exactly once, at the step whose operation
// lets go of its last holder and not later, and a destroyed blob lets its
// buffers go the last first; the lists' memory all comes back.
TEST(BlobReleaseTest, EveryBufferIsFreedOnceWhenItsLastHolderLetsGo)
{
    const int k_BLOBS = 3;
    std::mt19937 random(20270103);
    const auto   draw = [&random](int low, int high) {
        return low + int(random() % std::uint32_t(high - low + 1));
    };
    for (int round = 0; round < 40; ++round) {
        kyrma::TestAllocator listMemory;
        std::vector<int>     freed;  // per buffer id, times its bytes went
        std::vector<int>     order;  // ids in the order their bytes went
        std::map<std::weak_ptr<char>, int, std::owner_less<std::weak_ptr<char>>> ids;
        const auto tracked = [&](int size) {
            const int id = int(freed.size());
            freed.push_back(0);
            std::shared_ptr<char> bytes(new char[size ? size : 1], [&freed, &order, id](char *p) {
                ++freed[std::size_t(id)];
                order.push_back(id);
                delete[] p;
            });
            std::memset(bytes.get(), 'a' + id % 26, std::size_t(size));
            ids[bytes] = id;
            return kuwb::BlobBuffer(std::move(bytes), size);
        };
        std::optional<kuwb::Blob>     blobs[k_BLOBS];
        ModelBlob                     models[k_BLOBS];
        std::vector<kuwb::BlobBuffer> outside;
        const auto allocatorFor = [&](int i) -> kyrma::Allocator * {
            return (round + i) % 2 ? &listMemory : nullptr;
        };
        for (int step = 0; step < 150; ++step) {
            const int x  = draw(0, k_BLOBS - 1);
            const int y  = (x + draw(1, k_BLOBS - 1)) % k_BLOBS;
            const int op = draw(0, 10);
            const std::string where = "round " + std::to_string(round) + " step "
                                    + std::to_string(step) + " op " + std::to_string(op);
            if (!blobs[x]) {
                blobs[x].emplace(allocatorFor(x));
                models[x] = ModelBlob();
            }
            if (!blobs[y]) {
                blobs[y].emplace(allocatorFor(y));
                models[y] = ModelBlob();
            }
            kuwb::Blob &blob = *blobs[x];
            ModelBlob  &model = models[x];
            // The ids freed by this step, and the order a destroyed blob's
            // buffers are expected to go in.
            const std::size_t firstFreed = order.size();
            std::vector<int>  expectedOrder;
            bool              checkOrder = false;
            switch (op) {
              case 0:
              case 1: {
                // Buffers in, as data or as capacity.
                for (int n = draw(1, 4); n > 0; --n) {
                    kuwb::BlobBuffer buffer = tracked(draw(0, 5) == 0 ? 0 : draw(1, 30));
                    if (op == 0) {
                        model.appendData(modelOf(buffer));
                        blob.appendDataBuffer(std::move(buffer));
                    }
                    else {
                        model.buffers.push_back(modelOf(buffer));
                        blob.appendBuffer(std::move(buffer));
                    }
                }
              } break;
              case 2:
              case 3: {
                // The front of the data cut into the other blob, which lets
                // go of what it held: whole buffers moved, one cut shared.
                const int length = draw(0, model.length);
                const int data   = model.dataIndex();
                ModelBlob &to    = models[y];
                to               = ModelBlob();
                int moved = 0, count = 0;
                while (moved < length && count <= data
                       && model.buffers[std::size_t(count)].size <= length - moved) {
                    moved += model.buffers[std::size_t(count)].size;
                    ++count;
                }
                if (length > 0) {
                    to.buffers.assign(model.buffers.begin(), model.buffers.begin() + count);
                    model.buffers.erase(model.buffers.begin(), model.buffers.begin() + count);
                    if (moved < length) {
                        ModelBuffer &rest = model.buffers.front();
                        const int    cut  = length - moved;
                        to.buffers.push_back(ModelBuffer{rest.owner, rest.data, cut});
                        rest.data += cut;
                        rest.size -= cut;
                    }
                    to.length = length;
                    model.length -= length;
                }
                blob.moveFrontData(&*blobs[y], length);
              } break;
              case 4: {
                // Front buffers removed, before the data index or not.
                const int n = blob.numBuffers();
                if (n > 0) {
                    const int count = draw(1, std::min(n, 4));
                    for (int i = 0; i < count; ++i) {
                        model.remove(0);
                    }
                    if (count == 1) {
                        blob.removeBuffer(0);
                    }
                    else {
                        blob.removeBuffers(0, count);
                    }
                }
              } break;
              case 5:
                // A copy made in the other's place.
                models[y] = model;
                blobs[y].reset();
                blobs[y].emplace(blob, allocatorFor(y));
                break;
              case 6:
                models[y] = model;
                *blobs[y] = blob;
                break;
              case 7:
                // Moved into the other's place: the list goes along.
                models[y] = model;
                model     = ModelBlob();
                if (draw(0, 1)) {
                    *blobs[y] = std::move(blob);
                }
                else {
                    blobs[y].reset();
                    blobs[y].emplace(std::move(blob));
                }
                break;
              case 8: {
                // Destroyed: each buffer held by nobody else goes when its
                // first slot from the end is let go.
                std::vector<std::weak_ptr<char>> seen;
                for (std::size_t i = model.buffers.size(); i > 0; --i) {
                    const std::weak_ptr<char> &owner = model.buffers[i - 1].owner;
                    bool elsewhere = false;
                    for (int j = 0; j < k_BLOBS; ++j) {
                        for (const ModelBuffer &b : j == x ? std::vector<ModelBuffer>() : models[j].buffers) {
                            elsewhere = elsewhere || sameOwner(b.owner, owner);
                        }
                    }
                    for (const kuwb::BlobBuffer &b : outside) {
                        elsewhere = elsewhere || sameOwner(owner, b.buffer());
                    }
                    for (std::size_t k = 0; k + 1 < i; ++k) {
                        elsewhere = elsewhere || sameOwner(model.buffers[k].owner, owner);
                    }
                    if (!elsewhere) {
                        expectedOrder.push_back(ids.at(owner));
                    }
                }
                checkOrder = true;
                blobs[x].reset();
                model = ModelBlob();
              } break;
              case 9:
                model.length = draw(0, model.total());
                blob.setLength(model.length);
                break;
              case 10:
                // Shares held outside the blobs come and go.
                if (blob.numBuffers() > 0 && draw(0, 1)) {
                    outside.push_back(blob.buffer(draw(0, blob.numBuffers() - 1)));
                }
                else if (!outside.empty()) {
                    outside.erase(outside.begin() + draw(0, int(outside.size()) - 1));
                }
                break;
            }
            std::vector<const ModelBlob *> live;
            for (int i = 0; i < k_BLOBS; ++i) {
                if (blobs[i]) {
                    expectMatches(models[i], *blobs[i], where + " blob " + std::to_string(i));
                    live.push_back(&models[i]);
                }
                else {
                    EXPECT_TRUE(models[i].buffers.empty()) << where;
                }
            }
            expectShareCounts(live, outside, where);
            // A buffer is freed once when nothing holds it any more, and
            // not before.
            for (const auto &[owner, id] : ids) {
                long holders = 0;
                for (const ModelBlob *m : live) {
                    for (const ModelBuffer &b : m->buffers) {
                        holders += sameOwner(b.owner, owner);
                    }
                }
                for (const kuwb::BlobBuffer &b : outside) {
                    holders += sameOwner(owner, b.buffer());
                }
                EXPECT_EQ(holders > 0 ? 0 : 1, freed[std::size_t(id)]) << where << " buffer " << id;
            }
            if (checkOrder) {
                EXPECT_EQ(expectedOrder,
                          std::vector<int>(order.begin() + std::ptrdiff_t(firstFreed), order.end()))
                    << where;
            }
            if (blobs[x]) {
                EXPECT_EQ(model.bytes(), dataOf(*blobs[x])) << where;
            }
            if (::testing::Test::HasFailure()) {
                return;
            }
        }
        outside.clear();
        for (std::optional<kuwb::Blob> &blob : blobs) {
            blob.reset();
        }
        for (std::size_t id = 0; id < freed.size(); ++id) {
            EXPECT_EQ(1, freed[id]) << "round " << round << " buffer " << id;
        }
        EXPECT_EQ(0, listMemory.numBlocksInUse()) << "round " << round;
        EXPECT_EQ(0, listMemory.numMismatches()) << "round " << round;
    }
}

TEST_F(BlobTest, OperationsAfterFrontRemovalsMatchAFreshBlob)
{
    // A reader consuming a chain from the front; every operation then done
    // both on the consumed blob and on a fresh copy of it must agree.
    std::mt19937 random(4242);
    for (int round = 0; round < 300; ++round) {
        kuwb::Blob blob(&d_factory), other(&d_factory);
        const int  n = 20 + int(random() % 40);
        for (int i = 0; i < n; ++i) {
            blob.appendBuffer(makeBuffer(int(1 + random() % 20),
                                         char('a' + i % 26)));
        }
        blob.setLength(blob.totalSize() - int(random() % 10));
        const int removals = 1 + int(random() % 5);
        for (int r = 0; r < removals && blob.numDataBuffers() > 2; ++r) {
            std::weak_ptr<char> first = blob.buffer(0).buffer();
            const int before = blob.numBuffers();
            const int count  = random() % 2
                                   ? 1
                                   : 1 + int(random() % (blob.numDataBuffers() - 2));
            int length = blob.length();
            for (int i = 0; i < count; ++i) {
                length -= blob.buffer(i).size();
            }
            if (count == 1) {
                blob.removeBuffer(0);
            }
            else {
                blob.removeBuffers(0, count);
            }
            EXPECT_EQ(before - count, blob.numBuffers());
            EXPECT_TRUE(first.expired()) << "round " << round;
            EXPECT_EQ(length, blob.length());
        }
        kuwb::Blob fresh(blob, &d_factory);
        const int  kept0 = blob.length();
        const int  op = round % 10;
        const std::string where = "round " + std::to_string(round) + " op "
                                + std::to_string(op);
        auto both = [&](auto &&apply) {
            apply(&fresh);
            apply(&blob);
        };
        kuwb::BlobBuffer piece = makeBuffer(int(1 + random() % 15), 'Z');
        const int        at    = int(random() % blob.numBuffers());
        switch (op) {
          case 0: both([&](kuwb::Blob *b) { b->insertBuffer(at, piece); }); break;
          case 1: both([&](kuwb::Blob *b) { b->removeBuffer(at); }); break;
          case 2: both([&](kuwb::Blob *b) { b->replaceBuffer(at, piece); }); break;
          case 3: both([&](kuwb::Blob *b) { b->appendDataBuffer(piece); }); break;
          case 4: {
            const int length = int(random() % 900);
            both([&](kuwb::Blob *b) { b->setLength(length); });
          } break;
          case 5:
            both([&](kuwb::Blob *b) {
                b->trimLastDataBuffer();
                b->removeUnusedBuffers();
            });
            break;
          case 6:
            other.setLength(150);
            both([&](kuwb::Blob *b) {
                kuwb::Blob source(other, &d_factory);
                b->moveAndAppendDataBuffers(&source);
                expectConsistent(source, "source");
            });
            break;
          case 7: {
            // The consumed blob as a source.
            kuwb::Blob taker(&d_factory);
            taker.appendDataBuffer(makeBuffer(10, 'T'));
            kuwb::Blob freshTaker(taker, &d_factory);
            taker.moveAndAppendDataBuffers(&blob);
            freshTaker.moveAndAppendDataBuffers(&fresh);
            expectSameBlob(freshTaker, taker, where + " taker");
            EXPECT_EQ(dataOf(freshTaker), dataOf(taker)) << where;
          } break;
          case 8: {
            kuwb::Blob taker(&d_factory);
            taker.moveDataBuffers(&blob);
            kuwb::Blob freshTaker(&d_factory);
            freshTaker.moveDataBuffers(&fresh);
            expectSameBlob(freshTaker, taker, where + " taker");
            EXPECT_EQ(dataOf(freshTaker), dataOf(taker)) << where;
          } break;
          case 9: {
            kuwb::Blob assigned(&d_factory), moved(&d_factory);
            assigned = blob;
            expectSameBlob(fresh, assigned, where + " assigned");
            moved.moveBuffers(&blob);
            expectSameBlob(fresh, moved, where + " moved");
            blob.moveBuffers(&moved);
          } break;
        }
        if (op == 4) {
            // Growing takes different new buffers for each: the counters
            // and the bytes that were data before must agree.
            expectShape(blob,
                        {fresh.numBuffers(), fresh.totalSize(), fresh.length(),
                         fresh.numDataBuffers(), fresh.lastDataBufferLength()},
                        where);
            const std::size_t kept = std::size_t(std::min(kept0, blob.length()));
            EXPECT_EQ(dataOf(fresh).substr(0, kept), dataOf(blob).substr(0, kept))
                << where;
        }
        else {
            expectSameBlob(fresh, blob, where);
            EXPECT_EQ(dataOf(fresh), dataOf(blob)) << where;
        }
        if (HasFailure()) {
            return;
        }
    }
}

TEST_F(BlobTest, ConsumingAStreamFromTheFrontKeepsItsListSmall)
{
    // Buffers appended at the end and taken from the front for a long
    // time: the released slots are reclaimed, so the list stays bounded.
    kyrma::TestAllocator listMemory;
    kuwb::Blob           blob(&d_factory, &listMemory);
    for (int i = 0; i < 64; ++i) {
        blob.appendDataBuffer(makeBuffer(10, char('a' + i % 26)));
    }
    std::int64_t most = 0;
    for (int i = 64; i < 20000; ++i) {
        blob.appendDataBuffer(makeBuffer(10, char('a' + i % 26)));
        blob.removeBuffers(0, 1);
        most = std::max(most, listMemory.numBytesInUse());
    }
    expectShape(blob, {64, 640, 640, 64, 10}, "consumed");
    EXPECT_EQ(char('a' + (20000 - 64) % 26), blob.buffer(0).data()[0]);
    EXPECT_LT(most, std::int64_t(sizeof(kuwb::BlobBuffer)) * 64 * 8);
}

TEST_F(BlobTest, CuttingLongMessagesOffAStreamKeepsBytesSharesAndListBounded)
{
    // A reader cutting messages of several buffers off a stream that is fed
    // at the end, drained to nothing now and then and fed again: after every
    // cut both sides hold the model's bytes, every buffer has one share per
    // blob holding it, and the buffer list stays within a bound of the live
    // buffers however long the stream runs.
    struct Case {
        const char *name;
        int         bufferSize;  // of the fed buffers
        int         feed;        // buffers fed per step, at most
        int         longest;     // longest message
        int         drainEvery;  // steps between drains to empty
    };
    const Case cases[] = {
        {"messages of many buffers", 7, 6, 60, 9},
        {"messages of a few buffers", 16, 3, 40, 13},
        {"messages inside a buffer", 64, 1, 30, 7},
        {"mixed, rarely drained", 11, 4, 50, 97},
    };
    std::mt19937 random(20270101);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kyrma::TestAllocator listMemory;
        kuwb::Blob           stream(&d_factory, &listMemory);
        kuwb::Blob           message(&d_factory);
        std::string          model;
        std::int64_t         most = 0;
        int                  mostLive = 0;
        int                  fill = 0;
        for (int step = 0; step < 3000; ++step) {
            const std::string where = "step " + std::to_string(step);
            for (int n = int(random() % (c.feed + 1)); n > 0; --n) {
                const char first = char('a' + fill++ % 26);
                kuwb::BlobBuffer buffer = makeBuffer(c.bufferSize, first);
                buffer.data()[c.bufferSize - 1] = char('A' + fill % 26);
                model.append(buffer.data(), std::size_t(c.bufferSize));
                stream.appendDataBuffer(std::move(buffer));
            }
            const bool drain = step % c.drainEvery == 0;
            const int  cut   = drain ? stream.length()
                                     : std::min(stream.length(),
                                                int(random() % (c.longest + 1)));
            stream.moveFrontData(&message, cut);
            ASSERT_EQ(model.substr(0, std::size_t(cut)), dataOf(message))
                << where;
            model.erase(0, std::size_t(cut));
            ASSERT_EQ(model, dataOf(stream)) << where;
            EXPECT_EQ(cut, message.totalSize()) << where;
            expectConsistent(stream, where + " stream");
            expectConsistent(message, where + " message");
            // Only the message and the stream hold the buffers: one share
            // each, whatever was reclaimed.
            for (int i = 0; i < stream.numBuffers(); ++i) {
                const kuwb::BlobBuffer &b = stream.buffer(i);
                const bool alsoInMessage =
                    i == 0 && message.numBuffers() > 0
                    && !b.buffer().owner_before(
                        message.buffer(message.numBuffers() - 1).buffer())
                    && !message.buffer(message.numBuffers() - 1)
                            .buffer()
                            .owner_before(b.buffer());
                EXPECT_EQ(alsoInMessage ? 2 : 1, b.buffer().use_count())
                    << where << " buffer " << i;
            }
            mostLive = std::max(mostLive, stream.numBuffers());
            most     = std::max(most, listMemory.numBytesInUse());
        }
        // The list holds at most four slots per live buffer plus 16, and
        // grows by doubling.
        EXPECT_LE(most, std::int64_t(sizeof(kuwb::BlobBuffer))
                            * 2 * (4 * mostLive + 16));
    }
}

TEST_F(BlobTest, AChainOfAppendedBuffersGrowsItsListInAFewSteps)
{
    // 64 buffers appended one by one to an empty chain: at most four
    // allocations of its list, which then holds at most four slots per
    // buffer.
    kyrma::TestAllocator listMemory;
    kuwb::Blob           chain(&d_factory, &listMemory);
    for (int i = 0; i < 64; ++i) {
        chain.appendDataBuffer(makeBuffer(10, char('a' + i % 26)));
    }
    expectShape(chain, {64, 640, 640, 64, 10}, "appended");
    EXPECT_LE(listMemory.numAllocations(), 4);
    EXPECT_LE(listMemory.numBytesInUse(), std::int64_t(sizeof(kuwb::BlobBuffer)) * 4 * 64);
}

TEST_F(BlobTest, AGrownListHoldsAtMostFourSlotsPerLiveBuffer)
{
    // Random appends, inserts, growths by setLength and removals from the
    // front: whenever the list was reallocated, it holds at most four slots
    // per buffer it now holds.
    std::mt19937 random(424242);
    for (int round = 0; round < 40; ++round) {
        kyrma::TestAllocator listMemory;
        kuwb::Blob           blob(&d_factory, &listMemory);
        for (int step = 0; step < 300; ++step) {
            const std::string where = "round " + std::to_string(round) + " step "
                                    + std::to_string(step);
            const std::int64_t before = listMemory.numAllocations();
            const int          op     = int(random() % 6);
            if (op == 0) {
                blob.appendBuffer(makeBuffer(1 + int(random() % 30)));
            }
            else if (op == 1) {
                blob.insertBuffer(int(random() % (blob.numBuffers() + 1)),
                                  makeBuffer(1 + int(random() % 30)));
            }
            else if (op == 2) {
                blob.setLength(blob.length() + int(random() % 350));
            }
            else if (op == 3 && blob.numBuffers() > 0) {
                blob.removeBuffers(0, 1 + int(random() % blob.numBuffers()));
            }
            else {
                blob.appendDataBuffer(makeBuffer(1 + int(random() % 30)));
            }
            expectConsistent(blob, where);
            if (listMemory.numAllocations() != before) {
                EXPECT_LE(listMemory.numBytesInUse(),
                          std::int64_t(sizeof(kuwb::BlobBuffer))
                              * std::max(1, 4 * blob.numBuffers()))
                    << where << " op " << op;
            }
        }
    }
}

TEST_F(BlobTest, GrowingWithoutAFactoryIsAContractViolation)
{
    kuwb::Blob blob;
    ASSERT_NE(nullptr, blob.factory());
    blob.appendDataBuffer(makeBuffer(10));
    blob.setLength(5);   // within the capacity: fine

    {
        kyrs::ViolationRecorder violations;
        blob.setLength(11);
        EXPECT_EQ(std::vector<std::string>{
                      "!\"Invalid Blob Buffer Factory Used!\""},
                  violations.texts());
        EXPECT_EQ(std::vector<std::string>{"kuwb_blob.cpp"},
                  violations.files());
    }
    expectShape(blob, {1, 10, 5, 1, 5}, "unchanged");
}

// A factory that gives the buffers of a script, in turn: a size above 0
// is a buffer of that size (bytes for at most 64 of them: growing writes
// none), 0 an empty buffer (a failure already reported), -1 a throw.
class ScriptedFactory : public kuwb::BlobBufferFactory {
  public:
    explicit ScriptedFactory(std::vector<int> script)
    : d_script(std::move(script))
    {
    }

    void allocate(kuwb::BlobBuffer *buffer) override
    {
        const int size = d_script.at(d_next++);
        if (size < 0) {
            throw std::bad_alloc();
        }
        std::shared_ptr<char> bytes(new char[64], std::default_delete<char[]>());
        d_given.push_back(bytes);
        buffer->reset(std::move(bytes), size);
    }

    // The bytes of every buffer given, whether a blob holds them or not.
    const std::vector<std::weak_ptr<char>> &given() const { return d_given; }

  private:
    std::vector<int>                 d_script;
    std::size_t                      d_next = 0;
    std::vector<std::weak_ptr<char>> d_given;
};

// Growing stops at the buffer the factory fails to give or that would
// take the total size past INT_MAX: that one is let go, the ones before it
// stay as capacity, the data keeps its length; a throw leaves the same.
TEST_F(BlobTest, GrowingStopsWhereTheFactoryFails)
{
    const struct {
        int              line;
        std::vector<int> script;
        int              length;  // asked for
        int              kept;    // buffers given that the blob holds
        int              total;
        bool             throws;
    } cases[] = {
        {__LINE__, {10, 10, 0}, 25, 2, 20, false},
        {__LINE__, {0}, 1, 0, 0, false},
        {__LINE__, {10, -1}, 15, 1, 10, true},
        {__LINE__, {-1}, 15, 0, 0, true},
        {__LINE__, {INT_MAX - 5, 10}, INT_MAX - 4, 1, INT_MAX - 5, false},
        {__LINE__, {10, 10, 10}, 25, 3, 30, false},
    };
    for (const auto &c : cases) {
        const std::string where = "line " + std::to_string(c.line);
        ScriptedFactory   factory(c.script);
        kuwb::Blob        blob(&factory);
        bool              thrown = false;
        try {
            blob.setLength(c.length);
        }
        catch (const std::bad_alloc &) {
            thrown = true;
        }
        EXPECT_EQ(c.throws, thrown) << where;
        const bool grown = c.total >= c.length;
        EXPECT_EQ(c.kept, blob.numBuffers()) << where;
        EXPECT_EQ(c.total, blob.totalSize()) << where;
        EXPECT_EQ(grown ? c.length : 0, blob.length()) << where;
        expectConsistent(blob, where);
        // The blob holds one share of each buffer it kept, in the order
        // given; every other buffer given is let go.
        for (std::size_t i = 0; i < factory.given().size(); ++i) {
            const long holders = factory.given()[i].use_count();
            if (int(i) < c.kept) {
                EXPECT_EQ(1, holders) << where << " buffer " << i;
                EXPECT_EQ(factory.given()[i].lock().get(),
                          blob.buffer(int(i)).data())
                    << where << " buffer " << i;
            }
            else {
                EXPECT_EQ(0, holders) << where << " buffer " << i;
            }
        }
    }
}

// What a writer's message blob did before it took its next buffer in one
// step: let go of everything, grow to `n` bytes, and when they lie in the
// first buffer keep the rest of it as room; else no data.
char *freshBufferBySteps(kuwb::Blob *blob, int n)
{
    if (blob->numBuffers() != 1) {
        return nullptr;
    }
    blob->removeAll();
    blob->setLength(n);
    if (blob->length() == n && blob->lastDataBufferLength() == n) {
        char *const room = blob->buffer(0).data();
        blob->keepRoomAfterData();
        return room;
    }
    blob->setLength(0);
    return nullptr;
}

// Every shape a blob can be in before it asks, against every answer its
// factory can give (a buffer large enough, exactly large enough, too short
// and grown, too short with the growth refused, empty, a throw): the one
// step ends as the separate ones do, in the result, the counters, each
// buffer's size and room, and which of the factory's buffers are still
// held.
TEST(BlobFreshBufferTest, TakingAFreshBufferEndsAsTheSeparateSteps)
{
    const int k_N = 12;
    struct Shape {
        const char *what;
        int         uses;  // buffers of 10 bytes it takes
        void (*make)(kuwb::Blob *blob, kuwb::Blob *other);
    };
    const Shape shapes[] = {
        {"no buffer", 0, [](kuwb::Blob *, kuwb::Blob *) {}},
        {"one buffer of data", 1, [](kuwb::Blob *b, kuwb::Blob *) { b->setLength(5); }},
        {"one buffer without data", 1,
         [](kuwb::Blob *b, kuwb::Blob *) {
             b->setLength(5);
             b->setLength(0);
         }},
        {"one buffer a chain shares", 1,
         [](kuwb::Blob *b, kuwb::Blob *o) {
             b->setLength(5);
             kuwb::BlobUtil::append(o, *b);
         }},
        {"one buffer whose room is used up", 1,
         [](kuwb::Blob *b, kuwb::Blob *) {
             b->setLength(4);
             b->keepRoomAfterData();
             b->takeRoomAsData(6);
         }},
        {"two buffers", 2, [](kuwb::Blob *b, kuwb::Blob *) { b->setLength(15); }},
        {"one buffer after two released ones", 3,
         [](kuwb::Blob *b, kuwb::Blob *o) {
             b->setLength(25);
             b->moveFrontData(o, 20);
         }},
    };
    const std::vector<int> answers[] = {
        {20}, {k_N}, {6, 10}, {6, 0}, {0}, {-1}, {6, -1},
    };
    for (const Shape &shape : shapes) {
        for (const std::vector<int> &answer : answers) {
            std::vector<int> script(std::size_t(shape.uses), 10);
            script.insert(script.end(), answer.begin(), answer.end());
            const std::string where =
                std::string(shape.what) + ", answer " + std::to_string(answer[0])
                + (answer.size() > 1 ? " " + std::to_string(answer[1]) : "");
            ScriptedFactory stepFactory(script), oneFactory(script);
            kuwb::Blob      steps(&stepFactory), stepsOther(&stepFactory);
            kuwb::Blob      one(&oneFactory), oneOther(&oneFactory);
            shape.make(&steps, &stepsOther);
            shape.make(&one, &oneOther);
            const int before = one.numBuffers();

            char *stepRoom = nullptr, *oneRoom = nullptr;
            bool  stepThrew = false, oneThrew = false;
            try {
                stepRoom = freshBufferBySteps(&steps, k_N);
            }
            catch (const std::bad_alloc &) {
                stepThrew = true;
            }
            try {
                oneRoom = one.takeFreshBufferAsData(k_N);
            }
            catch (const std::bad_alloc &) {
                oneThrew = true;
            }
            EXPECT_EQ(stepThrew, oneThrew) << where;
            ASSERT_EQ(stepRoom != nullptr, oneRoom != nullptr) << where;
            if (oneRoom) {
                EXPECT_EQ(one.buffer(0).data(), oneRoom) << where;
                EXPECT_EQ(steps.buffer(0).data() - stepRoom, one.buffer(0).data() - oneRoom)
                    << where;
            }
            expectConsistent(one, where);
            EXPECT_EQ(steps.numBuffers(), one.numBuffers()) << where;
            EXPECT_EQ(steps.totalSize(), one.totalSize()) << where;
            EXPECT_EQ(steps.length(), one.length()) << where;
            EXPECT_EQ(steps.numDataBuffers(), one.numDataBuffers()) << where;
            if (steps.numBuffers() == one.numBuffers()) {
                for (int i = 0; i < one.numBuffers(); ++i) {
                    EXPECT_EQ(steps.buffer(i).size(), one.buffer(i).size()) << where << " " << i;
                    EXPECT_EQ(steps.buffer(i).room(), one.buffer(i).room()) << where << " " << i;
                }
            }
            ASSERT_EQ(stepFactory.given().size(), oneFactory.given().size()) << where;
            for (std::size_t i = 0; i < oneFactory.given().size(); ++i) {
                EXPECT_EQ(stepFactory.given()[i].use_count(), oneFactory.given()[i].use_count())
                    << where << " buffer " << i;
            }
            if (before != 1) {
                EXPECT_EQ(nullptr, oneRoom) << where;
            }
            if (answer[0] >= k_N && before == 1) {
                EXPECT_EQ(k_N, one.length()) << where;
                EXPECT_EQ(answer[0] - k_N, one.buffer(0).room()) << where;
            }
        }
    }
}

// The buffer let go comes back first from a pool when nobody else held it,
// and the chain that held the last one keeps its bytes; the room after the
// new data is this blob's only.
TEST_F(BlobTest, AFreshBufferTakesThePlaceOfTheOneLetGo)
{
    for (const bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "shared by a chain" : "held alone");
        kuwb::Blob blob(&d_factory), chain(&d_factory);
        blob.setLength(30);
        char *const first = blob.buffer(0).data();
        std::memset(first, 'a', 30);
        blob.keepRoomAfterData();
        char *const second = blob.takeRoomAsData(70);
        ASSERT_EQ(first + 30, second);
        std::memset(second, 'b', 70);
        if (shared) {
            kuwb::BlobUtil::append(&chain, blob);
        }
        ASSERT_EQ(nullptr, blob.takeRoomAsData(1));
        char *const fresh = blob.takeFreshBufferAsData(40);
        ASSERT_NE(nullptr, fresh);
        EXPECT_EQ(!shared, fresh == first);
        EXPECT_EQ(40, blob.length());
        EXPECT_EQ(40, blob.totalSize());
        EXPECT_EQ(60, blob.buffer(0).room());
        EXPECT_EQ(1, blob.buffer(0).buffer().use_count());
        std::memset(fresh, 'c', 40);
        if (shared) {
            EXPECT_EQ(std::string(70, 'b'), dataOf(chain));
        }
        kuwb::Blob copy(blob, &d_factory);
        EXPECT_EQ(nullptr, copy.takeRoomAsData(1)) << "a copy has no room";
        EXPECT_EQ(fresh + 40, blob.takeRoomAsData(60));
        EXPECT_EQ(std::string(40, 'c'), dataOf(copy));
    }
}

TEST_F(BlobTest, BlobsReturnEveryPooledBufferToTheFactory)
{
    kyrma::TestAllocator blobMemory;
    {
        kuwb::Blob a(&d_factory, &blobMemory);
        a.setLength(1000);
        kuwb::Blob b(a, &d_factory, &blobMemory);
        a.removeAll();
        EXPECT_EQ(1, b.buffer(0).buffer().use_count());
        EXPECT_LT(0, blobMemory.numBlocksInUse());
        EXPECT_EQ(&blobMemory, b.allocator());
    }
    EXPECT_EQ(0, blobMemory.numBlocksInUse());
}

// A blob lets go of its buffers last first, so that a pool, which hands out
// first what came back last, fills the next blob in the order this one held
// them: memory laid out front to back is written front to back again.  So
// many buffers pass through every way the pool keeps freed blocks.
TEST_F(BlobTest, BuffersLetGoComeBackInTheBlobsOrder)
{
    const int k_BUFFERS = 1200;
    const struct {
        int  line;
        bool destroy;   // else removeAll
    } cases[] = {{__LINE__, true}, {__LINE__, false}};
    for (const auto &c : cases) {
        kuwb::PooledBlobBufferFactory factory(4096);
        std::map<const char *, int>   position;
        {
            std::optional<kuwb::Blob> first(std::in_place, &factory);
            first->setLength(k_BUFFERS * 4096);
            for (int i = 0; i < first->numBuffers(); ++i) {
                position[first->buffer(i).data()] = i;
            }
            if (c.destroy) {
                first.reset();
            }
            else {
                first->removeAll();
            }
        }
        kuwb::Blob next(&factory);
        next.setLength(k_BUFFERS * 4096);
        int inOrder = 0;
        for (int i = 1; i < next.numBuffers(); ++i) {
            inOrder += position.at(next.buffer(i).data())
                       == position.at(next.buffer(i - 1).data()) + 1;
        }
        EXPECT_LE(k_BUFFERS * 9 / 10, inOrder) << "line " << c.line;
    }
}

// A message cut off a stream into a blob that holds the previous one lets
// the previous one's buffers go last first as well, however many of its
// slots the new message takes: more, as many, fewer, with or without a
// buffer cut at its end.
TEST_F(BlobTest, AMessageCutIntoABlobLetsThePreviousOneGoInItsOrder)
{
    const int k_BUFFERS = 1200;
    const int k_SIZE    = 4096;
    const struct {
        int line;
        int firstBuffers;   // whole buffers of the previous message
        int secondLength;   // bytes of the next one
    } cases[] = {
        {__LINE__, k_BUFFERS, k_BUFFERS * k_SIZE},
        {__LINE__, k_BUFFERS, k_BUFFERS * k_SIZE + 100},
        {__LINE__, k_BUFFERS, k_BUFFERS / 2 * k_SIZE},
        {__LINE__, k_BUFFERS, k_BUFFERS / 2 * k_SIZE + 7},
        {__LINE__, k_BUFFERS, 2 * k_BUFFERS * k_SIZE},
        {__LINE__, k_BUFFERS, k_SIZE},
    };
    for (const auto &c : cases) {
        kuwb::PooledBlobBufferFactory factory(k_SIZE);
        kuwb::Blob stream(&factory);
        stream.setLength((c.firstBuffers + 2 * k_BUFFERS + 1) * k_SIZE);
        kuwb::Blob message(&factory);
        std::map<const char *, int> position;
        stream.moveFrontData(&message, c.firstBuffers * k_SIZE);
        ASSERT_EQ(c.firstBuffers, message.numBuffers()) << "line " << c.line;
        for (int i = 0; i < message.numBuffers(); ++i) {
            position[message.buffer(i).data()] = i;
        }
        stream.moveFrontData(&message, c.secondLength);
        ASSERT_EQ(c.secondLength, message.length()) << "line " << c.line;
        // The previous message's buffers are back in the pool, which hands
        // them out again before any new one.
        kuwb::Blob next(&factory);
        next.setLength(c.firstBuffers * k_SIZE);
        int inOrder = 0;
        for (int i = 1; i < next.numBuffers(); ++i) {
            const auto at     = position.find(next.buffer(i).data());
            const auto before = position.find(next.buffer(i - 1).data());
            inOrder += at != position.end() && before != position.end()
                       && at->second == before->second + 1;
        }
        EXPECT_LE(c.firstBuffers * 9 / 10, inOrder) << "line " << c.line;
    }
}


// Messages of like lengths cut off a stream into a blob still holding the
// message before (its list then has one slot per buffer the next cut takes,
// and they are replaced in place) leave exactly what a cut of a second
// stream sharing the same buffers leaves in a blob made for each message:
// the same buffers, sizes and counters on both sides and the model's bytes.
TEST_F(BlobTest, CuttingLikeMessagesIntoTheSameBlobMatchesCutsIntoFreshOnes)
{
    struct Case {
        const char *name;
        int         bufferSize;  // of the stream's buffers
        int         length;      // of most messages
        int         spread;      // other lengths: length + 0 .. spread - 1
    };
    const Case cases[] = {
        {"one length over several buffers", 16, 70, 1},
        {"like lengths over several buffers", 16, 60, 9},
        {"lengths around one buffer", 24, 20, 10},
        {"lengths around two buffers", 9, 14, 8},
        {"whole buffers", 8, 24, 1},
    };
    std::mt19937 random(20270102);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kuwb::Blob  stream(&d_factory);
        std::string model;
        for (int i = 0; model.size() < 4000; ++i) {
            kuwb::BlobBuffer buffer = makeBuffer(c.bufferSize);
            for (int b = 0; b < c.bufferSize; ++b) {
                buffer.data()[b] = char(random());
            }
            model.append(buffer.data(), std::size_t(c.bufferSize));
            stream.appendDataBuffer(std::move(buffer));
        }
        kuwb::Blob plain(stream);
        kuwb::Blob reused(&d_factory);
        for (int step = 0; stream.length() > 0; ++step) {
            const std::string where = "step " + std::to_string(step);
            const int length =
                std::min(stream.length(),
                         c.length + int(random() % std::uint32_t(c.spread)));
            kuwb::Blob fresh(&d_factory);
            stream.moveFrontData(&reused, length);
            plain.moveFrontData(&fresh, length);
            expectSameLayout(fresh, reused, true, where + " message");
            expectSameLayout(plain, stream, true, where + " rest");
            ASSERT_EQ(model.substr(0, std::size_t(length)), dataOf(reused))
                << where;
            model.erase(0, std::size_t(length));
            ASSERT_EQ(model, dataOf(stream)) << where;
            if (HasFailure()) {
                return;
            }
        }
    }
}

}  // close unnamed namespace

namespace {

// Messages cut off a stream into one reused blob share exactly the buffers
// their bytes lie in, and let the message before go at the cut: after
// every cut each buffer of the stream has one holder for a copy kept
// aside, one while the message holds any of its bytes and one while the
// stream still does, and no other.  Streams of like buffers and like
// lengths take the in-place cut of one slot per buffer; the others mix it
// with the cuts that grow or shrink the list and with empty messages.
TEST_F(BlobTest, CuttingIntoAReusedBlobSharesTheBuffersItTakesAndNoOthers)
{
    struct Case {
        const char *name;
        int         minBuffer, maxBuffer;  // sizes of the stream's buffers
        int         minLength, maxLength;  // of the messages
    };
    const Case cases[] = {
        {"like buffers, like lengths over several", 32, 32, 100, 103},
        {"like buffers, lengths around one", 16, 16, 12, 20},
        {"mixed buffers, mixed lengths", 1, 40, 0, 120},
        {"small buffers, long messages", 1, 5, 30, 60},
        {"large buffers, short messages", 50, 90, 0, 10},
    };
    std::mt19937 random(20270102);
    const auto   draw = [&random](int low, int high) {
        return low + int(random() % std::uint32_t(high - low + 1));
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kuwb::Blob       stream(&d_factory);
        std::string      model;
        std::vector<int> starts;  // the stream offset of each buffer
        while (model.size() < 3000) {
            const int        size   = draw(c.minBuffer, c.maxBuffer);
            kuwb::BlobBuffer buffer = makeBuffer(size);
            for (int b = 0; b < size; ++b) {
                buffer.data()[b] = char(random());
            }
            starts.push_back(int(model.size()));
            model.append(buffer.data(), std::size_t(size));
            stream.appendDataBuffer(std::move(buffer));
        }
        const int  total = int(model.size());
        kuwb::Blob kept(stream);
        kuwb::Blob message(&d_factory);
        int        at = 0;
        for (int step = 0; at < total; ++step) {
            const std::string where = "step " + std::to_string(step);
            const int length =
                std::min(total - at, draw(c.minLength, c.maxLength));
            stream.moveFrontData(&message, length);
            ASSERT_EQ(model.substr(std::size_t(at), std::size_t(length)),
                      dataOf(message))
                << where;
            at += length;
            ASSERT_EQ(model.substr(std::size_t(at)), dataOf(stream)) << where;
            for (std::size_t i = 0; i < starts.size(); ++i) {
                const int begin = starts[i];
                const int end   = kept.buffer(int(i)).size() + begin;
                const bool inMessage =
                    begin < at && end > at - length && length > 0;
                const bool inStream = end > at;
                EXPECT_EQ(1 + int(inMessage) + int(inStream),
                          kept.buffer(int(i)).buffer().use_count())
                    << where << " buffer " << i;
            }
            if (HasFailure()) {
                return;
            }
        }
    }
}

}  // close unnamed namespace

namespace {

// The buffers of the cut model: bytes that note, when their last holder
// lets them go, their number in `freed`, and are looked at through `seen`
// (no holder: a weak pointer does not count).
struct Numbered {
    std::vector<int>                 freed;
    std::vector<std::weak_ptr<char>> seen;

    kuwb::BlobBuffer make(int size)
    {
        const int             number = int(seen.size());
        std::shared_ptr<char> bytes(new char[size ? size : 1],
                                    [number, this](char *p) {
                                        freed.push_back(number);
                                        delete[] p;
                                    });
        for (int b = 0; b < size; ++b) {
            bytes.get()[b] = char(number * 31 + b);
        }
        seen.push_back(bytes);
        return kuwb::BlobBuffer(std::move(bytes), size);
    }

    // The number of the buffer whose bytes `buffer` shares.
    int numberOf(const kuwb::BlobBuffer &buffer) const
    {
        for (std::size_t n = 0; n < seen.size(); ++n) {
            if (!seen[n].owner_before(buffer.buffer())
                && !buffer.buffer().owner_before(seen[n])) {
                return int(n);
            }
        }
        return -1;
    }

    // How many buffers of `blobs` share the bytes of buffer `number`.
    long holders(int number, std::initializer_list<const kuwb::Blob *> blobs) const
    {
        const std::shared_ptr<char> look = seen[std::size_t(number)].lock();
        long                        count = 0;
        for (const kuwb::Blob *blob : blobs) {
            for (int i = 0; look && i < blob->numBuffers(); ++i) {
                const std::shared_ptr<char> &bytes = blob->buffer(i).buffer();
                count += !bytes.owner_before(look) && !look.owner_before(bytes);
            }
        }
        return count;
    }
};

// Where each buffer of a blob starts and how long it is, in order.
struct Piece {
    const char *data;
    int         size;
    bool operator==(const Piece &other) const
    {
        return data == other.data && size == other.size;
    }
};

std::vector<Piece> piecesOf(const kuwb::Blob &blob)
{
    std::vector<Piece> pieces;
    for (int i = 0; i < blob.numBuffers(); ++i) {
        pieces.push_back({blob.buffer(i).data(), blob.buffer(i).size()});
    }
    return pieces;
}

// Cuts of random lengths off random streams (buffers of random sizes, empty
// ones among the data, unused ones after it, chains long enough for the
// released slots to be reclaimed) into a destination that is the previous
// message, a fresh blob or one holding buffers of its own, each checked
// against the cut worked out from the buffers alone: the buffers wholly
// inside the range and a share of the front of the one it ends in go to
// the destination, with the same starts and sizes; the stream keeps the
// rest of that one narrowed and all after it; the counters follow; the
// bytes are the stream's.  Each buffer has exactly one holder per slot
// that holds it, it is freed once none does, and the destination's former
// buffers go the last first.
TEST(BlobCutTest, MovingTheFrontMatchesTheCutWorkedOutFromTheBuffers)
{
    std::mt19937 random(20270102);
    const auto   draw = [&random](int low, int high) {
        return low + int(random() % std::uint32_t(high - low + 1));
    };
    for (int round = 0; round < 300; ++round) {
        const std::string shape   = "round " + std::to_string(round);
        Numbered          numbered;
        const int         maxSize = draw(1, 12);
        const int         buffers = draw(1, round % 3 == 0 ? 90 : 12);
        {
            kuwb::Blob stream;
            for (int i = 0; i < buffers; ++i) {
                const int        size   = draw(0, 4) == 0 ? 0 : draw(1, maxSize);
                kuwb::BlobBuffer buffer = numbered.make(size);
                if (size == 0 && stream.length() > 0) {
                    // Among the data, before its last buffer.
                    stream.insertBuffer(stream.numDataBuffers() - 1,
                                        std::move(buffer));
                }
                else {
                    stream.appendDataBuffer(std::move(buffer));
                }
            }
            for (int i = draw(0, 2); i > 0; --i) {
                stream.appendBuffer(numbered.make(draw(0, maxSize)));
            }
            std::string model = dataOf(stream);
            kuwb::Blob  message;
            for (int step = 0; step < 200 && stream.length() > 0; ++step) {
                const std::string where =
                    shape + " step " + std::to_string(step);
                // Lengths at and around the buffer boundaries as often as
                // anywhere else.
                int length = 0;
                switch (draw(0, 3)) {
                  case 0: length = draw(0, stream.length()); break;
                  case 1: length = stream.buffer(0).size() + draw(-1, 1); break;
                  case 2: length = draw(1, 3) * maxSize + draw(-1, 1); break;
                  default: length = draw(0, 3);
                }
                length = std::max(0, std::min(stream.length(), length));

                // The cut worked out from the buffers.
                std::vector<Piece> taken, kept = piecesOf(stream);
                int                cut   = length;
                std::size_t        whole = 0;
                while (cut > 0 && kept[whole].size <= cut) {
                    cut -= kept[whole].size;
                    taken.push_back(kept[whole++]);
                }
                if (cut > 0) {
                    taken.push_back({kept[whole].data, cut});
                    kept[whole].data += cut;
                    kept[whole].size -= cut;
                }
                kept.erase(kept.begin(), kept.begin() + long(whole));
                const int restLength = stream.length() - length;
                const int restTotal  = stream.totalSize() - length;

                // The destination: the previous message mostly, else a
                // fresh one or one with buffers of its own.
                kuwb::Blob  other;
                kuwb::Blob *into = &message;
                const int   kind = draw(0, 5);
                if (kind <= 1) {
                    into = &other;
                    for (int i = kind == 0 ? 0 : draw(1, 6); i > 0; --i) {
                        other.appendDataBuffer(numbered.make(draw(0, maxSize)));
                    }
                    if (draw(0, 1) == 0) {
                        other.appendBuffer(numbered.make(draw(0, maxSize)));
                    }
                }
                const std::size_t freedBefore = numbered.freed.size();
                std::vector<int>  numbersBefore;
                for (int i = 0; i < into->numBuffers(); ++i) {
                    numbersBefore.push_back(numbered.numberOf(into->buffer(i)));
                }

                stream.moveFrontData(into, length);

                EXPECT_TRUE(taken == piecesOf(*into)) << where;
                expectConsistent(*into, where + " message");
                EXPECT_EQ(length, into->length()) << where;
                EXPECT_EQ(length, into->totalSize()) << where;
                EXPECT_EQ(model.substr(0, std::size_t(length)), dataOf(*into))
                    << where;
                EXPECT_TRUE(kept == piecesOf(stream)) << where;
                expectConsistent(stream, where + " rest");
                EXPECT_EQ(restLength, stream.length()) << where;
                EXPECT_EQ(restTotal, stream.totalSize()) << where;
                model.erase(0, std::size_t(length));
                ASSERT_EQ(model, dataOf(stream)) << where;

                // What this cut let go were the destination's buffers,
                // the last first.
                std::size_t next = 0;
                for (auto it = numbersBefore.rbegin();
                     it != numbersBefore.rend() && next < numbered.freed.size() - freedBefore;
                     ++it) {
                    next += *it == numbered.freed[freedBefore + next];
                }
                EXPECT_EQ(numbered.freed.size() - freedBefore, next) << where;
                if (into == &other) {
                    message.removeAll();
                    message = std::move(other);
                }
                for (int n = 0; n < int(numbered.seen.size()); ++n) {
                    const long holders = numbered.holders(n, {&stream, &message});
                    EXPECT_EQ(holders, numbered.seen[std::size_t(n)].use_count())
                        << where << " buffer " << n;
                }
                if (HasFailure()) {
                    return;
                }
            }
        }
        // Nothing outlives the blobs, and nothing goes twice.
        std::vector<int> freed = numbered.freed;
        std::sort(freed.begin(), freed.end());
        std::vector<int> all(numbered.seen.size());
        std::iota(all.begin(), all.end(), 0);
        EXPECT_EQ(all, freed) << shape;
    }
}

// The shape of a blob: buffers of `sizes`, `length` bytes of them data,
// then the first `cut` data bytes moved off its front (whole buffers there
// leave released slots).
struct BlobForm {
    std::vector<int> sizes;
    int              length;
    int              cut;
};

// Gives the empty `blob` the form `form`, each buffer of its own letter
// from `letter` on.
void giveForm(kuwb::Blob *blob, const BlobForm &form, char letter)
{
    for (const int size : form.sizes) {
        blob->appendBuffer(makeBuffer(size, letter++));
    }
    blob->setLength(form.length);
    if (form.cut > 0) {
        kuwb::Blob front;
        blob->moveFrontData(&front, form.cut);
    }
}

// Every operation that may need memory for a blob's buffer list, with that
// memory running out at each of its requests in turn: a throw leaves both
// blobs whole (counters that agree with the buffers, this blob's data as
// it was or none, the other's data as it was), usable, and all the lists'
// memory comes back once; an operation that gets its memory ends as with
// plenty of it.
TEST(BlobListMemoryTest, AnOperationThatRunsOutOfListMemoryLeavesBothBlobsWhole)
{
    const BlobForm forms[] = {
        {{}, 0, 0},
        {{7}, 5, 0},
        {{3, 4, 5}, 10, 0},
        {{3, 4, 5, 6}, 14, 3},    // a released slot before the data
        {{2, 2, 2, 2, 2}, 6, 0},  // unused buffers after the data
    };
    using Operation = std::function<void(kuwb::Blob *, kuwb::Blob *)>;
    const struct {
        const char *name;
        Operation   run;
    } operations[] = {
        {"copy assignment", [](kuwb::Blob *to, kuwb::Blob *from) { *to = *from; }},
        {"move assignment", [](kuwb::Blob *to, kuwb::Blob *from) { *to = std::move(*from); }},
        {"moveBuffers", [](kuwb::Blob *to, kuwb::Blob *from) { to->moveBuffers(from); }},
        {"moveDataBuffers", [](kuwb::Blob *to, kuwb::Blob *from) { to->moveDataBuffers(from); }},
        {"moveAndAppendDataBuffers",
         [](kuwb::Blob *to, kuwb::Blob *from) { to->moveAndAppendDataBuffers(from); }},
        {"appendDataBuffer",
         [](kuwb::Blob *to, kuwb::Blob *) { to->appendDataBuffer(makeBuffer(4, 'z')); }},
        {"appendBuffer", [](kuwb::Blob *to, kuwb::Blob *) { to->appendBuffer(makeBuffer(4, 'z')); }},
        {"insertBuffer",
         [](kuwb::Blob *to, kuwb::Blob *) { to->insertBuffer(0, makeBuffer(4, 'z')); }},
        {"reserveBuffers", [](kuwb::Blob *to, kuwb::Blob *) { to->reserveBuffers(9); }},
    };
    for (const auto &operation : operations) {
        for (std::size_t t = 0; t < std::size(forms); ++t) {
            for (std::size_t f = 0; f < std::size(forms); ++f) {
                const BlobForm &target = forms[t];
                const BlobForm &source = forms[f];
                const std::string shapes = std::string(operation.name) + ", target form "
                                           + std::to_string(t) + ", source form "
                                           + std::to_string(f);
                // Plenty of memory: what the operation makes.
                kyrma::TestAllocator plenty;
                kuwb::Blob wantTo(&plenty);
                kuwb::Blob wantFrom(&plenty);
                giveForm(&wantTo, target, 'a');
                giveForm(&wantFrom, source, 'k');
                operation.run(&wantTo, &wantFrom);
                for (int limit = 0;; ++limit) {
                    const std::string where = shapes + ", memory for " + std::to_string(limit)
                                              + " more blocks";
                    kyrma::TestAllocator toMemory;
                    kyrma::TestAllocator fromMemory;  // another resource: moves copy slots
                    bool thrown = false;
                    {
                        kuwb::Blob to(&toMemory);
                        kuwb::Blob from(&fromMemory);
                        giveForm(&to, target, 'a');
                        giveForm(&from, source, 'k');
                        const std::string toBefore   = dataOf(to);
                        const std::string fromBefore = dataOf(from);
                        toMemory.setAllocationLimit(limit);
                        fromMemory.setAllocationLimit(limit);
                        try {
                            operation.run(&to, &from);
                        }
                        catch (const std::bad_alloc &) {
                            thrown = true;
                        }
                        toMemory.setAllocationLimit(-1);
                        fromMemory.setAllocationLimit(-1);
                        expectConsistent(to, where + ", this blob");
                        expectConsistent(from, where + ", the other blob");
                        if (thrown) {
                            const std::string toAfter = dataOf(to);
                            EXPECT_TRUE(toAfter == toBefore || toAfter.empty())
                                << where << ": \"" << toAfter << "\" after \"" << toBefore
                                << "\"";
                            EXPECT_EQ(fromBefore, dataOf(from)) << where;
                        }
                        else {
                            EXPECT_EQ(dataOf(wantTo), dataOf(to)) << where;
                            EXPECT_EQ(wantTo.numBuffers(), to.numBuffers()) << where;
                            EXPECT_EQ(wantTo.totalSize(), to.totalSize()) << where;
                            EXPECT_EQ(dataOf(wantFrom), dataOf(from)) << where;
                            EXPECT_EQ(wantFrom.totalSize(), from.totalSize()) << where;
                        }
                        // Still usable: a new message written into both.
                        for (kuwb::Blob *blob : {&to, &from}) {
                            blob->removeAll();
                            blob->appendDataBuffer(makeBuffer(3, 'x'));
                            blob->appendDataBuffer(makeBuffer(2, 'y'));
                            EXPECT_EQ("xxxyy", dataOf(*blob)) << where;
                            expectConsistent(*blob, where + ", written again");
                        }
                    }
                    EXPECT_EQ(0, toMemory.numBlocksInUse()) << where;
                    EXPECT_EQ(0, fromMemory.numBlocksInUse()) << where;
                    EXPECT_EQ(0, toMemory.numMismatches()) << where;
                    EXPECT_EQ(0, fromMemory.numMismatches()) << where;
                    if (!thrown || HasFailure()) {
                        break;
                    }
                }
                if (HasFailure()) {
                    return;
                }
            }
        }
    }
}

}  // close unnamed namespace
