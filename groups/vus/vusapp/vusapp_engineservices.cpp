/*
 * Initialises V8 once per process and builds script engines, each in an isolate of its own. The
 * setters record values in process-wide atomics that `createEngine` reads when it makes an
 * isolate, so a change does not reach an engine that already exists. The managed pointer it
 * returns carries an `EngineHolder`, from which `destroyEngine` undoes the construction. Debugger
 * wake-ups take a separate path: the calling thread reads the registered loop pointer and sets
 * that loop's flag.
 */
#include <vusapp_engineservices.h>

#include <vusapp_maineventloop.h>

#include <zu3i_debugger.h>
#include <zu3i_engine.h>

#include <kivl_log.h>
#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <libplatform/libplatform.h>
#include <v8.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace vusapp {
namespace {

KIVL_LOG_SET_CATEGORY("VUSAPP.TERMINALAPPLICATION");

constexpr int         k_STACK_FRAMES = 256;
constexpr std::size_t k_MEGABYTE     = 1048576;

std::atomic<int>                              g_maxOldSpaceSizeMB{0};
std::atomic<EngineServices::FatalErrorHandler> g_fatalErrorHandler{nullptr};
std::atomic<MainEventLoop *>                  g_debugMessageLoop{nullptr};

// Guards the two below and is held while the initialiser runs, so an initialiser must not call
// back into `initialize`, `createEngine` or `setPlatformInitializer`.
std::mutex             g_initLock;
bool                   g_initialized = false;
std::function<void()> *g_initializer = nullptr;

// The platform of a process that initialised V8 here; never released, as
// V8 may use it until the process ends.
v8::Platform *g_platform = nullptr;

void initializeV8()
{
    std::lock_guard<std::mutex> guard(g_initLock);
    if (g_initialized) {
        return;
    }
    // Set before the work, so that the work is attempted once; a second thread waits at the lock
    // until it has ended.
    g_initialized = true;
    if (g_initializer && *g_initializer) {
        (*g_initializer)();
        return;
    }
    g_platform = v8::platform::NewDefaultPlatform().release();
    v8::V8::InitializePlatform(g_platform);
    v8::V8::Initialize();
}

// What the engine's deleter releases, in this order: the engine, the
// isolate (left, then disposed), the array-buffer allocator.
struct EngineHolder {
    zu3i::Engine                *engine;
    v8::Isolate                 *isolate;
    v8::ArrayBuffer::Allocator  *arrayBuffers;
    kyrma::Allocator            *allocator;
};

void destroyEngine(void *object, void *)
{
    EngineHolder *holder = static_cast<EngineHolder *>(object);
    // The isolate is still entered here, as it was when the engine was built.
    holder->engine->~Engine();
    holder->allocator->deallocate(holder->engine);
    // V8 requires this isolate to be the current one of the thread, so engines whose lifetimes
    // nest are destroyed in reverse order of creation.
    holder->isolate->Exit();
    holder->isolate->Dispose();
    // Comes after `Dispose`, which may still free array-buffer memory through this object.
    delete holder->arrayBuffers;
    // Copied out first, since the holder's own memory goes back to this allocator.
    kyrma::Allocator *allocator = holder->allocator;
    holder->~EngineHolder();
    allocator->deallocate(holder);
}

}  // namespace

void EngineServices::setMaxOldSpaceSizeMB(int megabytes)
{
    g_maxOldSpaceSizeMB = megabytes > 0 ? megabytes : 0;
}

int EngineServices::maxOldSpaceSizeMB()
{
    return g_maxOldSpaceSizeMB;
}

void EngineServices::setFatalErrorHandler(FatalErrorHandler handler)
{
    g_fatalErrorHandler = handler;
}

EngineServices::FatalErrorHandler EngineServices::fatalErrorHandler()
{
    return g_fatalErrorHandler;
}

void EngineServices::setFlags(std::string_view flags)
{
    // A view need not end in a null character; the copy does.
    const std::string text(flags);
    v8::V8::SetFlagsFromString(text.c_str(), text.size());
}

void EngineServices::setPlatformInitializer(std::function<void()> initializer)
{
    std::lock_guard<std::mutex> guard(g_initLock);
    delete g_initializer;
    g_initializer = initializer ? new std::function<void()>(std::move(initializer))
                                : nullptr;
}

void EngineServices::initialize()
{
    initializeV8();
}

kyrma::ManagedPtr<zukp::Engine> EngineServices::createEngine(kyrma::Allocator *allocator)
{
    initializeV8();
    allocator = kyrma::DefaultAllocator::orDefault(allocator);

    v8::Isolate::CreateParams params;
    params.array_buffer_allocator = v8::ArrayBuffer::Allocator::NewDefaultAllocator();
    if (const int megabytes = g_maxOldSpaceSizeMB) {
        // Widened before the multiplication: 4096 MB gives 4294967296 bytes, more than a 32-bit
        // `int` holds.
        params.constraints.set_max_old_generation_size_in_bytes(
                               static_cast<std::size_t>(megabytes) * k_MEGABYTE);
    }
    v8::Isolate *isolate = v8::Isolate::New(params);
    if (FatalErrorHandler handler = g_fatalErrorHandler) {
        isolate->SetFatalErrorHandler(handler);
    }
    isolate->SetCaptureStackTraceForUncaughtExceptions(true,
                                                       k_STACK_FRAMES,
                                                       v8::StackTrace::kDetailed);
    // Must precede the engine's construction, and stays in force after the return until
    // `destroyEngine` exits the isolate.
    isolate->Enter();

    void *engineMemory = allocator->allocate(sizeof(zu3i::Engine));
    zu3i::Engine *engine = new (engineMemory) zu3i::Engine(allocator);

    void *holderMemory = allocator->allocate(sizeof(EngineHolder));
    EngineHolder *holder = new (holderMemory)
        EngineHolder{engine, isolate, params.array_buffer_allocator, allocator};
    // The deleter gets the holder, not the engine, because the isolate and both allocators have to
    // be released too.
    return kyrma::ManagedPtr<zukp::Engine>(
        engine, kyrma::ManagedPtrDeleter(holder, nullptr, &destroyEngine));
}

void EngineServices::disposeEngine(zukp::Engine *engine)
{
    KIVL_LOGF_DEBUG("Disposing Engine");
    // The cast gives null for a null engine and for another engine type. Marking frees nothing;
    // that stays with the managed pointer.
    if (zu3i::Engine *v8Engine = dynamic_cast<zu3i::Engine *>(engine)) {
        v8Engine->markDisposed();
    }
}

void EngineServices::setDebugMessageLoop(MainEventLoop *loop)
{
    g_debugMessageLoop = loop;
}

void EngineServices::onDebugMessagePending()
{
    // Loaded once, so that the test and the call use the same pointer while another thread changes
    // the registration.
    if (MainEventLoop *loop = g_debugMessageLoop.load()) {
        loop->setDebugMessagesPending();
    }
}

void EngineServices::installDebugMessageHandler()
{
    zu3i::Debugger::installMessageHandler(&EngineServices::onDebugMessagePending);
}

}  // namespace vusapp
