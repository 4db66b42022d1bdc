#include <winuser_state.h>

#include <kemb_charconvertutf16.h>

#include <winbase_clock.h>
#include <winbase_threadexit.h>

#include <chrono>

#include <algorithm>
#include <map>

namespace winuser {
namespace {

constexpr DWORD QS_KEY_BIT         = 0x0001;
constexpr DWORD QS_MOUSEMOVE_BIT   = 0x0002;
constexpr DWORD QS_MOUSEBUTTON_BIT = 0x0004;

bool isEmptyRect(const RECT& r)
{
    return r.right <= r.left || r.bottom <= r.top;
}

// Handles rise by 2 from here and wrap below 2^31: a destroyed window's
// handle comes back only after about a billion other windows.
constexpr std::uint32_t k_FIRST_HANDLE = 0x10010;
constexpr std::uint32_t k_HANDLE_LIMIT = 0x80000000u;

struct Tables {
    std::map<std::uint32_t, std::shared_ptr<Window>> windows;  // by handle
    std::unordered_map<DWORD, ThreadQueue *>         queues;   // by thread
    std::uint32_t                                    nextHandle = k_FIRST_HANDLE;
};

// Never destroyed: threads may still end while the process exits.
Tables& tables()
{
    static Tables *t = new Tables;
    return *t;
}

thread_local ThreadQueue *t_queue = nullptr;

std::uint32_t handleNumber(HWND hwnd)
{
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(hwnd));
}

void endSend(const std::shared_ptr<SendRecord>& record)
{
    record->result = 0;
    record->done   = true;
    if (record->sender) {
        record->sender->wake();
    }
}

// Runs on the ending thread: destroys its windows without procedures, ends
// the sends waiting for it, and frees its queue.
void dropQueue(void *argument)
{
    ThreadQueue *queue = static_cast<ThreadQueue *>(argument);
    {
        std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
        if (State::s_threadWindowsTeardown) {
            State::s_threadWindowsTeardown(queue->tid);
        }
        for (auto& record : queue->sends) {
            endSend(record);
        }
        queue->sends.clear();
        queue->dead = true;
        tables().queues.erase(queue->tid);
        t_queue = nullptr;
    }
    delete queue;
}

}  // close unnamed namespace

void (*State::s_threadWindowsTeardown)(DWORD) = nullptr;
void (*State::s_regionRelease)(HRGN__ *)       = nullptr;

std::u16string State::foldName(std::u16string_view name)
{
    std::u16string key(name);
    for (char16_t& c : key) {
        if (c >= u'A' && c <= u'Z') {
            c = static_cast<char16_t>(c - u'A' + u'a');
        }
    }
    return key;
}

std::u16string State::fromUtf8(const char *text)
{
    std::u16string result;
    if (text) {
        kemb::CharConvertUtf16::utf8ToUtf16(&result, text);
    }
    return result;
}

void ThreadQueue::wake()
{
    if (sleeping) {
        waiter.condition.notify_one();
    }
}

ThreadQueue *State::currentQueue()
{
    if (!t_queue) {
        ThreadQueue *queue = new ThreadQueue;
        queue->tid = winbase::currentThreadId();
        tables().queues[queue->tid] = queue;
        t_queue = queue;
        winbase::ThreadExit::atThreadExit(&dropQueue, queue);
    }
    return t_queue;
}

std::shared_ptr<Window> State::find(HWND hwnd)
{
    auto& windows = tables().windows;
    auto  it      = windows.find(handleNumber(hwnd));
    return it == windows.end() ? nullptr : it->second;
}

std::shared_ptr<Window> State::findOn(HWND hwnd, ThreadQueue *queue)
{
    std::shared_ptr<Window> window = find(hwnd);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    if (window->queue != queue) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return window;
}

MSG State::makeMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    MSG msg{};
    msg.hwnd    = hwnd;
    msg.message = message;
    msg.wParam  = wParam;
    msg.lParam  = lParam;
    msg.time    = GetTickCount();
    return msg;
}

HWND State::add(const std::shared_ptr<Window>& window)
{
    Tables& t = tables();
    while (t.windows.count(t.nextHandle)) {
        t.nextHandle += 2;
        if (t.nextHandle >= k_HANDLE_LIMIT) {
            t.nextHandle = k_FIRST_HANDLE;
        }
    }
    const std::uint32_t number = t.nextHandle;
    t.nextHandle += 2;
    if (t.nextHandle >= k_HANDLE_LIMIT) {
        t.nextHandle = k_FIRST_HANDLE;
    }
    window->handle = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(number));
    t.windows[number] = window;
    return window->handle;
}

void State::remove(HWND hwnd)
{
    tables().windows.erase(handleNumber(hwnd));
}

std::vector<std::shared_ptr<Window>> State::windowsOf(DWORD tid)
{
    std::vector<std::shared_ptr<Window>> result;
    for (auto& entry : tables().windows) {
        if (entry.second->tid == tid) {
            result.push_back(entry.second);
        }
    }
    return result;
}

std::vector<std::shared_ptr<Window>> State::childrenOf(HWND hwnd, bool owned)
{
    std::vector<std::shared_ptr<Window>> result;
    for (auto& entry : tables().windows) {
        const Window& w = *entry.second;
        if ((owned ? w.owner : w.parent) == hwnd) {
            result.push_back(entry.second);
        }
    }
    return result;
}

void State::dropWindowTraffic(Window *window)
{
    ThreadQueue *queue = window->queue;
    const HWND   hwnd  = window->handle;
    std::erase_if(queue->posted, [hwnd](const MSG& m) { return m.hwnd == hwnd; });
    std::erase_if(queue->input, [hwnd](const MSG& m) { return m.hwnd == hwnd; });
    if (!isEmptyRect(window->update)) {
        window->update = RECT{};
        --queue->paintWindows;
    }
    for (HWND *slot : {&queue->active, &queue->focus, &queue->capture}) {
        if (*slot == hwnd) {
            *slot = nullptr;
        }
    }
    std::erase_if(queue->timers, [hwnd](const Timer& t) { return t.hwnd == hwnd; });
    std::erase_if(queue->sends, [hwnd](const std::shared_ptr<SendRecord>& record) {
        if (record->hwnd != hwnd) {
            return false;
        }
        endSend(record);
        return true;
    });
}

namespace {

// A message travelling down a window's subclass chain on this thread: the
// chain as it was when the message entered, so links removed meanwhile are
// skipped without disturbing the walk.
struct ChainFrame {
    HWND                                   hwnd;
    std::vector<std::shared_ptr<Subclass>> links;
    std::size_t                            next;
    ChainFrame                            *outer;
};

thread_local ChainFrame *t_chain = nullptr;

// Unlocks for the duration of a procedure call and locks again after it,
// also when it throws.
struct Unlocked {
    std::unique_lock<std::mutex>& guard;
    explicit Unlocked(std::unique_lock<std::mutex>& g) : guard(g) { guard.unlock(); }
    ~Unlocked() { guard.lock(); }
    Unlocked(const Unlocked&) = delete;
    Unlocked& operator=(const Unlocked&) = delete;
};

// Under the lock: calls the next live link of `frame`, else the slot.
LRESULT walk(std::unique_lock<std::mutex>& guard, ChainFrame *frame, const Window& window,
             UINT message, WPARAM wParam, LPARAM lParam)
{
    while (frame->next < frame->links.size() && frame->links[frame->next]->removed) {
        ++frame->next;
    }
    if (frame->next < frame->links.size()) {
        std::shared_ptr<Subclass> link = frame->links[frame->next++];
        Unlocked unlocked(guard);
        return link->proc(frame->hwnd, message, wParam, lParam, link->id, link->data);
    }
    WNDPROC proc = window.proc;
    if (!proc) {
        return 0;
    }
    Unlocked unlocked(guard);
    return proc(frame->hwnd, message, wParam, lParam);
}

}  // close unnamed namespace

LRESULT State::call(std::unique_lock<std::mutex>& guard,
                    HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    std::shared_ptr<Window> window = find(hwnd);
    if (!window) {
        return 0;
    }
    ChainFrame frame{hwnd, window->subclasses, 0, t_chain};
    t_chain = &frame;
    struct Pop {
        ChainFrame *outer;
        ~Pop() { t_chain = outer; }
    } pop{frame.outer};
    return walk(guard, &frame, *window, message, wParam, lParam);
}

LRESULT State::callNext(std::unique_lock<std::mutex>& guard,
                        HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    std::shared_ptr<Window> window = find(hwnd);
    if (!window) {
        return 0;
    }
    ChainFrame *frame = t_chain;
    while (frame && frame->hwnd != hwnd) {
        frame = frame->outer;
    }
    if (!frame) {
        ChainFrame slotOnly{hwnd, {}, 0, nullptr};
        return walk(guard, &slotOnly, *window, message, wParam, lParam);
    }
    return walk(guard, frame, *window, message, wParam, lParam);
}

Window *State::firstToPaint(ThreadQueue *queue)
{
    if (queue->paintWindows <= 0) {
        return nullptr;
    }
    for (auto& entry : tables().windows) {
        Window *w = entry.second.get();
        if (w->queue != queue || isEmptyRect(w->update) || w->destroying) {
            continue;
        }
        bool shown = true;
        for (Window *up = w; up && shown; ) {
            shown = up->visible && !up->messageOnly;
            if (!up->parent) {
                break;
            }
            auto it = tables().windows.find(handleNumber(up->parent));
            up = it == tables().windows.end() ? nullptr : it->second.get();
        }
        if (shown) {
            return w;
        }
    }
    return nullptr;
}

ULONGLONG State::nextZ()
{
    static ULONGLONG s_next = 0;
    return ++s_next;
}

DWORD State::inputKind(UINT message)
{
    if (message >= 0x0100 && message <= 0x0109) {  // the key messages
        return QS_KEY_BIT;
    }
    return message == 0x0200 ? QS_MOUSEMOVE_BIT : QS_MOUSEBUTTON_BIT;
}

void State::applyKey(BYTE *state, WPARAM vk, bool down)
{
    BYTE& key = state[vk & 0xFF];
    if (!down) {
        key = static_cast<BYTE>(key & ~0x80);
        return;
    }
    if (!(key & 0x80)) {
        key = static_cast<BYTE>(key ^ 0x01);
    }
    key = static_cast<BYTE>(key | 0x80);
}

void State::noteKeyTaken(ThreadQueue *queue, const MSG& msg)
{
    switch (msg.message) {
      case 0x0100:   // WM_KEYDOWN
      case 0x0104:   // WM_SYSKEYDOWN
        applyKey(queue->keyState, msg.wParam, true);
        break;
      case 0x0101:   // WM_KEYUP
      case 0x0105:   // WM_SYSKEYUP
        applyKey(queue->keyState, msg.wParam, false);
        break;
      default:
        break;
    }
}

void State::sleep(std::unique_lock<std::mutex>& guard, ThreadQueue *queue, ULONGLONG dueTick)
{
    queue->sleeping = true;
    winbase::ObjectLock::addClockWaiter(&queue->waiter);
    if (dueTick && !winbase::TickClock::isManual()) {
        const ULONGLONG now = GetTickCount64();
        if (dueTick > now) {
            queue->waiter.condition.wait_for(guard, std::chrono::milliseconds(dueTick - now));
        }
    }
    else {
        queue->waiter.condition.wait(guard);
    }
    winbase::ObjectLock::removeClockWaiter(&queue->waiter);
    queue->sleeping = false;
}

}  // namespace winuser
