#include <kuwb_blobbuffer.h>

#include <gtest/gtest.h>

namespace {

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
    kuwb::BlobBuffer slice(std::shared_ptr<char>(whole.buffer(),
                                                 whole.data() + 3), 5);
    whole.reset();
    EXPECT_FALSE(watch.expired());
    slice.reset(bytes(2), 2);
    EXPECT_TRUE(watch.expired());
}

}  // close unnamed namespace
