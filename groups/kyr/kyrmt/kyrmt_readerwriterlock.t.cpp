/*
 * Drives the lock into its blocking situations and checks who gets in, in what order, and that the
 * counters return to zero. A typical test puts a thread into a wait, polls the lock's counters
 * through `awaitState` until that thread is visibly queued or converted, and only then releases
 * what it waits for, so no result depends on the length of a sleep. Order comes from a `sequence`
 * counter that threads raise while inside their holds. A thread that is wrongly kept out shows up
 * as a hang, not as a failed expectation.
 */
#include <kyrmt_readerwriterlock.h>

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <functional>
#include <latch>
#include <thread>
#include <vector>

namespace {

using kyrmt::ReaderWriterLock;

// Yields until `condition` holds: the gate of these tests, which watch the
// lock's state word rather than sleeping.
void awaitState(const std::function<bool()> &condition)
{
    // There is no time limit, so a state that never comes keeps the test spinning. The yield gives
    // the watched thread a chance to run even on one processor.
    while (!condition()) {
        std::this_thread::yield();
    }
}

bool isIdle(const ReaderWriterLock &lock)
{
    // Three separate calls, not one snapshot: the answer is meaningful only while no other thread
    // uses the lock, as after the joins.
    return lock.numActiveReaders() == 0 && lock.numWaitingReaders() == 0
        && lock.numWriters() == 0;
}

TEST(ReaderWriterLockTest, UpgradeWithoutReadLockIsRefused)
{
    ReaderWriterLock lock;
    EXPECT_EQ(-1, lock.upgradeToWriteLock());
    EXPECT_TRUE(isIdle(lock));

    lock.lockWrite();
    EXPECT_EQ(-1, lock.upgradeToWriteLock()) << "a writer holds no read lock";
    EXPECT_EQ(1, lock.numWriters());
    lock.unlock();
    EXPECT_TRUE(isIdle(lock));
}

TEST(ReaderWriterLockTest, ReadersShareTheLock)
{
    ReaderWriterLock  lock;
    const int         k_READERS = 3;
    // The barrier opens only when three threads stand inside their read holds together; a lock
    // that admitted one reader at a time would hang here.
    std::barrier<>    allInside(k_READERS);
    std::vector<std::thread> readers;
    for (int i = 0; i < k_READERS; ++i) {
        readers.emplace_back([&] {
            kyrmt::ReadLockGuard<ReaderWriterLock> guard(&lock);
            allInside.arrive_and_wait();  // all hold it at once
        });
    }
    for (std::thread &reader : readers) {
        reader.join();
    }
    EXPECT_TRUE(isIdle(lock));
}

TEST(ReaderWriterLockTest, WaitingWriterHoldsBackNewReadersThenAdmitsThemAll)
{
    ReaderWriterLock lock;
    std::atomic<int> sequence{0};
    int              writerAt = 0;
    std::atomic<int> readersInsideWithWriter{0};

    lock.lockRead();  // the reader inside
    std::thread writer([&] {
        lock.lockWrite();
        writerAt = ++sequence;
        readersInsideWithWriter = lock.numActiveReaders();
        lock.unlock();
    });
    // `numWriters` counts waiting writers too, so 1 means the writer is queued behind this
    // thread's read hold. Late readers started before that could get in ahead of it.
    awaitState([&] { return lock.numWriters() == 1; });

    // New readers now queue behind the writer, and come in together.
    std::barrier<> together(2);
    int            readerAt[2] = {};
    std::vector<std::thread> lateReaders;
    for (int i = 0; i < 2; ++i) {
        lateReaders.emplace_back([&, i] {
            lock.lockRead();
            readerAt[i] = ++sequence;
            // Neither late reader unlocks until both are inside, so admitting them one after the
            // other would hang.
            together.arrive_and_wait();
            lock.unlock();
        });
    }
    awaitState([&] { return lock.numWaitingReaders() == 2; });
    EXPECT_EQ(0, sequence.load());

    lock.unlock();  // the first reader leaves: the writer goes
    writer.join();
    for (std::thread &reader : lateReaders) {
        reader.join();
    }
    EXPECT_EQ(1, writerAt);
    EXPECT_EQ(0, readersInsideWithWriter.load());
    EXPECT_LT(writerAt, readerAt[0]);
    EXPECT_LT(writerAt, readerAt[1]);
    EXPECT_TRUE(isIdle(lock));
}

TEST(ReaderWriterLockTest, WritersGoOneAtATime)
{
    ReaderWriterLock lock;
    // A plain long on purpose of the check: two writers inside at once could lose an increment and
    // leave the total short of 4 * 2000 = 8000.
    long             counter = 0;  // guarded by the write hold
    const int        k_THREADS = 4, k_EACH = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < k_THREADS; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < k_EACH; ++i) {
                kyrmt::WriteLockGuard<ReaderWriterLock> guard(&lock);
                ++counter;
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(long(k_THREADS) * k_EACH, counter);
    EXPECT_TRUE(isIdle(lock));
}

TEST(ReaderWriterLockTest, ReadersAndWritersNeverOverlap)
{
    ReaderWriterLock lock;
    std::atomic<int> readers{0}, writers{0}, overlaps{0};
    long             value = 0;  // guarded by the lock
    std::atomic<long> lastSeen{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        // Threads 0 and 3 write and the other four read, hence the final value of 2 * 1500 = 3000.
        const bool isWriter = t % 3 == 0;
        threads.emplace_back([&, isWriter] {
            for (int i = 0; i < 1500; ++i) {
                if (isWriter) {
                    lock.lockWrite();
                    if (++writers != 1 || readers != 0) {
                        ++overlaps;
                    }
                    ++value;
                    // The count drops before `unlock`; dropped after it, the next holder could
                    // still see this writer and report an overlap that never happened.
                    --writers;
                }
                else {
                    lock.lockRead();
                    ++readers;
                    if (writers != 0) {
                        ++overlaps;
                    }
                    lastSeen = value;  // a read under the shared hold
                    --readers;
                }
                lock.unlock();
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(0, overlaps.load());
    EXPECT_EQ(2 * 1500, value);
    EXPECT_LE(lastSeen.load(), value);
    EXPECT_TRUE(isIdle(lock));
}

TEST(ReaderWriterLockTest, LoneReaderUpgradesAtOnce)
{
    ReaderWriterLock lock;
    lock.lockRead();
    // With no other reader to wait for, the upgrade returns 0 at once, and the hold moves from the
    // reader count to the writer count.
    EXPECT_EQ(0, lock.upgradeToWriteLock());
    EXPECT_EQ(0, lock.numActiveReaders());
    EXPECT_EQ(1, lock.numWriters());

    // Readers now wait for the upgraded writer.
    std::thread reader([&] {
        kyrmt::ReadLockGuard<ReaderWriterLock> guard(&lock);
    });
    awaitState([&] { return lock.numWaitingReaders() == 1; });
    lock.unlock();
    reader.join();
    EXPECT_TRUE(isIdle(lock));
}

TEST(ReaderWriterLockTest, SecondUpgraderWaitsBehindThePendingOne)
{
    ReaderWriterLock lock;
    std::atomic<int> sequence{0};
    // -2 is not a result of `upgradeToWriteLock`, so a slot that was never written cannot pass for
    // one.
    int              result[2] = {-2, -2}, at[2] = {};
    std::latch       bothReading(2), firstPending(1);

    std::thread first([&] {
        lock.lockRead();
        bothReading.count_down();
        bothReading.wait();
        result[0] = lock.upgradeToWriteLock();  // waits for the other reader
        at[0]     = ++sequence;
        lock.unlock();
    });
    std::thread second([&] {
        lock.lockRead();
        bothReading.count_down();
        firstPending.wait();
        // This reader was the last one the first upgrader waited for.
        result[1] = lock.upgradeToWriteLock();
        at[1]     = ++sequence;
        lock.unlock();
    });
    // Both readers must be in before the count is watched, since 1 is also what a single early
    // reader would show. After this wait, a drop from 2 to 1 means that the first upgrader gave up
    // its read hold and is pending.
    bothReading.wait();
    awaitState([&] { return lock.numActiveReaders() == 1; });  // converted
    firstPending.count_down();
    first.join();
    second.join();

    EXPECT_EQ(0, result[0]);
    // The second upgrade gives up the read hold that the first one waits for, then queues as a
    // writer: hence 1 and the later sequence number.
    EXPECT_EQ(1, result[1]);
    EXPECT_LT(at[0], at[1]);
    EXPECT_TRUE(isIdle(lock));
}

TEST(ReaderWriterLockTest, ReservationSharesWithReadersAndUpgradesFirst)
{
    ReaderWriterLock lock;
    std::atomic<int> sequence{0};
    int              reserverAt = 0, writerAt = 0, upgradeResult = -2;
    std::latch       reserved(1), upgrade(1);

    std::thread reserver([&] {
        lock.lockReserveWrite();
        reserved.count_down();
        upgrade.wait();
        upgradeResult = lock.upgradeToWriteLock();
        reserverAt    = ++sequence;
        lock.unlock();
    });
    reserved.wait();
    EXPECT_EQ(1, lock.numActiveReaders());
    EXPECT_EQ(1, lock.numWriters());

    // This hold must be taken before the writer thread starts: behind a queued writer this thread
    // would wait too, and never reach the count-down that starts the upgrade.
    lock.lockRead();  // readers still come in beside the reservation
    EXPECT_EQ(2, lock.numActiveReaders());

    std::thread writer([&] {
        lock.lockWrite();
        writerAt = ++sequence;
        lock.unlock();
    });
    // One for the reservation and one for the queued writer. The writer is in line before the
    // upgrade is asked for, so the final order 1, 2 shows the upgrade going ahead of it.
    awaitState([&] { return lock.numWriters() == 2; });
    upgrade.count_down();
    // The upgrade waits for this reader: the reservation is no longer a
    // reader once it is converted.
    awaitState([&] { return lock.numActiveReaders() == 1; });
    EXPECT_EQ(0, sequence.load());
    lock.unlock();
    reserver.join();
    writer.join();

    EXPECT_EQ(0, upgradeResult);
    EXPECT_EQ(1, reserverAt);
    EXPECT_EQ(2, writerAt);
    EXPECT_TRUE(isIdle(lock));
}

TEST(ReaderWriterLockTest, UnlockedReservationLetsTheWriterIn)
{
    ReaderWriterLock lock;
    lock.lockReserveWrite();
    bool        wrote = false;
    std::thread writer([&] {
        kyrmt::WriteLockGuard<ReaderWriterLock> guard(&lock);
        wrote = true;
    });
    // The reservation already counts as one writer, so it takes 2 to show that the thread is
    // queued.
    awaitState([&] { return lock.numWriters() == 2; });
    EXPECT_FALSE(wrote);
    lock.unlock();  // as a reader that held the reservation
    writer.join();
    EXPECT_TRUE(wrote);
    EXPECT_TRUE(isIdle(lock));
}

TEST(ReaderWriterLockTest, ReservationWhileWritersExistIsAWriteHold)
{
    ReaderWriterLock lock;
    lock.lockWrite();
    int         upgradeResult = -2, readersSeen = -1;
    std::thread reserver([&] {
        lock.lockReserveWrite();  // waits as a writer
        readersSeen   = lock.numActiveReaders();
        upgradeResult = lock.upgradeToWriteLock();
        lock.unlock();
    });
    // The holder and the queued reserver. Unlocking earlier could let the reserver find the lock
    // free and get a real reservation, with one active reader and an upgrade that succeeds.
    awaitState([&] { return lock.numWriters() == 2; });
    lock.unlock();
    reserver.join();
    EXPECT_EQ(0, readersSeen) << "it holds the write lock itself";
    EXPECT_EQ(-1, upgradeResult);
    EXPECT_TRUE(isIdle(lock));
}

TEST(ReaderWriterLockTest, SecondReservationWaitsForTheFirst)
{
    ReaderWriterLock lock;
    lock.lockReserveWrite();
    bool        got = false;
    std::thread second([&] {
        lock.lockReserveWrite();
        got = true;
        lock.unlock();
    });
    awaitState([&] { return lock.numWriters() == 2; });
    EXPECT_FALSE(got);
    // The second thread waits as a writer, not as a pending upgrade, so the reservation still goes
    // first; as the only reader it gets 0 at once.
    EXPECT_EQ(0, lock.upgradeToWriteLock());
    lock.unlock();
    second.join();
    EXPECT_TRUE(got);
    EXPECT_TRUE(isIdle(lock));
}

}  // close unnamed namespace
