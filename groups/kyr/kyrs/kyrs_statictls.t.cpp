/*
 * Checks that variables declared with the macro at namespace, class and function scope are
 * separate in each thread. The main thread changes two of them before a second thread reads,
 * changes and reports its own copies.
 */
#include <kyrs_statictls.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

namespace {

KYRS_STATIC_TLS int t_count = 7;

struct Holder {
    static inline KYRS_STATIC_TLS std::uint64_t s_writes = 0;
};

const int *countOfThisThread()
{
    static KYRS_STATIC_TLS int s_local = 3;
    return &s_local;
}

TEST(StaticTlsTest, EachThreadStartsFromTheConstantAndKeepsItsOwn)
{
    t_count           = 11;
    Holder::s_writes  = 5;
    const int *mine   = countOfThisThread();
    // The starting values differ from the expected ones, so a result the thread failed to store
    // would show.
    int         other = -1;
    std::uint64_t otherWrites = 99;
    const int  *otherLocal = nullptr;
    int         otherLocalValue = -1;
    std::thread thread([&] {
        other       = t_count;
        otherWrites = Holder::s_writes;
        ++t_count;
        ++Holder::s_writes;
        otherLocal      = countOfThisThread();
        otherLocalValue = *otherLocal;
    });
    thread.join();
    EXPECT_EQ(7, other);
    EXPECT_EQ(0u, otherWrites);
    EXPECT_EQ(3, otherLocalValue);
    EXPECT_NE(mine, otherLocal);
    EXPECT_EQ(11, t_count);
    EXPECT_EQ(5u, Holder::s_writes);
    EXPECT_EQ(3, *mine);
}

}  // close unnamed namespace
