/*
 * Exercises the byte limit from both ends, the refusal of oversized records, the release of
 * handles and storage, and locking under contention. Records carry a short identifier padded with
 * dots, so a test can tell from the text which ones survived an eviction. Weak pointers, use
 * counts and a test allocator show that dropped records are really released.
 */
#include <kivl_fixedsizerecordbuffer.h>

#include <kivl_record.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// A record whose message is `text` padded to `size` characters.
kivl_RecordHandle makeRecord(const std::string &text, int size = 0)
{
    // A size no larger than the text leaves it unpadded, so the default of 0 gives the bare text.
    auto record = std::make_shared<kivl_Record>();
    std::string message = text;
    if (static_cast<int>(message.size()) < size) {
        message.resize(size, '.');
    }
    record->fixedFields().setMessage(message.c_str());
    record->fixedFields().message();
    return record;
}

// Cuts the message at the first dot: "42....." gives "42". Without a dot, find returns npos and
// substr yields the whole message, so the identifier itself must not contain a dot.
std::string idOf(const kivl_RecordHandle &handle)
{
    std::string message = handle->fixedFields().message();
    return message.substr(0, message.find('.'));
}

void expectInvariant(const kivl_FixedSizeRecordBuffer &buffer)
{
    EXPECT_LE(buffer.currentTotalSize() + buffer.queueStorageSize(),
              buffer.maxTotalSize());
}

TEST(FixedSizeRecordBufferTest, ChargeIsCountedBytesPlusTheRecord)
{
    kivl_RecordHandle record = makeRecord("x", 1000);
    EXPECT_EQ(record->numAllocatedBytes() + int(sizeof(kivl_Record)),
              kivl_FixedSizeRecordBuffer::charge(*record));
    // The message alone takes 1000 characters, so a larger count shows that its storage is
    // included in the charge.
    EXPECT_LT(1000, record->numAllocatedBytes());
}

TEST(FixedSizeRecordBufferTest, PushBackEvictsTheOldestRecords)
{
    kyrma::TestAllocator       ta;
    kivl_FixedSizeRecordBuffer buffer(32768, &ta);
    // Weak pointers watch the records without keeping them alive, so that expiry shows the buffer
    // gave up its handle.
    std::vector<std::weak_ptr<const kivl_Record>> pushed;
    int evictedUpTo = 0;
    for (int i = 0; i < 100; ++i) {
        kivl_RecordHandle record = makeRecord(std::to_string(i), 1000);
        pushed.push_back(record);
        ASSERT_EQ(0, buffer.pushBack(record));
        expectInvariant(buffer);
        // What is kept is a run of the most recent records.
        EXPECT_EQ(std::to_string(i), idOf(buffer.back()));
        evictedUpTo = std::stoi(idOf(buffer.front()));
        // The identifiers run without gaps from front to back: with 70 at the front and 99 at the
        // back, the length must be 30.
        EXPECT_EQ(i - evictedUpTo + 1, buffer.length());
    }
    EXPECT_LT(0, evictedUpTo) << "the buffer never filled";
    // Each record is charged more than 1000 bytes, and 32 of them together with the record objects
    // and the queue's storage do not fit in 32768.
    EXPECT_GT(32, buffer.length());
    for (int i = 0; i < evictedUpTo; ++i) {
        EXPECT_TRUE(pushed[i].expired()) << "evicted record " << i << " kept";
    }
    // The oldest survivor marks the exact border: the one before it is gone, this one is still
    // held.
    EXPECT_FALSE(pushed[evictedUpTo].expired());
}

TEST(FixedSizeRecordBufferTest, PushFrontEvictsTheMostRecentRecords)
{
    kivl_FixedSizeRecordBuffer buffer(32768);
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(0, buffer.pushFront(makeRecord(std::to_string(i), 1000)));
        expectInvariant(buffer);
        EXPECT_EQ(std::to_string(i), idOf(buffer.front()));
    }
    const int kept = buffer.length();
    // The newest record, 99, is at the front, so with 25 kept the back would be 75.
    EXPECT_EQ(std::to_string(100 - kept), idOf(buffer.back()));
}

TEST(FixedSizeRecordBufferTest, RecordTooLargeAloneIsRefused)
{
    kivl_FixedSizeRecordBuffer buffer(32768);
    ASSERT_EQ(0, buffer.pushBack(makeRecord("small", 100)));
    const int size = buffer.currentTotalSize();
    // Its 40000 characters exceed the whole limit of 32768, so no amount of eviction could make
    // room and the small record must stay untouched.
    kivl_RecordHandle huge = makeRecord("huge", 40000);
    EXPECT_EQ(-1, buffer.pushBack(huge));
    EXPECT_EQ(-1, buffer.pushFront(huge));
    EXPECT_EQ(1, buffer.length());
    EXPECT_EQ(size, buffer.currentTotalSize());
    // The local variable is the only owner left, after a refusal at either end.
    EXPECT_EQ(1, huge.use_count()) << "the refused handle is not kept";

    kivl_FixedSizeRecordBuffer none(100);  // not even one record fits
    EXPECT_EQ(-1, none.pushBack(makeRecord("x")));
    EXPECT_EQ(0, none.length());
}

TEST(FixedSizeRecordBufferTest, PopsAndRemoveAllReleaseTheirCharge)
{
    kyrma::TestAllocator ta;
    std::weak_ptr<const kivl_Record> watched;
    {
        // The inner scope ends the buffer's life before the allocator is checked for blocks still
        // in use.
        kivl_FixedSizeRecordBuffer buffer(32768, &ta);
        kivl_RecordHandle a = makeRecord("a", 500);
        kivl_RecordHandle b = makeRecord("b", 700);
        buffer.pushBack(a);
        buffer.pushBack(b);
        buffer.pushBack(makeRecord("c", 900));
        // Record "c" was passed as a temporary, so its charge is read through the buffer's own
        // handle.
        EXPECT_EQ(kivl_FixedSizeRecordBuffer::charge(*a)
                      + kivl_FixedSizeRecordBuffer::charge(*b)
                      + kivl_FixedSizeRecordBuffer::charge(*buffer.back()),
                  buffer.currentTotalSize());
        buffer.popFront();
        EXPECT_EQ("b", idOf(buffer.front()));
        buffer.popBack();
        EXPECT_EQ(kivl_FixedSizeRecordBuffer::charge(*b),
                  buffer.currentTotalSize());
        buffer.removeAll();
        EXPECT_EQ(0, buffer.length());
        EXPECT_EQ(0, buffer.currentTotalSize());
        // The count of 1 is the local handle; the buffer has dropped its share.
        EXPECT_EQ(1, b.use_count());

        kivl_RecordHandle kept = makeRecord("kept");
        watched = kept;
        buffer.pushBack(kept);
        // Blocks must be in use here, otherwise the later check for zero would prove nothing.
        EXPECT_LT(0, ta.numBlocksInUse());
    }
    EXPECT_TRUE(watched.expired()) << "destruction releases the handles";
    EXPECT_EQ(0, ta.numBlocksInUse());
    EXPECT_EQ(0, ta.numMismatches());
}

// Producers push while a consumer empties the buffer in sequences; every
// record is either still held or gone, and the invariant holds throughout.
TEST(FixedSizeRecordBufferTest, ConcurrentPushesAndSequences)
{
    const int                  k_PRODUCERS = 4;
    const int                  k_RECORDS   = 300;
    kivl_FixedSizeRecordBuffer buffer(16384);
    // One place for each producer and one for the consumer, so that all five threads start
    // together and really contend.
    std::barrier<>             start(k_PRODUCERS + 1);
    std::atomic<int>           popped(0);
    std::atomic<bool>          done(false);
    std::vector<std::thread>   threads;
    for (int p = 0; p < k_PRODUCERS; ++p) {
        threads.emplace_back([&] {
            start.arrive_and_wait();
            for (int i = 0; i < k_RECORDS; ++i) {
                EXPECT_EQ(0, buffer.pushBack(makeRecord("p", 200)));
            }
        });
    }
    std::thread consumer([&] {
        start.arrive_and_wait();
        while (!done.load()) {
            // The sequence keeps producers out between reading the length and the last pop.
            // Otherwise a push in between could leave records behind, or an eviction could change
            // the count, and the checks for zero would fail.
            buffer.beginSequence();
            const int n = buffer.length();
            for (int i = 0; i < n; ++i) {
                buffer.popBack();
            }
            EXPECT_EQ(0, buffer.length());
            EXPECT_EQ(0, buffer.currentTotalSize());
            buffer.endSequence();
            popped += n;
        }
    });
    for (std::thread &thread : threads) {
        thread.join();
    }
    // Set only after the producers have joined, so the consumer keeps competing with them until
    // the last push.
    done = true;
    consumer.join();
    expectInvariant(buffer);
    // An inequality, because records evicted by pushes are counted neither as popped nor as
    // remaining: of 1200 pushed, 1100 popped and 20 left would mean 80 evicted.
    EXPECT_GE(k_PRODUCERS * k_RECORDS, popped.load() + buffer.length());
}

}  // close unnamed namespace
