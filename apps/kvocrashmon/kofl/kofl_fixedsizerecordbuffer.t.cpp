/*
 * Checks the byte limit, the direction of eviction and the locking of the buffer. Expected limits
 * are computed from measured record and bookkeeping sizes, not fixed numbers, so they follow the
 * platform's object sizes. `contents` lets the tests compare the order of held records by message,
 * by draining and refilling the buffer inside one sequence.
 */
#include <kvocrashmon/kofl/kofl_fixedsizerecordbuffer.h>

#include <kvocrashmon/kofl/kofl_record.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace test_fixedsizerecordbuffer {

using namespace kvocrashmon::kofl;

std::shared_ptr<const Record> sizedRecord(const std::string &message)
{
    auto record = std::make_shared<Record>();
    record->setMessage(message);
    return record;
}

// The messages of the held records, front to back; the buffer ends as it
// was.
std::vector<std::string> contents(FixedSizeRecordBuffer *buffer)
{
    std::vector<std::shared_ptr<const Record>> held;
    // The sequence keeps other threads from seeing or changing the half-drained buffer; the calls
    // below re-enter the same mutex.
    buffer->beginSequence();
    while (0 < buffer->length()) {
        // The pointer is copied before the pop, because `front` returns a reference to the element
        // that `popFront` destroys.
        held.push_back(buffer->front());
        buffer->popFront();
    }
    std::vector<std::string> result;
    for (const auto &record : held) {
        result.emplace_back(record->messageText());
        buffer->pushBack(record);
    }
    buffer->endSequence();
    return result;
}

TEST(FixedSizeRecordBufferTest, RecordTooLargeAloneIsRefused)
{
    const auto small = sizedRecord("s");
    const auto huge  = sizedRecord(std::string(5000, 'h'));
    FixedSizeRecordBuffer buffer(2048);
    EXPECT_EQ(0, buffer.pushBack(small));
    // The 5000-character message alone exceeds the 2048-byte limit, so both ends refuse it without
    // evicting the small record.
    EXPECT_NE(0, buffer.pushBack(huge));
    EXPECT_NE(0, buffer.pushFront(huge));
    EXPECT_EQ(std::vector<std::string>{"s"}, contents(&buffer));
    EXPECT_EQ(small->totalSize(), buffer.totalSize());
}

TEST(FixedSizeRecordBufferTest, EvictionMakesRoomFromTheOtherEnd)
{
    std::vector<std::shared_ptr<const Record>> records;
    for (const char *name : {"r0", "r1", "r2", "r3", "r4"}) {
        // Large records: the queue's own blocks (512 bytes) stay small
        // beside them.
        records.push_back(sizedRecord(name + std::string(4000, '.')));
    }
    // All five messages have 4002 characters, so one record's size stands for each of them.
    const int each = records[0]->totalSize();
    {
        // An empty buffer shows what the queue allocates before it holds anything. The spare half
        // record in the limit below absorbs growth of the bookkeeping but is too little for a
        // fourth record.
        FixedSizeRecordBuffer probe(1 << 20);
        // Room for the bookkeeping and three records, not four.
        FixedSizeRecordBuffer buffer(probe.bookkeepingSize() + 3 * each + each / 2);
        // The first three fit; pushing r3 evicts r0, and pushing r4 evicts r1.
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(0, buffer.pushBack(records[i]));
        }
        const std::string tail(4000, '.');
        EXPECT_EQ((std::vector<std::string>{"r2" + tail, "r3" + tail, "r4" + tail}), contents(&buffer))
            << "oldest went first";
        EXPECT_EQ(3 * each, buffer.totalSize());
        // A push at the front evicts from the back, so r4 leaves and r0 leads.
        EXPECT_EQ(0, buffer.pushFront(records[0]));
        EXPECT_EQ((std::vector<std::string>{"r0" + tail, "r2" + tail, "r3" + tail}), contents(&buffer))
            << "the newest went";
        buffer.popBack();
        buffer.popFront();
        EXPECT_EQ(std::vector<std::string>{"r2" + tail}, contents(&buffer));
        EXPECT_EQ(each, buffer.totalSize());
        buffer.removeAll();
        EXPECT_EQ(0, buffer.length());
        EXPECT_EQ(0, buffer.totalSize());
    }
    // One owner is left, the `records` vector.
    EXPECT_EQ(1, records[0].use_count()) << "the buffer dropped its pointers";
}

TEST(FixedSizeRecordBufferTest, SequenceHoldsOutOtherThreads)
{
    FixedSizeRecordBuffer buffer(1 << 20);
    const auto            record = sizedRecord("x");
    buffer.beginSequence();
    // Whether this thread starts early or late, its push cannot finish before `endSequence`, so
    // the length below counts just the holder's own record.
    std::thread pusher([&]() { buffer.pushBack(record); });
    buffer.pushBack(record);  // the holder re-enters
    EXPECT_EQ(1, buffer.length());
    buffer.popBack();
    // The sequence must end before the join, or the pusher would wait for the mutex while this
    // thread waits for the pusher.
    buffer.endSequence();
    pusher.join();
    EXPECT_EQ(1, buffer.length());
}

}  // namespace test_fixedsizerecordbuffer
