#include <kyrmt_threadutilimpl.h>

#include <kyrmt_mutex.h>

#include <kyrs_assert.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sched.h>
#include <unistd.h>

namespace kyrmt {
namespace {

enum State {
    e_READY         = 0,
    e_UNINITIALIZED = 1,
    e_INITIALIZING  = 2,
    e_SHUT_DOWN     = -1
};

// What a started thread keeps of its start record, on its own stack; the
// start-record key points at it so that the thread can detach itself.
struct ThreadInfo {
    pthread_t          d_handle;  // null when created detached
    ThreadUtilImpl::Id d_id;
};

// Carries the start of one thread from its creator to the trampoline.  The
// creator owns it until the thread has published its id; then it goes back
// on the free list.  Records are freed only by shutdown.
struct StartRecord {
    ThreadUtilImpl::EntryFunction      d_entry;
    void                              *d_argument;
    bool                               d_detached;
    char                               d_name[16];
    std::atomic<ThreadUtilImpl::Id>    d_startedId;  // 0 until published
    std::atomic<StartRecord *>         d_next_p;
};

struct KeyNode {
    ThreadUtilImpl::Key           d_key;
    ThreadUtilImpl::KeyDestructor d_destructor;
    KeyNode                      *d_next_p;
};

constinit std::atomic<int> s_state{e_UNINITIALIZED};
pthread_key_t              s_startKey;   // valid once s_startKeyMade
constinit std::atomic<bool> s_startKeyMade{false};

// The key-list lock is recursive (a destructor may create keys) and never
// destroyed, so that threads still ending during process exit can use it.
alignas(Mutex) unsigned char s_keyLockStorage[sizeof(Mutex)];
Mutex                       *s_keyLock_p = nullptr;
KeyNode                     *s_keys      = nullptr;  // newest first

// The free list of start records is a lock-free stack whose head carries a
// 16-bit generation in its top bits, so that a record popped and pushed back
// between another thread's read and its compare-and-swap cannot corrupt it.
constinit std::atomic<std::uint64_t> s_freeRecords{0};
const std::uint64_t k_POINTER_MASK    = (std::uint64_t(1) << 48) - 1;
const std::uint64_t k_GENERATION_STEP = std::uint64_t(1) << 48;

StartRecord *recordOf(std::uint64_t head)
{
    return reinterpret_cast<StartRecord *>(head & k_POINTER_MASK);
}

std::uint64_t nextHead(std::uint64_t head, StartRecord *record)
{
    return ((head & ~k_POINTER_MASK) + k_GENERATION_STEP)
         | reinterpret_cast<std::uintptr_t>(record);
}

void pushRecord(StartRecord *record)
{
    std::uint64_t head = s_freeRecords.load(std::memory_order_relaxed);
    do {
        record->d_next_p.store(recordOf(head), std::memory_order_relaxed);
    } while (!s_freeRecords.compare_exchange_weak(head,
                                                  nextHead(head, record),
                                                  std::memory_order_release,
                                                  std::memory_order_relaxed));
}

StartRecord *popRecord()
{
    std::uint64_t head = s_freeRecords.load(std::memory_order_acquire);
    while (StartRecord *record = recordOf(head)) {
        StartRecord *next = record->d_next_p.load(std::memory_order_relaxed);
        if (s_freeRecords.compare_exchange_weak(head,
                                                nextHead(head, next),
                                                std::memory_order_acquire,
                                                std::memory_order_acquire)) {
            return record;
        }
    }
    return nullptr;
}

StartRecord *takeRecord()
{
    if (StartRecord *record = popRecord()) {
        return record;
    }
    StartRecord *record = new StartRecord();
    KYRS_ASSERT_OPT((reinterpret_cast<std::uintptr_t>(record)
                     & ~k_POINTER_MASK) == 0);
    return record;
}

// The system keeps 15 bytes of a thread name; cut at a character boundary
// so that the name stays valid UTF-8.
void copyThreadName(char (&buffer)[16], std::string_view name)
{
    std::size_t length = name.size() < 15 ? name.size() : 15;
    if (length < name.size()) {
        while (length > 0
               && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) {
            --length;
        }
    }
    std::memcpy(buffer, name.data(), length);
    buffer[length] = '\0';
}

std::size_t stackBytes(int stackSize)
{
    const long minimum = PTHREAD_STACK_MIN;
    return static_cast<std::size_t>(stackSize < minimum ? minimum
                                                        : stackSize);
}

void runKeyDestructors()
{
    if (s_state.load(std::memory_order_acquire) != e_READY) {
        return;
    }
    LockGuard<Mutex> guard(s_keyLock_p);
    // Shutdown detaches the list under this lock, so checking again here
    // makes "not after shutdown" exact.
    if (s_state.load(std::memory_order_acquire) != e_READY) {
        return;
    }
    for (KeyNode *node = s_keys; node; node = node->d_next_p) {
        if (void *value = pthread_getspecific(node->d_key)) {
            node->d_destructor(value);
        }
    }
}

void *trampoline(void *argument)
{
    StartRecord *record = static_cast<StartRecord *>(argument);

    ThreadInfo info;
    info.d_handle = record->d_detached ? pthread_t(0) : pthread_self();
    info.d_id     = static_cast<ThreadUtilImpl::Id>(gettid());
    const ThreadUtilImpl::EntryFunction entry = record->d_entry;
    void *const entryArgument                 = record->d_argument;
    if (record->d_name[0]) {
        pthread_setname_np(pthread_self(), record->d_name);
    }

    // From this store on the record belongs to the creator again; the wake
    // below may reach a record already reused, which only causes a spurious
    // wake-up that its waiter ignores.
    record->d_startedId.store(info.d_id, std::memory_order_release);
    record->d_startedId.notify_all();

    pthread_setspecific(s_startKey, &info);
    const unsigned exitCode = entry(entryArgument);
    runKeyDestructors();
    pthread_setspecific(s_startKey, nullptr);
    return reinterpret_cast<void *>(static_cast<std::uintptr_t>(exitCode));
}

void shutdownAtExit()
{
    ThreadUtilImpl::shutdown();
}

}  // close unnamed namespace

int ThreadUtilImpl::initialize()
{
    int state = s_state.load(std::memory_order_acquire);
    if (state == e_READY) {
        return 0;
    }
    if (state == e_UNINITIALIZED
        && s_state.compare_exchange_strong(state, e_INITIALIZING,
                                           std::memory_order_acquire)) {
        if (pthread_key_create(&s_startKey, nullptr) != 0) {
            s_state.store(e_UNINITIALIZED, std::memory_order_release);
            return 1;
        }
        s_startKeyMade.store(true, std::memory_order_release);
        s_keyLock_p = new (s_keyLockStorage) Mutex();
        std::atexit(&shutdownAtExit);
        int expected = e_INITIALIZING;
        s_state.compare_exchange_strong(expected, e_READY,
                                        std::memory_order_release);
        return s_state.load(std::memory_order_acquire) != e_READY;
    }
    while ((state = s_state.load(std::memory_order_acquire))
           == e_INITIALIZING) {
        sched_yield();
    }
    return state != e_READY;
}

void ThreadUtilImpl::shutdown()
{
    if (s_state.exchange(e_SHUT_DOWN, std::memory_order_acq_rel)
        != e_READY) {
        return;
    }
    // The start-record key stays allocated: a thread still running may yet
    // detach itself and must find its record.
    KeyNode *keys;
    {
        LockGuard<Mutex> guard(s_keyLock_p);
        keys   = s_keys;
        s_keys = nullptr;
    }
    while (keys) {
        KeyNode *next = keys->d_next_p;
        delete keys;
        keys = next;
    }
    while (StartRecord *record = popRecord()) {
        delete record;
    }
}

int ThreadUtilImpl::create(Handle                 *handle,
                           const ThreadAttributes &attributes,
                           EntryFunction           entry,
                           void                   *argument)
{
    KYRS_ASSERT(handle);
    KYRS_ASSERT(entry);
    if (initialize() != 0) {
        return 1;
    }
    int stackSize = attributes.stackSize();
    if (stackSize == ThreadAttributes::k_DEFAULT_STACK_SIZE
        || stackSize == 0) {
        stackSize = defaultStackSize();
    }
    KYRS_ASSERT(stackSize >= 0);
    if (stackSize < 0) {
        stackSize = defaultStackSize();
    }

    StartRecord *record = takeRecord();
    record->d_entry    = entry;
    record->d_argument = argument;
    record->d_detached = attributes.detachedState()
                      != ThreadAttributes::e_CREATE_JOINABLE;
    copyThreadName(record->d_name, attributes.threadName());
    record->d_startedId.store(0, std::memory_order_relaxed);

    pthread_attr_t threadAttributes;
    pthread_attr_init(&threadAttributes);
    pthread_attr_setstacksize(&threadAttributes, stackBytes(stackSize));
    pthread_attr_setdetachstate(&threadAttributes,
                                record->d_detached ? PTHREAD_CREATE_DETACHED
                                                   : PTHREAD_CREATE_JOINABLE);
    pthread_t thread;
    const int rc = pthread_create(&thread, &threadAttributes, &trampoline,
                                  record);
    pthread_attr_destroy(&threadAttributes);
    if (rc != 0) {
        pushRecord(record);
        return 1;
    }

    // Like a thread created suspended: the caller gets the handle only
    // once the id is known.
    Id id;
    while ((id = record->d_startedId.load(std::memory_order_acquire)) == 0) {
        record->d_startedId.wait(0, std::memory_order_acquire);
    }
    handle->d_native = record->d_detached ? pthread_t(0) : thread;
    handle->d_id     = id;
    pushRecord(record);
    return 0;
}

int ThreadUtilImpl::join(Handle *handle)
{
    KYRS_ASSERT(handle);
    if (handle->isNull() || handle->d_id == selfId()
        || pthread_equal(handle->d_native, pthread_self())) {
        return 1;
    }
    void *exitStatus = nullptr;
    if (pthread_join(handle->d_native, &exitStatus) != 0) {
        return 2;
    }
    handle->d_native = 0;
    return exitStatus == PTHREAD_CANCELED ? 3 : 0;
}

int ThreadUtilImpl::detach(Handle *handle)
{
    KYRS_ASSERT(handle);
    if (!handle->isNull() && handle->d_id == selfId()
        && pthread_equal(handle->d_native, pthread_self())) {
        ThreadInfo *info =
            s_startKeyMade.load(std::memory_order_acquire)
                ? static_cast<ThreadInfo *>(pthread_getspecific(s_startKey))
                : nullptr;
        if (!info || info->d_handle == 0
            || pthread_detach(info->d_handle) != 0) {
            return 1;
        }
        info->d_handle   = 0;
        handle->d_native = 0;
        return 0;
    }
    if (handle->isNull()) {
        return 2;
    }
    if (pthread_detach(handle->d_native) != 0) {
        return 1;
    }
    handle->d_native = 0;
    return 0;
}

ThreadUtilImpl::Handle ThreadUtilImpl::self()
{
    return Handle(pthread_self(), selfId());
}

namespace {

// The calling thread's id, read from the system once per thread: callers
// ask for it on every hand-off ("am I the dispatcher?"), and each ask was a
// system call.  0: not read yet.
thread_local ThreadUtilImpl::Id t_selfId = 0;

// A forked child's only thread is the one that forked, under a new id: it
// forgets the parent's.
void forgetIdInChild() { t_selfId = 0; }

}  // close unnamed namespace

ThreadUtilImpl::Id ThreadUtilImpl::selfId()
{
    if (t_selfId == 0) {
        static const int forkHandler = pthread_atfork(nullptr, nullptr, &forgetIdInChild);
        (void)forkHandler;
        t_selfId = static_cast<Id>(gettid());
    }
    return t_selfId;
}

void ThreadUtilImpl::yield()
{
    sched_yield();
}

int ThreadUtilImpl::createKey(Key *key, KeyDestructor destructor)
{
    KYRS_ASSERT(key);
    if (initialize() != 0) {
        return 1;
    }
    Key newKey;
    if (pthread_key_create(&newKey, nullptr) != 0) {
        return 1;
    }
    if (destructor) {
        KeyNode *node = new KeyNode{newKey, destructor, nullptr};
        LockGuard<Mutex> guard(s_keyLock_p);
        node->d_next_p = s_keys;
        s_keys         = node;
    }
    *key = newKey;
    return 0;
}

int ThreadUtilImpl::deleteKey(Key key)
{
    if (pthread_key_delete(key) != 0) {
        return 1;
    }
    if (s_state.load(std::memory_order_acquire) != e_READY) {
        return 0;  // before initialisation no key has a destructor
    }
    KeyNode *found = nullptr;
    {
        LockGuard<Mutex> guard(s_keyLock_p);
        for (KeyNode **link = &s_keys; *link; link = &(*link)->d_next_p) {
            if ((*link)->d_key == key) {
                found = *link;
                *link = found->d_next_p;
                break;
            }
        }
    }
    delete found;
    return 0;
}

void *ThreadUtilImpl::getSpecific(Key key)
{
    return pthread_getspecific(key);
}

int ThreadUtilImpl::setSpecific(Key key, const void *value)
{
    return pthread_setspecific(key, value) == 0 ? 0 : 1;
}

}  // namespace kyrmt
