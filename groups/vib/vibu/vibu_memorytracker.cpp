/*
 * While tracking is on, records which call stack made a heap block and how many live bytes each
 * stack holds. `recordAllocation` captures the frames, stores the stack under its hash and adds
 * the size to that stack's total; `forgetAllocation` finds the block by address and takes its size
 * off again. Reports read the totals and turn addresses into names through dbghelp, and other
 * callers can leave that to a background thread. The thread-local `t_inside` keeps the tracker's
 * own allocations out of its tables. Where both locks are needed, the tracker lock is taken before
 * the symbol lock.
 */
#include <vibu_memorytracker.h>

#include <vibu_instrumentingallocator.h>
#include <vibu_memorytreewindow.h>
#include <vibu_perftools.h>

#include <windbghelp_dbghelp.h>

#include <winbase_module.h>
#include <winbase_process.h>

#include <kemma_countingallocator.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory_resource>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#define UNW_LOCAL_ONLY
#include <libunwind.h>
#undef UNW_LOCAL_ONLY

namespace vibu {
namespace {

// Read inside malloc: an initial-exec thread-local of the executable needs
// no allocation on first use.
thread_local bool t_inside __attribute__((tls_model("initial-exec"))) = false;

// Sets the thread's inside-tracker flag for a scope, keeping an outer one.
class InsideScope {
  public:
    // Without the flag, an allocation made under the tracker lock would come back into
    // `recordAllocation` and wait for the same lock. Scopes nest: the inner one restores true, so
    // the outer one stays in force.
    InsideScope() : d_previous(t_inside) { t_inside = true; }
    ~InsideScope() { t_inside = d_previous; }

  private:
    bool d_previous;
};

// A call stack's key: the capture's hash first, then which of the stacks
// sharing that hash it is.
typedef std::uint64_t StackKey;

StackKey makeKey(std::uint32_t hash, std::uint32_t index)
{
    // Hash 0xAB with index 2 gives 0xAB00000002; `findStack` splits it again.
    return (static_cast<std::uint64_t>(hash) << 32) | index;
}

struct AllocationRecord {
    std::uint64_t size;
    StackKey      key;
};

// Entries of `addresses` past `count` are not set, so comparisons and loops must stop at `count`.
struct CallStack {
    int            count;
    std::uintptr_t addresses[MemoryTracker::k_MAX_FRAMES];
};

std::uint32_t defaultHash(const std::uintptr_t *addresses, int count)
{
    // FNV-1a over the addresses' bytes.
    std::uint32_t hash = 2166136261u;
    for (int i = 0; i < count; ++i) {
        std::uintptr_t value = addresses[i];
        for (unsigned b = 0; b < sizeof value; ++b) {
            hash ^= static_cast<std::uint8_t>(value >> (8 * b));
            hash *= 16777619u;
        }
    }
    return hash;
}

// The tracker's tables, made at the first `enable` (inside the tracker) and
// kept until the process ends.
struct TrackerState {
    // The declaration order matters: the pools draw from `d_counting` and the tables from the
    // pools, so each must be built before its users.
    kemma::CountingAllocator             d_counting;
    std::pmr::unsynchronized_pool_resource d_trackerPool;
    std::pmr::unsynchronized_pool_resource d_symbolPool;

    // Guards the three tables below and `d_trackerPool`, which has no locking of its own.
    std::mutex d_trackerLock;
    std::pmr::unordered_map<std::uintptr_t, AllocationRecord>      d_records;
    // Stacks by hash, with colliding stacks in one vector. Entries are only appended until a
    // reset, so the index in a `StackKey` keeps its meaning.
    std::pmr::unordered_map<std::uint32_t, std::pmr::vector<CallStack>> d_stacks;
    std::pmr::map<StackKey, std::uint64_t>                         d_totals;

    // Guards the names, the queue and the running flag, along with `d_symbolPool`.
    std::mutex d_symbolLock;
    // An empty name marks an address that is queued but not yet resolved.
    std::pmr::unordered_map<std::uintptr_t, std::pmr::string> d_names;
    std::pmr::deque<std::uintptr_t>                           d_queue;
    bool                                                      d_symbolThreadRunning = false;
    std::condition_variable                                   d_symbolThreadDone;

    TrackerState()
    : d_trackerPool(std::pmr::pool_options{32, 0}, &d_counting)
    , d_symbolPool(std::pmr::pool_options{32, 0}, &d_counting)
    , d_records(&d_trackerPool)
    , d_stacks(&d_trackerPool)
    , d_totals(&d_trackerPool)
    , d_names(&d_symbolPool)
    , d_queue(&d_symbolPool)
    {
        d_records.max_load_factor(1.0f);
    }
};

// Null until the first `enable` and not changed after that, so a loaded pointer stays good without
// a lock.
constinit std::atomic<TrackerState *> s_state{nullptr};
constinit std::atomic<bool>           s_tracking{false};
constinit std::atomic<bool>           s_started{false};
constinit std::atomic<bool>           s_treeReport{false};
constinit std::atomic<bool>           s_windowRequested{false};
constinit std::atomic<std::uint64_t>  s_allAllocations{0};
constinit std::atomic<std::uint64_t>  s_trackedAllocations{0};
constinit std::atomic<std::thread::id *> s_mainThread{nullptr};
constinit std::atomic<MemoryTracker::StackHashFunction> s_hash{&defaultHash};

// dbghelp, loaded once by `enable` and released by `shutdown`.
struct Symbols {
    HMODULE         d_module = nullptr;
    HANDLE          d_process = nullptr;
    SymInitializeFn d_initialize = nullptr;
    SymCleanupFn    d_cleanup = nullptr;
    SymSetOptionsFn d_setOptions = nullptr;
    SymFromAddrFn   d_fromAddr = nullptr;
    bool            d_initialized = false;
    bool            d_firstCaptureFails = false;
};
Symbols           s_symbols;
// True until one capture has run; `captureFrames` swaps it, so exactly one capture sees it set.
std::atomic<bool> s_firstCapture{true};

bool onMainThread()
{
    std::thread::id *main = s_mainThread.load(std::memory_order_relaxed);
    return main && *main == std::this_thread::get_id();
}

void reportToolState(int state)
{
    if (PerfTools::SetCurrentState && onMainThread()) {
        PerfTools::SetCurrentState(state);
    }
}

void loadSymbols()
{
    s_symbols.d_module = LoadLibraryA("dbghelp.dll");
    if (s_symbols.d_module) {
        s_symbols.d_initialize = reinterpret_cast<SymInitializeFn>(
            GetProcAddress(s_symbols.d_module, "SymInitialize"));
        s_symbols.d_cleanup = reinterpret_cast<SymCleanupFn>(
            GetProcAddress(s_symbols.d_module, "SymCleanup"));
        s_symbols.d_setOptions = reinterpret_cast<SymSetOptionsFn>(
            GetProcAddress(s_symbols.d_module, "SymSetOptions"));
        s_symbols.d_fromAddr = reinterpret_cast<SymFromAddrFn>(
            GetProcAddress(s_symbols.d_module, "SymFromAddr"));
    }
    s_symbols.d_process = GetCurrentProcess();
    if (s_symbols.d_setOptions) {
        // Comes before the initialize call, which with `TRUE` already goes through the loaded
        // modules and follows the options set by then.
        s_symbols.d_setOptions(0x2006);  // undecorated names, deferred loads
    }
    if (s_symbols.d_initialize && s_symbols.d_initialize(s_symbols.d_process, nullptr, TRUE)) {
        s_symbols.d_initialized = true;
    }
    else {
        // As before: the first capture is recorded under hash 0.
        s_symbols.d_firstCaptureFails = true;
    }
}

// The name dbghelp gives for `address`, empty when none (cut to 128).
std::string symbolName(std::uintptr_t address)
{
    SymFromAddrFn fromAddr = s_symbols.d_fromAddr;
    if (!fromAddr) {
        return std::string();
    }
    const std::size_t room = 16384;
    // `SYMBOL_INFO` ends in a name of variable length, so its characters need room behind the
    // structure.
    std::vector<char> storage(sizeof(SYMBOL_INFO) + room);
    SYMBOL_INFO      *symbol = reinterpret_cast<SYMBOL_INFO *>(storage.data());
    symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
    symbol->MaxNameLen = room;
    DWORD64 displacement = 0;
    if (!fromAddr(s_symbols.d_process, address, &displacement, symbol)) {
        return std::string();
    }
    std::string name(symbol->Name, strnlen(symbol->Name, room));
    if (name.size() > 128) {
        name.resize(128);
    }
    return name;
}

void symbolThread(TrackerState *state)
{
    InsideScope                  inside;
    std::unique_lock<std::mutex> lock(state->d_symbolLock);
    while (!state->d_queue.empty()) {
        const std::uintptr_t address = state->d_queue.front();
        state->d_queue.pop_front();
        // The lock is open during the dbghelp call, so other threads can queue addresses or read
        // names meanwhile.
        lock.unlock();
        std::string name = symbolName(address);
        lock.lock();
        state->d_names[address] = name.empty() ? "Unknown" : name.c_str();
    }
    // Cleared under the same lock that saw the queue empty, so an address queued later finds false
    // and starts a new thread.
    state->d_symbolThreadRunning = false;
    state->d_symbolThreadDone.notify_all();
}

TrackerState *state()
{
    return s_state.load(std::memory_order_acquire);
}

// The call stack of a key, or null.  Under the tracker lock.
const CallStack *findStack(TrackerState *tracker, StackKey key)
{
    auto found = tracker->d_stacks.find(static_cast<std::uint32_t>(key >> 32));
    if (found == tracker->d_stacks.end()) {
        return nullptr;
    }
    const std::uint32_t index = static_cast<std::uint32_t>(key);
    // The pointer leads into a vector that may move when a stack is added, so it must not be kept
    // after the lock is released.
    return index < found->second.size() ? &found->second[index] : nullptr;
}

// Captures the stack and stores it; the key of its entry.  Under the
// tracker lock, with the frames captured before it was taken.
StackKey storeStack(TrackerState *tracker, const CallStack &captured, std::uint32_t hash)
{
    std::pmr::vector<CallStack> &same =
        tracker->d_stacks[hash];
    // Different stacks can share a hash, so the frames decide. If A and then B hash to 7, A gets
    // index 0 and B gets index 1 under that hash.
    for (std::size_t i = 0; i < same.size(); ++i) {
        if (same[i].count == captured.count &&
            std::equal(captured.addresses, captured.addresses + captured.count,
                       same[i].addresses)) {
            return makeKey(hash, static_cast<std::uint32_t>(i));
        }
    }
    same.push_back(captured);
    return makeKey(hash, static_cast<std::uint32_t>(same.size() - 1));
}

// The frames of the calling thread above its caller's caller; returns the
// capture's hash (0 for the first capture when symbols failed to start).
// A plain walk: unw_backtrace keeps a per-thread cache whose destructor
// runs at thread exit, after the thread's sanitizer state is gone.
__attribute__((noinline)) std::uint32_t captureFrames(CallStack *stack)
{
    unw_context_t context;
    unw_cursor_t  cursor;
    stack->count = 0;
    if (unw_getcontext(&context) == 0 && unw_init_local(&cursor, &context) == 0) {
        int depth = 0;
        // The innermost frames are kept: a stack deeper than `k_MAX_FRAMES` loses its outer end.
        while (stack->count < MemoryTracker::k_MAX_FRAMES && unw_step(&cursor) > 0) {
            // The first step leaves this function and arrives at its caller, depth 1, which is
            // skipped; depth 2 is the first one stored. Inlining this function would shift the
            // count by one.
            if (++depth < 2) {
                continue;  // the tracker's own caller
            }
            unw_word_t ip = 0;
            unw_get_reg(&cursor, UNW_REG_IP, &ip);
            stack->addresses[stack->count++] = static_cast<std::uintptr_t>(ip);
        }
    }
    // The exchange stands first so that the first capture uses up the flag, whether or not symbols
    // started.
    if (s_firstCapture.exchange(false) && s_symbols.d_firstCaptureFails) {
        stack->count = 0;
        return 0;
    }
    return s_hash.load(std::memory_order_relaxed)(stack->addresses, stack->count);
}

// ---- the report

struct TreeNode {
    // A node stands for one address on one path; its size is the sum of the stacks that run
    // through it.
    explicit TreeNode(std::pmr::memory_resource *resource) : children(resource) {}
    std::uint64_t                                         size = 0;
    std::string                                           name;
    std::pmr::map<std::uintptr_t, std::unique_ptr<TreeNode>> children;
};

class Writer {
  public:
    Writer(char *buffer, std::size_t capacity) : d_buffer(buffer), d_capacity(capacity)
    {
        if (capacity) {
            buffer[0] = '\0';
        }
    }
    std::size_t room() const { return d_capacity - d_length; }  // with the zero
    bool append(const char *text, std::size_t length)
    {
        // Keeps a place for the zero: with capacity 10 and length 4, the room is 6 and at most 5
        // characters go in.
        if (length + 1 > room()) {
            return false;
        }
        std::memcpy(d_buffer + d_length, text, length);
        d_length += length;
        d_buffer[d_length] = '\0';
        return true;
    }
    std::size_t length() const { return d_length; }

  private:
    char       *d_buffer;
    std::size_t d_capacity;
    std::size_t d_length = 0;
};

std::string lookupNow(std::uintptr_t address)
{
    std::string name;
    MemoryTracker::lookupSymbol(address, &name, true);
    return name;
}

void appendSections(TrackerState *tracker, std::uint64_t trackedBytes, Writer *out)
{
    std::vector<std::pair<std::uint64_t, StackKey>> order;
    for (const auto &total : tracker->d_totals) {
        order.emplace_back(total.second, total.first);
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const auto &a, const auto &b) { return a.first > b.first; });
    for (const auto &entry : order) {
        // The order is descending, so everything from here on is too small as well.
        if (entry.first <= MemoryTracker::k_SECTION_THRESHOLD) {
            break;
        }
        const CallStack *stack = findStack(tracker, entry.second);
        if (!stack) {
            continue;
        }
        // A section is built here first so that the report gets it in one append. Frame lines that
        // no longer fit into the 6000 characters are left off its end.
        char   scratch[6000];
        Writer section(scratch, sizeof scratch);
        char   line[512];
        const double percent =
            trackedBytes ? 100.0 * static_cast<double>(entry.first) / trackedBytes : 0.0;
        int length = std::snprintf(line, sizeof line,
                                   "memtrack:\nmemtrack: totalsize %llu KB %.0f %%:\n",
                                   static_cast<unsigned long long>(entry.first / 1024), percent);
        section.append(line, length);
        for (int i = 0; i < stack->count; ++i) {
            const std::string name = lookupNow(stack->addresses[i]);
            length = std::snprintf(line, sizeof line, "memtrack:%s\n", name.c_str());
            if (!section.append(line, length)) {
                break;
            }
        }
        // A section that does not fit is passed over, and a shorter one after it can still go in.
        out->append(scratch, section.length());  // whole, or not at all
    }
}

void printTree(const TreeNode &node, int depth, Writer *out)
{
    std::vector<const TreeNode *> children;
    for (const auto &child : node.children) {
        children.push_back(child.second.get());
    }
    std::stable_sort(children.begin(), children.end(),
                     [](const TreeNode *a, const TreeNode *b) { return a->size > b->size; });
    for (const TreeNode *child : children) {
        // Indent and name column share 120 characters, so the sizes line up: depth 0 has 1 + 119,
        // depth 3 has 4 + 116.
        const int width = 120 - (depth + 1);
        // The sum comes to 220 whatever the depth, for instance 3 + 116 + 101, which covers the
        // 120 columns plus the size.
        if (out->room() <= static_cast<std::size_t>(depth + width + 101)) {
            return;  // this node and its remaining siblings are dropped
        }
        if (child->size) {
            char      line[512];
            const int length = std::snprintf(
                line, sizeof line, "%*.*s%-*.*s %llu KB\n", depth + 1, depth + 1, "", width,
                width, child->name.c_str(), static_cast<unsigned long long>(child->size / 1024));
            out->append(line, std::min<std::size_t>(length, sizeof line - 1));
        }
        printTree(*child, depth + 1, out);
    }
}

void appendTree(TrackerState *tracker, Writer *out)
{
    std::pmr::unsynchronized_pool_resource pool(&tracker->d_counting);
    // Declared after the pool, so the nodes' maps are gone before the memory behind them.
    TreeNode                               root(&pool);
    for (const auto &total : tracker->d_totals) {
        // The threshold applies to single stacks before they merge, so many small stacks with a
        // common frame do not show up in the tree.
        if (total.second <= MemoryTracker::k_SECTION_THRESHOLD) {
            continue;
        }
        const CallStack *stack = findStack(tracker, total.first);
        if (!stack) {
            continue;
        }
        TreeNode *node = &root;
        // Starts at the innermost stored frame, so the tree runs from the allocating code out to
        // its callers. Totals of 300 for the frames A, B and 200 for A, C give A 500 with the
        // children B 300 and C 200.
        for (int i = 0; i < stack->count; ++i) {
            std::unique_ptr<TreeNode> &child = node->children[stack->addresses[i]];
            if (child) {
                child->size += total.second;
            }
            else {
                child = std::make_unique<TreeNode>(&pool);
                child->size = total.second;
                child->name = lookupNow(stack->addresses[i]);
            }
            node = child.get();
        }
    }
    printTree(root, 0, out);
}

}  // close unnamed namespace

std::size_t MemoryTracker::appendDetail(char *buffer, std::size_t capacity,
                                        std::uint64_t trackedBytes)
{
    // The writer terminates the buffer even when there is no tracker yet and the result is 0.
    Writer        out(buffer, capacity);
    TrackerState *tracker = state();
    if (!tracker) {
        return 0;
    }
    InsideScope                 inside;
    // Held for the whole report, because the stack pointers must stay valid; a thread that wants
    // to record a block waits meanwhile.
    std::lock_guard<std::mutex> guard(tracker->d_trackerLock);
    appendSections(tracker, trackedBytes, &out);
    if (s_treeReport.load() && out.room() > 1) {
        appendTree(tracker, &out);
    }
    return out.length();
}

// ---- MemoryTracker

InstrumentingAllocator &MemoryTracker::shimRecord()
{
    static InstrumentingAllocator record("shim");
    return record;
}

bool MemoryTracker::enable()
{
    const bool previous = s_tracking.load();
    // Only the first caller does the set-up. Another thread can pass by and switch tracking on
    // before `s_state` is set, which is why `recordAllocation` tests for null.
    if (!s_started.exchange(true)) {
        InsideScope inside;
        PerfTools::load();
        s_mainThread.store(new std::thread::id(std::this_thread::get_id()));
        s_state.store(new TrackerState(), std::memory_order_release);
        loadSymbols();
        if (const char *track = std::getenv("HALVORN_TRACEBACKTRACK")) {
            char text[100] = {};
            std::strncpy(text, track, 99);
            // Values from 2 up turn the tree on; 1 leaves it off, as does text without a leading
            // number.
            s_treeReport = std::atoi(text) > 1;
        }
        if (const char *window = std::getenv("HALVORN_TRACEBACKWINDOW")) {
            s_windowRequested = std::atoi(window) > 0;
        }
    }
    s_tracking = true;
    if (s_windowRequested.load()) {
        MemoryTreeWindow::open();
    }
    return previous;
}

void MemoryTracker::onHeapEvent(int isAllocation, void *block, std::size_t size, std::uint32_t)
{
    InstrumentingAllocator &shim = shimRecord();
    if (isAllocation) {
        // A failed request (null block) can raise the largest figure but not the current one;
        // `recordAllocation` counts it and then stops.
        shim.noteAllocation(size, block != nullptr);
        recordAllocation(&shim, block, size);
        return;
    }
    if (block) {
        shim.noteRelease(size);
        if (s_tracking.load(std::memory_order_relaxed)) {
            forgetAllocation(&shim, block);
        }
    }
}

void MemoryTracker::recordAllocation(InstrumentingAllocator *record, void *address,
                                     std::size_t size)
{
    // Counted ahead of the tests, so the figure includes failed requests, the tracker's own ones
    // and those made with tracking off.
    s_allAllocations.fetch_add(1, std::memory_order_relaxed);
    if (!s_tracking.load(std::memory_order_relaxed) || t_inside || !address) {
        return;
    }
    TrackerState *tracker = state();
    if (!tracker) {
        return;
    }
    s_trackedAllocations.fetch_add(1, std::memory_order_relaxed);
    reportToolState(20);
    InsideScope inside;

    // The frames are taken before the lock: the unwinder may wait for the
    // dynamic loader, whose holder may be allocating.
    CallStack           captured;
    const std::uint32_t hash = captureFrames(&captured);
    {
        std::lock_guard<std::mutex> guard(tracker->d_trackerLock);
        record->addTracked(size);
        // The record and the total must use the same key: `forgetAllocation` takes the size off
        // the total that the record names.
        const StackKey key = storeStack(tracker, captured, hash);
        tracker->d_records[reinterpret_cast<std::uintptr_t>(address)] = {size, key};
        tracker->d_totals[key] += size;
    }
    reportToolState(21);
}

void MemoryTracker::forgetAllocation(InstrumentingAllocator *record, void *address)
{
    if (t_inside) {
        return;
    }
    TrackerState *tracker = state();
    if (!tracker) {
        return;
    }
    reportToolState(20);
    {
        InsideScope                 inside;
        std::lock_guard<std::mutex> guard(tracker->d_trackerLock);
        auto found = tracker->d_records.find(reinterpret_cast<std::uintptr_t>(address));
        // A block from before tracking started has no record and changes nothing.
        if (found != tracker->d_records.end()) {
            const AllocationRecord gone = found->second;
            tracker->d_records.erase(found);
            auto total = tracker->d_totals.find(gone.key);
            if (total != tracker->d_totals.end()) {
                // The entry stays in the table even at 0, so `uniqueCallStackCount` goes on
                // counting a stack whose blocks are all freed.
                total->second = gone.size > total->second ? 0 : total->second - gone.size;
            }
            record->removeTracked(gone.size);
        }
    }
    reportToolState(21);
}

std::uint32_t MemoryTracker::captureCallStack()
{
    TrackerState *tracker = state();
    CallStack     captured;
    const std::uint32_t hash = captureFrames(&captured);
    // Stores the stack without a total, so counts, reports and visits leave it out until a
    // recorded block has the same stack.
    if (tracker) {
        InsideScope                 inside;
        std::lock_guard<std::mutex> guard(tracker->d_trackerLock);
        storeStack(tracker, captured, hash);
    }
    return hash;
}

int MemoryTracker::lookupSymbol(std::uintptr_t address, std::string *name, bool wait)
{
    TrackerState *tracker = state();
    InsideScope   inside;
    if (!tracker) {
        *name = wait ? symbolName(address) : std::string();
        return name->empty() ? -1 : 0;
    }
    std::unique_lock<std::mutex> lock(tracker->d_symbolLock);
    auto found = tracker->d_names.find(address);
    if (found != tracker->d_names.end()) {
        name->assign(found->second.data(), found->second.size());
        return name->empty() ? -1 : 0;
    }
    // The caller looks the name up itself, and the result does not go into `d_names`.
    if (wait) {
        *name = symbolName(address);
        return 0;
    }
    // The empty entry keeps the address from being queued twice; `symbolThread` overwrites it with
    // the name or `Unknown`.
    tracker->d_names.emplace(address, "");
    tracker->d_queue.push_back(address);
    if (!tracker->d_symbolThreadRunning) {
        tracker->d_symbolThreadRunning = true;
        // The new thread begins by taking the symbol lock, so it waits until this function lets
        // go. It is detached, and `shutdown` waits for the running flag instead of a join.
        std::thread(&symbolThread, tracker).detach();
    }
    name->clear();
    return -1;
}

std::size_t MemoryTracker::reportNativeMemory(char *buffer)
{
    return shimRecord().report(buffer, k_REPORT_CAPACITY, true);
}

void MemoryTracker::shutdown()
{
    s_tracking = false;
    if (TrackerState *tracker = state()) {
        InsideScope                  inside;
        std::unique_lock<std::mutex> lock(tracker->d_symbolLock);
        // With the queue empty, the thread ends after the address it is working on.
        tracker->d_queue.clear();
        // A running symbol thread may be inside dbghelp: let it end first.
        tracker->d_symbolThreadDone.wait(lock, [tracker] {
            return !tracker->d_symbolThreadRunning;
        });
    }
    // The cleanup function is code inside dbghelp, so it must run before the library is freed. The
    // pointers are nulled because they would lead into unloaded code; `symbolName` then gives an
    // empty name.
    if (s_symbols.d_initialized && s_symbols.d_cleanup) {
        s_symbols.d_cleanup(s_symbols.d_process);
    }
    s_symbols.d_initialized = false;
    s_symbols.d_initialize = nullptr;
    s_symbols.d_cleanup = nullptr;
    s_symbols.d_setOptions = nullptr;
    s_symbols.d_fromAddr = nullptr;
    if (s_symbols.d_module) {
        FreeLibrary(s_symbols.d_module);
        s_symbols.d_module = nullptr;
    }
}

bool MemoryTracker::isTracking()
{
    return s_tracking.load();
}

std::uint64_t MemoryTracker::allocationCount()
{
    return s_allAllocations.load(std::memory_order_relaxed);
}

std::uint64_t MemoryTracker::trackedAllocationCount()
{
    return s_trackedAllocations.load(std::memory_order_relaxed);
}

std::int64_t MemoryTracker::bookkeepingBytes()
{
    TrackerState *tracker = state();
    return tracker ? tracker->d_counting.numBytesInUse() : 0;
}

std::size_t MemoryTracker::uniqueCallStackCount()
{
    TrackerState *tracker = state();
    if (!tracker) {
        return 0;
    }
    InsideScope                 inside;
    std::lock_guard<std::mutex> guard(tracker->d_trackerLock);
    return tracker->d_totals.size();
}

void MemoryTracker::forEachCallStack(
    const std::function<void(const std::uintptr_t *, int, std::uint64_t)> &visit)
{
    TrackerState *tracker = state();
    if (!tracker) {
        return;
    }
    InsideScope                 inside;
    std::lock_guard<std::mutex> guard(tracker->d_trackerLock);
    // `visit` runs under the tracker lock, which is not recursive. It may allocate, as the inside
    // flag is set, but it must not call a function that takes that lock, such as
    // `uniqueCallStackCount`.
    for (const auto &total : tracker->d_totals) {
        if (const CallStack *stack = findStack(tracker, total.first)) {
            visit(stack->addresses, stack->count, total.second);
        }
    }
}

void MemoryTracker::setTreeReport(bool on)
{
    s_treeReport = on;
}

void MemoryTracker::setStackHash(StackHashFunction hash)
{
    // Stored stacks keep their old keys, so a stack seen before and after a change can be stored
    // twice. A function that gives one result for all stacks still works, since `storeStack`
    // compares the frames.
    s_hash = hash ? hash : &defaultHash;
}

void MemoryTracker::resetForTesting()
{
    s_tracking = false;
    if (TrackerState *tracker = state()) {
        InsideScope                 inside;
        std::lock_guard<std::mutex> guard(tracker->d_trackerLock);
        // The three go together: keys in the records and totals are positions in `d_stacks`, so a
        // leftover key would name a wrong stack or none.
        tracker->d_records.clear();
        tracker->d_stacks.clear();
        tracker->d_totals.clear();
    }
    // Only the shim's figures go back to zero; other instrumented allocators keep theirs, and the
    // symbol names stay cached.
    shimRecord().reset();
    s_allAllocations = 0;
    s_trackedAllocations = 0;
}

}  // namespace vibu
