#include <winbase_memory.h>

#include <winbase_lasterror.h>
#include <winbase_module.h>

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace {

int g_data = 7;

TEST(VirtualQueryTest, ImageRegionsHaveTheModuleAsAllocationBase)
{
    MEMORY_BASIC_INFORMATION info;
    const void *code = reinterpret_cast<const void *>(&VirtualQuery);
    ASSERT_EQ(sizeof info, VirtualQuery(code, &info, sizeof info));
    EXPECT_EQ(static_cast<PVOID>(GetModuleHandleA(nullptr)), info.AllocationBase);
    EXPECT_EQ(MEM_COMMIT, info.State);
    EXPECT_EQ(MEM_IMAGE, info.Type);
    EXPECT_EQ(PAGE_EXECUTE_READ, info.Protect);
    const auto base = reinterpret_cast<std::uintptr_t>(info.BaseAddress);
    EXPECT_LE(base, reinterpret_cast<std::uintptr_t>(code));
    EXPECT_GT(base + info.RegionSize, reinterpret_cast<std::uintptr_t>(code));

    ASSERT_EQ(sizeof info, VirtualQuery(&g_data, &info, sizeof info));
    EXPECT_EQ(PAGE_READWRITE, info.Protect);
    EXPECT_EQ(static_cast<PVOID>(GetModuleHandleA(nullptr)), info.AllocationBase);
}

TEST(VirtualQueryTest, ReservedCommittedAndFreeRegions)
{
    const long page = sysconf(_SC_PAGESIZE);
    // A guard page, then three pages: accessible, inaccessible, unmapped.
    // The guard keeps the kernel from merging the accessible page with a
    // neighbouring mapping of the same protection, which would move the
    // region's start below the block.
    char *guard = static_cast<char *>(
        mmap(nullptr, 4 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(MAP_FAILED, guard);
    ASSERT_EQ(0, mprotect(guard, page, PROT_NONE));
    char *block = guard + page;
    ASSERT_EQ(0, mprotect(block + page, page, PROT_NONE));
    ASSERT_EQ(0, munmap(block + 2 * page, page));

    MEMORY_BASIC_INFORMATION info;
    ASSERT_EQ(sizeof info, VirtualQuery(block + 10, &info, sizeof info));
    EXPECT_EQ(MEM_COMMIT, info.State);
    EXPECT_EQ(MEM_PRIVATE, info.Type);
    EXPECT_EQ(static_cast<PVOID>(block), info.AllocationBase);

    ASSERT_EQ(sizeof info, VirtualQuery(block + page, &info, sizeof info));
    EXPECT_EQ(MEM_RESERVE, info.State);
    EXPECT_EQ(PAGE_NOACCESS, info.Protect);
    EXPECT_EQ(static_cast<SIZE_T>(page), info.RegionSize);

    ASSERT_EQ(sizeof info, VirtualQuery(block + 2 * page, &info, sizeof info));
    EXPECT_EQ(MEM_FREE, info.State);
    EXPECT_EQ(nullptr, info.AllocationBase);
    EXPECT_LE(reinterpret_cast<std::uintptr_t>(info.BaseAddress),
              reinterpret_cast<std::uintptr_t>(block + 2 * page));
    munmap(guard, 3 * page);

    // Address 0 lies in the free gap below every mapping.
    ASSERT_EQ(sizeof info, VirtualQuery(nullptr, &info, sizeof info));
    EXPECT_EQ(MEM_FREE, info.State);
    EXPECT_EQ(nullptr, info.BaseAddress);
}

TEST(VirtualQueryTest, Refusals)
{
    MEMORY_BASIC_INFORMATION info;
    SetLastError(0);
    EXPECT_EQ(0u, VirtualQuery(&g_data, &info, sizeof info - 1));
    EXPECT_EQ(ERROR_BAD_LENGTH, GetLastError());
    EXPECT_EQ(0u, VirtualQuery(reinterpret_cast<LPCVOID>(0xffff800000001000ULL), &info,
                               sizeof info));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
    EXPECT_EQ(0u, VirtualQuery(&g_data, nullptr, sizeof info));
}

}  // namespace
