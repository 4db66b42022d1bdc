#include <kemb_randomdevice.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

namespace {

TEST(RandomDeviceTest, FillsTheWholeBuffer)
{
    // Sizes around the 256-byte boundary of the kernel's single-read
    // guarantee, and a large one.  A guard byte past the end must stay.
    for (std::size_t size : {1u, 16u, 255u, 256u, 257u, 1u << 20}) {
        std::vector<unsigned char> buffer(size + 1, 0);
        buffer[size] = 0xA5;
        ASSERT_EQ(0, kemb::RandomDevice::getRandomBytes(buffer.data(), size))
            << size;
        EXPECT_EQ(0xA5, buffer[size]) << size;
        if (size >= 64) {
            // 64 zero bytes in a row from a working source: 2^-512.
            const std::vector<unsigned char> zeros(64, 0);
            EXPECT_NE(zeros, std::vector<unsigned char>(
                                 buffer.end() - 65, buffer.end() - 1))
                << size;
        }
    }
}

TEST(RandomDeviceTest, ZeroLengthSucceedsWithoutBuffer)
{
    EXPECT_EQ(0, kemb::RandomDevice::getRandomBytes(nullptr, 0));
}

TEST(RandomDeviceTest, CallsDifferAndBytesSpreadOverAllValues)
{
    unsigned char a[32], b[32];
    ASSERT_EQ(0, kemb::RandomDevice::getRandomBytes(a, sizeof a));
    ASSERT_EQ(0, kemb::RandomDevice::getRandomBytes(b, sizeof b));
    EXPECT_NE(0, std::memcmp(a, b, sizeof a));

    // 64 KiB: every byte value turns up (missing one has odds ~2^-370).
    std::vector<unsigned char> bytes(65536);
    ASSERT_EQ(0, kemb::RandomDevice::getRandomBytes(bytes.data(),
                                                    bytes.size()));
    std::vector<int> seen(256, 0);
    for (unsigned char c : bytes) {
        seen[c] = 1;
    }
    EXPECT_EQ(256, std::count(seen.begin(), seen.end(), 1));
}

TEST(RandomDeviceTest, ManyThreadsAtOnce)
{
    std::vector<std::thread> threads;
    std::vector<int>         results(8, -1);
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&results, i] {
            unsigned char buffer[64];
            results[i] = kemb::RandomDevice::getRandomBytes(buffer,
                                                            sizeof buffer);
        });
    }
    for (auto &t : threads) {
        t.join();
    }
    EXPECT_EQ(std::vector<int>(8, 0), results);
}

}  // close unnamed namespace
