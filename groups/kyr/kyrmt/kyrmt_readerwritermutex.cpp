/*
 * Keeps readers, pending writers and the writer's hold in one atomic word, so readers enter by
 * compare-and-swap while no writer bit is set. Writers, and readers that meet one, line up on
 * `d_writerMutex`; a writer keeps it until `unlockWrite`, a queued reader only while it counts
 * itself in.
 */
#include <kyrmt_readerwritermutex.h>

namespace kyrmt {
namespace {

const std::uint64_t k_READER_MASK   = 0xFFFFFFFFull;
const std::uint64_t k_PENDING_ONE   = std::uint64_t(1) << 32;
const std::uint64_t k_WRITER_HOLDS  = std::uint64_t(1) << 60;
const std::uint64_t k_WRITER_BITS   = ~k_READER_MASK & ((k_WRITER_HOLDS << 1)
                                                        - 1);  // bits 32-60

}  // close unnamed namespace

ReaderWriterMutex::ReaderWriterMutex()
: d_state(0)
{
}

void ReaderWriterMutex::lockRead()
{
    std::uint64_t state = d_state.load(std::memory_order_relaxed);
    while ((state & k_WRITER_BITS) == 0) {
        if (d_state.compare_exchange_weak(state, state + 1,
                                          std::memory_order_acquire,
                                          std::memory_order_relaxed)) {
            return;
        }
    }
    // A writer waits or holds: queue behind it.
    LockGuard<Mutex> guard(&d_writerMutex);
    // Owning the mutex rules out a holder; a pending writer will see this count and wait for it.
    d_state.fetch_add(1, std::memory_order_acquire);
}

void ReaderWriterMutex::lockWrite()
{
    d_state.fetch_add(k_PENDING_ONE, std::memory_order_relaxed);
    d_writerMutex.lock();
    // Pending becomes holding in one addition, so the writer bits never pass through zero and let
    // a reader slip in.
    const std::uint64_t state = d_state.fetch_add(
        k_WRITER_HOLDS - k_PENDING_ONE, std::memory_order_acq_rel);
    if ((state & k_READER_MASK) != 0) {
        d_readersGone.wait();
    }
}

void ReaderWriterMutex::unlockRead()
{
    const std::uint64_t state =
        d_state.fetch_sub(1, std::memory_order_acq_rel);
    if ((state & k_READER_MASK) == 1 && (state & k_WRITER_HOLDS)) {
        d_readersGone.post();  // the last reader the writer waits for
    }
}

void ReaderWriterMutex::unlockWrite()
{
    // Cleared before the mutex is released, or the next writer could add bit 60 twice.
    d_state.fetch_sub(k_WRITER_HOLDS, std::memory_order_release);
    d_writerMutex.unlock();
}

void ReaderWriterMutex::unlock()
{
    if (d_state.load(std::memory_order_relaxed) & k_READER_MASK) {
        unlockRead();
    }
    else {
        unlockWrite();
    }
}

}  // namespace kyrmt
