#ifndef INCLUDED_VIBM_PROCESSHANDLE
#define INCLUDED_VIBM_PROCESSHANDLE

// The handle of one process: a child the process creator started, or an
// existing process opened by id.  It watches for the exit through the
// system wait pool's registered wait (no thread of its own), reports the
// exit code, runs one termination callback, and can kill the process,
// writing a dump of it first when a dump base name is set.
//
// Exit codes: a child's exit status; the code given to the kill (9) after
// `terminate`; 128 + the signal number when another signal ended a child
// (a house decision: there is no other code to give).  A process that is
// not our child has no readable exit code: 0xFFFFFFFF, with an ERROR
// record.
//
// Requires: the object outlives its wait registration (the destructor ends
// it first); `close` and `terminate` are never called from inside the
// termination callback, which runs on the wait pool's thread.
//
// The termination callback is held in memory from the allocator tagged
// "d_terminateEvent" of the handle's allocator when tagged accounting is
// on (the handle's allocator otherwise); what the function object itself
// allocates for a large target comes from the global heap, as
// `std::function` takes no allocator.
//
// Exit notification: exactly one for an exit the handle saw, whenever the
// owner set its callback.  An exit seen before any callback was set (a
// child that ended before its handle finished construction, or before the
// owner's callback was installed) is told to the first non-empty callback
// set, from inside `setTerminationCallback` on the caller's thread;
// otherwise the callback runs on the wait pool's thread.  A process opened
// by id after it had ended reports nothing.
//
// Thread safety: `state`, `exitCode` and `setTerminationCallback` from any
// thread; the rest on the owner's thread.  The callback runs outside the
// lock, at most once, and never after `terminate` or `close` returned.
//
//   vibm::ProcessHandle handle(pid, allocator);
//   handle.setTerminationCallback([] { dispatchToScriptThread(); });
//   if (handle.state() == mefp::ProcessHandle::e_RUNNING) handle.terminate();

#include <mefp_processhandle.h>

#include <kyrmt_mutex.h>

#include <winbase_types.h>

#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>

namespace kyrma {
class Allocator;
}

namespace vibm {

class ProcessHandle : public mefp::ProcessHandle {
  public:
    // The code `terminate` kills with.
    static constexpr UINT k_TERMINATE_EXIT_CODE = 9;

    // Opens the existing process `processId`; on failure logs a WARN
    // record and stays `e_INVALID` without a process handle.
    explicit ProcessHandle(int processId, kyrma::Allocator *allocator = nullptr);

    // Takes ownership of `process` (a handle of `processId` with
    // SYNCHRONIZE, query and terminate rights) and of the parent's pipe
    // ends (`k_INVALID_HANDLE` when absent), then watches for the exit.
    ProcessHandle(int               processId,
                  HANDLE            process,
                  int               standardError,
                  int               standardInput,
                  int               standardOutput,
                  kyrma::Allocator *allocator = nullptr);

    ProcessHandle(const ProcessHandle &)            = delete;
    ProcessHandle &operator=(const ProcessHandle &) = delete;

    // `close`s the handle.
    ~ProcessHandle() override;

    // Ends the exit watch (waiting for a callback already running), closes
    // the stream descriptors and the process handle, forgets the callback;
    // the state becomes `e_INVALID`.
    void close() override;

    // Replaces the callback; a non-empty one is called at once when the
    // exit was seen before and nobody was told yet.
    void setTerminationCallback(const TerminationCallback &callback) override;

    // Ends the watch (so the callback never runs for this kill), writes the
    // dump when a dump base name is set, kills the process with 9 and
    // reads its exit code; on a handle that is not `e_RUNNING` only logs.
    void terminate() override;

    int standardError() const override;
    int standardInput() const override;
    int standardOutput() const override;

    int id() const override;

    State state() const override;

    // Null unless `e_TERMINATED`; then the code widened without sign.
    std::optional<std::int64_t> exitCode() const override;

    // The dump written before a kill is `name` + ".dmp"; empty: no dump.
    void setDumpBaseName(std::string_view name);
    const std::pmr::string &dumpBaseName() const;

  private:
    static void onExit(PVOID context, BOOLEAN timedOut);

    // `isStartedChild`: an already ended process counts as an exit to
    // report (see `d_exitUnreported`).
    void startWatch(bool isStartedChild);
    void readExitCode();  // under the lock
    void cancelWait();
    void writeDump();

    kyrma::Allocator     *d_allocator;
    mutable kyrmt::Mutex  d_lock;
    State                 d_state;
    DWORD                 d_exitCode;
    DWORD                 d_processId;
    HANDLE                d_process;
    HANDLE                d_wait;
    bool                  d_exitUnreported;  // exit seen, no callback told
    std::shared_ptr<const TerminationCallback> d_terminateEvent;  // null: none
    std::pmr::string      d_dumpBaseName;
    int                   d_standardError;
    int                   d_standardInput;
    int                   d_standardOutput;
};

}  // namespace vibm

#endif
