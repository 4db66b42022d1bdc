/*
 * Checks the walker against lists written to temporary files and against the running process.
 * `writeList` makes a list file and `walk` collects its regions, which are compared one by one and
 * then as totals. The live test relies on the walk having no holes, so that the three sums make up
 * the whole address range.
 */
#include <vibu_memoryregionwalker.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace {

typedef vibu::MemoryRegionWalker Walker;

// `mkstemp` replaces the X's in `path`, so each call gets its own file. It stays on disk until the
// caller unlinks it.
std::string writeList(const std::string &text)
{
    char path[] = "/tmp/vibu_mapsXXXXXX";
    int  fd     = ::mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(static_cast<ssize_t>(text.size()),
              ::write(fd, text.data(), text.size()));
    ::close(fd);
    return path;
}

// A list that cannot be opened gives an empty vector, as the first `next` already returns false.
std::vector<Walker::Region> walk(const std::string &path)
{
    std::vector<Walker::Region> regions;
    Walker                      walker(path.c_str());
    Walker::Region              region;
    while (walker.next(&region)) {
        regions.push_back(region);
    }
    return regions;
}

TEST(MemoryRegionWalkerTest, ParsesOneLineOfTheList)
{
    // The last case has 17 digits: after 16 of them the top four bits are in use, so the next
    // digit is refused. `1000-2000` fails because no access letters follow.
    const struct {
        const char   *line;
        bool          ok;
        std::uint64_t base;
        std::uint64_t size;
        Walker::State state;
    } cases[] = {
        {"1000-3000 r-xp 00000000 08:01 12 /bin/x", true, 0x1000, 0x2000,
         Walker::e_COMMIT},
        {"7f00a000-7f00b000 ---p 00000000 00:00 0", true, 0x7f00a000, 0x1000,
         Walker::e_RESERVE},
        {"A000-B000 ---s 00000000 00:00 0", true, 0xa000, 0x1000,
         Walker::e_COMMIT},
        {"", false, 0, 0, Walker::e_FREE},
        {"1000-1000 rw-p", false, 0, 0, Walker::e_FREE},   // empty range
        {"3000-1000 rw-p", false, 0, 0, Walker::e_FREE},   // reversed
        {"1000 2000 rw-p", false, 0, 0, Walker::e_FREE},
        {"1000-2000", false, 0, 0, Walker::e_FREE},
        {"11111111111111111-2 rw-p", false, 0, 0, Walker::e_FREE},  // 68 bits
    };
    for (const auto &c : cases) {
        Walker::Region region{};
        const std::string line = c.line;
        ASSERT_EQ(c.ok, Walker::parseLine(&region, line.data(), line.size()))
            << c.line;
        if (c.ok) {
            EXPECT_EQ(c.base, region.base) << c.line;
            EXPECT_EQ(c.size, region.size) << c.line;
            EXPECT_EQ(c.state, region.state) << c.line;
        }
    }
}

TEST(MemoryRegionWalkerTest, GapsAreFreeUpToTheTopOfUserSpace)
{
    // One list covers several edge cases: a line longer than the 4096-byte buffer, a line that
    // does not parse, and a last line without a newline that lies above the limit.
    const std::string path = writeList(
        "1000-3000 r-xp 00000000 08:01 12 /bin/x\n"
        "3000-4000 ---p 00000000 00:00 0\n"
        "8000-9000 rw-p 00000000 00:00 0 " + std::string(5000, 'p') + "\n"
        "garbage line\n"
        "ffffffffff600000-ffffffffff601000 --xp 00000000 00:00 0 [vsyscall]");
    const std::vector<Walker::Region> regions = walk(path);
    // Three mappings count, and three gaps surround them: 0-0x1000, 0x4000-0x8000 and 0x9000 to
    // the limit.
    ASSERT_EQ(6u, regions.size());
    const std::uint64_t expected[][3] = {
        {0, 0x1000, Walker::e_FREE},
        {0x1000, 0x2000, Walker::e_COMMIT},
        {0x3000, 0x1000, Walker::e_RESERVE},
        {0x4000, 0x4000, Walker::e_FREE},
        {0x8000, 0x1000, Walker::e_COMMIT},   // after a 5,000-byte path
        {0x9000, Walker::k_ADDRESS_LIMIT - 0x9000, Walker::e_FREE},
    };
    for (std::size_t i = 0; i < regions.size(); ++i) {
        EXPECT_EQ(expected[i][0], regions[i].base) << i;
        EXPECT_EQ(expected[i][1], regions[i].size) << i;
        EXPECT_EQ(expected[i][2], std::uint64_t(regions[i].state)) << i;
    }

    Walker::Totals totals;
    ASSERT_EQ(0, Walker::totals(&totals, path.c_str()));
    EXPECT_EQ(0x3000u, totals.committed);
    EXPECT_EQ(0x1000u, totals.reserved);
    // The gaps 0x1000 and 0x4000 plus the limit less 0x9000 make the limit less 0x4000.
    EXPECT_EQ(Walker::k_ADDRESS_LIMIT - 0x4000, totals.free);  // no wrap
    EXPECT_EQ(Walker::k_ADDRESS_LIMIT - 0x9000, totals.largestFree);
    EXPECT_EQ(3u, totals.freeBlocks);
    ::unlink(path.c_str());
}

TEST(MemoryRegionWalkerTest, MissingListGivesMinusOneAndZeros)
{
    Walker::Totals totals;
    // A non-zero start value shows that a failed call clears the result too.
    totals.committed = 7;
    EXPECT_EQ(-1, Walker::totals(&totals, "/nonexistent/maps"));
    EXPECT_EQ(0u, totals.committed);
    EXPECT_EQ(0u, totals.freeBlocks);
}

TEST(MemoryRegionWalkerTest, SeesAReservationOfThisProcess)
{
    Walker::Totals before;
    ASSERT_EQ(0, Walker::totals(&before));
    const std::size_t size = 32u << 20;
    // Private memory without access is listed as `---p`, so these 32 MiB must count as reserved.
    // They stay mapped until the second walk is done.
    void *reserve = ::mmap(nullptr, size, PROT_NONE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(MAP_FAILED, reserve);
    Walker::Totals after;
    ASSERT_EQ(0, Walker::totals(&after));
    ::munmap(reserve, size);
    EXPECT_GE(after.reserved, before.reserved + size);
    EXPECT_GT(after.committed, 0u);
    EXPECT_EQ(Walker::k_ADDRESS_LIMIT,
              after.committed + after.reserved + after.free);
}

}  // namespace
