/*
 * Moves bytes between one non-blocking socket and the callbacks of its pool. Reading is driven by
 * READ events: `readRoutine` fills the blob or chain and `deliver` passes it on once the threshold
 * is reached. Writing starts in the caller's thread with `writeDirect`; whatever the socket does
 * not take waits in `d_activeBlob` for `writeRoutine`, while later writes collect in
 * `d_enqueueBlob`. `d_writeLock` guards both blobs and `d_isWriting`. `d_shut` records which sides
 * are closed and only ever gains bits, and work from other threads that touches registrations or
 * reports is posted to the event manager.
 */
#include <kuqmt_channel.h>

#include <kuqmt_channelstatus.h>
#include <kuqmt_tcptimereventmanager.h>

#include <kuqso_eventtype.h>
#include <kuqso_iobuffer.h>
#include <kuqso_socketstatus.h>

#include <kezma_pooledbufferchain.h>
#include <kezma_pooledbufferchainfactory.h>
#include <kuwb_blobbufferfactory.h>
#include <kuwb_blobutil.h>
#include <kyrmt_lockguard.h>
#include <kyrs_systemtime.h>

#include <sched.h>

#include <algorithm>
#include <cstring>

namespace {

// The gather-write descriptors of the first data buffers of `blob` (at
// most `max`); returns their number.
int loadWriteBuffers(kuqso_ConstIoBuffer *buffers,
                     int                  max,
                     const kuwb::Blob    &blob)
{
    const int numData = blob.numDataBuffers();
    const int count   = std::min(numData, max);
    for (int i = 0; i < count; ++i) {
        const kuwb::BlobBuffer &buffer = blob.buffer(i);
        // Only the blob's very last data buffer can be partly filled. The test is against
        // `numData`, not `count`: when `max` cuts the list short, the last buffer taken is a full
        // one.
        const int size = i == numData - 1 ? blob.lastDataBufferLength()
                                          : buffer.size();
        // The descriptor does not own the memory, so the blob has to keep its buffers until the
        // write has returned.
        buffers[i].setBuffer(buffer.data(), size);
    }
    return count;
}

// Appends the data bytes of `source` from `offset` on to the data of
// `destination`, sharing the buffers (a buffer cut by `offset` is shared as
// a slice).
void appendShared(kuwb::Blob *destination, const kuwb::Blob &source,
                  int offset)
{
    const int numData = source.numDataBuffers();
    int       start   = 0;
    for (int i = 0; i < numData; ++i) {
        const kuwb::BlobBuffer &buffer = source.buffer(i);
        const int size = i == numData - 1 ? source.lastDataBufferLength()
                                          : buffer.size();
        const int end = start + size;
        // With buffers of 100 and 50 bytes and offset 120, the first ends at 100 and is skipped;
        // the second starts at 100, so 20 bytes are skipped and a slice of 30 is shared.
        if (end > offset) {
            const int skip = offset > start ? offset - start : 0;
            // The aliasing pointer addresses the slice but owns the whole buffer, which therefore
            // lives as long as the slice does.
            destination->appendDataBuffer(kuwb::BlobBuffer(
                    std::shared_ptr<char>(buffer.buffer(),
                                          buffer.data() + skip),
                    size - skip));
        }
        start = end;
    }
}

// Copies `length` bytes of `source` from `offset` to the start of
// `destination` (which holds at least `length` bytes).
void copyFromOffset(kuwb::Blob       *destination,
                    const kuwb::Blob &source,
                    int               offset,
                    int               length)
{
    int to = 0, toOffset = 0;
    // Each round copies up to the end of the current destination buffer. With length 0 no buffer
    // is touched, so `destination` may be empty.
    while (length > 0) {
        const kuwb::BlobBuffer &out = destination->buffer(to);
        const int piece = std::min(length, out.size() - toOffset);
        kuwb::BlobUtil::copyOut(out.data() + toOffset, source, offset,
                                piece);
        length   -= piece;
        offset   += piece;
        toOffset += piece;
        if (toOffset == out.size()) {
            ++to;
            toOffset = 0;
        }
    }
}

kyrs::TimeInterval realtimeNow()
{
    return kyrs::SystemTime::nowRealtimeClock();
}

}  // namespace

// Registers nothing with the manager: callbacks need `shared_from_this`, which works only once a
// shared pointer owns the channel. `d_handle` is taken through `d_socket`, so `d_socket` must be
// declared before it in the class.
kuqmt_Channel::kuqmt_Channel(
                          ManagedSocket                         socket,
                          int                                   channelId,
                          int                                   sourceId,
                          kuqmt_ChannelHost                    *pool,
                          kuqmt_TcpTimerEventManager           *manager,
                          bool                                  allowHalfOpen,
                          const kuqmt_ChannelPoolConfiguration &config)
: d_socket(std::move(socket))
, d_handle(d_socket->handle())
, d_channelId(channelId)
, d_sourceId(sourceId)
, d_userData(nullptr)
, d_pool_p(pool)
, d_manager_p(manager)
, d_allowHalfOpen(allowHalfOpen)
, d_blobMode(pool->d_blobMode)
, d_shut(0)
, d_peerAddress()
, d_readBlob(pool->d_blobFactoryIn_p, &pool->d_sharedAllocator)
, d_readChain()
, d_numBytes(0)
, d_threshold(config.minMessageSizeIn())
, d_numReadBuffers(1)
, d_readStarted(false)
, d_readEnabled(false)
, d_readTimeoutOn(config.readTimeout() > 0)
, d_readTimeout()
, d_lastRead()
, d_readTimer(nullptr)
, d_isUp(false)
, d_upReported(false)
, d_activeBlob(&pool->d_sharedAllocator)
, d_enqueueBlob(&pool->d_sharedAllocator)
, d_activeCount(0)
, d_enqueueCount(0)
, d_isWriting(false)
, d_highWaterState(0)
, d_noMoreWrites(false)
, d_lowWatermark(config.writeQueueLowWatermark())
, d_highWatermark(config.writeQueueHighWatermark())
{
    // A timeout of zero or less leaves the read timer off for the channel's whole life.
    if (d_readTimeoutOn) {
        d_readTimeout.setFromSeconds(config.readTimeout());
    }
    d_socket->peerAddress(&d_peerAddress);
}

kuqmt_Channel::~kuqmt_Channel()
{
}

void kuqmt_Channel::post(std::function<void()> function)
{
    // Callers capture a shared pointer to the channel in `function`, so it stays alive until the
    // job has run.
    d_manager_p->execute(function);
}

void kuqmt_Channel::report(int event)
{
    d_pool_p->d_channelCallback(d_channelId, d_sourceId, event,
                                d_userData.load());
}

void kuqmt_Channel::up()
{
    // `d_upReported` is set only after the callback has returned. `readRoutine` waits for it, so
    // no data can be delivered before the pool has heard of the channel.
    report(kuqmt_ChannelHost::CHANNEL_UP);
    d_isUp        = true;
    d_upReported  = true;
}

int kuqmt_Channel::pendingBytes() const
{
    // Bytes of the write round in progress plus those queued behind it, read from two atomics so
    // that callers need not hold `d_writeLock`.
    return d_activeCount.load() + d_enqueueCount.load();
}

// ---------------------------------------------------------------------------
// Reading

void kuqmt_Channel::enableRead()
{
    const int shut = d_shut.load();
    // A shut read side would make the socket readable for ever.
    if (k_BOTH_SHUT == shut || (shut & k_READ_SHUT)) {
        return;
    }
    if (d_readEnabled) {
        // Reading has been on since the channel came up, so bytes may have
        // arrived before anyone asked for them: offer them again now, or
        // they would wait for the next bytes to come.
        if (d_readStarted && bufferedBytes() > 0) {
            // Adds no bytes but repeats the threshold test on what is already there.
            deliver(0);
        }
        return;
    }
    // The registered function shares ownership, so the channel cannot disappear while the manager
    // may still call it.
    std::shared_ptr<kuqmt_Channel> self = shared_from_this();
    if (0 != d_manager_p->registerSocketEvent(d_handle,
                                              kuqso_EventType::READ,
                                              [self] { self->readRoutine(); })) {
        // Without the event no data would ever arrive, so the read side is given up, and with it
        // the whole channel unless half-open is allowed.
        shutdown(0, true);
        return;
    }
    // Set before the report, so a callback that asks for reading again finds it on and does not
    // register twice.
    d_readEnabled = true;
    report(kuqmt_ChannelHost::READ_ENABLED);
    if (d_readStarted && bufferedBytes() > 0) {
        deliver(0);
    }
    // Tested again because the callbacks above may have switched reading off, in which case no
    // timer must be left running.
    if (d_readTimeoutOn && d_readEnabled) {
        d_lastRead = realtimeNow();
        scheduleReadTimer();
    }
}

// Bytes already buffered are kept; the next `enableRead` offers them again.
void kuqmt_Channel::disableReadNow()
{
    d_manager_p->deregisterSocketEvent(d_handle, kuqso_EventType::READ);
    cancelReadTimer();
    d_readEnabled = false;
}

void kuqmt_Channel::disableRead(bool onManagerThread)
{
    std::shared_ptr<kuqmt_Channel> self = shared_from_this();
    if (onManagerThread) {
        // On the manager thread reading stops at once, so `readRoutine` sees the cleared flag as
        // soon as the callback returns and reads no further. Only the report is posted.
        disableReadNow();
        post([self] { self->report(kuqmt_ChannelHost::READ_DISABLED); });
        return;
    }
    post([self] {
        self->disableReadNow();
        self->report(kuqmt_ChannelHost::READ_DISABLED);
    });
}

int kuqmt_Channel::bufferedBytes() const
{
    // In chain mode the chain's own length includes empty capacity while a read is being prepared,
    // so the data is counted separately.
    return d_blobMode ? d_readBlob.length() : d_numBytes;
}

// Runs at the first read event, so a channel that never receives anything takes no buffer here.
void kuqmt_Channel::takeFirstBuffer()
{
    if (d_blobMode) {
        if (0 == d_readBlob.numBuffers()) {
            kuwb::BlobBuffer buffer;
            d_pool_p->d_blobFactoryIn_p->allocate(&buffer);
            d_readBlob.appendBuffer(std::move(buffer));
        }
    }
    else {
        d_readChain = d_pool_p->d_chainFactoryIn.allocateShared(
                           d_pool_p->d_chainFactoryIn.bufferSize(),
                           &d_pool_p->d_sharedAllocator);
        d_numBytes = 0;
    }
    d_numReadBuffers = 1;
    d_readStarted    = true;
}

int kuqmt_Channel::prepareBlobBuffers(kuqso_IoBuffer *buffers, int *offered)
{
    int count = 0;
    // Index of the first buffer that holds no data.
    int next  = d_readBlob.numDataBuffers();
    *offered  = 0;
    // The free tail of the last data buffer is offered first, which keeps the data contiguous.
    // With 4096-byte buffers, 1000 bytes held and two read buffers, the offer is 3096 + 4096 =
    // 7192 bytes.
    if (d_readBlob.length() > 0) {
        const kuwb::BlobBuffer &last = d_readBlob.buffer(next - 1);
        const int used = d_readBlob.lastDataBufferLength();
        if (used < last.size()) {
            buffers[count++].setBuffer(last.data() + used,
                                       last.size() - used);
            *offered += last.size() - used;
        }
    }
    const int whole = d_numReadBuffers - count;
    // Buffers offered earlier but left unfilled still sit behind the data and are used again; only
    // missing ones are allocated.
    while (d_readBlob.numBuffers() < next + whole) {
        kuwb::BlobBuffer buffer;
        d_pool_p->d_blobFactoryIn_p->allocate(&buffer);
        d_readBlob.appendBuffer(std::move(buffer));
    }
    for (int i = 0; i < whole; ++i, ++next) {
        const kuwb::BlobBuffer &buffer = d_readBlob.buffer(next);
        buffers[count++].setBuffer(buffer.data(), buffer.size());
        *offered += buffer.size();
    }
    return count;
}

int kuqmt_Channel::prepareChainBuffers(kuqso_IoBuffer *buffers, int *offered)
{
    const int size   = d_readChain->bufferSize();
    const int first  = d_numBytes / size;
    const int offset = d_numBytes % size;
    // With 4096-byte buffers, 5000 bytes held and two read buffers, `first` is 1 and `offset` 904.
    // The chain grows to 12288 bytes and 8192 - 904 = 7288 are offered.
    const int length = (first + d_numReadBuffers) * size;
    // `deliver` trims the chain to its data, so the capacity has to be restored before the next
    // read.
    if (d_readChain->length() != length) {
        d_readChain->setLength(length);
    }
    const kuwb::Blob &blob = d_readChain->blob();
    buffers[0].setBuffer(blob.buffer(first).data() + offset, size - offset);
    for (int i = 1; i < d_numReadBuffers; ++i) {
        buffers[i].setBuffer(blob.buffer(first + i).data(), size);
    }
    *offered = d_numReadBuffers * size - offset;
    return d_numReadBuffers;
}

void kuqmt_Channel::readRoutine()
{
    // An event or timer may still arrive after reading was shut or disabled, and then nothing may
    // be read.
    if ((d_shut.load() & k_READ_SHUT) || !d_readEnabled) {
        return;
    }
    if (!d_readStarted) {
        takeFirstBuffer();
        // The channel's first report must come first.  This waits for that
        // report, not for the up flag, which every shutdown report clears
        // (a first read after a half-open shutdown would wait for ever).
        for (int spins = 0; !d_upReported.load(); ++spins) {
            // The wait is normally short, so it spins first and gives up the processor only after
            // a thousand tries.
            if (spins >= 1000) {
                sched_yield();
            }
        }
    }
    if (d_readTimeoutOn) {
        d_lastRead = realtimeNow();
    }
    while (!(d_shut.load() & k_READ_SHUT)) {
        kuqso_IoBuffer buffers[k_MAX_READ_BUFFERS];
        int            offered = 0;
        const int      count   = d_blobMode
                                   ? prepareBlobBuffers(buffers, &offered)
                                   : prepareChainBuffers(buffers, &offered);
        const int rc = d_socket->readv(buffers, count);
        // Nothing to read just now. The registration stays, so the next event resumes, and leaving
        // by `break` still renews the timer.
        if (kuqso_SocketStatus::WOULD_BLOCK == rc ||
            kuqso_SocketStatus::INTERRUPTED == rc) {
            break;
        }
        if (rc < 0) {
            shutdown(0, true);
            return;
        }
        if (d_readTimeoutOn) {
            d_lastRead = realtimeNow();
        }
        // A read that filled the whole offer may have left more behind, so the loop goes on with
        // one more buffer, up to the maximum. A short read means the socket was emptied, and the
        // loop ends without another call.
        const bool filled = rc == offered;
        if (filled && d_numReadBuffers < k_MAX_READ_BUFFERS) {
            ++d_numReadBuffers;
        }
        deliver(rc);
        // The callback may have disabled reading or shut the channel down. Returning here avoids
        // starting the timer that was just cancelled.
        if (!d_readEnabled) {
            return;
        }
        if (!filled) {
            break;
        }
    }
    if (d_readTimeoutOn && !(d_shut.load() & k_READ_SHUT)) {
        scheduleReadTimer();
    }
}

void kuqmt_Channel::deliver(int numBytes)
{
    if (d_blobMode) {
        d_readBlob.setLength(d_readBlob.length() + numBytes);
        if (d_readBlob.length() < d_threshold) {
            return;
        }
        int numNeeded = -1;
        d_pool_p->d_blobCallback(&numNeeded, &d_readBlob, d_channelId,
                                 d_userData.load());
        d_threshold = numNeeded;
        return;
    }
    d_numBytes += numBytes;
    // Below the threshold the bytes simply stay in the chain, and the callback waits for more.
    if (d_numBytes < d_threshold) {
        return;
    }
    // The message shows the data only, not the capacity behind it.
    d_readChain->setLength(d_numBytes);
    int                 numConsumed = -1;
    int                 numNeeded   = -1;
    // The message refers to the chain itself, so the data is not copied for the callback.
    const kuqmt_DataMsg message(d_readChain, d_channelId);
    d_pool_p->d_dataCallback(&numConsumed, &numNeeded, message,
                             d_userData.load());
    // A callback that leaves the count at -1 has consumed nothing, and one that claims too much is
    // held to the bytes present.
    numConsumed = std::clamp(numConsumed, 0, d_numBytes);
    if (0 != numConsumed) {
        const int remaining = d_numBytes - numConsumed;
        // The remainder moves into a fresh chain rather than being shifted inside the old one,
        // because the message still refers to that one.
        std::shared_ptr<kezma_PooledBufferChain> rest =
                           d_pool_p->d_chainFactoryIn.allocateShared(
                                      remaining, &d_pool_p->d_sharedAllocator);
        copyFromOffset(&rest->blob(), d_readChain->blob(), numConsumed,
                       remaining);
        d_readChain = std::move(rest);
        d_numBytes  = remaining;
    }
    // In chain mode the answer counts additional bytes. With 10 held, 6 consumed and 3 more
    // needed, 4 remain and the next call comes at 7.
    d_threshold = d_numBytes + numNeeded;
}

void kuqmt_Channel::scheduleReadTimer()
{
    kyrs::TimeInterval expiry = d_lastRead;
    expiry += d_readTimeout;
    // An existing timer is moved if possible. If the manager refuses, a new one is registered.
    if (d_readTimer && 0 == d_manager_p->rescheduleTimer(d_readTimer,
                                                         expiry)) {
        return;
    }
    std::shared_ptr<kuqmt_Channel> self = shared_from_this();
    d_readTimer = d_manager_p->registerTimer(
                                      expiry, [self] { self->readTimerExpired(); });
}

void kuqmt_Channel::readTimerExpired()
{
    // The timer has fired, so its handle is dropped first; otherwise the next schedule would try
    // to move it.
    d_readTimer = nullptr;
    if (d_shut.load() & k_READ_SHUT) {
        return;
    }
    report(kuqmt_ChannelHost::READ_TIMEOUT);
    // Picks up anything that has arrived and, at its end, starts the next period. If the callback
    // disabled reading, this returns at once and the timer stays off.
    readRoutine();
}

void kuqmt_Channel::cancelReadTimer()
{
    if (d_readTimer) {
        d_manager_p->deregisterTimer(d_readTimer);
        d_readTimer = nullptr;
    }
}

// ---------------------------------------------------------------------------
// Writing

int kuqmt_Channel::write(const kuqmt_DataMsg &data, int enqueueWatermark)
{
    kuwb::Blob blob(&d_pool_p->d_sharedAllocator);
    // Builds a blob over the message's buffers without copying bytes. A message without a chain
    // gives an empty blob, which the other overload treats as a write of nothing.
    if (const kezma_PooledBufferChain *chain = data.data()) {
        // The buffers stay alive through the chain's shared representation.
        const kuwb::Blob &source  = chain->blob();
        const int         numData = source.numDataBuffers();
        for (int i = 0; i < numData; ++i) {
            const kuwb::BlobBuffer &buffer = source.buffer(i);
            const int size = i == numData - 1 ? source.lastDataBufferLength()
                                              : buffer.size();
            blob.appendDataBuffer(kuwb::BlobBuffer(
                std::shared_ptr<char>(data.sharedData(), buffer.data()),
                size));
        }
    }
    return write(blob, enqueueWatermark);
}

int kuqmt_Channel::write(const kuwb::Blob &data, int enqueueWatermark)
{
    // `d_noMoreWrites` covers the time of a graceful shutdown in which queued data still drains
    // but new data is refused.
    if ((d_shut.load() & k_WRITE_SHUT) || d_noMoreWrites.load()) {
        return kuqmt_ChannelStatus::WRITE_CHANNEL_DOWN;
    }
    const int length = data.length();
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_writeLock);
        // The stricter of the two limits applies, and the status returned tells which one it was.
        // The new message's own size is not counted: with a limit of 100 and 100 bytes pending it
        // is still accepted, with 101 it is not.
        const int limit   = std::min(enqueueWatermark, d_highWatermark);
        const int pending = d_activeCount.load() + d_enqueueCount.load();
        if (limit < pending) {
            // `d_highWaterState` pairs each high notice with one low notice: 0 is idle, 1 high
            // notice posted, 2 low notice posted behind it, 3 high notice delivered. Only the step
            // from 0 to 1 posts, so repeated refusals give a single notice.
            int expected = 0;
            if (d_highWaterState.compare_exchange_strong(expected, 1)) {
                std::shared_ptr<kuqmt_Channel> self = shared_from_this();
                post([self] {
                    self->report(kuqmt_ChannelHost::WRITE_QUEUE_HIGH);
                    // Fails on purpose if the queue has already drained and the state is 2: the
                    // low notice posted behind this one then resets it.
                    int notified = 1;
                    self->d_highWaterState.compare_exchange_strong(notified,
                                                                   3);
                });
            }
            return limit == enqueueWatermark
                       ? kuqmt_ChannelStatus::ENQUEUE_HIGHWATER
                       : kuqmt_ChannelStatus::QUEUE_HIGHWATER;
        }
        if (0 == length) {
            // Nothing to send: a gather write of nothing would read as a
            // broken connection.
            return kuqmt_ChannelStatus::SUCCESS;
        }
        // Another write round owns the socket. Queuing behind it keeps the bytes in the order in
        // which the writes were accepted.
        if (d_isWriting) {
            appendShared(&d_enqueueBlob, data, 0);
            d_enqueueCount += length;
            return kuqmt_ChannelStatus::SUCCESS;
        }
        // Claimed under the lock, so exactly one thread goes on to write directly, and it does so
        // after releasing the lock.
        d_isWriting = true;
        d_activeCount += length;
    }
    return writeDirect(data);
}

int kuqmt_Channel::writeDirect(const kuwb::Blob &data)
{
    const bool          onManagerThread = d_manager_p->isDispatcherThread();
    kuqso_ConstIoBuffer buffers[k_MAX_WRITE_BUFFERS];
    // If the message has more buffers than fit, the rest is treated below like bytes the socket
    // did not take.
    const int count = loadWriteBuffers(buffers, k_MAX_WRITE_BUFFERS, data);
    int       rc    = d_socket->writev(buffers, count);
    // A full socket buffer is no error: zero bytes went out and the whole message is kept for
    // later.
    if (kuqso_SocketStatus::WOULD_BLOCK == rc) {
        rc = 0;
    }
    else if (rc < 1) {
        shutdown(1, onManagerThread);
        return kuqmt_ChannelStatus::WRITE_CHANNEL_DOWN;
    }
    d_activeCount -= rc;
    bool more;
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_writeLock);
        // If 6 of 10 bytes went out, the last 4 become the active blob. Writes accepted meanwhile
        // are in the other blob, so they follow in order.
        if (rc < data.length()) {
            appendShared(&d_activeBlob, data, rc);
            more = true;
        }
        else {
            more = swapBlobs();
        }
    }
    checkLowWatermark(onManagerThread);
    if (more) {
        std::shared_ptr<kuqmt_Channel> self = shared_from_this();
        // The write event is registered by a posted job, and `writeRoutine` carries on from there.
        post([self] { self->registerWrite(); });
    }
    else {
        afterWritingEnds();
    }
    return kuqmt_ChannelStatus::SUCCESS;
}

// Call with `d_writeLock` held and the active blob drained. Either the queued data becomes active,
// or `d_isWriting` is cleared under the same lock, so that the next write goes directly to the
// socket and no queued byte is left without a writer.
bool kuqmt_Channel::swapBlobs()
{
    if (d_enqueueBlob.length() > 0) {
        d_activeBlob.moveBuffers(&d_enqueueBlob);
        d_activeCount += d_enqueueCount.exchange(0);
        return true;
    }
    d_isWriting = false;
    return false;
}

void kuqmt_Channel::afterWritingEnds()
{
    // A graceful shutdown waits for the queue to drain before the send side
    // goes.
    if ((d_shut.load() & k_READ_SHUT) && d_noMoreWrites.load()) {
        shutdown(1, d_manager_p->isDispatcherThread());
        // The shut write side now refuses writes by itself, so the flag is no longer needed.
        d_noMoreWrites = false;
    }
}

void kuqmt_Channel::registerWrite()
{
    std::shared_ptr<kuqmt_Channel> self = shared_from_this();
    if (0 != d_manager_p->registerSocketEvent(
                                          d_handle, kuqso_EventType::WRITE,
                                          [self] { self->writeRoutine(); })) {
        writeFailed(true);
    }
}

void kuqmt_Channel::writeFailed(bool onManagerThread)
{
    // The write side was already shut, so no new shutdown report would come; the loss of the
    // queued data is reported instead.
    if (d_shut.load() & k_WRITE_SHUT) {
        report(kuqmt_ChannelHost::WRITE_ABANDONED);
        return;
    }
    shutdown(1, onManagerThread);
}

void kuqmt_Channel::checkLowWatermark(bool onManagerThread)
{
    // The mark itself counts as low: with a low mark of 10, the notice is due at 10 pending bytes.
    if (pendingBytes() > d_lowWatermark) {
        return;
    }
    int expected = 1;
    if (d_highWaterState.compare_exchange_strong(expected, 2)) {
        // The high notice is still queued: the low one goes behind it.
        std::shared_ptr<kuqmt_Channel> self = shared_from_this();
        post([self] {
            // Reset before the callback, so a write made from inside it can raise a new high
            // notice.
            self->d_highWaterState.exchange(0);
            self->report(kuqmt_ChannelHost::WRITE_QUEUE_LOW);
        });
        return;
    }
    expected = 3;
    // The high notice has been delivered, so the low one may follow at once, directly on the
    // manager thread or else posted.
    if (d_highWaterState.compare_exchange_strong(expected, 0)) {
        if (onManagerThread) {
            report(kuqmt_ChannelHost::WRITE_QUEUE_LOW);
        }
        else {
            std::shared_ptr<kuqmt_Channel> self = shared_from_this();
            post([self] {
                self->report(kuqmt_ChannelHost::WRITE_QUEUE_LOW);
            });
        }
    }
}

void kuqmt_Channel::writeRoutine()
{
    // Goes on until the socket is full or everything is sent, and looks at the shut state again
    // each round because callbacks may change it.
    while (k_BOTH_SHUT != d_shut.load()) {
        kuqso_ConstIoBuffer buffers[k_MAX_WRITE_BUFFERS];
        int                 count;
        {
            // The lock is needed only to build the list. During a write round other threads append
            // to `d_enqueueBlob` alone, so the descriptors stay valid during the system call.
            kyrmt::LockGuard<kyrmt::Mutex> guard(&d_writeLock);
            count = loadWriteBuffers(buffers, k_MAX_WRITE_BUFFERS,
                                     d_activeBlob);
        }
        if (count > 0) {
            const int rc = d_socket->writev(buffers, count);
            if (kuqso_SocketStatus::WOULD_BLOCK == rc) {
                // The event stays registered and brings the routine back when the socket has room.
                return;
            }
            if (rc < 1) {
                // Deregistered before the failure is handled, so the manager does not keep calling
                // for a socket that no longer takes data.
                d_manager_p->deregisterSocketEvent(d_handle,
                                                   kuqso_EventType::WRITE);
                writeFailed(true);
                return;
            }
            {
                kyrmt::LockGuard<kyrmt::Mutex> guard(&d_writeLock);
                kuwb::BlobUtil::erase(&d_activeBlob, 0, rc);
            }
            d_activeCount -= rc;
            checkLowWatermark(true);
        }
        bool more = true;
        {
            kyrmt::LockGuard<kyrmt::Mutex> guard(&d_writeLock);
            if (0 == d_activeBlob.length()) {
                // Releases the emptied buffers before the queued ones move in.
                d_activeBlob.removeAll();
                more = swapBlobs();
            }
        }
        if (!more) {
            d_manager_p->deregisterSocketEvent(d_handle,
                                               kuqso_EventType::WRITE);
            // Runs after the lock is released, because it can lead to a pool callback, and a write
            // from there takes the same lock.
            afterWritingEnds();
            return;
        }
    }
}

// ---------------------------------------------------------------------------
// Shutdown

int kuqmt_Channel::sidesOf(int type) const
{
    // Type 0 shuts the read side, 1 the write side and any other number but 3 both. Without
    // half-open channels every type shuts both.
    if (!d_allowHalfOpen) {
        return k_BOTH_SHUT;
    }
    switch (type) {
      case 0: return k_READ_SHUT;
      case 1: return k_WRITE_SHUT;
      // A graceful shutdown takes the write side along only if nothing is pending; otherwise
      // `afterWritingEnds` shuts it once the queue is empty.
      case 3: return k_READ_SHUT | (0 == pendingBytes() ? k_WRITE_SHUT : 0);
    }
    return k_BOTH_SHUT;
}

void kuqmt_Channel::shutdown(int type, bool onManagerThread)
{
    if (d_allowHalfOpen && 3 == type) {
        // Set before the pending bytes are looked at, so that new writes are already being turned
        // away while that decision is made.
        d_noMoreWrites = true;
    }
    const int mask = sidesOf(type);
    int       old  = d_shut.load();
    int       now;
    // Several threads may shut the channel at once. The exchange gives each side's bit to one
    // caller, who reports it; a caller that adds nothing returns. With the read side shut, type 1
    // leaves `newlyShut` as the write bit alone, yet `down` is true.
    do {
        now = old | mask;
        if (now == old) {
            return;
        }
    } while (!d_shut.compare_exchange_weak(old, now));
    const int  newlyShut = now & ~old;
    const bool down      = k_BOTH_SHUT == now;

    // The peer sees the end of each direction at once.
    if (down) {
        d_socket->shutdown(2);
    }
    else {
        d_socket->shutdown(newlyShut & k_WRITE_SHUT ? 1 : 0);
    }
    if (down) {
        d_pool_p->removeChannel(d_channelId);
    }
    if (onManagerThread) {
        reportShutdown(newlyShut, down);
        return;
    }
    std::shared_ptr<kuqmt_Channel> self = shared_from_this();
    // The two values are captured rather than read later, since `d_shut` may have gained another
    // side by the time the job runs.
    post([self, newlyShut, down] { self->reportShutdown(newlyShut, down); });
}

void kuqmt_Channel::reportShutdown(int newlyShut, bool down)
{
    // Side reports exist only for half-open channels; the others get just the final down report.
    // When everything closes together the order is read side, write side, channel.
    if (d_allowHalfOpen && (newlyShut & k_READ_SHUT)) {
        if (d_readEnabled) {
            d_manager_p->deregisterSocketEvent(d_handle,
                                               kuqso_EventType::READ);
            d_readEnabled = false;
        }
        cancelReadTimer();
        report(kuqmt_ChannelHost::READ_SIDE_DOWN);
        d_isUp = false;
    }
    if (d_allowHalfOpen && (newlyShut & k_WRITE_SHUT)) {
        report(kuqmt_ChannelHost::WRITE_SIDE_DOWN);
        d_isUp = false;
    }
    if (down) {
        // The registered socket and timer functions hold shared pointers to the channel, so they
        // have to go before it can be destroyed.
        d_manager_p->deregisterSocket(d_handle);
        d_readEnabled = false;
        cancelReadTimer();
        report(kuqmt_ChannelHost::CHANNEL_DOWN);
        d_isUp = false;
    }
}
