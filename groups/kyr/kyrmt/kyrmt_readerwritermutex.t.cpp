/*
 * Checks that readers share, that a writer waits for a reader inside, and that the two kinds never
 * overlap under load. The lock offers no counters to watch, so latches and barriers order the
 * threads, and the verdict comes from values recorded inside the holds.
 */
#include <kyrmt_readerwritermutex.h>

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <latch>
#include <thread>
#include <vector>

namespace {

using kyrmt::ReaderWriterMutex;

TEST(ReaderWriterMutexTest, ReadersShareTheLock)
{
    ReaderWriterMutex lock;
    std::barrier<>    allInside(3);
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&] {
            kyrmt::ReadLockGuard<ReaderWriterMutex> guard(&lock);
            allInside.arrive_and_wait();
        });
    }
    for (std::thread &reader : readers) {
        reader.join();
    }
    // A read count left behind by one of the joined threads would block this write hold for good.
    kyrmt::WriteLockGuard<ReaderWriterMutex> free(&lock);  // not stuck
}

TEST(ReaderWriterMutexTest, WriterWaitsForTheReadersInside)
{
    ReaderWriterMutex lock;
    std::atomic<int>  sequence{0};
    int               readerLeftAt = 0, writerAt = 0;
    std::latch        reading(1), writerStarted(1);

    std::thread reader([&] {
        lock.lockRead();
        reading.count_down();
        writerStarted.wait();
        readerLeftAt = ++sequence;
        lock.unlock();
    });
    reading.wait();
    std::thread writer([&] {
        // Counted down before `lockWrite`, so the reader may leave before or after the writer
        // queues; the order 1, 2 must come out either way.
        writerStarted.count_down();
        lock.lockWrite();
        writerAt = ++sequence;
        lock.unlock();
    });
    reader.join();
    writer.join();
    EXPECT_EQ(1, readerLeftAt);
    EXPECT_EQ(2, writerAt);
}

TEST(ReaderWriterMutexTest, ReadersAndWritersNeverOverlap)
{
    ReaderWriterMutex lock;
    std::atomic<int>  readers{0}, writers{0}, overlaps{0};
    long              value = 0;  // guarded by the write hold
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        // Threads 0, 2 and 4 write, which gives the final value of 3 * 2000 = 6000.
        const bool isWriter = t % 2 == 0;
        threads.emplace_back([&, isWriter] {
            for (int i = 0; i < 2000; ++i) {
                if (isWriter) {
                    lock.lockWrite();
                    if (++writers != 1 || readers != 0) {
                        ++overlaps;
                    }
                    ++value;
                    --writers;
                    lock.unlockWrite();
                }
                else {
                    lock.lockRead();
                    ++readers;
                    if (writers != 0) {
                        ++overlaps;
                    }
                    // Lowered while the hold lasts, so that a writer entering next does not count
                    // a departed reader.
                    --readers;
                    lock.unlock();  // finds the read hold
                }
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(0, overlaps.load());
    EXPECT_EQ(3 * 2000, value);
}

}  // close unnamed namespace
