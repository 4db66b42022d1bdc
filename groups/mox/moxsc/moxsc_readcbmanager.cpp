/*
 * Two spin locks divide the work: `read` takes just the pending lock, so it can queue while a
 * callback runs, and drains, incoming data, expiry and cancellation run under the dispatch lock.
 * Paths that need both take dispatch first and pending second; the reverse order could deadlock. A
 * callback reports further need by writing a count into the head request, and that count decides
 * whether the request stays or is popped.
 */
#include <moxsc_readcbmanager.h>

#include <kuwb_blobutil.h>

#include <thread>

namespace moxsc {

void ReadCbManager::SpinLock::lock()
{
    // A true result means another thread holds the flag. The lock is not recursive: a thread that
    // takes it twice spins forever.
    while (d_flag.test_and_set(std::memory_order_acquire)) {
        std::this_thread::yield();
    }
}

ReadCbManager::ReadCbManager(const Scheduler  &scheduler,
                             Channel          *channel,
                             kyrma::Allocator *basicAllocator)
: d_nextId(1)
, d_channel_p(channel)
, d_scheduler(scheduler)
, d_data(basicAllocator)
, d_numActive(0)
, d_closed(false)
{
}

int ReadCbManager::read(int                          numBytes,
                        const Channel::ReadCallback &callback,
                        const kyrs::TimeInterval    &timeout)
{
    const int id = d_nextId.fetch_add(1);
    {
        // Queued before the drain is scheduled, so that drain finds the request.
        SpinGuard guard(&d_pendingLock);
        d_pending.push_back(Request{id, callback, numBytes});
    }
    d_scheduler([this] { drain(); }, kyrs::TimeInterval());
    if (kyrs::TimeInterval() != timeout) {
        // Captures the id, not a pointer, because the request may be served and destroyed before
        // the timeout.
        d_scheduler([this, id] { expire(id); }, timeout);
    }
    return id;
}

void ReadCbManager::movePendingRequests()
{
    SpinGuard guard(&d_pendingLock);
    // Counted before the splice, which leaves `d_pending` empty.
    d_numActive += int(d_pending.size());
    d_active.splice(d_active.end(), d_pending);
}

void ReadCbManager::drain()
{
    SpinGuard guard(&d_dispatchLock);
    movePendingRequests();
    processDataLocked(&d_data);
}

void ReadCbManager::processData(kuwb::Blob *data)
{
    SpinGuard guard(&d_dispatchLock);
    processDataLocked(data);
}

void ReadCbManager::processDataLocked(kuwb::Blob *data)
{
    const Status status(d_channel_p ? d_channel_p->sourceId() : 0,
                        Status::e_SUCCESS, 0);
    while (!d_active.empty() && !d_closed.load()) {
        Request &head = d_active.front();
        // The zero test makes even a read of 0 bytes wait for data.
        if (0 == data->length() || data->length() < head.d_numBytes) {
            break;
        }
        // Cleared first, so a callback that leaves the count alone is finished.
        head.d_numBytes = 0;
        head.d_callback(status, &head.d_numBytes, data, d_channel_p);
        if (0 == head.d_numBytes) {
            d_active.pop_front();
            --d_numActive;
        }
    }
}

void ReadCbManager::onData(kuwb::Blob *data)
{
    SpinGuard guard(&d_dispatchLock);
    movePendingRequests();
    // Held bytes are older and must come first: "abc" held and "d" arriving are served as "abcd".
    if (0 == d_data.length()) {
        processDataLocked(data);
        if (0 < data->length()) {
            kuwb::BlobUtil::append(&d_data, *data);
        }
    }
    else {
        kuwb::BlobUtil::append(&d_data, *data);
        processDataLocked(&d_data);
    }
}

void ReadCbManager::expire(int id)
{
    SpinGuard guard(&d_dispatchLock);
    if (d_closed.load()) {
        return;
    }
    for (auto it = d_active.begin(); it != d_active.end(); ++it) {
        if (it->d_id == id) {
            const Status status(d_channel_p ? d_channel_p->sourceId() : 0,
                                Status::e_TIMEOUT, 0);
            it->d_callback(status, nullptr, nullptr, d_channel_p);
            d_active.erase(it);
            --d_numActive;
            return;
        }
    }
}

void ReadCbManager::cancel()
{
    d_scheduler([this] { cancelActive(); }, kyrs::TimeInterval());
}

void ReadCbManager::cancelActive()
{
    SpinGuard    guard(&d_dispatchLock);
    const Status status(d_channel_p ? d_channel_p->sourceId() : 0,
                        Status::e_CANCELED, 0);
    while (!d_active.empty() && !d_closed.load()) {
        d_active.front().d_callback(status, nullptr, nullptr, d_channel_p);
        d_active.pop_front();
        --d_numActive;
    }
}

void ReadCbManager::close()
{
    // Waits for a running callback, so none is in progress on return.
    SpinGuard guard(&d_dispatchLock);
    d_closed = true;
}

void ReadCbManager::dropRequests()
{
    // Declared outside the block so that the requests outlive both guards.
    std::list<Request> dropped;
    {
        SpinGuard dispatch(&d_dispatchLock);
        if (!d_closed.load()) {
            return;
        }
        SpinGuard pending(&d_pendingLock);
        dropped.splice(dropped.end(), d_active);
        dropped.splice(dropped.end(), d_pending);
        d_numActive = 0;
    }
    // Outside the locks: the callbacks' captures may end the channel, and
    // this manager with it.
    dropped.clear();
}

}  // namespace moxsc
