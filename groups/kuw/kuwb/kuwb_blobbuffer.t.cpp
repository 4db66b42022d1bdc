/*
 * Exercises how a buffer shares, narrows, moves and frees its bytes, and when it may grow into the
 * room after them. Tests take a weak_ptr to the share, which sees the count and the freeing
 * without being a holder itself. Room cases begin with a 64-byte allocation cut by
 * `keepRoomAfter`, since a new buffer has no room, and then use `takeRoom` to show whether the
 * room survived. The last two tests cover the address of the share count and the prefetch hint
 * built on it.
 */
#include <kuwb_blobbuffer.h>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

// The array deleter is needed because the bytes come from `new char[]`; the default deleter of
// std::shared_ptr<char> would call plain `delete`. The bytes are left uninitialised, so a test
// must write them before reading them.
std::shared_ptr<char> bytes(int size)
{
    return std::shared_ptr<char>(new char[size],
                                 std::default_delete<char[]>());
}

TEST(BlobBufferTest, CopiesShareTheBytesAndTheLastHolderFreesThem)
{
    kuwb::BlobBuffer empty;
    EXPECT_EQ(nullptr, empty.data());
    EXPECT_EQ(0, empty.size());

    kuwb::BlobBuffer buffer(bytes(16), 16);
    std::weak_ptr<char> watch = buffer.buffer();
    {
        kuwb::BlobBuffer copy(buffer);
        EXPECT_EQ(buffer.data(), copy.data());
        EXPECT_EQ(2, watch.use_count());
        copy.setSize(4);
        EXPECT_EQ(16, buffer.size()) << "the size is each holder's own";
    }
    EXPECT_EQ(1, watch.use_count());
    buffer.reset();
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(0, buffer.size());
}

TEST(BlobBufferTest, MovingLeavesTheSourceEmpty)
{
    kuwb::BlobBuffer buffer(bytes(8), 8);
    char *data = buffer.data();
    kuwb::BlobBuffer moved(std::move(buffer));
    EXPECT_EQ(data, moved.data());
    EXPECT_EQ(8, moved.size());
    EXPECT_EQ(nullptr, buffer.data());
    EXPECT_EQ(0, buffer.size());

    kuwb::BlobBuffer other(bytes(4), 4);
    swap(moved, other);
    EXPECT_EQ(4, moved.size());
    EXPECT_EQ(data, other.data());
}

TEST(BlobBufferTest, ASliceKeepsTheWholeBufferAlive)
{
    kuwb::BlobBuffer whole(bytes(10), 10);
    std::weak_ptr<char> watch = whole.buffer();
    // The slice views bytes 3 to 7 of the 10 but shares the count of the whole allocation, so
    // resetting `whole` leaves one holder.
    kuwb::BlobBuffer slice(std::shared_ptr<char>(whole.buffer(),
                                                 whole.data() + 3), 5);
    whole.reset();
    EXPECT_FALSE(watch.expired());
    slice.reset(bytes(2), 2);
    EXPECT_TRUE(watch.expired());
}

TEST(BlobBufferTest, TheRoomComesFromTheOnlyHolderAndIsTakenInPieces)
{
    kuwb::BlobBuffer buffer(bytes(64), 64);
    char *const      start = buffer.data();
    // Taken before any cut: the writable `buffer()` sets the room to 0, so calling it after
    // `keepRoomAfter` would spoil the checks below.
    std::weak_ptr<char> watch = buffer.buffer();
    EXPECT_EQ(0, buffer.room());
    EXPECT_FALSE(buffer.takeRoom(1));

    buffer.keepRoomAfter(64);
    EXPECT_EQ(0, buffer.room()) << "nothing cut, nothing gained";
    buffer.keepRoomAfter(10);
    EXPECT_EQ(10, buffer.size());
    EXPECT_EQ(54, buffer.room());
    EXPECT_EQ(start, buffer.data());

    EXPECT_FALSE(buffer.takeRoom(55));
    EXPECT_FALSE(buffer.takeRoom(0));
    EXPECT_EQ(10, buffer.size());
    EXPECT_EQ(54, buffer.room());

    // The 20 bytes start after the 10 kept ones, and 54 - 20 = 34 remain as room.
    ASSERT_EQ(start + 10, buffer.takeRoom(20));
    EXPECT_EQ(start + 10, buffer.data());
    EXPECT_EQ(20, buffer.size());
    EXPECT_EQ(34, buffer.room());
    EXPECT_EQ(1, watch.use_count()) << "the share is moved, not made again";

    // Cut again while the only holder: the cut bytes join the room.
    buffer.keepRoomAfter(5);
    // The 15 bytes cut from the 20 join the 34 already there: 34 + 15 = 49. This relies on
    // `takeRoom` having left the count at 1.
    EXPECT_EQ(49, buffer.room());
    // Own bytes began at offset 10 and 5 were kept, so the room starts at 15; taking all 49 ends
    // exactly at byte 64.
    ASSERT_EQ(start + 15, buffer.takeRoom(49));
    EXPECT_EQ(start + 15, buffer.data());
    EXPECT_EQ(0, buffer.room());
    EXPECT_FALSE(buffer.takeRoom(1));
}

TEST(BlobBufferTest, ACutSharedWithAnotherHolderGivesNoRoom)
{
    kuwb::BlobBuffer buffer(bytes(64), 64);
    kuwb::BlobBuffer other(buffer);  // sees all 64 bytes
    buffer.keepRoomAfter(10);
    EXPECT_EQ(10, buffer.size());
    EXPECT_EQ(0, buffer.room());
    EXPECT_FALSE(buffer.takeRoom(1));

    // Room held before a share was made goes once the cut bytes are shared.
    kuwb::BlobBuffer alone(bytes(64), 64);
    alone.keepRoomAfter(32);
    ASSERT_EQ(32, alone.room());
    kuwb::BlobBuffer view(alone);
    EXPECT_EQ(0, view.room()) << "a copy never has the room";
    EXPECT_EQ(32, alone.room()) << "the copy sees only the 32 bytes";
    // All the room goes, not just the 16 bytes cut: with a second holder the result is 0 rather
    // than 32 + 16 = 48.
    alone.keepRoomAfter(16);
    EXPECT_EQ(0, alone.room()) << "the cut bytes are in the copy's view";
}

TEST(BlobBufferTest, OnlyMovesAndSwapsKeepTheRoom)
{
    struct Case {
        const char *what;
        int         room;  // left in the buffer changed
        void (*change)(kuwb::BlobBuffer *);
    };
    // Every case starts with 24 bytes and 40 of room. The two share cases differ only in the
    // overload of `buffer()` chosen: the const one leaves the room alone.
    const Case cases[] = {
        {"copy-assigned from itself's copy", 0,
         [](kuwb::BlobBuffer *b) { kuwb::BlobBuffer copy(*b); *b = copy; }},
        {"moved out and back", 40,
         [](kuwb::BlobBuffer *b) { kuwb::BlobBuffer m(std::move(*b)); *b = std::move(m); }},
        {"swapped twice", 40,
         [](kuwb::BlobBuffer *b) { kuwb::BlobBuffer o; b->swap(o); swap(*b, o); }},
        {"size set", 0, [](kuwb::BlobBuffer *b) { b->setSize(b->size()); }},
        {"reset to other bytes", 0, [](kuwb::BlobBuffer *b) { b->reset(bytes(8), 8); }},
        {"share written", 0, [](kuwb::BlobBuffer *b) { (void)b->buffer(); }},
        {"share read", 40,
         [](kuwb::BlobBuffer *b) { (void)static_cast<const kuwb::BlobBuffer *>(b)->buffer(); }},
        {"reset", 0, [](kuwb::BlobBuffer *b) { b->reset(); }},
    };
    for (const Case &c : cases) {
        kuwb::BlobBuffer buffer(bytes(64), 64);
        buffer.keepRoomAfter(24);
        ASSERT_EQ(40, buffer.room());
        c.change(&buffer);
        EXPECT_EQ(c.room, buffer.room()) << c.what;
        // Comes after the check of `room()`, because a successful `takeRoom` itself lowers the
        // room.
        EXPECT_EQ(c.room > 0, buffer.takeRoom(1) != nullptr) << c.what;
    }
    kuwb::BlobBuffer from(bytes(64), 64);
    from.keepRoomAfter(24);
    kuwb::BlobBuffer to(std::move(from));
    EXPECT_EQ(40, to.room());
    EXPECT_EQ(0, from.room()) << "the room went with the bytes";
    const kuwb::BlobBuffer copy(to);
    EXPECT_EQ(0, copy.room());
}

TEST(BlobBufferTest, TheCountAddressIsWhereTheShareCountChanges)
{
    // A share made or dropped changes the bytes there, and only a share
    // with a count has an address: else the hint would fetch a line that
    // holds nothing of the buffer.
    kuwb::BlobBuffer buffer(bytes(16), 16);
    const auto *count = static_cast<const unsigned char *>(
                               kuwb::BlobBuffer::countAddress(buffer.buffer()));
    ASSERT_NE(nullptr, count);
    // The window has to reach past the start of the control block, where common standard libraries
    // keep a virtual table pointer ahead of the counts.
    unsigned char before[16];
    std::memcpy(before, count, sizeof before);
    {
        const kuwb::BlobBuffer copy(buffer);
        EXPECT_NE(0, std::memcmp(before, count, sizeof before));
    }
    EXPECT_EQ(0, std::memcmp(before, count, sizeof before));
    EXPECT_EQ(nullptr, kuwb::BlobBuffer::countAddress(std::shared_ptr<char>()));
    // This share has a non-null pointer but no control block, so a null count address must not be
    // taken to mean an empty buffer.
    char plain = 0;
    EXPECT_EQ(nullptr,
              kuwb::BlobBuffer::countAddress(std::shared_ptr<char>(std::shared_ptr<char>(), &plain)))
        << "an alias of nothing shares no count";
}

TEST(BlobBufferTest, APrefetchChangesNoByteNoCountAndNoExtent)
{
    // Buffers another thread filled, a slice, a buffer with room and an
    // empty one: each reads the same after the hint.
    std::vector<kuwb::BlobBuffer> buffers;
    // The join orders the thread's writes before the reads below. Each local `b` is gone by then,
    // leaving the vector's copy as the only holder.
    std::thread([&buffers] {
        for (int size : {1, 63, 64, 65, 300}) {
            kuwb::BlobBuffer b(bytes(size), size);
            for (int i = 0; i < size; ++i) {
                b.data()[i] = char(i * 7 + size);
            }
            buffers.push_back(b);
        }
    }).join();
    kuwb::BlobBuffer roomy(bytes(128), 128);
    roomy.keepRoomAfter(16);
    // Moved, since a copy would arrive without the 112 bytes of room.
    buffers.push_back(std::move(roomy));
    // Views bytes 100 to 149 of the 300-byte buffer, which raises that share's count to 2, so the
    // hint is also tried on shared bytes.
    buffers.push_back(kuwb::BlobBuffer(std::shared_ptr<char>(buffers[4].buffer(),
                                                             buffers[4].data() + 100), 50));
    buffers.emplace_back();
    // The const reference matters: it selects the const `buffer()`, so reading the count does not
    // drop the room before it is recorded.
    for (const kuwb::BlobBuffer &b : buffers) {
        const std::vector<char> content(b.data(), b.data() + b.size());
        const long count = b.buffer().use_count();
        const int  room  = b.room();
        b.prefetchForWrite();
        EXPECT_EQ(content, std::vector<char>(b.data(), b.data() + b.size()));
        EXPECT_EQ(count, b.buffer().use_count());
        EXPECT_EQ(room, b.room());
    }
}

}  // close unnamed namespace
