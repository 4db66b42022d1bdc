/*
 * Serves queued reads from the bytes a channel pool pushes, and ends those that time out or are
 * cancelled. A read enters through enqueue, which registers its timeout clock and turns on pool
 * reading for the first entry; blobBasedDataCb and dataCb then loop over the front of the queue.
 * The queue and its flags are shared under d_mutex, which callEntry and removeFront release around
 * user code. While a loop runs, timeout, cancel and close only mark the front entry with a pending
 * result for the loop to deliver. Code run from a clock reaches the channel through LifeGuard or
 * works on copies.
 */
#include <kuqmt_channelpoolchannel.h>

#include <kuqmt_channelpool.h>
#include <kuqmt_channelstatus.h>
#include <kuqmt_datamsgutil.h>

#include <kezma_pooledbufferchain.h>
#include <kezma_pooledbufferchainfactory.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kyrma_defaultallocator.h>
#include <kyrmt_lockguard.h>
#include <kyrs_systemtime.h>

#include <algorithm>
#include <climits>

typedef kyrmt::LockGuard<kyrmt::Mutex> Guard;

// Lets the timeout clocks reach the channel while it lives, and never
// after: the destructor clears the pointer under the guard's mutex.
struct kuqmt_ChannelPoolChannel::LifeGuard {
    // Held while timeoutRoutine runs, so the destructor waits for a timeout that is already inside
    // the channel. The order is this mutex first, then the channel's d_mutex; the reverse could
    // deadlock.
    kyrmt::Mutex              d_mutex;
    kuqmt_ChannelPoolChannel *d_channel_p;
};

namespace {

// Whole microseconds of `time`; below one microsecond means none.
long long microseconds(const kyrs::TimeInterval &time)
{
    // The division drops the remainder: 999 nanoseconds give 0, and 1 second with 2500 nanoseconds
    // gives 1000002.
    return time.seconds() * 1000000LL + time.nanoseconds() / 1000;
}

// Copies `length` bytes of `source` from `offset` into a new chain of
// `factory`, made the data of `result`.
void copyRest(kuqmt_DataMsg                  *result,
              const kuqmt_DataMsg            &source,
              int                             offset,
              int                             length,
              kezma_PooledBufferChainFactory *factory,
              kyrma::Allocator               *sharedPool)
{
    std::shared_ptr<kezma_PooledBufferChain> chain =
                                   factory->allocateShared(length, sharedPool);
    const kuwb::Blob &from = source.data()->blob();
    kuwb::Blob       &to   = chain->blob();
    int at = 0;
    // Each pass fills one target buffer from its start. With 1024-byte buffers, 2500 bytes go as
    // 1024, 1024 and 452.
    for (int i = 0; at < length; ++i) {
        const kuwb::BlobBuffer &buffer = to.buffer(i);
        const int piece = std::min(length - at, buffer.size());
        kuwb::BlobUtil::copyOut(buffer.data(), from, offset + at, piece);
        at += piece;
    }
    result->setData(std::move(chain));
}

// A message without data counts as length 0, so callers need no null test of their own.
int lengthOf(const kuqmt_DataMsg &message)
{
    return message.data() ? message.data()->length() : 0;
}

}  // namespace

// The queue and the LifeGuard take memory from d_allocator_p, so that member must stay declared
// before them. The clock counter is computed unsigned and is raised before its first use.
kuqmt_ChannelPoolChannel::kuqmt_ChannelPoolChannel(
                                 int                             channelId,
                                 kuqmt_ChannelPool              *pool,
                                 kezma_PooledBufferChainFactory *chainFactory,
                                 kuwb::BlobBufferFactory        *blobFactory,
                                 kyrma::Allocator               *sharedPool,
                                 kyrma::Allocator               *basicAllocator,
                                 [[maybe_unused]] bool useBlobForDataReads)
: d_channelId(channelId)
, d_pool_p(pool)
, d_clockIdCounter(static_cast<std::uint32_t>(channelId) + k_CLOCK_ID_OFFSET)
, d_chainFactory_p(chainFactory)
, d_blobFactory_p(blobFactory)
, d_sharedPool_p(sharedPool)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_callbackInProgress(false)
, d_closed(false)
, d_pendingData()
, d_readQueue(d_allocator_p)
, d_nextSerial(0)
, d_localAddress()
, d_peerAddress()
, d_lifeGuard(std::allocate_shared<LifeGuard>(
                       std::pmr::polymorphic_allocator<LifeGuard>(d_allocator_p)))
{
    d_lifeGuard->d_channel_p = this;
    // The addresses are stored once here, so their accessors need neither the pool nor the mutex
    // later.
    d_pool_p->getLocalAddress(&d_localAddress, channelId);
    d_pool_p->getPeerAddress(&d_peerAddress, channelId);
}

kuqmt_ChannelPoolChannel::~kuqmt_ChannelPoolChannel()
{
    // The queue is emptied first, while the channel is still whole; its CANCELED calls run from
    // copies. A timeout that gets the LifeGuard mutex after the pointer is cleared finds null and
    // does nothing.
    cancelRead();
    Guard guard(&d_lifeGuard->d_mutex);
    d_lifeGuard->d_channel_p = nullptr;
}

// ---------------------------------------------------------------------------
// Reads

int kuqmt_ChannelPoolChannel::read(int                          numBytes,
                                   const BlobBasedReadCallback &callback)
{
    ReadQueueEntry entry;
    entry.d_callback = callback;
    return enqueue(numBytes, entry);
}

int kuqmt_ChannelPoolChannel::read(int numBytes, const ReadCallback &callback)
{
    ReadQueueEntry entry;
    entry.d_callback = callback;
    return enqueue(numBytes, entry);
}

int kuqmt_ChannelPoolChannel::timedRead(int                          numBytes,
                                        const kyrs::TimeInterval    &timeout,
                                        const BlobBasedReadCallback &callback)
{
    ReadQueueEntry entry;
    entry.d_callback = callback;
    // An absolute time, passed on unchanged as the due time of the clock, not a duration from now.
    entry.d_timeout  = timeout;
    return enqueue(numBytes, entry);
}

int kuqmt_ChannelPoolChannel::timedRead(int                       numBytes,
                                        const kyrs::TimeInterval &timeout,
                                        const ReadCallback       &callback)
{
    ReadQueueEntry entry;
    entry.d_callback = callback;
    entry.d_timeout  = timeout;
    return enqueue(numBytes, entry);
}

// Tries ids until the pool takes one. Callers hold d_mutex, which guards the counter. For channel
// 5 the counter starts at 0x800005, so the first id is 0x800006; if that is in use, the step and
// the next increment lead to 0x1800008.
int kuqmt_ChannelPoolChannel::registerOneShotClock(
                                       const std::function<void()> &callback,
                                       const kyrs::TimeInterval    &when)
{
    for (;;) {
        ++d_clockIdCounter;
        // Unsigned, so that ids wrap instead of overflowing an int.
        const int clockId = static_cast<int>(d_clockIdCounter);
        const int rc = d_pool_p->registerClock(callback, when,
                                               kyrs::TimeInterval(), clockId,
                                               d_channelId);
        if (0 == rc) {
            return clockId;
        }
        // Only 1 leads to another try; any other failure ends the search with 0, which callers
        // read as no clock.
        if (1 != rc) {
            return 0;
        }
        d_clockIdCounter += k_CLOCK_ID_RETRY_STEP;
    }
}

// The four read calls end here. The mutex is held throughout, so neither a data loop nor the
// timeout can see the entry before its size, serial and clock id are set.
int kuqmt_ChannelPoolChannel::enqueue(int numBytes, const ReadQueueEntry &entry)
{
    Guard guard(&d_mutex);
    if (d_closed) {
        return kuqmt_ChannelStatus::READ_CHANNEL_DOWN;
    }
    d_readQueue.push_back(entry);
    ReadQueueEntry &queued = d_readQueue.back();
    queued.d_numBytes = numBytes;
    // Set before the clock is registered, because the clock's callback captures it; the clock id
    // is known only afterwards.
    queued.d_serial   = ++d_nextSerial;
    if (0 == microseconds(queued.d_timeout)) {
        queued.d_timeout = kyrs::TimeInterval();
    }
    else {
        // Weak, so that a clock left on the pool does not keep the LifeGuard alive.
        std::weak_ptr<LifeGuard> guardRef = d_lifeGuard;
        const unsigned           serial   = queued.d_serial;
        queued.d_clockId = registerOneShotClock(
            [guardRef, serial] {
                std::shared_ptr<LifeGuard> life = guardRef.lock();
                if (!life) {
                    return;
                }
                // Filled under the LifeGuard mutex but run after its release, so the user's
                // callback may destroy the channel, whose destructor takes that mutex.
                std::function<void()> call;
                {
                    Guard lifeGuard(&life->d_mutex);
                    if (life->d_channel_p) {
                        call = life->d_channel_p->timeoutRoutine(serial);
                    }
                }
                if (call) {
                    call();
                }
            },
            queued.d_timeout);
    }
    // Only the step from empty to one entry has to turn reading on. A read queued from a callback
    // that callEntry runs makes the size at least 2, as the front entry is still there.
    if (1 == d_readQueue.size()) {
        d_pool_p->enableRead(d_channelId);
    }
    return 0;
}

int kuqmt_ChannelPoolChannel::numQueuedReads() const
{
    Guard guard(&d_mutex);
    return static_cast<int>(d_readQueue.size());
}

// Static, because clocks may run it after the channel is gone. The counts a callback writes go to
// locals and are ignored: the read is over whatever it asks for.
void kuqmt_ChannelPoolChannel::deliverEmpty(const ReadQueueEntry &entry,
                                            int                   result,
                                            int                   channelId)
{
    int numNeeded   = 0;
    int numConsumed = 0;
    if (const BlobBasedReadCallback *callback =
                         std::get_if<BlobBasedReadCallback>(&entry.d_callback)) {
        kuwb::Blob empty;
        (*callback)(result, &numNeeded, &empty, channelId);
        return;
    }
    std::get<ReadCallback>(entry.d_callback)(result, &numConsumed, &numNeeded,
                                             kuqmt_DataMsg());
}

// The entry leaves the queue before the mutex is released, so no timeout or cancel can end it a
// second time. The mutex is taken again at the end because the caller's Guard will release it.
void kuqmt_ChannelPoolChannel::removeFront(bool deliver)
{
    ReadQueueEntry entry = std::move(d_readQueue.front());
    d_readQueue.pop_front();
    d_mutex.unlock();
    if (entry.d_clockId) {
        d_pool_p->deregisterClock(entry.d_clockId);
    }
    if (deliver) {
        deliverEmpty(entry, entry.d_pendingResult, 0);
    }
    d_mutex.lock();
}

// Searches by serial, since the read may have been answered or cancelled while its clock was
// firing; then nothing is called. Otherwise the entry is taken out and its call handed back, to be
// run without locks.
std::function<void()> kuqmt_ChannelPoolChannel::timeoutRoutine(
                                                              unsigned serial)
{
    Guard guard(&d_mutex);
    auto it = std::find_if(d_readQueue.begin(), d_readQueue.end(),
                           [serial](const ReadQueueEntry &entry) {
                               return entry.d_serial == serial;
                           });
    if (it == d_readQueue.end()) {
        return std::function<void()>();
    }
    // A delivery loop holds a reference to the front entry, so it must not be erased here. Entries
    // behind it can go at once.
    if (d_callbackInProgress && it == d_readQueue.begin()) {
        it->d_pendingResult = TIMEOUT;   // the running loop delivers it
        return std::function<void()>();
    }
    ReadQueueEntry entry = std::move(*it);
    d_readQueue.erase(it);
    disableReadIfIdle();
    // Copied, so that the returned call does not touch the channel.
    const int channelId = d_channelId;
    return [entry, channelId] { deliverEmpty(entry, TIMEOUT, channelId); };
}

void kuqmt_ChannelPoolChannel::disableReadIfIdle()
{
    // Reading stays enabled on the pool only while reads wait.
    if (d_readQueue.empty() && !d_closed) {
        // Runs under the mutex, as enableRead does in enqueue, so the two cannot cross and leave
        // reading off while a read waits.
        d_pool_p->disableRead(d_channelId);
    }
}

void kuqmt_ChannelPoolChannel::cancelRead()
{
    // Uses the allocator of d_readQueue, as splice requires equal allocators; the entries move
    // without being copied.
    Queue taken(d_allocator_p);
    bool  closed;
    {
        Guard guard(&d_mutex);
        if (d_readQueue.empty()) {
            return;
        }
        auto first = d_readQueue.begin();
        if (d_callbackInProgress) {
            // The running loop still refers to this entry, so it stays queued. Its clock is
            // deregistered later by removeFront.
            first->d_pendingResult = CANCELED;
            ++first;
        }
        taken.splice(taken.end(), d_readQueue, first, d_readQueue.end());
        for (const ReadQueueEntry &entry : taken) {
            if (entry.d_clockId) {
                d_pool_p->deregisterClock(entry.d_clockId);
            }
        }
        closed = d_closed;
        disableReadIfIdle();
    }
    if (closed) {
        return;
    }
    const int channelId = d_channelId;
    for (const ReadQueueEntry &entry : taken) {
        // The clock holds the callback, not the channel.
        std::function<void()> call = [entry, channelId] {
            deliverEmpty(entry, CANCELED, channelId);
        };
        int clockId;
        {
            // Guards the id counter only. It is released before call() below, so a callback run on
            // this thread may use the channel.
            Guard guard(&d_mutex);
            clockId = registerOneShotClock(
                            call, kyrs::SystemTime::nowRealtimeClock());
        }
        if (0 == clockId) {
            call();
        }
    }
}

void kuqmt_ChannelPoolChannel::close()
{
    {
        Guard guard(&d_mutex);
        if (d_closed) {
            return;
        }
        // Set in the same locked section that drops the entries, so no read can slip in after
        // them.
        d_closed = true;
        auto first = d_readQueue.begin();
        if (first != d_readQueue.end() && d_callbackInProgress) {
            first->d_pendingResult = CLOSED;
            ++first;
        }
        for (auto it = first; it != d_readQueue.end(); ++it) {
            if (it->d_clockId) {
                d_pool_p->deregisterClock(it->d_clockId);
            }
        }
        d_readQueue.erase(first, d_readQueue.end());
    }
    // Outside the lock: on the manager thread the shutdown reports at once,
    // and its listeners may call back into this channel.
    d_pool_p->shutdown(d_channelId, 3);
}

// ---------------------------------------------------------------------------
// Data from the pool

int kuqmt_ChannelPoolChannel::callEntry(ReadQueueEntry      &entry,
                                        int                  result,
                                        kuwb::Blob          *blob,
                                        const kuqmt_DataMsg &message,
                                        int                 *numConsumed,
                                        int                 *numNeeded)
{
    // Copied: a cancel or close from the callback may drop the entry.
    std::variant<BlobBasedReadCallback, ReadCallback> callback =
                                                            entry.d_callback;
    // Releases the mutex that the caller's Guard holds and takes it back before returning. The
    // queue may have changed by then, so callers look at the front afresh.
    d_mutex.unlock();
    if (BlobBasedReadCallback *onBlob =
                               std::get_if<BlobBasedReadCallback>(&callback)) {
        (*onBlob)(result, numNeeded, blob, d_channelId);
    }
    else {
        std::get<ReadCallback>(callback)(result, numConsumed, numNeeded,
                                         message);
    }
    d_mutex.lock();
    return 0;
}

void kuqmt_ChannelPoolChannel::blobBasedDataCb(int        *numNeeded,
                                               kuwb::Blob *data)
{
    *numNeeded = 1;
    Guard guard(&d_mutex);
    // Stays set for the whole loop, even while removeFront has the mutex released; a cancel in
    // that gap marks the new front entry, and the next pass delivers it.
    d_callbackInProgress = true;
    while (!d_readQueue.empty()) {
        ReadQueueEntry &entry     = d_readQueue.front();
        if (d_closed && !entry.d_pendingResult) {
            break;   // only a read closed while it ran is still owed
        }
        const int       available = data->length();
        // With 10 bytes wanted and 4 there, the pool is asked for 6 more and the 4 stay in `data`.
        if (!entry.d_pendingResult && available < entry.d_numBytes) {
            *numNeeded = entry.d_numBytes - available;
            break;
        }
        if (entry.d_pendingResult) {
            removeFront(true);
            continue;
        }
        int needed = 0;
        if (std::holds_alternative<BlobBasedReadCallback>(entry.d_callback)) {
            // The callback works on the pool's own blob: what it erases is consumed, and what it
            // leaves serves the next pass.
            callEntry(entry, SUCCESS, data, kuqmt_DataMsg(), nullptr, &needed);
        }
        else {
            kuqmt_DataMsg message;
            kuqmt_DataMsgUtil::copyBlobToChain(available, d_chainFactory_p,
                                               d_sharedPool_p, &message,
                                               *data);
            message.setChannelId(d_channelId);
            int consumed = 0;
            callEntry(entry, SUCCESS, nullptr, message, &consumed, &needed);
            // The count comes from the callback. A negative one erases nothing, and one that is
            // too large erases no more than there was.
            kuwb::BlobUtil::erase(data, 0, std::clamp(consumed, 0, available));
        }
        if (d_readQueue.empty()) {
            break;   // closed meanwhile
        }
        ReadQueueEntry &front = d_readQueue.front();
        // The new demand counts from the bytes left: after 3 of 10 are consumed, a demand for 5 is
        // met by the remaining 7 on the next pass. A read with a pending result also stays in
        // front, for the next pass to end it.
        if (0 != needed) {
            front.d_numBytes = needed;
        }
        else if (!front.d_pendingResult) {
            removeFront(false);
            // Looks at the queue after removeFront has retaken the mutex, so a read queued in the
            // gap keeps reading on.
            disableReadIfIdle();
        }
    }
    d_callbackInProgress = false;
}

// Runs the same loop over chain data. Unread bytes live in one place: either the pool keeps the
// delivery and d_pendingData is empty, or the channel takes all of it and keeps the rest.
void kuqmt_ChannelPoolChannel::dataCb(int                 *numConsumed,
                                      int                 *numNeeded,
                                      const kuqmt_DataMsg &data)
{
    *numNeeded   = 1;
    *numConsumed = 0;
    const int incoming = lengthOf(data);

    Guard guard(&d_mutex);
    const bool    hadPending = 0 != lengthOf(d_pendingData);
    kuqmt_DataMsg current;
    if (hadPending) {
        // The new bytes join the channel's own copy.
        const int before = lengthOf(d_pendingData);
        kuqmt_DataMsg joined;
        copyRest(&joined, d_pendingData, 0, before, d_chainFactory_p,
                 d_sharedPool_p);
        // The chain was made for the old bytes only, so its length must grow before the new ones
        // are written.
        joined.data()->setLength(before + incoming);
        const kuwb::Blob &from = data.data()->blob();
        // A piece ends at a buffer border of the target. With 1024-byte buffers, 1000 old and 100
        // new bytes, the first piece is 24 bytes at offset 1000 and the second 76 at the start of
        // the next buffer.
        for (int at = 0; at < incoming;) {
            const int offset = before + at;
            const int size   = joined.data()->bufferSize();
            const int piece  = std::min(incoming - at, size - offset % size);
            kuwb::BlobUtil::copyOut(
                       joined.data()->blob().buffer(offset / size).data() +
                           offset % size,
                       from, at, piece);
            at += piece;
        }
        joined.setChannelId(d_channelId);
        current = joined;
    }
    else {
        current = data;
    }
    bool consumedAny = false;
    d_callbackInProgress = true;
    while (!d_readQueue.empty()) {
        ReadQueueEntry &entry     = d_readQueue.front();
        if (d_closed && !entry.d_pendingResult) {
            break;   // only a read closed while it ran is still owed
        }
        const int       available = lengthOf(current);
        if (!entry.d_pendingResult && available < entry.d_numBytes) {
            *numNeeded = entry.d_numBytes - available;
            break;
        }
        if (entry.d_pendingResult) {
            removeFront(true);
            continue;
        }
        int needed   = 0;
        int consumed = 0;
        if (std::holds_alternative<BlobBasedReadCallback>(entry.d_callback)) {
            kuwb::Blob blob(d_blobFactory_p, d_sharedPool_p);
            kuqmt_DataMsgUtil::copyChainToBlob(&blob, current, available);
            callEntry(entry, SUCCESS, &blob, kuqmt_DataMsg(), nullptr,
                      &needed);
            // The callback shows what it consumed by shortening its copy: 10 bytes given and 7
            // left mean 3. A blob that grew gives a negative count, which the clamp turns into 0.
            consumed = available - blob.length();
        }
        else {
            callEntry(entry, SUCCESS, nullptr, current, &consumed, &needed);
        }
        consumed = std::clamp(consumed, 0, available);
        if (consumed > 0) {
            consumedAny = true;
            if (consumed == available) {
                current = kuqmt_DataMsg();
            }
            else {
                kuqmt_DataMsg rest;
                copyRest(&rest, current, consumed, available - consumed,
                         d_chainFactory_p, d_sharedPool_p);
                rest.setChannelId(d_channelId);
                current = rest;
            }
        }
        if (d_readQueue.empty()) {
            break;
        }
        ReadQueueEntry &front = d_readQueue.front();
        if (0 != needed) {
            front.d_numBytes = needed;
        }
        else if (!front.d_pendingResult) {
            removeFront(false);
            disableReadIfIdle();
        }
    }
    d_callbackInProgress = false;
    // Here `current` no longer matches what the pool holds, so the whole delivery is reported
    // consumed. If 3 of 10 bytes are used and no read is left, numConsumed is 10 and 7 bytes stay
    // pending.
    if (hadPending || consumedAny) {
        *numConsumed  = incoming;
        d_pendingData = lengthOf(current) ? current : kuqmt_DataMsg();
    }
    else {
        // Nothing was taken, and numConsumed stays 0; a copy kept here would serve the same bytes
        // twice.
        d_pendingData = kuqmt_DataMsg();
    }
}

// ---------------------------------------------------------------------------
// Writes and the rest

int kuqmt_ChannelPoolChannel::write(const kuqmt_DataMsg &data,
                                    int                  highWaterMark,
                                    void *)
{
    return d_pool_p->write(d_channelId, data, highWaterMark);
}

int kuqmt_ChannelPoolChannel::write(const kuqmt_DataMsg &data, void *)
{
    // The highest mark an int can hold, for callers that name none.
    return d_pool_p->write(d_channelId, data, INT_MAX);
}

int kuqmt_ChannelPoolChannel::write(const std::shared_ptr<kuwb::Blob> &data,
                                    int highWaterMark)
{
    return d_pool_p->write(d_channelId, data, highWaterMark);
}

int kuqmt_ChannelPoolChannel::write(const kuwb::Blob &data, int highWaterMark)
{
    return d_pool_p->write(d_channelId, data, highWaterMark);
}

int kuqmt_ChannelPoolChannel::setSocketOption(int option, int level,
                                              int value)
{
    // The pool takes the channel id last here, but first in its write calls.
    return d_pool_p->setSocketOption(option, level, value, d_channelId);
}

kuqso_IPv4Address kuqmt_ChannelPoolChannel::localAddress() const
{
    return d_localAddress;
}

kuqso_IPv4Address kuqmt_ChannelPoolChannel::peerAddress() const
{
    return d_peerAddress;
}
