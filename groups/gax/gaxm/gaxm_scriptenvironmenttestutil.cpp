/*
 * Runs test scripts in a real V8 engine whose surrounding services are mostly recording fakes. A
 * script's call goes through the `kernel` or `application` module to a fake, which stores the
 * request and its callback and returns. The test then decides when work goes on: it pumps the
 * dispatcher, fires a timer, or calls a stored completion itself. The constructor builds the
 * engine, registers services and creators, fills the modules and publishes them as globals; after
 * that `run` and `evaluate` may be used. The fakes are members of the environment and are only
 * lent to the application's container, so the modules must end before them.
 */
#include <gaxm_scriptenvironmenttestutil.h>

#include <gaxm_capabilityutil.h>

#include <gaxa_blob.h>
#include <gaxa_datetz.h>
#include <gaxa_stopwatch.h>
#include <hlzi_memorybundle.h>
#include <zuki_factoryutil.h>
#include <zuku_typenameutil.h>

#include <zu3u_v8testutil.h>
#include <zukp_script.h>
#include <zukp_scriptobject.h>
#include <zukt_callcontext.h>
#include <zukt_scriptvalue.h>

#include <kemd_datum.h>
#include <kemma_localsequentialallocator.h>
#include <kemt_datetimetz.h>
#include <kyrma_managedptr.h>
#include <kyrma_defaultallocator.h>

#include <v8.h>

#include <sstream>
#include <utility>

namespace gaxm {

// ---------------------------------------------------------------------------
// TestEventDispatcher

void TestEventDispatcher::dispatch(const Event &event)
{
    std::lock_guard<std::mutex> lock(d_mutex);
    d_events.push_back(event);
    // The push and the predicate check in `waitForEvent` share `d_mutex`, so a waiter either sees
    // the new event or is already waiting when this wakes it.
    d_queued.notify_all();
}

bool TestEventDispatcher::waitForEvent(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(d_mutex);
    // The predicate is tested before the first wait, so an event already queued returns true at
    // once. It also absorbs spurious wakeups. The event stays queued: `pump` still has to run it.
    return d_queued.wait_for(lock, timeout, [this] { return !d_events.empty(); });
}

int TestEventDispatcher::pump()
{
    // Events run in the order they were queued, and the queue is looked at again after each one.
    // With two events queued, the first of which dispatches another, three run and 3 is returned.
    // An event that always dispatches a successor keeps this loop from ending.
    int ran = 0;
    for (;;) {
        Event event;
        {
            std::lock_guard<std::mutex> lock(d_mutex);
            if (d_events.empty()) {
                return ran;
            }
            // Taken out of the queue before it runs, so the lock can be released and a nested
            // `pump` won't run the same event again.
            event = std::move(d_events.front());
            d_events.pop_front();
        }
        event();  // outside the lock: events may dispatch more
        ++ran;
    }
}

int TestEventDispatcher::numQueued() const
{
    std::lock_guard<std::mutex> lock(d_mutex);
    // A snapshot: another thread may dispatch as soon as the lock is released.
    return int(d_events.size());
}

// ---------------------------------------------------------------------------
// TestBundleDownloader

void TestBundleDownloader::download(kyrma::Allocator *,
                                    std::string_view        name,
                                    std::string_view        version,
                                    std::string_view        hash,
                                    const DownloadCallback &callback)
{
    // The views are copied into strings because the caller's text need not outlive this call,
    // while the test reads the requests later.
    d_requests.push_back(Request{std::string(name), std::string(version),
                                 std::string(hash), callback});
}

// ---------------------------------------------------------------------------
// TestTimerService

int TestTimerService::add(const Callback &callback,
                          int             milliseconds,
                          bool            repeating)
{
    // An id is the timer's position plus one: the first timer gets 1 and sits at index 0. This
    // holds because entries are never erased, only flagged, and it makes 0 an id that no timer
    // has.
    const int id = int(d_timers.size()) + 1;
    d_timers.push_back(Timer{id, milliseconds, repeating, false, callback});
    return id;
}

void TestTimerService::cancel(int id)
{
    // Unknown ids are ignored, and cancelling twice is harmless. The entry stays in the list so
    // that later ids keep their index.
    if (id >= 1 && id <= int(d_timers.size())) {
        d_timers[id - 1].d_cancelled = true;
    }
}

int TestTimerService::setInterval(const Callback &callback, int milliseconds)
{
    return add(callback, milliseconds, true);
}

int TestTimerService::setTimeout(const Callback &callback, int milliseconds)
{
    return add(callback, milliseconds, false);
}

bool TestTimerService::fire(int id)
{
    if (id < 1 || id > int(d_timers.size()) || d_timers[id - 1].d_cancelled) {
        return false;
    }
    // A copy: the callback may add timers (and so move the list).
    Callback callback = d_timers[id - 1].d_callback;
    // A timeout is spent before its callback runs, so a nested `fire` of the same id returns
    // false. In `timers()` a fired timeout therefore looks the same as a cancelled one; an
    // interval stays live until `cancel`.
    if (!d_timers[id - 1].d_repeating) {
        d_timers[id - 1].d_cancelled = true;
    }
    callback();
    return true;
}

// ---------------------------------------------------------------------------
// TestProcessCreator, TestProcessHandleFactory, TestCache

int TestProcessCreator::create(kyrma::ManagedPtr<mefp::ProcessHandle> *,
                               const Arguments &arguments,
                               kyrma::Allocator *)
{
    // The strings are copied, one list per start. The handle is left as the caller passed it,
    // whatever code is answered.
    d_starts.emplace_back(arguments.begin(), arguments.end());
    return d_result;
}

void TestProcessHandleFactory::create(kyrma::ManagedPtr<mefp::ProcessHandle> *,
                                      int processId,
                                      kyrma::Allocator *)
{
    d_processIds.push_back(processId);
}

int TestCache::createItem(std::string_view          key,
                          const gaxt::CacheOptions &options,
                          const CreateCompletion   &completion)
{
    // A refused request leaves no trace: it isn't recorded and its completion is not kept, so the
    // caller learns of it by the return code alone.
    if (d_result != 0) {
        return d_result;
    }
    // The four empty braces are the completions in the order create, get, query, destroy. Just the
    // one matching `d_operation` is filled in next; calling another of them would call an empty
    // function.
    Request request{"create", std::string(key), options, {}, {}, {}, {}};
    request.d_create = completion;
    d_requests.push_back(std::move(request));
    return 0;
}

int TestCache::getItem(std::string_view          key,
                       const gaxt::CacheOptions &options,
                       const GetCompletion      &completion)
{
    if (d_result != 0) {
        return d_result;
    }
    Request request{"get", std::string(key), options, {}, {}, {}, {}};
    request.d_get = completion;
    d_requests.push_back(std::move(request));
    return 0;
}

int TestCache::queryItems(std::string_view          query,
                          const gaxt::CacheOptions &options,
                          const QueryCompletion    &completion)
{
    if (d_result != 0) {
        return d_result;
    }
    // The query text takes the place of the key in the record.
    Request request{"query", std::string(query), options, {}, {}, {}, {}};
    request.d_query = completion;
    d_requests.push_back(std::move(request));
    return 0;
}

int TestCache::destroyItem(std::string_view          key,
                           const gaxt::CacheOptions &options,
                           const DestroyCompletion  &completion)
{
    if (d_result != 0) {
        return d_result;
    }
    Request request{"destroy", std::string(key), options, {}, {}, {}, {}};
    request.d_destroy = completion;
    d_requests.push_back(std::move(request));
    return 0;
}

// ---------------------------------------------------------------------------
// ScriptEnvironmentTestUtil

struct ScriptEnvironmentTestUtil::Scope {
    // V8 doesn't let a HandleScope be created with `new` directly; as a member of this struct it
    // can be held by a `unique_ptr`. Handle scopes must close in the reverse order of opening, so
    // environments that overlap must be destroyed last made, first gone.
    Scope()
    : d_scope(zu3u::V8TestUtil::isolate())
    {
    }

    v8::HandleScope d_scope;
};

ScriptEnvironmentTestUtil::ScriptEnvironmentTestUtil(
                                                  kyrma::Allocator *allocator)
: ScriptEnvironmentTestUtil(Options(), allocator)
{
}

// Members are initialised in the order the class declares them: the handle scope comes first, so
// it is open while the engine, modules and context are made, and it closes last.
ScriptEnvironmentTestUtil::ScriptEnvironmentTestUtil(
                                                  const Options    &options,
                                                  kyrma::Allocator *allocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
, d_scope(std::make_unique<Scope>())
, d_blobBufferFactory(256, d_allocator_p)
, d_engine(d_allocator_p)
, d_objectFactory(&d_engine, d_allocator_p)
, d_blobCache(d_allocator_p)
, d_capabilities(d_allocator_p)
, d_memoryBundle(std::make_shared<hlzi::MemoryBundle>(d_allocator_p))
, d_kernel(std::make_unique<gaxt::Module>(&d_engine, d_allocator_p))
, d_application(std::make_unique<gaxt::Module>(&d_engine, d_allocator_p))
, d_context(d_engine.createContext())
{
    CapabilityUtil::addBuiltinCapabilities(&d_capabilities);
    // Needs `d_application`, whose container it fills. It comes before the application's globals
    // are defined, so a lookup made there already finds the services.
    registerServices(options);
    registerCreators();
    if (options.d_defineKernelGlobals) {
        // Scratch memory that ends with this block, so nothing the kernel module keeps may live in
        // it.
        kemma::LocalSequentialAllocator<2048> values(d_allocator_p);
        GlobalsUtil::defineKernelGlobals(&values, d_kernel.get(),
                                         &d_capabilities, &d_objectFactory,
                                         options.d_heapStatistics,
                                         options.d_watchdog, &d_blobCache,
                                         options.d_scriptCache,
                                         d_memoryBundle);
    }
    if (options.d_defineApplicationGlobals) {
        GlobalsUtil::defineApplicationGlobals(d_application.get());
    }
    // Both names are set whichever options are off; a table left out means a module without those
    // definitions, not a missing global.
    setGlobal("kernel", d_kernel->scriptObject());
    setGlobal("application", d_application->scriptObject());
}

ScriptEnvironmentTestUtil::~ScriptEnvironmentTestUtil()
{
    // The context goes first because its globals refer to the modules' script objects. The modules
    // follow while the engine, the object factory and the lent services they use still exist.
    d_context.reset();
    d_application.reset();
    d_kernel.reset();
}

void ScriptEnvironmentTestUtil::registerCreators()
{
    // The creators capture `this`; they are held by `d_objectFactory`, a member, and so must not
    // be used after the environment ends. Each is keyed by the type name, which a lookup has to
    // form in the same way.
    d_objectFactory.registerFactory(
        zuku::TypeNameUtil::name<gaxa::Blob>(), [this](zukt::CallContext *) {
            return gaxa::Blob::create(&d_engine, &d_blobBufferFactory,
                                      d_allocator_p);
        });
    d_objectFactory.registerFactory(
        zuku::TypeNameUtil::name<gaxa::Stopwatch>(),
        [this](zukt::CallContext *) {
            return zuki::FactoryUtil::create(
                &d_engine, kyrma::ManagedPtrUtil::make<gaxa::Stopwatch>(
                               d_allocator_p, &d_engine, nullptr,
                               d_allocator_p));
        });
    d_objectFactory.registerFactory(
        zuku::TypeNameUtil::name<gaxa::DateTz>(), [this](zukt::CallContext *) {
            // A default date and a zone callback that always answers "UTC", so the zone name
            // doesn't depend on the machine running the test.
            return zuki::FactoryUtil::create(
                &d_engine, kyrma::ManagedPtrUtil::make<gaxa::DateTz>(
                               d_allocator_p, &d_engine,
                               [](std::pmr::string *name) {
                                   name->assign("UTC");
                               },
                               kemt::DatetimeTz(), d_allocator_p));
        });
}

void ScriptEnvironmentTestUtil::registerServices(const Options &options)
{
    moxu::ObjectContainer &container = d_application->container();
    // Lent: a deleter that releases nothing, so the container never ends
    // the environment's members.
    auto lend = [](auto *object) {
        typedef std::remove_pointer_t<decltype(object)> Type;
        return kyrma::ManagedPtr<Type>(object, kyrma::ManagedPtrDeleter());
    };
    // The cast makes `lend` deduce the interface as its type, giving a pointer of the type the
    // container entry is registered under. As nothing is owned, services passed in through the
    // options must outlive the environment.
    container.addObject<kuwb::BlobBufferFactory>(
        "blobBufferFactory",
        lend(static_cast<kuwb::BlobBufferFactory *>(&d_blobBufferFactory)));
    container.addObject<hlzp::BundleDownloader>(
        "bundleDownloader",
        lend(static_cast<hlzp::BundleDownloader *>(&d_bundleDownloader)));
    container.addObject<mefp::EventDispatcher>(
        "dispatcher",
        lend(static_cast<mefp::EventDispatcher *>(&d_dispatcher)));
    container.addObject<gaxp::Cache>(
        "persistentCache", lend(static_cast<gaxp::Cache *>(&d_cache)));
    // When this is off, a `d_processCreator` given in the options is ignored as well.
    if (options.d_withProcessCreator) {
        container.addObject<mefp::ProcessCreator>(
            "processCreator",
            lend(options.d_processCreator
                     ? options.d_processCreator
                     : static_cast<mefp::ProcessCreator *>(&d_processCreator)));
    }
    container.addObject<mefp::ProcessHandleFactory>(
        "processHandleFactory",
        lend(options.d_processHandleFactory
                 ? options.d_processHandleFactory
                 : static_cast<mefp::ProcessHandleFactory *>(
                                                   &d_processHandleFactory)));
    container.addObject<zuki::ObjectFactory>("objectFactory",
                                             lend(&d_objectFactory));
    // With a real service registered here, `timerService()` still returns the fake, which then
    // receives nothing from scripts. The same goes for the other services that can be replaced.
    container.addObject<mefp::TimerService>(
        "timerService",
        lend(options.d_timerService
                 ? options.d_timerService
                 : static_cast<mefp::TimerService *>(&d_timerService)));
    if (options.d_scriptProfiler) {
        container.addObject<zukp::ScriptProfiler>(
            "scriptProfiler", lend(options.d_scriptProfiler));
    }
    // Either setting is enough: the flag alone registers the second fake, a pointer alone
    // registers that service.
    if (options.d_withReliableTimerService || options.d_reliableTimerService) {
        container.addObject<mefp::TimerService>(
            "reliableTimerService",
            lend(options.d_reliableTimerService
                     ? options.d_reliableTimerService
                     : static_cast<mefp::TimerService *>(
                                                   &d_reliableTimerService)));
    }
}

int ScriptEnvironmentTestUtil::run(kemd::ManagedDatum *result,
                                   std::string        *errorText,
                                   std::string_view    source,
                                   std::string_view    name)
{
    // An inner scope, so handles made by this run are released on return instead of piling up in
    // the environment's own scope.
    v8::HandleScope                        scope(zu3u::V8TestUtil::isolate());
    kemma::LocalSequentialAllocator<4096> arena(d_allocator_p);
    zukt::CallContext                      call(&arena);
    // Set first, so each failure path leaves null rather than the value of an earlier run.
    result->adopt(kemd::Datum::createNull());
    kyrma::ManagedPtr<zukp::Script> script =
                                   d_engine.compileScript(&call, source, name);
    kemd::Datum value = kemd::Datum::createNull();
    if (script && !call.hasError()) {
        value = script->run(&call, d_context.get());
    }
    // Covers compiling and running alike, since both report through `call`.
    if (call.hasError()) {
        const kemd::DatumError error = call.pendingError();
        if (errorText) {
            errorText->assign(error.message());
        }
        // An error whose code is 0 becomes 1, so that 0 keeps meaning success.
        return error.code() ? error.code() : 1;
    }
    // The value may point into `arena`, which ends with this call, so it is deep-copied with the
    // allocator of `result`.
    result->adopt(kemd::Datum::clone(value, result->allocator()));
    return 0;
}

std::string ScriptEnvironmentTestUtil::evaluate(std::string_view source,
                                                std::string_view name)
{
    kemd::ManagedDatum result(d_allocator_p);
    std::string        errorText;
    // A script that completes with the string "error 1: x" reads the same as a failure here; use
    // `run` where the two must be told apart.
    if (const int rc = run(&result, &errorText, source, name)) {
        return "error " + std::to_string(rc) + ": " + errorText;
    }
    const kemd::Datum &value = result.datum();
    // Strings skip the datum printer and come out bare, so the string "3" and the number 3 both
    // give 3.
    if (value.type() == kemd::Datum::e_STRING) {
        return std::string(value.theString());
    }
    std::ostringstream text;
    text << value;
    return text.str();
}

void ScriptEnvironmentTestUtil::setGlobal(std::string_view    name,
                                          zukp::ScriptObject *object)
{
    kemma::LocalSequentialAllocator<512> arena(d_allocator_p);
    kemd::ManagedDatum                   result(&arena);
    // A null object sets the global to null. Otherwise the datum carries just the pointer, tagged
    // as a script object, and doesn't own it. Whatever is reported in `result` is dropped on
    // return.
    d_context->setGlobal(
        name,
        object ? kemd::Datum::createUdt(object,
                                        zukt::ScriptValue::e_SCRIPT_OBJECT)
               : kemd::Datum::createNull(),
        &result);
}

void ScriptEnvironmentTestUtil::collectGarbage()
{
    zu3u::V8TestUtil::collectGarbage();
}

}  // namespace gaxm
