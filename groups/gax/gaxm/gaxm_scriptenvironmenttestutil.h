#ifndef INCLUDED_GAXM_SCRIPTENVIRONMENTTESTUTIL
#define INCLUDED_GAXM_SCRIPTENVIRONMENTTESTUTIL

// Test support for the script classes and tables of the script
// environment: a real script engine (V8, set up once per process through
// zu3u_v8testutil.h) with everything the global tables need, the kernel
// and the application module filled by `gaxm::GlobalsUtil`, and a context
// in which test scripts run with the two modules as the globals "kernel"
// and "application".  A test drives it from its own (main) thread, which
// is the script thread.
//
// The application module's object container holds fakes of the services
// an application looks up, each lent (never owned by the container) and
// registered under the service name a script application uses:
//   "blobBufferFactory"    a `kuwb::PooledBlobBufferFactory` (real)
//   "bundleDownloader"     `TestBundleDownloader`: records requests, keeps
//                          their callbacks for the test to call
//   "dispatcher"           `TestEventDispatcher`: queues every event; the
//                          test runs them on its thread with `pump`
//   "persistentCache"      `TestCache`: records requests, keeps their
//                          completions for the test to call
//   "processCreator"       `TestProcessCreator` (unless left out): records
//                          the argument lists, answers a set code
//   "processHandleFactory" `TestProcessHandleFactory`: records the ids
//   "objectFactory"        the environment's `zuki::ObjectFactory`
//   "timerService"         `TestTimerService`: records requests; the test
//                          fires them
//   "reliableTimerService" a second `TestTimerService` (only when asked)
// The kernel table gets the environment's capability list (the built-in
// capabilities added), the heap-statistics function and the watchdog of
// the options, and the environment's blob cache and (empty) in-memory
// bundle.
//
// Running: `run` compiles and runs a source in the test context and gives
// the completion value (deep-copied into the caller's holder) or the
// script's error code and formatted text; `evaluate` gives the same as one
// text for comparisons.
//
// Requires: V8 set up before the first environment is made (a GoogleTest
// executable includes zu3u_v8testenvironment.h; anything else calls
// `zu3u::V8TestUtil::initialize`); this header itself needs no GoogleTest.
// The modules, the context and every script object handed out go before
// the environment does.
// Thread safety: the script thread, except `TestEventDispatcher::dispatch`
// and the fakes' completions, which any thread may call.
//
//   gaxm::ScriptEnvironmentTestUtil env;
//   EXPECT_EQ("3", env.evaluate("1 + 2"));
//   EXPECT_EQ("true", env.evaluate("kernel.Capabilities.exists('BLOB_CACHE')"));

#include <gaxm_globalsutil.h>

#include <gaxi_blobcache.h>
#include <gaxp_cache.h>
#include <gaxt_conversionutil.h>
#include <gaxt_capabilities.h>
#include <gaxt_module.h>

#include <hlzp_bundledownloader.h>
#include <mefp_eventdispatcher.h>
#include <mefp_processcreator.h>
#include <mefp_processhandlefactory.h>
#include <mefp_timerservice.h>
#include <zu3i_engine.h>
#include <zuki_objectfactory.h>
#include <zukp_context.h>
#include <zukp_scriptprofiler.h>

#include <kuwb_pooledblobbufferfactory.h>

#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace hlzi {
class MemoryBundle;
}

namespace gaxm {

// Queues events from any thread; `pump` runs them on the caller's.
class TestEventDispatcher : public mefp::EventDispatcher {
  public:
    void dispatch(const Event &event) override;

    // Runs the queued events, and those they queue, until none is left;
    // returns how many ran.
    int pump();

    int numQueued() const;

    // Waits until an event is queued or `timeout` has passed; whether one
    // is queued.  Tests of events from other threads wait here instead of
    // sleeping.
    bool waitForEvent(std::chrono::milliseconds timeout);

  private:
    mutable std::mutex      d_mutex;
    std::condition_variable d_queued;
    std::deque<Event>       d_events;
};

// Records download requests and keeps their callbacks; downloads nothing.
class TestBundleDownloader : public hlzp::BundleDownloader {
  public:
    struct Request {
        std::string      d_name;
        std::string      d_version;
        std::string      d_hash;
        DownloadCallback d_callback;
    };

    void download(kyrma::Allocator       *allocator,
                  std::string_view        name,
                  std::string_view        version,
                  std::string_view        hash,
                  const DownloadCallback &callback) override;

    std::vector<Request> &requests() { return d_requests; }

  private:
    std::vector<Request> d_requests;
};

// Records timer requests; the test fires them.
class TestTimerService : public mefp::TimerService {
  public:
    struct Timer {
        int      d_id;
        int      d_milliseconds;
        bool     d_repeating;
        bool     d_cancelled;
        Callback d_callback;
    };

    void cancel(int id) override;
    int  setInterval(const Callback &callback, int milliseconds) override;
    int  setTimeout(const Callback &callback, int milliseconds) override;

    // Runs the callback of the live timer `id` (a timeout only once);
    // false when there is none.
    bool fire(int id);

    const std::vector<Timer> &timers() const { return d_timers; }

  private:
    int add(const Callback &callback, int milliseconds, bool repeating);

    std::vector<Timer> d_timers;
};

// Records process starts and answers `setResult`'s code (-1 at first)
// without starting anything.
class TestProcessCreator : public mefp::ProcessCreator {
  public:
    using mefp::ProcessCreator::create;
    int create(kyrma::ManagedPtr<mefp::ProcessHandle> *result,
               const Arguments                        &arguments,
               kyrma::Allocator                       *allocator) override;

    void setResult(int rc) { d_result = rc; }
    const std::vector<std::vector<std::string>> &starts() const
    {
        return d_starts;
    }

  private:
    int                                   d_result = -1;
    std::vector<std::vector<std::string>> d_starts;
};

// Records the process ids asked for; makes no handle.
class TestProcessHandleFactory : public mefp::ProcessHandleFactory {
  public:
    void create(kyrma::ManagedPtr<mefp::ProcessHandle> *result,
                int                                     processId,
                kyrma::Allocator                       *allocator) override;

    const std::vector<int> &processIds() const { return d_processIds; }

  private:
    std::vector<int> d_processIds;
};

// Records item requests and keeps their completions for the test to
// call (from any thread); accepts every request (0) unless `setResult`
// says otherwise, and then records nothing.
class TestCache : public gaxp::Cache {
  public:
    struct Request {
        std::string        d_operation;  // "create", "get", "query", "destroy"
        std::string        d_key;        // or the query
        gaxt::CacheOptions d_options;
        CreateCompletion   d_create;     // the one of the operation
        GetCompletion      d_get;
        QueryCompletion    d_query;
        DestroyCompletion  d_destroy;
    };

    int createItem(std::string_view          key,
                   const gaxt::CacheOptions &options,
                   const CreateCompletion   &completion) override;
    int getItem(std::string_view          key,
                const gaxt::CacheOptions &options,
                const GetCompletion      &completion) override;
    int queryItems(std::string_view          query,
                   const gaxt::CacheOptions &options,
                   const QueryCompletion    &completion) override;
    int destroyItem(std::string_view          key,
                    const gaxt::CacheOptions &options,
                    const DestroyCompletion  &completion) override;

    // The answer of later requests (0: accept).
    void setResult(int result) { d_result = result; }

    std::vector<Request> &requests() { return d_requests; }

  private:
    int                  d_result = 0;
    std::vector<Request> d_requests;
};

class ScriptEnvironmentTestUtil {
  public:
    struct Options {
        bool d_defineKernelGlobals      = true;
        bool d_defineApplicationGlobals = true;
        bool d_withProcessCreator       = true;
        bool d_withReliableTimerService = false;

        // Behind "getScriptHeapStatistics"; empty by default.
        GlobalsUtil::HeapStatisticsFunction d_heapStatistics;

        // The kernel's "watchdog" (lent; null: none, the name left out).
        mefm::Watchdog *d_watchdog = nullptr;

        // The kernel's script cache (lent; null: none, "scriptCache" left
        // out).
        gaxi::ScriptCache *d_scriptCache = nullptr;

        // Real services registered instead of the fakes (lent; null: the
        // fake).  A reliable timer service given here is registered as
        // if `d_withReliableTimerService` were set.
        mefp::TimerService         *d_timerService         = nullptr;
        mefp::TimerService         *d_reliableTimerService = nullptr;
        mefp::ProcessCreator       *d_processCreator       = nullptr;
        mefp::ProcessHandleFactory *d_processHandleFactory = nullptr;

        // The application's "scriptProfiler" (lent; null: none, the name
        // left out).
        zukp::ScriptProfiler *d_scriptProfiler = nullptr;
    };

    // An environment over `allocator` (null: the default) for the engine,
    // the modules and the fakes.
    explicit ScriptEnvironmentTestUtil(kyrma::Allocator *allocator = nullptr);
    ScriptEnvironmentTestUtil(const Options    &options,
                              kyrma::Allocator *allocator = nullptr);
    ScriptEnvironmentTestUtil(const ScriptEnvironmentTestUtil &) = delete;
    ScriptEnvironmentTestUtil &operator=(const ScriptEnvironmentTestUtil &) =
        delete;

    // Disposes the modules and releases the context before the engine.
    ~ScriptEnvironmentTestUtil();

    // Runs `source` under the script name `name` in the test context.  0
    // with a deep copy of the completion value in `*result` (made with its
    // allocator), or the error code with the error's text in `*errorText`
    // (when given) and nil in `*result`.
    int run(kemd::ManagedDatum *result,
            std::string        *errorText,
            std::string_view    source,
            std::string_view    name = "test.js");

    // `run`'s outcome as text: the completion value printed (a string as
    // it stands, other values as the datum prints), or "error <code>: "
    // and the error's text.
    std::string evaluate(std::string_view source,
                         std::string_view name = "test.js");

    // Sets the test context's global `name` to the script object `object`.
    void setGlobal(std::string_view name, zukp::ScriptObject *object);

    // Runs full collections until nothing more is freed (weak callbacks
    // included).
    void collectGarbage();

    // Runs the dispatcher's queued events on this thread.
    int pump() { return d_dispatcher.pump(); }

    zu3i::Engine             &engine() { return d_engine; }
    zuki::ObjectFactory      &objectFactory() { return d_objectFactory; }
    gaxi::BlobCache          &blobCache() { return d_blobCache; }
    gaxt::Capabilities       &capabilities() { return d_capabilities; }
    const std::shared_ptr<hlzi::MemoryBundle> &memoryBundle() const
    {
        return d_memoryBundle;
    }
    TestEventDispatcher      &dispatcher() { return d_dispatcher; }
    TestBundleDownloader     &bundleDownloader() { return d_bundleDownloader; }
    TestTimerService         &timerService() { return d_timerService; }
    TestTimerService         &reliableTimerService()
    {
        return d_reliableTimerService;
    }
    TestProcessCreator       &processCreator() { return d_processCreator; }
    TestProcessHandleFactory &processHandleFactory()
    {
        return d_processHandleFactory;
    }
    TestCache                &cache() { return d_cache; }
    kuwb::BlobBufferFactory  &blobBufferFactory()
    {
        return d_blobBufferFactory;
    }
    gaxt::Module             &kernel() { return *d_kernel; }
    gaxt::Module             &application() { return *d_application; }
    zukp::Context            &context() { return *d_context; }
    kyrma::Allocator         *allocator() const { return d_allocator_p; }

  private:
    struct Scope;  // V8 handle scope of the environment's life

    // Registers the object-factory creators the host registers for the
    // kernel's "Blob", "Stopwatch" and DateTz creators.
    void registerCreators();

    void registerServices(const Options &options);

    kyrma::Allocator                 *d_allocator_p;
    std::unique_ptr<Scope>            d_scope;
    // Before the engine: Blobs the engine collects last give their buffers
    // back to it.
    kuwb::PooledBlobBufferFactory     d_blobBufferFactory;
    zu3i::Engine                      d_engine;
    zuki::ObjectFactory               d_objectFactory;
    // After the buffer factory: cached blobs give their buffers back to it.
    gaxi::BlobCache                   d_blobCache;
    gaxt::Capabilities                d_capabilities;
    std::shared_ptr<hlzi::MemoryBundle> d_memoryBundle;
    TestEventDispatcher               d_dispatcher;
    TestBundleDownloader              d_bundleDownloader;
    TestTimerService                  d_timerService;
    TestTimerService                  d_reliableTimerService;
    TestProcessCreator                d_processCreator;
    TestProcessHandleFactory          d_processHandleFactory;
    TestCache                         d_cache;
    std::unique_ptr<gaxt::Module>     d_kernel;
    std::unique_ptr<gaxt::Module>     d_application;
    kyrma::ManagedPtr<zukp::Context>  d_context;
};

}  // namespace gaxm

#endif
