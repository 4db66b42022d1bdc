#ifndef INCLUDED_LAVSHM_SHMSOCKET
#define INCLUDED_LAVSHM_SHMSOCKET

// The slave end of the shared-memory link to the host: a byte stream over
// two rings in a region that the host (the master) created.
//
// The region is P x (2n + 1) bytes (P the page size, n the pages per
// ring).  At offset 4 lies the master header, at 36 the slave header, each
// of eight 32-bit little-endian fields: the handles of the ring's mutex,
// `dataAvailable` and `clearToSend` semaphores, the owner's lifetime mutex
// and lifetime-available event (values in the host's process), then
// `numBytes`, `readOffset` and `ringOffset`.  The slave reads the ring of
// the slave header and writes the ring of the master header.  The counters
// come from the other process: each is checked before it is used, and a
// bad one fails the operation with -1 and closes the socket.
//
// Every wait and every completion runs on the thread of the wait
// dispatcher given at construction, one at a time; `read`, `write` and
// `dispatch` may be called from any thread and only post.  At most one read
// and one write may be outstanding.  Completions get (0, count), (-1, 0)
// for a failure and (-2, 0) once the socket is closed (the master ended or
// let go, or the socket was destroyed).
//
// A caller that would only wait for its write's completion can instead
// write on its own thread (`writeFromCaller`): it waits on the ring's room
// itself, so no work goes to the wait thread and back.  Such a write is the
// one outstanding write while it runs.
//
//   socket.read(buffer, sizeof buffer, [](int status, int numBytes) {
//       if (status == 0) { consume(numBytes); }
//   });

#include <ephn_socket.h>
#include <mefp_eventdispatcher.h>
#include <winbase_types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace kyrma { class Allocator; }
namespace vibio { class WinWfmo; }

namespace lavshm {

// The slave's own handles of one header's objects.  The ring objects are
// owned; the lifetime objects are shared, because pending completions keep
// them.
class LocalizedHeader {
  public:
    LocalizedHeader() = default;
    LocalizedHeader(const LocalizedHeader&) = delete;
    LocalizedHeader& operator=(const LocalizedHeader&) = delete;
    LocalizedHeader(LocalizedHeader&& other) noexcept;
    LocalizedHeader& operator=(LocalizedHeader&& other) noexcept;

    // Closes the owned handles (the shared ones with their last holder).
    ~LocalizedHeader();

    HANDLE mutex() const { return d_mutex; }
    HANDLE dataAvailable() const { return d_dataAvailable; }
    HANDLE clearToSend() const { return d_clearToSend; }
    HANDLE lifetimeMutex() const { return d_lifetimeMutex.get(); }
    HANDLE lifetimeAvailable() const { return d_lifetimeAvailable.get(); }

    // Takes over the handles (each may be null: not yet duplicated).
    void setMutex(HANDLE handle);
    void setDataAvailable(HANDLE handle);
    void setClearToSend(HANDLE handle);
    void setLifetimeMutex(HANDLE handle);
    void setLifetimeAvailable(HANDLE handle);

  private:
    void closeOwned();

    HANDLE                d_mutex         = nullptr;
    HANDLE                d_dataAvailable = nullptr;
    HANDLE                d_clearToSend   = nullptr;
    std::shared_ptr<void> d_lifetimeMutex;
    std::shared_ptr<void> d_lifetimeAvailable;
};

// A mapped view of the region and the descriptor behind it; destroying it
// unmaps the view and closes the descriptor.
class MappedRegion {
  public:
    MappedRegion(void *address, std::size_t size, int fd);
    MappedRegion(const MappedRegion&) = delete;
    MappedRegion& operator=(const MappedRegion&) = delete;
    ~MappedRegion();

    unsigned char *address() const { return d_address; }
    std::size_t    size() const { return d_size; }

  private:
    unsigned char *d_address;
    std::size_t    d_size;
    int            d_fd;
};

class ShmSocket : public ephn::Socket, public mefp::EventDispatcher {
  public:
    // Region offsets of the headers and of their counters.
    static constexpr std::size_t k_MASTER_HEADER   = 4;
    static constexpr std::size_t k_SLAVE_HEADER    = 36;
    static constexpr std::size_t k_MASTER_COUNTERS = 24;
    static constexpr std::size_t k_SLAVE_COUNTERS  = 56;

    // Builds the socket over `view` (P x (2n + 1) bytes) with the headers'
    // localized objects, then announces the slave (takes its lifetime mutex
    // and sets its lifetime-available event on the wait thread) and starts
    // watching the master.  `waitDispatcher` must outlive the socket and run
    // its loop until the socket's last posted work has run.
    ShmSocket(vibio::WinWfmo                *waitDispatcher,
              int                            pageSize,
              int                            pagesPerRing,
              std::shared_ptr<MappedRegion>  view,
              LocalizedHeader              &&slaveHeader,
              LocalizedHeader              &&masterHeader,
              kyrma::Allocator              *basicAllocator = nullptr);

    // Closes the socket, cancels its waits and releases the slave's lifetime
    // mutex on the wait thread; pending completions report -2.
    ~ShmSocket() override;

    void read(void *buffer, int size, const Callback &callback) override;
    void write(const void *buffer, int size, const Callback &callback) override;

    // Writes up to `size` bytes of `buffer` into the ring as `write` does,
    // but on the calling thread, which waits there for room: returns the
    // count accepted (possibly less than `size`; 0 for a size of 0), -1 for
    // a failure and -2 once the socket is closed (also while waiting).  No
    // completion runs.  Requires: no other write outstanding, and not the
    // wait thread (which would hold up the completions while it waits).
    int writeFromCaller(const void *buffer, int size);
    mefp::EventDispatcher *eventDispatcher() override;

    // Runs `event` on the wait thread after the work queued there.
    void dispatch(const Event &event) override;

    // The capacity of each ring.
    int capacity() const { return d_pageSize * d_pagesPerRing; }

  private:
    struct Shared {
        std::mutex lock;
        bool       closed = false;
    };

    // The three counters of a header, read and written in place.
    struct Counters {
        std::int32_t numBytes;
        std::int32_t readOffset;
        std::int32_t ringOffset;
    };

    // Each runs on the wait thread with the lock held (and releases it
    // before calling back).
    // Runs `step(lock, status)` once `handle` is signalled: at once when it
    // already is, else from the dispatcher's wait (the callback gets -2
    // instead when the socket closed meanwhile).
    template <class STEP>
    void armWait(std::unique_lock<std::mutex>& lock, HANDLE handle, bool *armed,
                 const Callback& callback, const STEP& step);
    void armRead(std::unique_lock<std::mutex>& lock, void *buffer, int size,
                 const Callback& callback);
    void handleRead(std::unique_lock<std::mutex>& lock, int status, void *buffer, int size,
                    const Callback& callback);
    void armWrite(std::unique_lock<std::mutex>& lock, const void *buffer, int size,
                  const Callback& callback);
    void handleWrite(std::unique_lock<std::mutex>& lock, int status, const void *buffer,
                     int size, const Callback& callback);
    // Under the lock, with the room's count taken: copies what fits into
    // the master's ring and gives the counts; the bytes written, or -1.
    int writeRing(const void *buffer, int size);
    void onPeerAvailable();
    void onPeerGone();

    // Under the lock: loads and checks the counters at `offset`; false
    // (logged) when they do not describe a ring inside the region.
    bool loadCounters(Counters *counters, std::size_t offset, const char *what) const;
    void storeCounters(const Counters& counters, std::size_t offset);

    // Under the lock: the counts of the two semaphores that this end alone
    // takes (the master's room, the slave's data).  A count this end gave
    // back stays there untaken, since nobody else takes it and the other
    // end adds one only on the ring's transition (full or empty) that this
    // end makes: the next operation need not take it and give it again, a
    // pair of system calls per write.  `keepCount` leaves the count there
    // (given unless known), `dropCount` takes a known one: either way the
    // semaphore holds what the take-and-give-back protocol leaves.
    void keepCount(HANDLE semaphore, bool *counted);
    void dropCount(HANDLE semaphore, bool *counted);

    // Under the lock: closes the socket, cancels the armed waits and wakes
    // a caller waiting in `writeFromCaller`.
    void closeLocked();

    vibio::WinWfmo                *d_wfmo_p;
    int                            d_pageSize;
    int                            d_pagesPerRing;
    std::shared_ptr<MappedRegion>  d_view;
    LocalizedHeader                d_slave;
    LocalizedHeader                d_master;
    bool                           d_readWaitArmed          = false;
    bool                           d_writeWaitArmed         = false;
    bool                           d_peerAvailableWaitArmed = false;
    bool                           d_peerLifetimeWaitArmed  = false;
    bool                           d_roomCounted            = false;  // see keepCount
    bool                           d_dataCounted            = false;
    HANDLE                         d_closedEvent;  // set once closed
    std::shared_ptr<Shared>        d_shared;
};

}  // namespace lavshm

#endif
