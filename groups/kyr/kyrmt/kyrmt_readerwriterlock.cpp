/*
 * Keeps the whole lock state in one 64-bit word changed by compare-and-swap, so an uncontended
 * lock or unlock needs neither the mutex nor a condition. A thread that must wait is first counted
 * in the word and then sleeps under the mutex: writers and upgraders until a token names their
 * kind, readers until the generation changes. The thread that gives up the lock settles in its own
 * swap who goes next, and wakes them afterwards. Waiting writers keep new readers out, and a
 * pending upgrader goes before queued writers.
 */
#include <kyrmt_readerwriterlock.h>

namespace kyrmt {
namespace {

// The state word.
const std::uint64_t k_WRITER_ONE       = 1;                        // 0-15
const std::uint64_t k_WRITER_MASK      = 0xFFFFull;
const std::uint64_t k_ACTIVE_ONE       = std::uint64_t(1) << 16;   // 16-31
const std::uint64_t k_ACTIVE_MASK      = 0xFFFFull << 16;
const std::uint64_t k_WAITING_ONE      = std::uint64_t(1) << 32;   // 32-47
const std::uint64_t k_WAITING_MASK     = 0xFFFFull << 32;
// Set while new readers may join at once. An arriving writer or an upgrade clears it, and the last
// writer to leave sets it again.
const std::uint64_t k_READERS_ADMITTED = std::uint64_t(1) << 48;
const std::uint64_t k_UPGRADE_PENDING  = std::uint64_t(1) << 49;
// The reserving thread is counted twice, as an active reader and as a writer, so both counts must
// be corrected when it unlocks.
const std::uint64_t k_RESERVATION      = std::uint64_t(1) << 50;
const std::uint64_t k_GENERATION_ONE   = std::uint64_t(1) << 52;   // 52-63
const std::uint64_t k_GENERATION_MASK  = 0xFFFull << 52;

// Who may go next when the lock changes hands.
const int k_NO_TOKEN       = 0;
const int k_WRITER_TOKEN   = 1;
const int k_UPGRADER_TOKEN = 2;

int activeReaders(std::uint64_t state)
{
    return int((state & k_ACTIVE_MASK) >> 16);
}

int writers(std::uint64_t state)
{
    return int(state & k_WRITER_MASK);
}

}  // close unnamed namespace

ReaderWriterLock::ReaderWriterLock()
: d_state(k_READERS_ADMITTED)
, d_readerQueue(kyrs::SystemClockType::e_REALTIME)
, d_writerQueue(kyrs::SystemClockType::e_REALTIME)
, d_upgradeQueue(kyrs::SystemClockType::e_REALTIME)
, d_owner(0)
, d_ownerFlag(false)
, d_token(k_NO_TOKEN)
{
}

int ReaderWriterLock::numActiveReaders() const
{
    return activeReaders(d_state.load(std::memory_order_acquire));
}

int ReaderWriterLock::numWaitingReaders() const
{
    return int((d_state.load(std::memory_order_acquire) & k_WAITING_MASK)
               >> 32);
}

int ReaderWriterLock::numWriters() const
{
    return writers(d_state.load(std::memory_order_acquire));
}

void ReaderWriterLock::handOff(int token, Condition *queue)
{
    // The token is stored under the mutex before the signal, so a waiter that has not gone to
    // sleep yet still finds it. One field is enough: the next hand-off can come only from the
    // thread that takes this token.
    LockGuard<Mutex> guard(&d_mutex);
    d_token = token;
    queue->signal();
}

void ReaderWriterLock::waitForToken(int token, Condition *queue)
{
    LockGuard<Mutex> guard(&d_mutex);
    // Looped because a wake-up alone proves nothing: another waiter of the same kind may have
    // taken the token first.
    while (d_token != token) {
        queue->wait(&d_mutex);
    }
    d_token = k_NO_TOKEN;
}

void ReaderWriterLock::recordOwner()
{
    d_owner.store(ThreadUtilImpl::selfId(), std::memory_order_relaxed);
    d_ownerFlag.store(true, std::memory_order_relaxed);
}

void ReaderWriterLock::lockRead()
{
    std::uint64_t state = d_state.load(std::memory_order_relaxed);
    std::uint64_t next;
    do {
        next = state & k_READERS_ADMITTED ? state + k_ACTIVE_ONE
                                          : state + k_WAITING_ONE;
    } while (!d_state.compare_exchange_weak(state, next,
                                            std::memory_order_acq_rel,
                                            std::memory_order_relaxed));
    if (state & k_READERS_ADMITTED) {
        return;
    }
    // The last writer to leave admits every waiting reader at once and
    // moves the generation on.
    const std::uint64_t generation = state & k_GENERATION_MASK;
    LockGuard<Mutex> guard(&d_mutex);
    while ((d_state.load(std::memory_order_acquire) & k_GENERATION_MASK)
           == generation) {
        // The writer has already moved this thread from waiting to active in the word, so nothing
        // is left to count after waking. Its broadcast needs the mutex, so it cannot slip in
        // between the check and the sleep.
        d_readerQueue.wait(&d_mutex);
    }
}

void ReaderWriterLock::lockWrite()
{
    std::uint64_t state = d_state.load(std::memory_order_relaxed);
    // Counting itself and closing the door to readers is one step. With two active readers the
    // word becomes two active and one writer; later readers queue, and the second reader to unlock
    // hands over the token.
    while (!d_state.compare_exchange_weak(
        state, (state & ~k_READERS_ADMITTED) + k_WRITER_ONE,
        std::memory_order_acq_rel, std::memory_order_relaxed)) {
    }
    if (activeReaders(state) || writers(state)) {
        waitForToken(k_WRITER_TOKEN, &d_writerQueue);
    }
    recordOwner();
}

void ReaderWriterLock::lockReserveWrite()
{
    std::uint64_t state = d_state.load(std::memory_order_relaxed);
    std::uint64_t next;
    bool          asWriter;
    do {
        // A reservation counts as a writer too, so a second reserver queues here and ends up with
        // the full write lock instead of a shared hold.
        asWriter = writers(state) != 0;
        next     = asWriter
                     ? (state & ~k_READERS_ADMITTED) + k_WRITER_ONE
                     : (state | k_RESERVATION) + k_ACTIVE_ONE + k_WRITER_ONE;
    } while (!d_state.compare_exchange_weak(state, next,
                                            std::memory_order_acq_rel,
                                            std::memory_order_relaxed));
    if (asWriter) {
        waitForToken(k_WRITER_TOKEN, &d_writerQueue);
    }
    recordOwner();
}

int ReaderWriterLock::upgradeToWriteLock()
{
    const ThreadUtilImpl::Id self = ThreadUtilImpl::selfId();
    const bool isOwner = d_ownerFlag.load(std::memory_order_relaxed)
                      && d_owner.load(std::memory_order_relaxed) == self;

    std::uint64_t state = d_state.load(std::memory_order_relaxed);
    std::uint64_t next;
    int           result, handOffToken;
    bool          wait;
    do {
        // Without an active reader there is no read hold to convert, and the word is left
        // untouched.
        if (activeReaders(state) == 0) {
            return -1;
        }
        handOffToken = k_NO_TOKEN;
        next         = (state - k_ACTIVE_ONE) & ~k_READERS_ADMITTED;
        if (isOwner && (state & k_RESERVATION)) {
            // The reservation already counts as a writer.
            next &= ~k_RESERVATION;
            result = 0;
        }
        else {
            next += k_WRITER_ONE;
            // Only one reader can upgrade in place, since two would wait for each other's read
            // hold. A later one gives up its hold and queues as a writer; 1 tells it that others
            // may have written in between.
            result = state & (k_UPGRADE_PENDING | k_RESERVATION) ? 1 : 0;
        }
        if (result == 0) {
            wait = activeReaders(next) != 0;
            if (wait) {
                // Example with three readers: the first to upgrade leaves two active and one
                // writer, and waits. If the second upgrades too, one active and two writers
                // remain. When the third unlocks, the pending flag sends the token to the first.
                next |= k_UPGRADE_PENDING;
            }
        }
        else {
            wait = true;
            if (activeReaders(next) == 0 && (state & k_UPGRADE_PENDING)) {
                // This was the last reader the pending upgrader waited for.
                next &= ~k_UPGRADE_PENDING;
                handOffToken = k_UPGRADER_TOKEN;
            }
        }
    } while (!d_state.compare_exchange_weak(state, next,
                                            std::memory_order_acq_rel,
                                            std::memory_order_relaxed));
    // Must come before this thread's own wait, because the upgrader woken here has to finish
    // before a writer token can reach this thread.
    if (handOffToken != k_NO_TOKEN) {
        handOff(handOffToken, &d_upgradeQueue);
    }
    if (wait) {
        if (result == 0) {
            waitForToken(k_UPGRADER_TOKEN, &d_upgradeQueue);
        }
        else {
            waitForToken(k_WRITER_TOKEN, &d_writerQueue);
        }
    }
    recordOwner();
    return result;
}

void ReaderWriterLock::unlock()
{
    // The thread id costs a system call: ask for it only when a reservation
    // or upgrade is recorded at all (plain read unlocks are the hot path).
    const bool isOwner = d_ownerFlag.load(std::memory_order_relaxed)
                      && d_owner.load(std::memory_order_relaxed)
                                               == ThreadUtilImpl::selfId();
    if (isOwner) {
        // Cleared before the word is released; afterwards the next owner may already have set it
        // for itself.
        d_ownerFlag.store(false, std::memory_order_relaxed);
    }

    std::uint64_t state = d_state.load(std::memory_order_relaxed);
    std::uint64_t next;
    // The choice holds through the retries below: a caller's read hold keeps the count above zero,
    // and a writer's hold keeps it at zero.
    if (activeReaders(state)) {
        // A reader: writers never hold while readers are active.
        int handOffToken;
        do {
            handOffToken = k_NO_TOKEN;
            next         = state - k_ACTIVE_ONE;
            if (isOwner && (state & k_RESERVATION)) {
                // Gives back the writer count that came with the reservation, so that an unused
                // reservation does not look like a waiting writer.
                next = (next - k_WRITER_ONE) & ~k_RESERVATION;
            }
            if (activeReaders(next) == 0 && writers(next) != 0) {
                handOffToken = next & k_UPGRADE_PENDING ? k_UPGRADER_TOKEN
                                                        : k_WRITER_TOKEN;
                next &= ~(k_READERS_ADMITTED | k_UPGRADE_PENDING);
            }
        } while (!d_state.compare_exchange_weak(state, next,
                                                std::memory_order_acq_rel,
                                                std::memory_order_relaxed));
        if (handOffToken == k_UPGRADER_TOKEN) {
            handOff(handOffToken, &d_upgradeQueue);
        }
        else if (handOffToken == k_WRITER_TOKEN) {
            handOff(handOffToken, &d_writerQueue);
        }
        return;
    }

    // The writer.
    std::uint64_t waiting;
    do {
        next    = state - k_WRITER_ONE;
        waiting = 0;
        // Queued readers stay queued while any writer is still counted. With none left and three
        // readers waiting, the waiting field drops to 0 and the active field becomes 3.
        if (writers(next) == 0) {
            // Admit every queued reader in one step.
            waiting = (next & k_WAITING_MASK) >> 32;
            next    = (next & ~k_WAITING_MASK) + waiting * k_ACTIVE_ONE;
            next   |= k_READERS_ADMITTED;
            if (waiting) {
                next += k_GENERATION_ONE;  // wraps within bits 52-63
            }
        }
    } while (!d_state.compare_exchange_weak(state, next,
                                            std::memory_order_acq_rel,
                                            std::memory_order_relaxed));
    if (writers(next) != 0) {
        handOff(k_WRITER_TOKEN, &d_writerQueue);
    }
    else if (waiting) {
        LockGuard<Mutex> guard(&d_mutex);
        d_readerQueue.broadcast();
    }
}

}  // namespace kyrmt
