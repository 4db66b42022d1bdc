#include <winbase_sharedobject.h>

#include <winbase_clock.h>
#include <winbase_handles.h>
#include <winbase_lasterror.h>
#include <winbase_sync.h>
#include <winbase_wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace winbase {
namespace {

// The memfd name that marks a shared mutex.
const char k_MUTEX_NAME[] = "winbase-mutex";

// How often a wait for a shared mutex looks again (it cannot be polled):
// short, because the holder keeps it only for a copy; the watcher wakes
// this often only while a thread waits for one.
constexpr long k_MUTEX_POLL_NS = 50 * 1000;

// How often a wait on a shared mutex alone looks again before it sleeps
// (a few microseconds: a holder keeps it for one copy).
constexpr int k_MUTEX_SPINS = 200;

// The looks again of a wait on a shared mutex for this process: none when
// it may run on one processor only, where the holder cannot let go while
// the waiter spins (the spin would only delay the sleep that lets the
// holder run).  Read once: the affinity is set when a process starts.
int mutexSpins()
{
    static const int s_spins = [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) == 1) {
            return 0;
        }
        return k_MUTEX_SPINS;
    }();
    return s_spins;
}

enum class SharedKind { e_MUTEX, e_SEMAPHORE, e_OWNED_LIFETIME, e_LIFETIME_WATCH,
                        e_EVENT };  // an eventfd: a manual-reset event

class SharedObject : public Object {
  public:
    SharedObject(SharedKind kind, int fd, pthread_mutex_t *mutex)
    : Object(ObjectKind::e_SHARED)
    , d_kind(kind)
    , d_fd(fd)
    , d_mutex(mutex)
    {
    }

    bool isWaitable() const override { return true; }

    SharedKind sharedKind() const { return d_kind; }
    // The descriptor the watcher polls, or -1 (these never change).
    int pollFd() const
    {
        return d_kind == SharedKind::e_SEMAPHORE || d_kind == SharedKind::e_LIFETIME_WATCH ||
                       d_kind == SharedKind::e_EVENT
                   ? d_fd
                   : -1;
    }
    // True for the kind the watcher must look at on a timer.
    bool isTicked() const { return d_kind == SharedKind::e_MUTEX; }

    // Under the lock.  Taking happens here, not in `acquire`, because
    // another process may take the same count between the two.
    bool isSignalled(DWORD) override
    {
        switch (d_kind) {
          case SharedKind::e_MUTEX: {
            const int rc = pthread_mutex_trylock(d_mutex);
            if (rc == EOWNERDEAD) {
                pthread_mutex_consistent(d_mutex);
                d_abandoned = true;
                return true;
            }
            return rc == 0;
          }
          case SharedKind::e_SEMAPHORE: {
            char byte;
            return d_fd >= 0 && ::read(d_fd, &byte, 1) == 1;
          }
          case SharedKind::e_OWNED_LIFETIME:
            return d_fd >= 0;
          case SharedKind::e_LIFETIME_WATCH: {
            pollfd entry = {d_fd, POLLIN, 0};
            return d_fd >= 0 && poll(&entry, 1, 0) > 0 && (entry.revents & POLLHUP);
          }
          case SharedKind::e_EVENT:
            return isReadable();
        }
        return false;
    }

    // Outside the lock: the wait of a thread on this object alone, done by
    // that thread itself (see `SharedObjectUtil::waitAlone`).
    bool waitAlone(DWORD *milliseconds, DWORD *result);

    bool acquire(DWORD) override
    {
        if (d_kind == SharedKind::e_LIFETIME_WATCH) {
            return true;  // its holder let go or ended: reported as abandoned
        }
        const bool abandoned = d_abandoned;
        d_abandoned          = false;
        return abandoned;
    }

    // Set stays set (readable) until a reset drains the counter.
    bool isReadable() const
    {
        pollfd entry = {d_fd, POLLIN, 0};
        return d_fd >= 0 && poll(&entry, 1, 0) > 0 && (entry.revents & POLLIN);
    }

    BOOL signal(int count)
    {
        if (d_kind == SharedKind::e_EVENT) {
            const std::uint64_t one = 1;
            if (::write(d_fd, &one, sizeof one) != static_cast<ssize_t>(sizeof one)) {
                setLastErrorFromErrno(errno);
                return FALSE;
            }
            return TRUE;
        }
        if (d_kind != SharedKind::e_SEMAPHORE || count < 1) {
            SetLastError(d_kind != SharedKind::e_SEMAPHORE ? ERROR_INVALID_HANDLE
                                                           : ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        // One count, the usual release, without a heap buffer.
        const char        one = 1;
        std::vector<char> bytes(count > 1 ? static_cast<std::size_t>(count) : 0, 1);
        const char       *data = count > 1 ? bytes.data() : &one;
        const ssize_t     size = count > 1 ? static_cast<ssize_t>(bytes.size()) : 1;
        if (::write(d_fd, data, static_cast<std::size_t>(size)) != size) {
            setLastErrorFromErrno(errno);
            return FALSE;
        }
        return TRUE;
    }

    BOOL reset()
    {
        if (d_kind != SharedKind::e_EVENT) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        std::uint64_t count = 0;
        if (::read(d_fd, &count, sizeof count) < 0 && errno != EAGAIN) {
            setLastErrorFromErrno(errno);
            return FALSE;
        }
        return TRUE;
    }

    BOOL release()
    {
        if (d_kind == SharedKind::e_MUTEX) {
            // Refused before the unlock, which another thread's mutex would
            // also refuse (a robust mutex holds its owner's thread id), so
            // that no release of another's lock is ever attempted.
            const pid_t owner = pid_t(d_mutex->__data.__owner & FUTEX_TID_MASK);
            if (owner != pid_t(currentThreadId())) {
                SetLastError(ERROR_NOT_OWNER);
                return FALSE;
            }
            const int rc = pthread_mutex_unlock(d_mutex);
            if (rc != 0) {
                SetLastError(ERROR_NOT_OWNER);
                return FALSE;
            }
            return TRUE;
        }
        if (d_kind == SharedKind::e_OWNED_LIFETIME && d_fd >= 0) {
            ::close(d_fd);
            d_fd = -1;
            return TRUE;
        }
        SetLastError(d_kind == SharedKind::e_OWNED_LIFETIME ? ERROR_NOT_OWNER
                                                            : ERROR_INVALID_HANDLE);
        return FALSE;
    }

  protected:
    ~SharedObject() override
    {
        if (d_mutex) {
            munmap(d_mutex, sizeof *d_mutex);
        }
        if (d_fd >= 0) {
            ::close(d_fd);
        }
    }

    void waitersChanged() override;

  private:
    const SharedKind d_kind;
    int              d_fd;
    pthread_mutex_t *d_mutex;
    bool             d_abandoned = false;
};

// The watcher: one thread that polls the pipes of shared objects that have
// waiters, and looks at shared mutexes every 50 microseconds while they
// have waiters, waking the waiters to look again.  It holds a reference to
// each object it watches.
//
// A pipe whose last waiter left stays watched, idle, for a short while: a
// dispatcher that waits on the same objects turn after turn would
// otherwise wake the watcher to rebuild its poll set at every turn.  An idle
// pipe is let go when it becomes ready (no one would take the byte) or when
// it has been idle for `k_LINGER`; a mutex is let go at once (it ticks).
class SharedObjectWatcher {
  public:
    SharedObjectWatcher()
    : d_wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
        std::thread(&SharedObjectWatcher::run, this).detach();
    }

    // Under the object lock: watches `object` while it has waiters that
    // do not poll its descriptor themselves.
    void update(SharedObject *object)
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        const bool wanted = object->hasConditionWaiters();
        for (std::size_t i = 0; i < d_watched.size(); ++i) {
            Entry& entry = d_watched[i];
            if (entry.object.get() == object) {
                if (wanted) {
                    entry.idle = false;  // its descriptor is in the poll set
                }
                else if (object->pollFd() >= 0) {
                    entry.idle      = true;
                    entry.idleSince = Clock::now();
                    if (!d_lingerArmed) {
                        wake();  // to time the idle entry out
                    }
                }
                else {
                    drop(i);
                }
                return;
            }
        }
        if (wanted) {
            d_watched.push_back(Entry{ObjectPtr<SharedObject>::share(object), false, {}});
            wake();
        }
    }

  private:
    typedef std::chrono::steady_clock Clock;

    // How long a pipe stays watched after its last waiter left.
    static constexpr std::chrono::milliseconds k_LINGER{20};

    struct Entry {
        ObjectPtr<SharedObject> object;
        bool                    idle;
        Clock::time_point       idleSince;
    };

    // Makes the watcher look at its entries again.
    void wake()
    {
        std::uint64_t one = 1;
        (void)!::write(d_wakeFd, &one, sizeof one);
    }

    // Under `d_mutex`: stops watching entry `i`; the reference goes outside
    // every lock.
    void drop(std::size_t i)
    {
        d_dropped.push_back(std::move(d_watched[i].object));
        d_watched.erase(d_watched.begin() + static_cast<std::ptrdiff_t>(i));
    }

    // Under the object lock: lets go of idle entries that became ready,
    // have lingered long enough, or that `watched` no longer holds; the
    // time until the next idle one is due is in `*linger` (max if none).
    void dropIdle(const std::vector<ObjectPtr<SharedObject>>& watched,
                  const std::vector<pollfd>&                  fds,
                  Clock::duration                            *linger)
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        const Clock::time_point     now = Clock::now();
        *linger                         = Clock::duration::max();
        for (std::size_t i = d_watched.size(); i-- > 0;) {
            Entry& entry = d_watched[i];
            if (!entry.idle) {
                continue;
            }
            bool ready = false;
            for (std::size_t j = 0; j < watched.size(); ++j) {
                if (watched[j].get() == entry.object.get()) {
                    ready = fds[j + 1].revents != 0;
                }
            }
            const Clock::duration idleFor = now - entry.idleSince;
            if (ready || idleFor >= k_LINGER) {
                drop(i);
            }
            else {
                *linger = std::min<Clock::duration>(*linger, k_LINGER - idleFor);
            }
        }
        d_lingerArmed = *linger != Clock::duration::max();
    }

    void run()
    {
        std::vector<ObjectPtr<SharedObject>> watched;
        std::vector<ObjectPtr<SharedObject>> dropped;
        std::vector<pollfd>                  fds;
        Clock::duration                      linger = Clock::duration::max();
        while (true) {
            bool hasMutex = false;
            {
                std::lock_guard<std::mutex> guard(d_mutex);
                for (const Entry& entry : d_watched) {
                    watched.push_back(entry.object);
                    hasMutex = hasMutex || entry.object->isTicked();
                }
                dropped.swap(d_dropped);
            }
            dropped.clear();  // outside every lock: the last reference may go
            fds.assign(1, pollfd{d_wakeFd, POLLIN, 0});
            for (const ObjectPtr<SharedObject>& object : watched) {
                fds.push_back(pollfd{object->pollFd(), POLLIN, 0});
            }
            timespec        tick     = {0, k_MUTEX_POLL_NS};
            const timespec *deadline = hasMutex ? &tick : nullptr;
            if (!hasMutex && linger != Clock::duration::max()) {
                const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(linger);
                tick          = timespec{static_cast<time_t>(ns.count() / 1000000000),
                                         static_cast<long>(ns.count() % 1000000000)};
                deadline      = &tick;
            }
            const int ready = ppoll(fds.data(), fds.size(), deadline, nullptr);
            std::uint64_t count;
            (void)!::read(d_wakeFd, &count, sizeof count);
            if (ready >= 0) {
                std::lock_guard<std::mutex> guard(ObjectLock::mutex());
                for (std::size_t i = 1; i < fds.size(); ++i) {
                    if (fds[i].revents || watched[i - 1]->isTicked()) {
                        watched[i - 1]->wakeWaiters();
                    }
                }
                dropIdle(watched, fds, &linger);
            }
            if (ready > 0 && !fds[0].revents) {
                // A pipe stays ready until its waiter takes the byte: give
                // the woken waiter the lock before looking again.
                std::this_thread::yield();
            }
            watched.clear();
        }
    }

    std::mutex                           d_mutex;
    const int                            d_wakeFd;
    std::vector<Entry>                   d_watched;
    bool                                 d_lingerArmed = false;  // the next poll is timed
    std::vector<ObjectPtr<SharedObject>> d_dropped;
};

SharedObjectWatcher& sharedObjectWatcher()
{
    static SharedObjectWatcher *w = new SharedObjectWatcher;  // never destroyed: its thread runs on
    return *w;
}

void SharedObject::waitersChanged()
{
    sharedObjectWatcher().update(this);
}

// A wait's deadline on the layer's clock, and what is left of it.
class Deadline {
  public:
    explicit Deadline(DWORD milliseconds)
    : d_infinite(milliseconds == INFINITE)
    , d_at(GetTickCount64() + milliseconds)
    {
    }

    bool isInfinite() const { return d_infinite; }

    // Milliseconds left (INFINITE for an infinite wait).
    DWORD left() const
    {
        if (d_infinite) {
            return INFINITE;
        }
        const ULONGLONG now = GetTickCount64();
        return now >= d_at ? 0 : static_cast<DWORD>(d_at - now);
    }

    // The deadline on CLOCK_MONOTONIC, which the layer's clock reads.
    timespec monotonic() const
    {
        return timespec{static_cast<time_t>(d_at / 1000),
                        static_cast<long>(d_at % 1000) * 1000000};
    }

  private:
    bool      d_infinite;
    ULONGLONG d_at;
};

// Counts the calling thread among the threads blocked in a wait while it
// lives, as a wait through the object lock does.
class BlockedWaiter {
  public:
    BlockedWaiter()
    {
        std::lock_guard<std::mutex> guard(ObjectLock::mutex());
        ObjectLock::addClockWaiter(&d_waiter);
    }

    ~BlockedWaiter()
    {
        std::lock_guard<std::mutex> guard(ObjectLock::mutex());
        ObjectLock::removeClockWaiter(&d_waiter);
    }

    BlockedWaiter(const BlockedWaiter&)            = delete;
    BlockedWaiter& operator=(const BlockedWaiter&) = delete;

  private:
    Waiter d_waiter;
};

// Locks `mutex` by `deadline` (0, EOWNERDEAD, ETIMEDOUT or an error).
int lockBy(pthread_mutex_t *mutex, const Deadline& deadline)
{
#if defined(__SANITIZE_THREAD__)
    // The thread sanitizer does not see pthread_mutex_clocklock take the
    // mutex: its builds wait in slices of the call it does see, judged
    // against the layer's clock.
    while (true) {
        timespec at;
        clock_gettime(CLOCK_REALTIME, &at);
        const long slice = static_cast<long>(std::min<DWORD>(deadline.left(), 100));
        at.tv_nsec += slice * 1000000;
        at.tv_sec += at.tv_nsec / 1000000000;
        at.tv_nsec %= 1000000000;
        const int rc = pthread_mutex_timedlock(mutex, &at);
        if (rc == EOWNERDEAD) {
            // Owned, abandoned by a process that ended: the sanitizer sees
            // only a plain success of this call take the mutex.
            __tsan_mutex_pre_lock(mutex, __tsan_mutex_try_lock);
            __tsan_mutex_post_lock(mutex, __tsan_mutex_try_lock, 0);
        }
        if (rc != ETIMEDOUT || deadline.left() == 0) {
            return rc;
        }
    }
#else
    const timespec at = deadline.monotonic();
    return pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, &at);
#endif
}

int pollTimeout(DWORD left)
{
    return left == INFINITE ? -1 : static_cast<int>(std::min<DWORD>(left, INT_MAX));
}

bool SharedObject::waitAlone(DWORD *milliseconds, DWORD *result)
{
    if (d_kind == SharedKind::e_OWNED_LIFETIME ||
        (TickClock::isManual() && *milliseconds != 0 && *milliseconds != INFINITE)) {
        // Owned at once (or never again); a manual clock's time-out is
        // judged by the waits that it wakes.
        return false;
    }
    const Deadline deadline(*milliseconds);
    switch (d_kind) {
      case SharedKind::e_MUTEX: {
        // The holder keeps it for one copy: look again a few times before
        // sleeping; then the holder's unlock wakes this thread directly (a
        // futex), no tick.
        int rc = pthread_mutex_trylock(d_mutex);
        const int spins = mutexSpins();
        for (int i = 0; rc == EBUSY && *milliseconds != 0 && i < spins; ++i) {
            __builtin_ia32_pause();
            rc = pthread_mutex_trylock(d_mutex);
        }
        if (rc == EBUSY && *milliseconds != 0) {
            BlockedWaiter blocked;
            rc = deadline.isInfinite() ? pthread_mutex_lock(d_mutex) : lockBy(d_mutex, deadline);
        }
        switch (rc) {
          case 0:          *result = WAIT_OBJECT_0;    return true;
          case EOWNERDEAD:
            pthread_mutex_consistent(d_mutex);
            *result = WAIT_ABANDONED_0;
            return true;
          case EBUSY:
          case ETIMEDOUT:  *result = WAIT_TIMEOUT;     return true;
          default:
            // Not takeable now (never seen with this layer's own mutexes):
            // the general wait keeps looking for the rest of the time.
            *milliseconds = deadline.left();
            return false;
        }
      }
      case SharedKind::e_SEMAPHORE:
      case SharedKind::e_LIFETIME_WATCH: {
        // The writer's byte (or the last writer's end) wakes this thread's
        // own poll; another waiter may take the byte first, so look again.
        const bool                   watch = d_kind == SharedKind::e_LIFETIME_WATCH;
        std::optional<BlockedWaiter> blocked;
        while (true) {
            pollfd entry = {d_fd, static_cast<short>(watch ? 0 : POLLIN), 0};
            char   byte;
            if (watch ? poll(&entry, 1, 0) > 0 && (entry.revents & POLLHUP)
                      : ::read(d_fd, &byte, 1) == 1) {
                *result = watch ? WAIT_ABANDONED_0 : WAIT_OBJECT_0;
                return true;
            }
            const DWORD left = deadline.left();
            if (left == 0) {
                *result = WAIT_TIMEOUT;
                return true;
            }
            if (!blocked) {
                blocked.emplace();
            }
            poll(&entry, 1, pollTimeout(left));
        }
      }
      case SharedKind::e_EVENT: {
        // Set by any process's write; a wait takes nothing (manual reset).
        std::optional<BlockedWaiter> blocked;
        while (true) {
            if (isReadable()) {
                *result = WAIT_OBJECT_0;
                return true;
            }
            const DWORD left = deadline.left();
            if (left == 0) {
                *result = WAIT_TIMEOUT;
                return true;
            }
            if (!blocked) {
                blocked.emplace();
            }
            pollfd entry = {d_fd, POLLIN, 0};
            poll(&entry, 1, pollTimeout(left));
        }
      }
      case SharedKind::e_OWNED_LIFETIME:
        break;
    }
    return false;
}

bool isEventFd(int fd)
{
    char path[64], target[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    const ssize_t length = ::readlink(path, target, sizeof target - 1);
    return length > 0 && std::string_view(target, std::size_t(length)) == "anon_inode:[eventfd]";
}

bool isMutexMemfd(int fd)
{
    char link[64];
    char target[128];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) {
        return false;
    }
    target[n] = '\0';
    char expected[64];
    std::snprintf(expected, sizeof expected, "/memfd:%s", k_MUTEX_NAME);
    return std::strncmp(target, expected, std::strlen(expected)) == 0 &&
           (target[std::strlen(expected)] == '\0' || target[std::strlen(expected)] == ' ');
}

pthread_mutex_t *mapMutex(int fd)
{
    struct stat status;
    if (fstat(fd, &status) != 0 ||
        status.st_size < static_cast<off_t>(sizeof(pthread_mutex_t))) {
        return nullptr;
    }
    void *memory = mmap(nullptr, sizeof(pthread_mutex_t), PROT_READ | PROT_WRITE,
                        MAP_SHARED, fd, 0);
    return memory == MAP_FAILED ? nullptr : static_cast<pthread_mutex_t *>(memory);
}

}  // close unnamed namespace

int SharedObjectUtil::createMutex()
{
    const int fd = memfd_create(k_MUTEX_NAME, MFD_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    if (ftruncate(fd, sizeof(pthread_mutex_t)) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    pthread_mutex_t *mutex = mapMutex(fd);
    if (!mutex) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    const int rc = pthread_mutex_init(mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
    munmap(mutex, sizeof *mutex);
    if (rc != 0) {
        ::close(fd);
        errno = rc;
        return -1;
    }
    return fd;
}

int SharedObjectUtil::createSemaphore(int initialCount)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        return -1;
    }
    // One descriptor open for both reading and writing, as a waiter in
    // another process will reopen it.
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", ends[0]);
    const int both = ::open(path, O_RDWR | O_CLOEXEC | O_NONBLOCK);
    const int error = errno;
    ::close(ends[0]);
    ::close(ends[1]);
    if (both < 0) {
        errno = error;
        return -1;
    }
    for (int i = 0; i < initialCount; ++i) {
        const char one = 1;
        if (::write(both, &one, 1) != 1) {
            const int writeError = errno;
            ::close(both);
            errno = writeError;
            return -1;
        }
    }
    return both;
}

int SharedObjectUtil::createEvent(bool initialState)
{
    return ::eventfd(initialState ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK);
}

int SharedObjectUtil::createLifetimePipe(int *readEnd, int *writeEnd)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        return -1;
    }
    *readEnd  = ends[0];
    *writeEnd = ends[1];
    return 0;
}

bool SharedObjectUtil::isSharedKind(int fd)
{
    struct stat status;
    if (fstat(fd, &status) != 0) {
        return false;
    }
    return S_ISFIFO(status.st_mode) || (S_ISREG(status.st_mode) && isMutexMemfd(fd)) || isEventFd(fd);
}

HANDLE SharedObjectUtil::adopt(int fd)
{
    struct stat status;
    const int   flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &status) != 0 || flags < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    ObjectPtr<Object> object;
    if (S_ISFIFO(status.st_mode)) {
        SharedKind kind;
        switch (flags & O_ACCMODE) {
          case O_RDWR:   kind = SharedKind::e_SEMAPHORE;      break;
          case O_WRONLY: kind = SharedKind::e_OWNED_LIFETIME; break;
          default:       kind = SharedKind::e_LIFETIME_WATCH; break;
        }
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        object = ObjectPtr<Object>::adopt(new SharedObject(kind, fd, nullptr));
    }
    else if (S_ISREG(status.st_mode) && isMutexMemfd(fd)) {
        pthread_mutex_t *mutex = mapMutex(fd);
        if (!mutex) {
            SetLastError(ERROR_GEN_FAILURE);
            return nullptr;
        }
        object = ObjectPtr<Object>::adopt(new SharedObject(SharedKind::e_MUTEX, fd, mutex));
    }
    else if (isEventFd(fd)) {
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        object = ObjectPtr<Object>::adopt(new SharedObject(SharedKind::e_EVENT, fd, nullptr));
    }
    else {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    return HandleTable::insert(std::move(object), SYNCHRONIZE | SEMAPHORE_ALL_ACCESS);
}

bool SharedObjectUtil::pollFd(Object *object, int *fd)
{
    const SharedObject *shared = static_cast<SharedObject *>(object);
    if (shared->isTicked()) {
        return false;
    }
    *fd = shared->pollFd();
    return true;
}

bool SharedObjectUtil::waitAlone(Object *object, DWORD *milliseconds, DWORD *result)
{
    return static_cast<SharedObject *>(object)->waitAlone(milliseconds, result);
}

BOOL SharedObjectUtil::signal(Object *object, int count)
{
    return static_cast<SharedObject *>(object)->signal(count);
}

BOOL SharedObjectUtil::reset(Object *object)
{
    return static_cast<SharedObject *>(object)->reset();
}

BOOL SharedObjectUtil::release(Object *object)
{
    return static_cast<SharedObject *>(object)->release();
}

}  // namespace winbase

BOOL ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LPLONG lpPreviousCount)
{
    using namespace winbase;
    ObjectPtr<Object> object = HandleTable::lookup(hSemaphore, ObjectKind::e_SHARED, nullptr);
    if (!object) {
        return FALSE;
    }
    if (lpPreviousCount) {
        *lpPreviousCount = 0;
    }
    return SharedObjectUtil::signal(object.get(), static_cast<int>(lReleaseCount));
}
