/*
 * Checks the three scoped guards against a fake lock that appends one letter per call, so each
 * expected string shows which calls were made and in what order. One test lets the guards run to
 * the end of their scope, the other releases them early or gives them null.
 */
#include <kyrmt_lockguard.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// Records the calls a guard makes.
struct FakeLock {
    std::string d_calls;
    void lock() { d_calls += "L"; }
    void lockRead() { d_calls += "R"; }
    void lockWrite() { d_calls += "W"; }
    void unlock() { d_calls += "U"; }
};

TEST(LockGuardTest, EachGuardLocksItsWayAndUnlocksOnce)
{
    // Each guard has its own lock, so a call to the wrong one shows up in its string.
    FakeLock plain, reading, writing;
    {
        kyrmt::LockGuard<FakeLock>      a(&plain);
        kyrmt::ReadLockGuard<FakeLock>  b(&reading);
        kyrmt::WriteLockGuard<FakeLock> c(&writing);
        EXPECT_EQ("L", plain.d_calls);
        EXPECT_EQ("R", reading.d_calls);
        EXPECT_EQ("W", writing.d_calls);
    }
    EXPECT_EQ("LU", plain.d_calls);
    EXPECT_EQ("RU", reading.d_calls);
    EXPECT_EQ("WU", writing.d_calls);
}

TEST(LockGuardTest, ReleasedOrNullGuardLeavesTheLockAlone)
{
    FakeLock plain, reading, writing;
    {
        kyrmt::LockGuard<FakeLock>      a(&plain);
        kyrmt::ReadLockGuard<FakeLock>  b(&reading);
        kyrmt::WriteLockGuard<FakeLock> c(&writing);
        // Release hands back the pointer and ends the guard's duty, so no U follows at scope end.
        EXPECT_EQ(&plain, a.release());
        EXPECT_EQ(&reading, b.release());
        EXPECT_EQ(&writing, c.release());
        EXPECT_EQ(nullptr, a.release());

        kyrmt::LockGuard<FakeLock>      none(nullptr);
        kyrmt::ReadLockGuard<FakeLock>  noneRead(nullptr);
        kyrmt::WriteLockGuard<FakeLock> noneWrite(nullptr);
    }
    EXPECT_EQ("L", plain.d_calls);
    EXPECT_EQ("R", reading.d_calls);
    EXPECT_EQ("W", writing.d_calls);
}

}  // close unnamed namespace
