#ifndef INCLUDED_VUSA_WIN32APIADAPTER
#define INCLUDED_VUSA_WIN32APIADAPTER

// The script class "Win32ApiAdapter": the one object of the desktop
// module's "win32" property, through which scripts call the Windows API.
// Its class description holds 214 integer constants (registry rights,
// priority classes, hot-key modifiers, clipboard formats, registry options,
// queue-status and peek flags, virtual keys, predefined registry keys) and
// the methods; almost every method is a plain native of its own component
// (vusa_win32windows.h, vusa_win32monitors.h), bound through
// `Win32ArgumentList::bind`; `openFile` and `selectFileInExplorerAsync` are
// members, because they use the adapter's worker thread.
//
// The worker thread starts with the adapter, enters a COM single-threaded
// apartment and runs the shell jobs one at a time, first in first out; a
// job with a callback posts its completion to the script thread through
// the adapter's managed event dispatcher, which calls the function with
// the job's result and lets it go.  When the thread cannot start, "Failed
// to start thread for async Win32 operations." is logged and only the two
// members fail ("Failed to create worker thread for async operations").
//
// Disposal (once, on the script thread): the adapter's mouse callbacks
// are dropped (the last one removes the hook), the dispatcher is detached (later
// completions are dropped), the worker is woken with an empty job and
// joined (a running job finishes first), the jobs still queued are dropped
// unrun.  Destroying an adapter never disposed stops the worker the same
// way and drops its mouse callbacks.  Callbacks of pending jobs are reported to the collector until
// their completion ran or was dropped.
//
// Process-wide, shared by every adapter: the `IsWow64Process` entry, which
// the program entry probes once (`initIsWow64Process`) before any script
// runs; null until then, afterwards the system's function or a fallback
// that reports "not a WOW64 process".
//
// Log category "VUSA.WIN32APIADAPTER".
// Thread safety: the script thread, except that `initIsWow64Process` runs
// once at start-up and `isWow64ProcessEntry` may be read from any thread.
//
//   kyrma::ManagedPtr<zukp::ScriptObject> win32 = zuki::FactoryUtil::create(
//       engine, kyrma::ManagedPtrUtil::make<vusa::Win32ApiAdapter>(a, engine, dispatcher, a));
//   // script: win32.openFile(path, function (code) { ... });

#include <zuki_adaptedobject.h>

#include <mefm_managedeventdispatcher.h>

#include <kyrma_managedptr.h>
#include <kyrmt_threadutil.h>

#include <winbase_types.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <iosfwd>
#include <memory_resource>
#include <mutex>
#include <string_view>
#include <unordered_map>

namespace kemd {
class ManagedDatum;
}
namespace mefp {
class EventDispatcher;
}
namespace zukt {
class Blueprint;
class CallContext;
}
namespace zuku {
class Reader;
}

namespace vusa {

class Win32ApiAdapter
: public zuki::AdaptedObject<Win32ApiAdapter, Win32ApiAdapter, zukp::GarbageCollectable> {
  public:
    // The signature of the system's `IsWow64Process`.
    typedef BOOL (*IsWow64ProcessFunction)(HANDLE process, PBOOL isWow64);

    // A job of the worker thread.
    typedef std::function<void()> Job;

    // How the worker thread is started: `kyrmt::ThreadUtil::create`'s
    // contract (0 on success, the handle then valid).
    typedef std::function<int(kyrmt::ThreadUtil::Handle *, const std::function<void()> &)>
        ThreadStarter;

    // The adapter of `engine`, posting completions to `scriptDispatcher`
    // (the main-thread dispatcher; not owned, it outlives the adapter);
    // memory from `basicAllocator` (null: the default).  The worker is
    // started with `startThread` (default: `kyrmt::ThreadUtil::create`).
    Win32ApiAdapter(zukp::Engine          *engine,
                    mefp::EventDispatcher *scriptDispatcher,
                    kyrma::Allocator      *basicAllocator = nullptr);
    Win32ApiAdapter(zukp::Engine          *engine,
                    mefp::EventDispatcher *scriptDispatcher,
                    const ThreadStarter   &startThread,
                    kyrma::Allocator      *basicAllocator = nullptr);
    Win32ApiAdapter(const Win32ApiAdapter &)            = delete;
    Win32ApiAdapter &operator=(const Win32ApiAdapter &) = delete;

    // Stops the worker when the adapter was never disposed.
    ~Win32ApiAdapter() override;

    // The class "Win32ApiAdapter": the constants in their list order, then
    // the methods.
    static void setUpBlueprint(zukt::Blueprint *blueprint);

    // The registration function the binding layer looks for.
    static void blueprint(zukt::Blueprint *blueprint) { setUpBlueprint(blueprint); }

    // The number of constants `setUpBlueprint` adds.
    static int numConstants();

    // Reports the callbacks of the jobs not completed yet and every
    // registered mouse callback, whichever adapter registered it.
    void getReferences(std::pmr::vector<zukp::ScriptObject *> *references) override;

    // See the class comment; only the first call acts.
    void dispose() override;

    // ---- Script members

    // Opens `path` with its program on the worker thread.  With a function
    // as `callback`: returns nil and later calls it with undefined (the
    // shell accepted) or the shell's error code (32 or less).  Otherwise
    // returns the string "Expected callback. Proceeding without callback.".
    // A worker that is not running: "Failed to create worker thread for
    // async operations" (code 1) in `context`.
    kemd::Datum openFile(zukt::CallContext *context,
                         std::string_view   path,
                         const zuku::Reader &callback);

    // Shows `path` selected in its folder window on the worker thread;
    // with a function as `callback` it is later called with the shell's
    // result (an integer, 0 on success).  Fails as `openFile`.
    void selectFileInExplorerAsync(zukt::CallContext  *context,
                                   std::string_view    path,
                                   const zuku::Reader &callback);

    // Registers the script function `callback` for every low-level mouse
    // event and returns its id (vusa_win32input.h); a value that is no
    // function fails with UNEXPECTED_TYPE.
    int setWindowsMouseHookEx(kemd::ManagedDatum *result, zukp::ScriptObject *callback);

    // Removes this adapter's registration `id`; one it does not hold
    // fails with "Failed to find the mouse callback to unhook" (code 1).
    void unhookWindowsMouseHookEx(zukt::CallContext *context, int id);

    // The system's hook procedure for the registered mouse callbacks.
    static LRESULT lowLevelMouseProc(int code, WPARAM message, LPARAM data);

    // ---- Process-wide

    // Sets the process-wide `IsWow64Process` entry: first the built-in
    // fallback, then the export of the loaded module "kernel32" when it has
    // one.  Returns 0 on success, also when the module lacks the export
    // (`ERROR_PROC_NOT_FOUND`: the fallback stays).  Returns -1 after
    // writing the reason and a line end to `errors` when "kernel32" is not
    // loaded ("Couldn't get module kernel32, reason: <code>") or the lookup
    // fails otherwise ("Couldn't get procedure IsWow64Process, reason:
    // <code>"); the fallback then stays.
    static int initIsWow64Process(std::ostream &errors);

    // The process-wide entry; null until `initIsWow64Process` ran.
    static IsWow64ProcessFunction isWow64ProcessEntry();

    // ---- For tests

    // Whether the worker thread runs, and whether it was asked to stop.
    bool workerRunning() const { return d_workerRunning; }
    bool stopRequested() const { return d_stop.load() != 0; }

    // The callbacks of the jobs not completed yet.
    std::size_t numPendingCallbacks() const { return d_pendingCallbacks.size(); }

    // Queues `job` for the worker (false, nothing queued, when it does not
    // run).
    bool pushJob(const Job &job);

  private:
    // The worker thread's body.
    void workerMain();

    // Stops and joins the worker, then drops the queued jobs.
    void stopWorker();

    // Keeps `function` alive until its job completes; returns the kept
    // object, which the job carries (and never touches off the script
    // thread).
    zukp::ScriptObject *keepCallback(zukp::ScriptObject *function);

    // On the script thread: calls `function` with `result` and lets it go.
    void completeJob(zukp::ScriptObject *function, const kemd::Datum &result);

    // Posts `completeJob(function, result)` to the script thread.
    void postCompletion(zukp::ScriptObject *function, const kemd::Datum &result);

    // The function behind `callback` when it is one, else null; a value of
    // the function kind that is no script object throws the conversion
    // error for "object".
    static zukp::ScriptObject *callbackOf(const zuku::Reader &callback);

    kyrmt::ThreadUtil::Handle            d_worker;
    bool                                 d_workerRunning;
    std::mutex                           d_queueMutex;
    std::condition_variable              d_queueNotEmpty;
    std::deque<Job>                      d_jobs;
    std::atomic<int>                     d_stop;
    mefm::ManagedEventDispatcher         d_dispatcher;
    std::pmr::unordered_map<zukp::ScriptObject *, kyrma::ManagedPtr<zukp::ScriptObject>>
                                         d_pendingCallbacks;
};

}  // namespace vusa

#endif
