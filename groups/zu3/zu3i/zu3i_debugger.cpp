#include <zu3i_debugger.h>

#include <zu3i_scripterrorutil.h>

#include <zu3u_functionutil.h>

#include <hudp_interface.h>
#include <hudp_requestcontext.h>
#include <hudp_serversession.h>
#include <hudt_message.h>

#include <mefma_taggedallocatorutil.h>

#include <kuwb_blob.h>
#include <kuwb_blobutil.h>

#include <kemb_charconvertutf16.h>

#include <kivl_logstream.h>
#include <kyrma_defaultallocator.h>
#include <kyrmt_condition.h>
#include <kyrmt_lockguard.h>
#include <kyrmt_mutex.h>
#include <kyrs_systemtime.h>

#include <v8.h>
#include <v8-inspector.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

KIVL_LOG_SET_CATEGORY("ZU3I.DEBUGGER");

namespace zu3i {
namespace {

// Work for the script thread.
class Task {
  public:
    virtual ~Task() = default;
    virtual void run() = 0;
};

// Captures the script stack into its target, unless the requester gave up.
class BreakStateLoader : public Task {
  public:
    explicit BreakStateLoader(std::pmr::vector<zukt::StackFrame> *target)
    : d_done(false), d_target_p(target)
    {
    }

    void run() override
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_mutex);
        if (d_target_p) {
            zu3u::FunctionUtil::captureStackFrames(d_target_p);
        }
        d_done = true;
        d_condition.signal();
    }

    // Waits until done or `deadline`; on a time-out the target is detached
    // under the mutex, so that a later run writes nowhere.
    bool waitUntil(const kyrs::TimeInterval &deadline)
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_mutex);
        while (!d_done) {
            if (d_condition.timedWait(&d_mutex, deadline) != 0 && !d_done) {
                d_target_p = nullptr;
                return false;
            }
        }
        return true;
    }

  private:
    bool                                d_done;
    kyrmt::Mutex                        d_mutex;
    kyrmt::Condition                    d_condition;
    std::pmr::vector<zukt::StackFrame> *d_target_p;
};

class CallbackTask : public Task {
  public:
    explicit CallbackTask(std::function<void()> function) : d_function(std::move(function)) {}
    void run() override { d_function(); }

  private:
    std::function<void()> d_function;
};

// The requests waiting for their interrupt, by token: V8 is handed the
// token, never a pointer, so that a request freed without its interrupt
// leaves nothing dangling.
struct State {
    kyrmt::Mutex                                 mutex;
    bool                                         enabled = false;
    v8::Isolate                                 *isolate = nullptr;
    std::uintptr_t                               nextToken = 1;
    std::map<std::uintptr_t, std::shared_ptr<Task>> pending;
};

State &state()
{
    static State *s = new State();  // used until the process ends
    return *s;
}

void onInterrupt(v8::Isolate *, void *data)
{
    std::shared_ptr<Task> task;
    {
        State                         &s = state();
        kyrmt::LockGuard<kyrmt::Mutex> guard(&s.mutex);
        const auto found = s.pending.find(reinterpret_cast<std::uintptr_t>(data));
        if (found == s.pending.end()) {
            return;
        }
        task = std::move(found->second);
        s.pending.erase(found);
    }
    task->run();
}

// Queues `task` for the next interrupt; false when not enabled.
bool request(const std::shared_ptr<Task> &task)
{
    State                         &s = state();
    kyrmt::LockGuard<kyrmt::Mutex> guard(&s.mutex);
    if (!s.enabled || !s.isolate) {
        return false;
    }
    const std::uintptr_t token = s.nextToken++;
    s.pending.emplace(token, task);
    s.isolate->RequestInterrupt(&onInterrupt, reinterpret_cast<void *>(token));
    return true;
}

// ---- remote debugger service
//
// Network-interface threads queue items and wake the script thread; the
// script thread owns the inspector (`InspectorHost`) and does the items.
// Items carry the generation of the client session they belong to, so
// that nothing of a client that has gone reaches its successor.

const char k_JSON[]          = "application/json";
const int  k_CONTEXT_GROUP   = 1;
const char k_BREAK_ON_START[] = "Break on start";

struct ClientSlot {
    kyrma::ManagedPtr<hudp::ServerSession> session;
    int                                    generation;
};

struct Item {
    enum Kind { e_OPEN, e_CLOSE, e_MESSAGE };
    Kind           kind;
    int            generation;
    std::u16string text;
};

struct ServiceState {
    kyrmt::Mutex                      mutex;
    kyrmt::Condition                  condition;  // an item queued, or stopped
    std::deque<Item>                  queue;
    bool                              running = false;
    std::shared_ptr<Debugger_Service> service;
    hudp::Interface                  *interface = nullptr;
    kuwb::BlobBufferFactory          *factory   = nullptr;
    std::string                       url;
    // The client's session: set and cleared on network-interface threads,
    // used to send on the script thread through a counted reference taken
    // under the mutex, so a close during a send frees nothing under it.
    std::shared_ptr<ClientSlot>       current;
    int                               nextGeneration = 1;
    v8::Isolate                      *isolate = nullptr;  // while an inspector exists
    std::thread::id                   scriptThread;
    std::function<void()>             handler;
};

ServiceState &service()
{
    static ServiceState *s = new ServiceState();  // used until the process ends
    return *s;
}

// The engine's contexts, as reported (script thread only).
struct KnownContext {
    v8::Isolate                *isolate;
    v8::Global<v8::Context>     context;
    bool                        isDefault;
};

std::vector<KnownContext> &knownContexts()
{
    static std::vector<KnownContext> *contexts = new std::vector<KnownContext>();
    return *contexts;
}

// Guards `knownContexts`: engines on several threads make and end their
// contexts at once.  Recursive: a report to the inspector may ask for the
// default context again.
std::recursive_mutex &knownContextsLock()
{
    static std::recursive_mutex *lock = new std::recursive_mutex();
    return *lock;
}

void onServiceInterrupt(v8::Isolate *isolate, void *);

// The capture of stack traces for uncaught exceptions to put back after a
// client (script thread only); a frame limit below 0 when undeclared.
struct Capture {
    int frameLimit = -1;
    int options    = 0;
};

Capture &capture()
{
    static Capture c;
    return c;
}

void restoreCapture(v8::Isolate *isolate)
{
    const Capture &c = capture();
    if (c.frameLimit >= 0) {
        isolate->SetCaptureStackTraceForUncaughtExceptions(
            true, c.frameLimit, static_cast<v8::StackTrace::StackTraceOptions>(c.options));
    }
}

// Wakes the script thread for queued work: loops waiting on the queue, a
// running script through an interrupt, an idle one through the handler.
// Called with the service mutex held; returns the handler to call once
// the mutex is released.
std::function<void()> wakeLocked(ServiceState &s)
{
    s.condition.broadcast();
    if (s.isolate) {
        // Under the mutex: the isolate is forgotten under it before it goes.
        s.isolate->RequestInterrupt(&onServiceInterrupt, nullptr);
    }
    return s.handler;
}

void callHandler(const std::function<void()> &handler)
{
    if (handler) {
        handler();
    }
}

// Latin-1 (8-bit views) or UTF-16 text of the inspector as UTF-8.
std::string toUtf8(const v8_inspector::StringView &view)
{
    std::string text;
    if (view.is8Bit()) {
        text.reserve(view.length());
        for (std::size_t i = 0; i < view.length(); ++i) {
            const unsigned char c = view.characters8()[i];
            if (c < 0x80) {
                text += static_cast<char>(c);
            }
            else {
                text += static_cast<char>(0xC0 | (c >> 6));
                text += static_cast<char>(0x80 | (c & 0x3F));
            }
        }
    }
    else {
        kemb::CharConvertUtf16::utf16ToUtf8(
            &text,
            std::u16string_view(reinterpret_cast<const char16_t *>(view.characters16()),
                                view.length()));
    }
    return text;
}

// Sends one inspector message to the client of `generation`; dropped when
// that client has gone.
void sendToClient(int generation, const v8_inspector::StringView &view)
{
    ServiceState               &s = service();
    std::shared_ptr<ClientSlot> slot;
    kuwb::BlobBufferFactory    *factory = nullptr;
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&s.mutex);
        if (s.current && s.current->generation == generation) {
            slot    = s.current;
            factory = s.factory;
        }
    }
    if (!slot) {
        return;
    }
    const std::string text = toUtf8(view);
    KIVL_LOG_TRACE << "Sending message: " << text;
    kuwb::Blob data(factory);
    kuwb::BlobUtil::appendBytes(&data, text.data(), static_cast<int>(text.size()));
    hudt::Message message;
    message.payload().emplace_back(k_JSON, data);
    slot->session->sendMessage(message);
}

v8_inspector::StringView view(const char *text)
{
    return v8_inspector::StringView(reinterpret_cast<const std::uint8_t *>(text),
                                    std::strlen(text));
}

// One client session's side in the inspector; its channel is the
// session's way back to the client.
class HostSession : public v8_inspector::V8Inspector::Channel {
  public:
    explicit HostSession(int generation) : d_generation(generation) {}

    void sendResponse(int, std::unique_ptr<v8_inspector::StringBuffer> message) override
    {
        sendToClient(d_generation, message->string());
    }
    void sendNotification(std::unique_ptr<v8_inspector::StringBuffer> message) override
    {
        sendToClient(d_generation, message->string());
    }
    void flushProtocolNotifications() override {}

    int                                             d_generation;
    std::unique_ptr<v8_inspector::V8InspectorSession> d_session;
};

// The inspector of the served isolate and its client session (script
// thread only).
class InspectorHost : public v8_inspector::V8InspectorClient {
  public:
    explicit InspectorHost(v8::Isolate *isolate) : d_isolate_p(isolate)
    {
        d_inspector = v8_inspector::V8Inspector::create(isolate, this);
        std::lock_guard<std::recursive_mutex> guard(knownContextsLock());
        for (const KnownContext &known : knownContexts()) {
            if (known.isolate == isolate) {
                report(known.context.Get(isolate), known.isDefault);
            }
        }
    }

    ~InspectorHost() override
    {
        // Sessions before their inspector; a paused script resumes.
        d_session.reset();
        d_retired.clear();
        d_inspector.reset();
        restoreCapture(d_isolate_p);
    }

    v8::Isolate *isolate() const { return d_isolate_p; }

    // True while a dispatch or a loop of the host is on the stack.
    bool busy() const { return d_depth > 0; }

    void report(v8::Local<v8::Context> context, bool isDefault)
    {
        v8_inspector::V8ContextInfo info(context, k_CONTEXT_GROUP,
                                         view(isDefault ? "engine" : "context"));
        info.auxData = view(isDefault ? "{\"isDefault\":true}" : "{\"isDefault\":false}");
        d_inspector->contextCreated(info);
    }

    void forget(v8::Local<v8::Context> context) { d_inspector->contextDestroyed(context); }

    void setWaiting(bool waiting) { d_waiting = waiting; }
    bool waiting() const { return d_waiting; }

    // Does the queued items.  Not re-entered from an interrupt that comes
    // during one of its own dispatches; the debugger's loops (`nested`)
    // do re-enter it.
    void drain(bool nested)
    {
        if (d_draining && !nested) {
            return;
        }
        const bool         outer = d_draining;
        v8::HandleScope    scope(d_isolate_p);
        d_draining = true;
        ++d_depth;
        Item item;
        while (pop(&item)) {
            serve(&item);
        }
        --d_depth;
        d_draining = outer;
    }

    // The wait option, inside the first interrupt of a running script:
    // serves the queue until the client asked to run, then pauses there.
    void waitForClient()
    {
        ++d_depth;
        while (d_waiting) {
            drain(true);
            if (!isRunning()) {
                d_waiting = false;
            }
            else if (d_runRequested && d_session) {
                // Breaks here, inside the script's first interrupt, that is
                // before its first statement.  (A pause scheduled for the
                // next statement would wait for the next call of a script
                // function, which a script may never make.)
                d_waiting = false;
                d_session->d_session->breakProgram(view(k_BREAK_ON_START), view("{}"));
            }
            else {
                waitForWork();
            }
        }
        --d_depth;
    }

    void runMessageLoopOnPause(int) override
    {
        d_quitPause = false;
        ++d_depth;
        while (!d_quitPause) {
            drain(true);
            if (d_quitPause || !d_session || !isRunning()) {
                break;
            }
            waitForWork();
        }
        --d_depth;
    }

    void quitMessageLoopOnPause() override { d_quitPause = true; }

    void runIfWaitingForDebugger(int) override { d_runRequested = true; }

    v8::Local<v8::Context> ensureDefaultContextInGroup(int) override
    {
        v8::Local<v8::Context>                fallback;
        std::lock_guard<std::recursive_mutex> guard(knownContextsLock());
        for (const KnownContext &known : knownContexts()) {
            if (known.isolate == d_isolate_p) {
                if (known.isDefault) {
                    return known.context.Get(d_isolate_p);
                }
                if (fallback.IsEmpty()) {
                    fallback = known.context.Get(d_isolate_p);
                }
            }
        }
        return fallback;
    }

    double currentTimeMS() override
    {
        return std::chrono::duration<double, std::milli>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }

  private:
    static bool isRunning()
    {
        ServiceState                  &s = service();
        kyrmt::LockGuard<kyrmt::Mutex> guard(&s.mutex);
        return s.running;
    }

    static bool pop(Item *item)
    {
        ServiceState                  &s = service();
        kyrmt::LockGuard<kyrmt::Mutex> guard(&s.mutex);
        if (s.queue.empty()) {
            return false;
        }
        *item = std::move(s.queue.front());
        s.queue.pop_front();
        return true;
    }

    // Waits until an item is queued or the service stops.
    static void waitForWork()
    {
        ServiceState                  &s = service();
        kyrmt::LockGuard<kyrmt::Mutex> guard(&s.mutex);
        while (s.queue.empty() && s.running) {
            s.condition.wait(&s.mutex);
        }
    }

    void serve(Item *item)
    {
        switch (item->kind) {
          case Item::e_OPEN: {
            retire();
            auto session = std::make_unique<HostSession>(item->generation);
            session->d_session =
                d_inspector->connect(k_CONTEXT_GROUP, session.get(), v8_inspector::StringView());
            d_session = std::move(session);
          } break;
          case Item::e_CLOSE: {
            if (d_session && d_session->d_generation == item->generation) {
                retire();
            }
          } break;
          case Item::e_MESSAGE: {
            if (!d_session || d_session->d_generation != item->generation) {
                return;  // its client has gone
            }
            // The session may be retired by a nested drain; it lives on
            // in d_retired until the outermost dispatch returns.
            HostSession *session = d_session.get();
            ++d_dispatchDepth;
            session->d_session->dispatchProtocolMessage(v8_inspector::StringView(
                reinterpret_cast<const std::uint16_t *>(item->text.data()),
                item->text.size()));
            if (--d_dispatchDepth == 0 && !d_retired.empty()) {
                d_retired.clear();
                restoreCapture(d_isolate_p);
            }
          } break;
        }
    }

    // Ends the current inspector session: at once when no dispatch is on
    // the stack, else resumed now and freed when the dispatches return.
    void retire()
    {
        if (!d_session) {
            return;
        }
        if (d_dispatchDepth == 0) {
            d_session.reset();
            restoreCapture(d_isolate_p);
            return;
        }
        d_session->d_session->setSkipAllPauses(true);
        d_session->d_session->resume();
        d_retired.push_back(std::move(d_session));
    }

    v8::Isolate                                  *d_isolate_p;
    std::unique_ptr<v8_inspector::V8Inspector>    d_inspector;
    std::unique_ptr<HostSession>                  d_session;
    std::vector<std::unique_ptr<HostSession>>     d_retired;
    int                                           d_depth         = 0;
    int                                           d_dispatchDepth = 0;
    bool                                          d_draining      = false;
    bool                                          d_quitPause     = false;
    bool                                          d_waiting       = false;
    bool                                          d_runRequested  = false;
};

InspectorHost *g_host = nullptr;  // script thread only

void onServiceInterrupt(v8::Isolate *isolate, void *)
{
    if (!g_host || g_host->isolate() != isolate) {
        return;  // the service stopped since
    }
    if (g_host->waiting() && !g_host->busy()) {
        g_host->waitForClient();  // the first interrupt of the wait option
    }
    else {
        g_host->drain(false);
    }
}

// Frees the inspector once the service has stopped (script thread, none of
// the host's loops or dispatches on the stack).
void teardownIfStopped()
{
    if (!g_host || g_host->busy()) {
        return;
    }
    ServiceState &s = service();
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&s.mutex);
        if (s.running) {
            return;
        }
        s.isolate = nullptr;
        s.queue.clear();
    }
    v8::Isolate::Scope isolateScope(g_host->isolate());
    v8::HandleScope    scope(g_host->isolate());
    delete g_host;
    g_host = nullptr;
}

void releaseServiceIsolate(v8::Isolate *isolate)
{
    {
        std::lock_guard<std::recursive_mutex> guard(knownContextsLock());
        std::vector<KnownContext>            &contexts = knownContexts();
        for (auto it = contexts.begin(); it != contexts.end();) {
            it = it->isolate == isolate ? contexts.erase(it) : it + 1;
        }
    }
    if (g_host && g_host->isolate() == isolate) {
        ServiceState &s = service();
        {
            kyrmt::LockGuard<kyrmt::Mutex> guard(&s.mutex);
            s.isolate = nullptr;
            s.queue.clear();
        }
        v8::Isolate::Scope isolateScope(isolate);
        v8::HandleScope    scope(isolate);
        delete g_host;
        g_host = nullptr;
    }
}

// A managed pointer that holds one shared reference to `service`.
kyrma::ManagedPtr<hudp::Service> sharedReference(const std::shared_ptr<Debugger_Service> &service)
{
    auto *reference = new std::shared_ptr<Debugger_Service>(service);
    return kyrma::ManagedPtr<hudp::Service>(
        service.get(), reference, [](void *, void *factory) {
            delete static_cast<std::shared_ptr<Debugger_Service> *>(factory);
        });
}

}  // namespace

void Debugger::enableBreakStackFrames()
{
    State                         &s       = state();
    v8::Isolate                   *current = v8::Isolate::GetCurrent();
    kyrmt::LockGuard<kyrmt::Mutex> guard(&s.mutex);
    if (s.enabled && s.isolate == current) {
        KIVL_LOG_WARN << "Capability to interrupt script state already enabled";
        return;
    }
    s.enabled = true;
    s.isolate = current;
}

bool Debugger::loadBreakStackFrames(std::pmr::vector<zukt::StackFrame> *frames,
                                    const kyrs::TimeInterval           &timeLimit)
{
    auto loader = std::allocate_shared<BreakStateLoader>(
        std::pmr::polymorphic_allocator<char>(kyrma::DefaultAllocator::orGlobal(nullptr)),
        frames);
    if (!request(loader)) {
        KIVL_LOG_ERROR << "Cannot load stack frames, 'enableBreakStackFrames' "
                       << " not yet called";
        return false;
    }
    const kyrs::TimeInterval deadline = kyrs::SystemTime::nowRealtimeClock() + timeLimit;
    return loader->waitUntil(deadline);
}

void Debugger::runOnBreak(std::function<void()> function)
{
    request(std::allocate_shared<CallbackTask>(
        std::pmr::polymorphic_allocator<char>(kyrma::DefaultAllocator::orGlobal(nullptr)),
        std::move(function)));
}

void Debugger::releaseIsolate(v8::Isolate *isolate)
{
    releaseServiceIsolate(isolate);
    std::map<std::uintptr_t, std::shared_ptr<Task>> dropped;
    {
        State                         &s = state();
        kyrmt::LockGuard<kyrmt::Mutex> guard(&s.mutex);
        if (s.isolate != isolate) {
            return;
        }
        dropped.swap(s.pending);
        s.isolate = nullptr;
    }
    // Freed outside the lock: a task's function may own anything.
}

int Debugger::numPendingRequests()
{
    State                         &s = state();
    kyrmt::LockGuard<kyrmt::Mutex> guard(&s.mutex);
    return static_cast<int>(s.pending.size());
}

}  // namespace zu3i

namespace zu3i {

// ---- remote debugger service

int Debugger::startService(const ServiceOptions    &options,
                           hudp::Interface         *interface,
                           kuwb::BlobBufferFactory *factory)
{
    teardownIfStopped();  // an inspector left by a stop on another thread
    ServiceState &s       = service();
    v8::Isolate  *isolate = v8::Isolate::GetCurrent();
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&s.mutex);
        if (s.running || g_host) {
            KIVL_LOG_ERROR << "Debugger service already running";
            return -1;
        }
    }
    if (!isolate || !interface || !factory) {
        KIVL_LOG_ERROR << "Cannot start the debugger service without an isolate, "
                          "a network interface and a blob buffer factory";
        return -1;
    }
    ScriptErrorUtil::setVerboseExceptions(true);
    kyrma::Allocator *allocator = mefma::TaggedAllocatorUtil::allocatorFor(
        kyrma::DefaultAllocator::orDefault(options.allocator), "zu3i::DebuggerService");
    std::shared_ptr<Debugger_Service> debuggerService = std::allocate_shared<Debugger_Service>(
        std::pmr::polymorphic_allocator<char>(allocator));
    {
        v8::Isolate::Scope isolateScope(isolate);
        v8::HandleScope    scope(isolate);
        g_host = new InspectorHost(isolate);
    }
    g_host->setWaiting(options.wait);
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&s.mutex);
        s.running      = true;
        s.service      = debuggerService;
        s.interface    = interface;
        s.factory      = factory;
        s.url          = std::string(options.url);
        s.isolate      = isolate;
        s.scriptThread = std::this_thread::get_id();
        s.queue.clear();
        if (options.wait) {
            // The first script to run waits for its client at its start.
            isolate->RequestInterrupt(&onServiceInterrupt, nullptr);
        }
    }
    const int rc = interface->registerService(options.url, sharedReference(debuggerService));
    if (rc != 0) {
        KIVL_LOG_ERROR << "Cannot register the debugger service under '" << options.url
                       << "': " << rc;
        stopService();
        return rc;
    }
    return 0;
}

void Debugger::stopService()
{
    ServiceState                     &s = service();
    std::shared_ptr<ClientSlot>       slot;
    std::shared_ptr<Debugger_Service> stopped;
    hudp::Interface                  *interface = nullptr;
    std::string                       url;
    std::function<void()>             handler;
    bool                              onScriptThread;
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&s.mutex);
        if (!s.running) {
            return;
        }
        s.running = false;
        slot      = std::move(s.current);
        stopped   = std::move(s.service);
        interface = s.interface;
        url       = std::move(s.url);
        s.interface    = nullptr;
        onScriptThread = s.scriptThread == std::this_thread::get_id();
        handler        = wakeLocked(s);  // waiting and paused scripts go on
    }
    ScriptErrorUtil::setVerboseExceptions(false);
    if (slot) {
        slot->session->close();
        slot.reset();
    }
    // The service is withdrawn from the domain it was registered for.
    if (interface && interface->unregisterService(stopped.get(), url) != 0) {
        KIVL_LOG_WARN << "The debugger service was not registered under '" << url << "'";
    }
    stopped.reset();
    if (onScriptThread) {
        teardownIfStopped();
    }
    else {
        callHandler(handler);  // the script thread frees the inspector
    }
}

bool Debugger::isServiceRunning()
{
    ServiceState                  &s = service();
    kyrmt::LockGuard<kyrmt::Mutex> guard(&s.mutex);
    return s.running;
}

void Debugger::installMessageHandler(std::function<void()> handler)
{
    ServiceState                  &s = service();
    kyrmt::LockGuard<kyrmt::Mutex> guard(&s.mutex);
    s.handler.swap(handler);
}

void Debugger::processDebugMessages()
{
    if (g_host && !g_host->busy()) {
        v8::Isolate::Scope isolateScope(g_host->isolate());
        g_host->drain(false);
    }
    teardownIfStopped();
}

void Debugger::keepUncaughtExceptionCapture(int frameLimit, int options)
{
    capture().frameLimit = frameLimit;
    capture().options    = options;
}

void Debugger::contextCreated(v8::Local<v8::Context> context, bool isDefault)
{
    v8::Isolate *isolate = context->GetIsolate();
    {
        std::lock_guard<std::recursive_mutex> guard(knownContextsLock());
        knownContexts().push_back(
            KnownContext{isolate, v8::Global<v8::Context>(isolate, context), isDefault});
    }
    if (g_host && g_host->isolate() == isolate) {
        g_host->report(context, isDefault);
    }
}

void Debugger::contextDestroyed(v8::Local<v8::Context> context)
{
    v8::Isolate *isolate = context->GetIsolate();
    {
        std::lock_guard<std::recursive_mutex> guard(knownContextsLock());
        std::vector<KnownContext>            &contexts = knownContexts();
        for (auto it = contexts.begin(); it != contexts.end(); ++it) {
            if (it->isolate == isolate && it->context == context) {
                contexts.erase(it);
                break;
            }
        }
    }
    if (g_host && g_host->isolate() == isolate) {
        g_host->forget(context);
    }
}

// ---- Debugger_Service

Debugger_Service::~Debugger_Service() = default;

void Debugger_Service::requestCanceled(kyrma::ManagedPtr<hudp::RequestContext>)
{
    // Commands are never answered through their context: nothing to undo.
}

void Debugger_Service::sessionClosed(kyrma::ManagedPtr<hudp::ServerSession> session)
{
    ServiceState               &s = service();
    std::shared_ptr<ClientSlot> slot;
    std::function<void()>       handler;
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&s.mutex);
        if (!s.current || s.current->session.get() != session.get()) {
            return;  // not the client's (released on return)
        }
        slot = std::move(s.current);
        s.queue.push_back(Item{Item::e_CLOSE, slot->generation, {}});
        handler = wakeLocked(s);
    }
    callHandler(handler);
}

int Debugger_Service::openSession(std::string_view, kyrma::ManagedPtr<hudp::ServerSession> session)
{
    ServiceState         &s = service();
    std::function<void()> handler;
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&s.mutex);
        if (!s.running || s.current) {
            return -1;  // one debugger client at a time
        }
        const int generation = s.nextGeneration++;
        s.current = std::make_shared<ClientSlot>(ClientSlot{std::move(session), generation});
        s.queue.push_back(Item{Item::e_OPEN, generation, {}});
        handler = wakeLocked(s);
    }
    callHandler(handler);
    return 0;
}

int Debugger_Service::handleRequest(kyrma::ManagedPtr<hudp::RequestContext> context,
                                    std::string_view,
                                    const hudt::Message &message)
{
    // Answers come as session messages, never through the context.
    const std::shared_ptr<hudp::ServerSession> from = context->serverSession();
    context.reset();

    if (message.payload().size() != 1 || message.payload()[0].type() != k_JSON) {
        KIVL_LOG_WARN << "Request refused: one '" << k_JSON << "' payload expected";
        return -1;
    }
    std::string bytes;
    kuwb::BlobUtil::copyToString(&bytes, message.payload()[0].data());
    std::u16string text;
    if (kemb::CharConvertUtf16::utf8ToUtf16(&text, bytes) != 0) {
        KIVL_LOG_WARN << "Request refused: the payload is not valid UTF-8";
        return -1;
    }
    KIVL_LOG_TRACE << "Received request: " << bytes;

    ServiceState         &s = service();
    std::function<void()> handler;
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&s.mutex);
        if (!s.running || !s.current || !from || from.get() != s.current->session.get()) {
            KIVL_LOG_WARN << "Request refused: it did not come on the debugger client's session";
            return -1;
        }
        s.queue.push_back(Item{Item::e_MESSAGE, s.current->generation, std::move(text)});
        handler = wakeLocked(s);
    }
    callHandler(handler);
    return 0;
}

}  // namespace zu3i
