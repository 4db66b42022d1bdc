#include <lavshm_shmsocket.h>

#include <vibio_winwfmo.h>

#include <kivl_logstream.h>

#include <winbase_handles.h>
#include <winbase_lasterror.h>
#include <winbase_sharedobject.h>
#include <winbase_sync.h>
#include <winbase_wait.h>

#include <cstring>
#include <utility>

#include <cerrno>
#include <sys/mman.h>
#include <unistd.h>

KIVL_LOG_SET_CATEGORY("lavshm.soc");

namespace lavshm {
namespace {

std::shared_ptr<void> sharedHandle(HANDLE handle)
{
    if (!handle) {
        return {};
    }
    return std::shared_ptr<void>(handle, [](void *h) { CloseHandle(h); });
}

void closeIfSet(HANDLE *handle)
{
    if (*handle) {
        CloseHandle(*handle);
        *handle = nullptr;
    }
}

}  // close unnamed namespace

// LocalizedHeader

LocalizedHeader::LocalizedHeader(LocalizedHeader&& other) noexcept
: d_mutex(std::exchange(other.d_mutex, nullptr))
, d_dataAvailable(std::exchange(other.d_dataAvailable, nullptr))
, d_clearToSend(std::exchange(other.d_clearToSend, nullptr))
, d_lifetimeMutex(std::move(other.d_lifetimeMutex))
, d_lifetimeAvailable(std::move(other.d_lifetimeAvailable))
{
}

LocalizedHeader& LocalizedHeader::operator=(LocalizedHeader&& other) noexcept
{
    if (this != &other) {
        closeOwned();
        d_mutex             = std::exchange(other.d_mutex, nullptr);
        d_dataAvailable     = std::exchange(other.d_dataAvailable, nullptr);
        d_clearToSend       = std::exchange(other.d_clearToSend, nullptr);
        d_lifetimeMutex     = std::move(other.d_lifetimeMutex);
        d_lifetimeAvailable = std::move(other.d_lifetimeAvailable);
    }
    return *this;
}

LocalizedHeader::~LocalizedHeader()
{
    closeOwned();
}

void LocalizedHeader::closeOwned()
{
    closeIfSet(&d_mutex);
    closeIfSet(&d_dataAvailable);
    closeIfSet(&d_clearToSend);
}

void LocalizedHeader::setMutex(HANDLE handle)
{
    closeIfSet(&d_mutex);
    d_mutex = handle;
}

void LocalizedHeader::setDataAvailable(HANDLE handle)
{
    closeIfSet(&d_dataAvailable);
    d_dataAvailable = handle;
}

void LocalizedHeader::setClearToSend(HANDLE handle)
{
    closeIfSet(&d_clearToSend);
    d_clearToSend = handle;
}

void LocalizedHeader::setLifetimeMutex(HANDLE handle)
{
    d_lifetimeMutex = sharedHandle(handle);
}

void LocalizedHeader::setLifetimeAvailable(HANDLE handle)
{
    d_lifetimeAvailable = sharedHandle(handle);
}

// MappedRegion

MappedRegion::MappedRegion(void *address, std::size_t size, int fd)
: d_address(static_cast<unsigned char *>(address))
, d_size(size)
, d_fd(fd)
{
}

MappedRegion::~MappedRegion()
{
    if (d_address && munmap(d_address, d_size) != 0) {
        KIVL_LOG_ERROR << "Failed to unmap: err: " << errno;
    }
    if (d_fd >= 0) {
        ::close(d_fd);
    }
}

// ShmSocket

ShmSocket::ShmSocket(vibio::WinWfmo                *waitDispatcher,
                     int                            pageSize,
                     int                            pagesPerRing,
                     std::shared_ptr<MappedRegion>  view,
                     LocalizedHeader              &&slaveHeader,
                     LocalizedHeader              &&masterHeader,
                     kyrma::Allocator              *)
: d_wfmo_p(waitDispatcher)
, d_pageSize(pageSize)
, d_pagesPerRing(pagesPerRing)
, d_view(std::move(view))
, d_slave(std::move(slaveHeader))
, d_master(std::move(masterHeader))
, d_closedEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr))
, d_shared(std::make_shared<Shared>())
{
    std::lock_guard<std::mutex> guard(d_shared->lock);
    d_peerAvailableWaitArmed = true;
    std::shared_ptr<Shared> shared = d_shared;
    d_wfmo_p->registerHandle(d_master.lifetimeAvailable(), [this, shared](int) {
        std::lock_guard<std::mutex> lock(shared->lock);
        if (!shared->closed) {
            onPeerAvailable();
        }
    });
    // A mutex belongs to the thread that takes it: the wait thread, which
    // lives as long as the socket.
    HANDLE ownMutex     = d_slave.lifetimeMutex();
    HANDLE ownAvailable = d_slave.lifetimeAvailable();
    d_wfmo_p->execute([shared, ownMutex, ownAvailable] {
        std::lock_guard<std::mutex> lock(shared->lock);
        if (shared->closed) {
            return;
        }
        WaitForSingleObject(ownMutex, 0);
        SetEvent(ownAvailable);
    });
}

ShmSocket::~ShmSocket()
{
    {
        std::lock_guard<std::mutex> guard(d_shared->lock);
        closeLocked();
        if (d_peerAvailableWaitArmed) {
            d_wfmo_p->cancelHandle(d_master.lifetimeAvailable());
        }
        if (d_peerLifetimeWaitArmed) {
            d_wfmo_p->cancelHandle(d_master.lifetimeMutex());
        }
    }
    // The cancels are still queued: the handles stay open until the wait
    // thread has drained them, where the lifetime mutex is also released.
    struct Headers {
        LocalizedHeader slave;
        LocalizedHeader master;
    };
    auto headers = std::make_shared<Headers>(Headers{std::move(d_slave), std::move(d_master)});
    d_wfmo_p->execute([headers] {
        HANDLE mutex = headers->slave.lifetimeMutex();
        if (mutex && !ReleaseMutex(mutex)) {
            KIVL_LOG_WARN << "Failed to release lifetime mutex, err " << GetLastError();
        }
    });
    CloseHandle(d_closedEvent);
}

void ShmSocket::closeLocked()
{
    if (d_shared->closed) {
        return;
    }
    d_shared->closed = true;
    SetEvent(d_closedEvent);
    if (d_readWaitArmed) {
        d_wfmo_p->cancelHandle(d_slave.dataAvailable());
    }
    if (d_writeWaitArmed) {
        d_wfmo_p->cancelHandle(d_master.clearToSend());
    }
}

mefp::EventDispatcher *ShmSocket::eventDispatcher()
{
    return this;
}

void ShmSocket::dispatch(const Event& event)
{
    d_wfmo_p->execute(event);
}

void ShmSocket::onPeerAvailable()
{
    d_peerLifetimeWaitArmed  = true;
    std::shared_ptr<Shared> shared = d_shared;
    d_wfmo_p->registerHandle(d_master.lifetimeMutex(), [this, shared](int) {
        std::lock_guard<std::mutex> lock(shared->lock);
        if (!shared->closed) {
            onPeerGone();
        }
    });
}

void ShmSocket::onPeerGone()
{
    closeLocked();
}

bool ShmSocket::loadCounters(Counters *counters, std::size_t offset, const char *what) const
{
    std::memcpy(counters, d_view->address() + offset, sizeof *counters);
    const std::int64_t c          = capacity();
    const std::int64_t regionSize = static_cast<std::int64_t>(d_view->size());
    if (counters->numBytes < 0 || counters->numBytes > c || counters->readOffset < 0 ||
        counters->readOffset > c || counters->ringOffset < 0 ||
        counters->ringOffset + c > regionSize) {
        KIVL_LOG_ERROR << what << ": bad ring counters, numBytes " << counters->numBytes
                       << ", readOffset " << counters->readOffset << ", ringOffset "
                       << counters->ringOffset << ", capacity " << c;
        return false;
    }
    return true;
}

void ShmSocket::storeCounters(const Counters& counters, std::size_t offset)
{
    std::memcpy(d_view->address() + offset, &counters, 2 * sizeof(std::int32_t));
}

template <class STEP>
void ShmSocket::armWait(std::unique_lock<std::mutex>& lock,
                        HANDLE                        handle,
                        bool                         *armed,
                        const Callback&               callback,
                        const STEP&                   step)
{
    if (WaitForSingleObject(handle, 0) == WAIT_OBJECT_0) {
        // The count is there already: take it here rather than through a
        // registration and another turn of the dispatcher's wait.
        step(lock, 0);
        return;
    }
    std::shared_ptr<Shared> shared = d_shared;
    *armed                         = true;
    d_wfmo_p->registerHandle(handle, [shared, callback, step](int reason) {
        std::unique_lock<std::mutex> l(shared->lock);
        if (shared->closed) {  // the socket may be gone
            l.unlock();
            callback(-2, 0);
            return;
        }
        step(l, reason);
    });
}

void ShmSocket::read(void *buffer, int size, const Callback& callback)
{
    std::shared_ptr<Shared> shared = d_shared;
    d_wfmo_p->execute([this, shared, buffer, size, callback] {
        KIVL_LOG_TRACE << "read: bufSize " << size;
        std::unique_lock<std::mutex> lock(shared->lock);
        if (shared->closed) {  // the socket may be gone: touch nothing of it
            lock.unlock();
            callback(-2, 0);
            return;
        }
        armRead(lock, buffer, size, callback);
    });
}

void ShmSocket::armRead(std::unique_lock<std::mutex>& lock,
                        void                         *buffer,
                        int                           size,
                        const Callback&               callback)
{
    if (d_shared->closed) {
        lock.unlock();
        callback(-2, 0);
        return;
    }
    if (size <= 0) {
        // No byte can be delivered: complete at once rather than take a
        // count that belongs to a later read.
        KIVL_LOG_ERROR << "running handleRead with no data to read, dataAvailable "
                       << d_slave.dataAvailable();
        lock.unlock();
        callback(-1, 0);
        return;
    }
    if (d_dataCounted) {
        handleRead(lock, 0, buffer, size, callback);
        return;
    }
    armWait(lock, d_slave.dataAvailable(), &d_readWaitArmed, callback,
            [this, buffer, size, callback](std::unique_lock<std::mutex>& l,
                                           int                           reason) {
                handleRead(l, reason, buffer, size, callback);
            });
}

void ShmSocket::handleRead(std::unique_lock<std::mutex>& lock,
                           int                           status,
                           void                         *buffer,
                           int                           size,
                           const Callback&               callback)
{
    if (status != 0) {
        KIVL_LOG_INFO << "handleRead: failure status " << status;
        lock.unlock();
        callback(-1, 0);
        return;
    }
    if (WaitForSingleObject(d_slave.mutex(), INFINITE) != WAIT_OBJECT_0) {
        KIVL_LOG_ERROR << "handleRead: Failed to get mutex, err " << GetLastError();
        dropCount(d_slave.dataAvailable(), &d_dataCounted);
        lock.unlock();
        callback(-1, 0);
        return;
    }
    Counters counters;
    if (!loadCounters(&counters, k_SLAVE_COUNTERS, "handleRead")) {
        ReleaseMutex(d_slave.mutex());
        dropCount(d_slave.dataAvailable(), &d_dataCounted);
        closeLocked();
        lock.unlock();
        callback(-1, 0);
        return;
    }
    const int      c    = capacity();
    const bool     full = counters.numBytes == c;
    unsigned char *ring = d_view->address() + counters.ringOffset;
    unsigned char *out  = static_cast<unsigned char *>(buffer);
    KIVL_LOG_TRACE << "handleRead running, numBytes " << counters.numBytes;
    const int k = counters.numBytes < size ? counters.numBytes : size;
    if (k > 0) {
        const int tail  = c - counters.readOffset;
        const int first = tail < k ? tail : k;
        std::memcpy(out, ring + counters.readOffset, static_cast<std::size_t>(first));
        counters.readOffset += first;
        if (first < k) {
            std::memcpy(out + first, ring, static_cast<std::size_t>(k - first));
            counters.readOffset = k - first;
        }
        counters.numBytes -= k;
        storeCounters(counters, k_SLAVE_COUNTERS);
    }
    // The mutex goes first: a master woken by a count below then finds it
    // free instead of waiting for it to be released.
    ReleaseMutex(d_slave.mutex());
    if (counters.numBytes != 0) {
        KIVL_LOG_TRACE << "Data is still available, raising dataAvailable "
                       << d_slave.dataAvailable() << ", numBytes " << counters.numBytes;
        keepCount(d_slave.dataAvailable(), &d_dataCounted);
    }
    else {
        dropCount(d_slave.dataAvailable(), &d_dataCounted);
    }
    if (full && k > 0) {
        ReleaseSemaphore(d_slave.clearToSend(), 1, nullptr);
    }
    KIVL_LOG_TRACE << "handleRead: did read of " << k << " bytes";
    if (k == 0) {
        // A wake-up with an empty ring: the count was stale.  Wait again;
        // the next write into the empty ring signals anew.
        KIVL_LOG_ERROR << "running handleRead with no data to read, dataAvailable "
                       << d_slave.dataAvailable();
        armRead(lock, buffer, size, callback);
        return;
    }
    lock.unlock();
    callback(0, k);
}

void ShmSocket::write(const void *buffer, int size, const Callback& callback)
{
    std::shared_ptr<Shared> shared = d_shared;
    d_wfmo_p->execute([this, shared, buffer, size, callback] {
        KIVL_LOG_TRACE << "write: " << size << " bytes";
        std::unique_lock<std::mutex> lock(shared->lock);
        if (shared->closed) {  // the socket may be gone: touch nothing of it
            lock.unlock();
            callback(-2, 0);
            return;
        }
        armWrite(lock, buffer, size, callback);
    });
}

void ShmSocket::armWrite(std::unique_lock<std::mutex>& lock,
                         const void                   *buffer,
                         int                           size,
                         const Callback&               callback)
{
    if (d_shared->closed) {
        lock.unlock();
        callback(-2, 0);
        return;
    }
    // The ring usually has room: a write that leaves room gives the count
    // back (or leaves it there, see keepCount).
    if (d_roomCounted) {
        handleWrite(lock, 0, buffer, size, callback);
        return;
    }
    armWait(lock, d_master.clearToSend(), &d_writeWaitArmed, callback,
            [this, buffer, size, callback](std::unique_lock<std::mutex>& l,
                                           int                           reason) {
                handleWrite(l, reason, buffer, size, callback);
            });
}

void ShmSocket::handleWrite(std::unique_lock<std::mutex>& lock,
                            int                           status,
                            const void                   *buffer,
                            int                           size,
                            const Callback&               callback)
{
    if (status != 0) {
        KIVL_LOG_INFO << "handleWrite: " << "failure status " << status;
        lock.unlock();
        callback(-1, 0);
        return;
    }
    const int k = writeRing(buffer, size);
    lock.unlock();
    if (k < 0) {
        callback(-1, 0);
        return;
    }
    callback(0, k);
}

int ShmSocket::writeRing(const void *buffer, int size)
{
    if (WaitForSingleObject(d_master.mutex(), INFINITE) != WAIT_OBJECT_0) {
        KIVL_LOG_ERROR << "handleWrite: wait for mutex failed, err " << GetLastError();
        dropCount(d_master.clearToSend(), &d_roomCounted);
        return -1;
    }
    Counters counters;
    if (!loadCounters(&counters, k_MASTER_COUNTERS, "handleWrite")) {
        ReleaseMutex(d_master.mutex());
        dropCount(d_master.clearToSend(), &d_roomCounted);
        closeLocked();
        return -1;
    }
    const int  c       = capacity();
    const bool hadData = counters.numBytes > 0;
    const int  room    = c - counters.numBytes;
    const int  wanted  = size > 0 ? size : 0;
    const int  k       = wanted < room ? wanted : room;
    int        w       = counters.readOffset + counters.numBytes;
    if (w >= c) {
        w -= c;
    }
    unsigned char       *ring  = d_view->address() + counters.ringOffset;
    const unsigned char *in    = static_cast<const unsigned char *>(buffer);
    const int            first = w + k > c ? c - w : k;
    // Nothing to copy for an empty write, whose buffer may be null.
    if (k > 0) {
        std::memcpy(ring + w, in, static_cast<std::size_t>(first));
        std::memcpy(ring, in + first, static_cast<std::size_t>(k - first));
    }
    counters.numBytes += k;
    storeCounters(counters, k_MASTER_COUNTERS);
    // The mutex goes first: a master woken by a count below then finds it
    // free instead of waiting for it to be released.
    ReleaseMutex(d_master.mutex());
    if (counters.numBytes < c) {
        keepCount(d_master.clearToSend(), &d_roomCounted);
    }
    else {
        dropCount(d_master.clearToSend(), &d_roomCounted);
    }
    KIVL_LOG_TRACE << "write finished, raising dataAvailable " << d_master.dataAvailable()
                   << ", numBytes " << counters.numBytes;
    if (!hadData && k > 0) {
        ReleaseSemaphore(d_master.dataAvailable(), 1, nullptr);
    }
    KIVL_LOG_TRACE << "handleWrite: wrote " << k << " bytes";
    return k;
}

int ShmSocket::writeFromCaller(const void *buffer, int size)
{
    KIVL_LOG_TRACE << "write: " << size << " bytes";
    std::unique_lock<std::mutex> lock(d_shared->lock);
    if (d_shared->closed) {
        return -2;
    }
    if (!d_roomCounted) {
        // The room's count, or the close that ends the wait for it: the
        // calling thread polls both itself, outside the lock.
        lock.unlock();
        const HANDLE waits[2] = {d_master.clearToSend(), d_closedEvent};
        const DWORD  rc       = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        lock.lock();
        if (d_shared->closed) {
            if (rc == WAIT_OBJECT_0) {
                ReleaseSemaphore(waits[0], 1, nullptr);  // the count stays the ring's
            }
            return -2;
        }
        if (rc != WAIT_OBJECT_0) {
            KIVL_LOG_INFO << "handleWrite: " << "failure status " << rc;
            return -1;
        }
    }
    return writeRing(buffer, size);
}

void ShmSocket::keepCount(HANDLE semaphore, bool *counted)
{
    if (!*counted) {
        ReleaseSemaphore(semaphore, 1, nullptr);
        *counted = true;
    }
}

void ShmSocket::dropCount(HANDLE semaphore, bool *counted)
{
    if (*counted) {
        WaitForSingleObject(semaphore, 0);
        *counted = false;
    }
}

}  // namespace lavshm
