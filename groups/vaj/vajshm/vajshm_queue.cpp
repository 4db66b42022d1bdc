/*
 * Keeps a keyboard queue in four shared memory regions, each with a data object and a mutex
 * object. The constructor obtains the regions one after another, and the destructor closes them
 * and removes objects that no other queue holds. In between, an operation checks that the queue is
 * open, locks the region it needs and leaves the work on the mapped bytes to `RegionUtil`.
 * Creation, first content and removal all happen under the region's mutex, so queues that open and
 * close at the same time see either a complete region or none.
 */
#include <vajshm_queue.h>

#include <vajshm_regionutil.h>

#include <kivl_log.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vajshm {
namespace {

KIVL_LOG_SET_CATEGORY("VAJSHM.QUEUE");

// One in-process lock per mutex name: `flock` keeps processes (and
// separately opened descriptors) apart, but not two threads sharing one
// descriptor.
std::mutex& processLock(const std::string& name)
{
    // Both objects are allocated once and never freed, so a queue destroyed during program exit
    // can still lock.
    static std::mutex                              *guard = new std::mutex;
    static std::map<std::string, std::unique_ptr<std::mutex>> *locks =
        new std::map<std::string, std::unique_ptr<std::mutex>>;
    std::lock_guard<std::mutex> g(*guard);
    // Entries are never erased and the mutex sits behind a pointer, so the returned reference
    // stays valid while the map grows.
    std::unique_ptr<std::mutex>& m = (*locks)[name];
    if (!m) {
        m = std::make_unique<std::mutex>();
    }
    return *m;
}

// Sets the descriptor to -1 so that a second call does nothing and later code can tell that it is
// closed.
void closeFd(int& fd)
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// Tells whether the name still leads to the object open as `fd`, by comparing device and inode. A
// name that was unlinked, or unlinked and created anew, gives false.
bool sameObject(int fd, const std::string& systemName)
{
    const int again = ::shm_open(systemName.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (again < 0) {
        return false;
    }
    struct stat a, b;
    const bool same = ::fstat(fd, &a) == 0 && ::fstat(again, &b) == 0 &&
                      a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    ::close(again);
    return same;
}

}  // close unnamed namespace

// One region of the queue. `mutexName`, `dataName` and `size` must be set before `obtain`; `close`
// releases whatever `obtain` got, also after a failure halfway.
struct Queue::Region {
    std::string   mutexName;
    std::string   dataName;
    // Points to the lock shared by all regions of this name in the process; not owned.
    std::mutex   *local = nullptr;
    int           mutexFd = -1;
    int           dataFd = -1;
    // Null until the data is mapped; to be read and written only while the region's lock is held.
    std::uint8_t *view = nullptr;
    std::size_t   size = 0;

    // Holds the region's lock for one scope.
    class Guard {
      public:
        // Takes the in-process lock first, so at most one thread of the process waits in `flock`
        // for this name. The lock is not recursive: a thread must not nest two guards for one
        // region name.
        explicit Guard(Region& r) : d_r(r)
        {
            d_r.local->lock();
            // A signal can interrupt the wait; the loop then asks again.
            while (::flock(d_r.mutexFd, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
        // Releases in reverse order. If the in-process lock went first, another thread could enter
        // on the same descriptor, and the `LOCK_UN` that follows would drop the file lock under
        // it.
        ~Guard()
        {
            ::flock(d_r.mutexFd, LOCK_UN);
            d_r.local->unlock();
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

      private:
        Region& d_r;
    };

    // Opens the mutex object and takes its lock; retries when a closing
    // queue removed the object while this one waited for it.  Returns false
    // (lock not held) when the object cannot be opened.
    bool openAndLockMutex()
    {
        const std::string sys = Queue::systemName(mutexName);
        local = &processLock(sys);
        local->lock();
        for (int attempt = 0; attempt < 100; ++attempt) {
            mutexFd = ::shm_open(sys.c_str(), O_RDWR | O_CREAT | O_CLOEXEC,
                                 0600);
            if (mutexFd < 0) {
                break;
            }
            while (::flock(mutexFd, LOCK_EX) != 0 && errno == EINTR) {
            }
            // Example: this queue opens object 1 and waits while its holder closes and unlinks it.
            // The lock then arrives on an object that no name leads to, while a third queue may
            // already have created object 2. Going on would give two holders, so the loop closes
            // object 1 and opens the name again.
            if (sameObject(mutexFd, sys)) {
                return true;
            }
            closeFd(mutexFd);
        }
        // Reached when the open fails or after 100 retries; `mutexFd` is negative in both cases,
        // which is how `close` knows there is nothing to release.
        local->unlock();
        return false;
    }

    void unlockMutex()
    {
        ::flock(mutexFd, LOCK_UN);
        local->unlock();
    }

    // Under the mutex: opens or creates the data object, maps it and, when
    // new, writes its initial content.
    bool openData(void (*init)(std::uint8_t *))
    {
        if (mapData(init)) {
            return true;
        }
        // `mapData` returns from its failures with the descriptor possibly open. Closing it here
        // leaves -1, which keeps `close` from removing an object this queue never took part in.
        closeFd(dataFd);
        return false;
    }

    bool mapData(void (*init)(std::uint8_t *))
    {
        const std::string sys = Queue::systemName(dataName);
        // Exclusive creation tells a new object, which needs a size and initial content, from an
        // existing one, whose content must be kept. The mutex keeps other queues of the name out
        // between the two opens.
        bool created = true;
        dataFd = ::shm_open(sys.c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (dataFd < 0 && errno == EEXIST) {
            created = false;
            dataFd = ::shm_open(sys.c_str(), O_RDWR | O_CLOEXEC, 0);
        }
        if (dataFd < 0) {
            return false;
        }
        if (created) {
            // A new object has length 0 and must be sized before its pages can be used. On failure
            // its name is removed again, so that no later queue meets an object of the wrong size.
            if (::ftruncate(dataFd, off_t(size)) != 0) {
                ::shm_unlink(sys.c_str());
                return false;
            }
        }
        else {
            struct stat st;
            // An object of another size is refused: a shorter one could not back the whole
            // mapping, and touching pages past its end raises SIGBUS.
            if (::fstat(dataFd, &st) != 0 || std::size_t(st.st_size) != size) {
                return false;
            }
        }
        void *p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED,
                         dataFd, 0);
        if (p == MAP_FAILED) {
            if (created) {
                ::shm_unlink(sys.c_str());
            }
            return false;
        }
        view = static_cast<std::uint8_t *>(p);
        if (created) {
            // The mutex is still held here, so no other queue can map the region before its
            // content is written.
            init(view);
        }
        ::flock(dataFd, LOCK_SH);   // this queue keeps the object alive
        return true;
    }

    // Obtains the region; logs and returns false on failure.
    bool obtain(void (*init)(std::uint8_t *))
    {
        // On failure the lock has already been released, so there is nothing to undo.
        if (!openAndLockMutex()) {
            KIVL_LOGF_ERROR("Failed to obtain handle to mutex with name %s",
                            mutexName.c_str());
            return false;
        }
        const bool ok = openData(init);
        unlockMutex();
        if (!ok) {
            KIVL_LOGF_ERROR(
                "Failed to obtain handle to data region with name %s",
                dataName.c_str());
        }
        return ok;
    }

    // Closes the region; the last queue of the name removes the objects.
    void close()
    {
        // Covers a region whose mutex object could not be opened.
        if (mutexFd < 0) {
            return;
        }
        {
            // The inner scope ends the guard before `mutexFd` is closed, because the guard's
            // destructor still uses that descriptor.
            Guard g(*this);
            if (view) {
                ::munmap(view, size);
                view = nullptr;
            }
            // Tries to turn this queue's shared lock into an exclusive one without waiting. With
            // two queues open, the other's shared lock makes this fail and the objects stay; for
            // the last queue it succeeds. Holding the mutex matters: no opener can be between
            // opening the data object and taking its shared lock.
            if (dataFd >= 0 && ::flock(dataFd, LOCK_EX | LOCK_NB) == 0) {
                ::shm_unlink(Queue::systemName(dataName).c_str());
                ::shm_unlink(Queue::systemName(mutexName).c_str());
            }
            closeFd(dataFd);
        }
        closeFd(mutexFd);
    }
};

std::string Queue::systemName(std::string_view objectName)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out("/");
    // The unsigned type keeps the table index in range for bytes above 0x7F: 0xFF gives 15 and 15,
    // hence "%FF".
    for (unsigned char c : objectName) {
        // '%' is not plain, so it becomes "%25" and two different object names cannot give the
        // same system name.
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                           c == ':' || c == '-';
        if (plain) {
            out += char(c);
        }
        else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

Queue::Queue(std::string_view name)
{
    struct Spec {
        std::unique_ptr<Region> *slot;
        const char              *region;
        std::size_t              size;
        void (*init)(std::uint8_t *);
    } specs[] = {
        {&d_escapes, "escapes", RegionUtil::k_KEY_REGION_SIZE,
         &RegionUtil::initCountRegion},
        {&d_boundaries, "boundaries", RegionUtil::k_KEY_REGION_SIZE,
         &RegionUtil::initCountRegion},
        {&d_state, "state", RegionUtil::k_STATE_REGION_SIZE,
         &RegionUtil::initStateRegion},
        {&d_events, "events", RegionUtil::k_EVENT_REGION_SIZE,
         &RegionUtil::initCountRegion},
    };
    for (const Spec& s : specs) {
        auto r = std::make_unique<Region>();
        // For the name "app" the first region becomes "app::escapes::mutex" and
        // "app::escapes::data".
        const std::string base = std::string(name) + "::" + s.region;
        r->mutexName = base + "::mutex";
        r->dataName = base + "::data";
        r->size = s.size;
        const bool ok = r->obtain(s.init);
        *s.slot = std::move(r);
        // The region is stored before this test, so the destructor also closes one that was only
        // partly obtained. `d_open` stays false, and the later slots stay null.
        if (!ok) {
            return;
        }
    }
    d_open = true;
}

Queue::~Queue()
{
    for (std::unique_ptr<Region> *r :
         {&d_events, &d_state, &d_boundaries, &d_escapes}) {
        // Slots after the region that failed were never filled.
        if (*r) {
            (*r)->close();
        }
    }
}

bool Queue::isOpen() const
{
    return d_open;
}

int Queue::addEscape(const vaji::Key& key)
{
    // This test must come before the guard, since the region pointer may be null in a queue that
    // did not open. `d_open` is written only during construction, so it needs no lock. The methods
    // below do the same.
    if (!d_open) return -1;
    Region::Guard g(*d_escapes);
    return RegionUtil::addKey(d_escapes->view, key);
}

int Queue::removeEscape(const vaji::Key& key)
{
    if (!d_open) return -1;
    Region::Guard g(*d_escapes);
    return RegionUtil::removeKey(d_escapes->view, key);
}

int Queue::isEscape(bool *result, const vaji::KeyEvent& event)
{
    if (!d_open) return -1;
    Region::Guard g(*d_escapes);
    return RegionUtil::findKey(result, d_escapes->view, event);
}

int Queue::addBoundary(const vaji::Key& key)
{
    if (!d_open) return -1;
    Region::Guard g(*d_boundaries);
    return RegionUtil::addKey(d_boundaries->view, key);
}

int Queue::removeBoundary(const vaji::Key& key)
{
    if (!d_open) return -1;
    Region::Guard g(*d_boundaries);
    return RegionUtil::removeKey(d_boundaries->view, key);
}

int Queue::setState(const std::uint8_t *state)
{
    if (!d_open) return -1;
    Region::Guard g(*d_state);
    RegionUtil::setState(d_state->view, state);
    return 0;
}

int Queue::getState(std::uint8_t *state)
{
    if (!d_open) return -1;
    Region::Guard g(*d_state);
    RegionUtil::getState(state, d_state->view);
    return 0;
}

int Queue::pushEvent(const vaji::KeyEvent& event)
{
    if (!d_open) return -1;
    Region::Guard g(*d_events);
    return RegionUtil::pushEvent(d_events->view, event);
}

int Queue::takeEvents(std::vector<vaji::KeyEvent> *out)
{
    if (!d_open) return -1;
    std::vector<vaji::Key> boundaries;
    {
        Region::Guard g(*d_boundaries);
        // Copies the boundaries and releases their lock before the events are locked, so two
        // region locks are never held together and no lock order is needed. A boundary added after
        // the copy first counts in the next take.
        if (RegionUtil::copyKeys(&boundaries, d_boundaries->view) != 0) {
            return -1;
        }
    }
    Region::Guard g(*d_events);
    return RegionUtil::takeEvents(out, d_events->view, boundaries);
}

}  // close namespace vajshm
