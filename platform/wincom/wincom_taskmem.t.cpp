/*
 * Checks the string copy for its contents, its block count and its output on failure.
 */
#include <wincom_taskmem.h>

#include <wincom_unknown.h>

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TaskMemTest, DuplicatesTextWithItsTerminatorAndBalancesBlocks)
{
    // The count covers the whole process, so the test compares with its starting value and not
    // with 0.
    const long before = wincom::TaskMemTestHook::outstandingBlocks();
    // The empty text still needs a block, for its terminator.
    for (const std::u16string &text : {std::u16string(), std::u16string(u"h\u00e9llo")}) {
        LPWSTR copy = nullptr;
        ASSERT_EQ(S_OK, SHStrDupW(text.c_str(), &copy));
        ASSERT_NE(nullptr, copy);
        EXPECT_NE(text.c_str(), copy) << "a copy, not the caller's text";
        EXPECT_EQ(text, std::u16string(copy));
        EXPECT_EQ(before + 1, wincom::TaskMemTestHook::outstandingBlocks());
        CoTaskMemFree(copy);
    }
    CoTaskMemFree(nullptr);
    EXPECT_EQ(before, wincom::TaskMemTestHook::outstandingBlocks());
}

TEST(TaskMemTest, FailuresLeaveTheOutputNull)
{
    // Starts from a non-null value, so the null seen afterwards must have been written by
    // `SHStrDupW`.
    LPWSTR copy = reinterpret_cast<LPWSTR>(&copy);
    EXPECT_EQ(E_INVALIDARG, SHStrDupW(nullptr, &copy));
    EXPECT_EQ(nullptr, copy);
    EXPECT_EQ(E_INVALIDARG, SHStrDupW(u"x", nullptr));

    copy = reinterpret_cast<LPWSTR>(&copy);
    wincom::TaskMemTestHook::failAllocations(1);
    EXPECT_EQ(E_OUTOFMEMORY, SHStrDupW(u"x", &copy));
    EXPECT_EQ(nullptr, copy);
    ASSERT_EQ(S_OK, SHStrDupW(u"x", &copy)) << "only one failure was asked for";
    CoTaskMemFree(copy);
}

}  // close unnamed namespace
