/*
 * Checks that a statement keeps its logger's scratch mutex from construction to destruction, and
 * that a statement with no text publishes an empty message rather than the one before it. Each
 * test lets its statements end in an inner scope, because the record goes out only from the
 * destructor.
 */
#include <kivl_logformatter.h>

#include <kivl_log.h>
#include <kivl_loggermanager.h>
#include <kivl_testobserver.h>

#include <kyrmt_mutex.h>
#include <kyrmt_threadutil.h>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Probes from a second thread, because the calling thread may hold the mutex itself; 0 means it
// was free. Joining before the return makes the captured result readable.
int tryLockFromAnotherThread(kyrmt::Mutex *mutex)
{
    int result = -1;
    kyrmt::ThreadUtil::Handle handle;
    kyrmt::ThreadUtil::create(&handle, [&] {
        result = mutex->tryLock();
        if (result == 0) {
            // Leaves the mutex as it was found.
            mutex->unlock();
        }
    });
    kyrmt::ThreadUtil::join(&handle);
    return result;
}

// The scratch buffer is held for the whole statement, so that formatted
// statements of different threads never share it.
TEST(LogFormatterTest, HoldsTheScratchMutexForTheStatement)
{
    kivl_TestObserver  observer;
    // Declared after the observer, so it is destroyed first and does not outlive it.
    kivl_LoggerManager manager(&observer, kivl_LoggerManagerConfiguration());
    kivl_Category     *category = manager.setCategory(nullptr, "F");
    kyrmt::Mutex      *mutex    = &manager.getLogger().scratchMutex();
    {
        kivl_LogFormatter statement(category, "f.cpp", 3,
                                    kivl_Severity::e_ERROR);
        EXPECT_EQ(manager.getLogger().scratchBuffer(), statement.buffer());
        EXPECT_EQ(8192, statement.bufferSize());
        EXPECT_NE(0, tryLockFromAnotherThread(mutex));
        kivl_Log::format(statement.buffer(), statement.bufferSize(), "%s",
                         "held");
    }
    EXPECT_EQ(0, tryLockFromAnotherThread(mutex));
    ASSERT_EQ(1, observer.numPublications());
    EXPECT_EQ("held", observer.publication(0).message);
}

TEST(LogFormatterTest, UnformattedStatementHasAnEmptyMessage)
{
    kivl_TestObserver  observer;
    kivl_LoggerManager manager(&observer, kivl_LoggerManagerConfiguration());
    kivl_Category     *category = manager.setCategory(nullptr, "F");
    {
        kivl_LogFormatter first(category, "f.cpp", 1, kivl_Severity::e_ERROR);
        kivl_Log::format(first.buffer(), first.bufferSize(), "stale");
    }
    {
        // Writes nothing: the constructor's NUL in the first byte is what hides "stale", left in
        // the shared buffer by the statement before.
        kivl_LogFormatter second(category, "f.cpp", 2, kivl_Severity::e_ERROR);
    }
    ASSERT_EQ(2, observer.numPublications());
    EXPECT_EQ("", observer.publication(1).message);
}

}  // close unnamed namespace
