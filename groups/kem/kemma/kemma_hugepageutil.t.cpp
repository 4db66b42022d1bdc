#include <kemma_hugepageutil.h>

#include <gtest/gtest.h>

#include <cstdint>

#include <sys/mman.h>

namespace {

using kemma::HugePageUtil;

const std::size_t k_HUGE = HugePageUtil::k_HUGE_PAGE;

// A mapping of `hugePages` + 1 huge pages, and its first huge-page boundary.
struct Mapping {
    char       *d_base;
    std::size_t d_size;
    char       *d_aligned;

    explicit Mapping(std::size_t hugePages)
    : d_size((hugePages + 1) * k_HUGE)
    {
        void *memory = ::mmap(nullptr, d_size, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        d_base    = memory == MAP_FAILED ? nullptr : static_cast<char *>(memory);
        d_aligned = d_base ? HugePageUtil::alignUp(d_base) : nullptr;
    }
    ~Mapping()
    {
        if (d_base) {
            ::munmap(d_base, d_size);
        }
    }
};

TEST(HugePageUtilTest, AlignUpGivesTheNextBoundary)
{
    char *const boundary = reinterpret_cast<char *>(std::uintptr_t(7) * k_HUGE);
    const struct {
        std::uintptr_t offset;  // from one boundary below
        std::uintptr_t expected;
    } cases[] = {{k_HUGE, k_HUGE}, {k_HUGE + 1, 2 * k_HUGE}, {k_HUGE + 4096, 2 * k_HUGE},
                 {2 * k_HUGE - 8, 2 * k_HUGE}, {2 * k_HUGE, 2 * k_HUGE}};
    for (const auto &c : cases) {
        char *address = boundary - k_HUGE + c.offset;
        EXPECT_EQ(boundary - k_HUGE + c.expected, HugePageUtil::alignUp(address))
            << c.offset;
    }
}

TEST(HugePageUtilTest, AdvisesTheWholeHugePagesInsideABlock)
{
    Mapping mapping(4);
    ASSERT_NE(nullptr, mapping.d_base);
    char *const aligned = mapping.d_aligned;
    const struct {
        std::ptrdiff_t from;  // from the boundary
        std::size_t    size;
        std::size_t    advised;
    } cases[] = {
        {0, 4 * k_HUGE, 4 * k_HUGE},                // exactly four
        {16, 4 * k_HUGE - 16, 3 * k_HUGE},         // the first one cut
        {16, 4 * k_HUGE, 3 * k_HUGE},              // both ends cut
        {0, 2 * k_HUGE + 4096, 2 * k_HUGE},        // a tail too short
        {4096, k_HUGE, 0},                         // one page's size, misaligned
        {0, k_HUGE - 1, 0},                        // less than one
        {0, 0, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.advised, HugePageUtil::advise(aligned + c.from, c.size))
            << c.from << " " << c.size;
    }
}

TEST(HugePageUtilTest, TheSystemKeepsTheAdvice)
{
    Mapping mapping(3);
    ASSERT_NE(nullptr, mapping.d_base);
    char *const aligned = mapping.d_aligned;
    EXPECT_FALSE(HugePageUtil::isAdvised(aligned));
    ASSERT_EQ(2 * k_HUGE, HugePageUtil::advise(aligned + 8, 3 * k_HUGE - 8));
    // The advice covers the whole pages inside, not the cut first one.
    EXPECT_FALSE(HugePageUtil::isAdvised(aligned));
    EXPECT_TRUE(HugePageUtil::isAdvised(aligned + k_HUGE));
    EXPECT_TRUE(HugePageUtil::isAdvised(aligned + 3 * k_HUGE - 1));
    EXPECT_FALSE(HugePageUtil::isAdvised(&mapping));  // the stack
    // The memory is as usable as before.
    for (std::size_t i = 0; i < 3 * k_HUGE; i += 4096) {
        aligned[i] = char(i >> 12);
    }
    EXPECT_EQ(char(5), aligned[5 * 4096]);
}

}  // namespace
