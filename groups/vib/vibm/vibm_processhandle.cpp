/*
 * Watches one process through its handle and owns that handle together with the parent's pipe
 * ends. Both constructors lead to `startWatch`, which either finds the process ended or registers
 * a one-time wait; `onExit` then records the end and calls the termination callback. The state,
 * exit code, callback and unreported-exit flag are shared with the wait's thread and guarded by
 * `d_lock`, while callbacks run outside it. `terminate` and `close` cancel the wait before
 * anything else, so that `onExit` cannot run alongside them.
 */
#include <vibm_processhandle.h>

#include <vibc_crashutil.h>

#include <mefma_taggedallocatorutil.h>

#include <kivl_logstream.h>
#include <kyrma_defaultallocator.h>
#include <kyrmt_lockguard.h>

#include <winbase_handles.h>
#include <winbase_lasterror.h>
#include <winbase_process.h>
#include <winbase_registeredwait.h>
#include <winbase_sync.h>
#include <winbase_wait.h>

#include <unistd.h>

namespace vibm {

namespace {

KIVL_LOG_SET_CATEGORY("VIBM.PROCESSHANDLE");

typedef kyrmt::LockGuard<kyrmt::Mutex> Guard;

// Marks an exit code that could not be read. `exitCode` returns it as 4294967295, not -1, because
// it widens an unsigned value.
const DWORD k_NO_EXIT_CODE = 0xFFFFFFFF;

// Resetting the descriptor makes a second call harmless: the number may by then belong to another
// open file, which must not be closed.
void closeStream(int *descriptor)
{
    if (*descriptor != mefp::ProcessHandle::k_INVALID_HANDLE) {
        ::close(*descriptor);  // a failed close changes nothing here
        *descriptor = mefp::ProcessHandle::k_INVALID_HANDLE;
    }
}

}  // namespace

// Attaches to a process by its id, without any streams. If it cannot be opened, the object stays
// in `e_INVALID`, with no exit code and nothing to terminate.
ProcessHandle::ProcessHandle(int processId, kyrma::Allocator *allocator)
: d_allocator(kyrma::DefaultAllocator::orDefault(allocator))
, d_state(e_INVALID)
, d_exitCode(0)
, d_processId(static_cast<DWORD>(processId))
, d_process(nullptr)
, d_wait(nullptr)
, d_exitUnreported(false)
, d_dumpBaseName(d_allocator)
, d_standardError(k_INVALID_HANDLE)
, d_standardInput(k_INVALID_HANDLE)
, d_standardOutput(k_INVALID_HANDLE)
{
    // Each right serves a later step: SYNCHRONIZE the waits, PROCESS_QUERY_INFORMATION the exit
    // code and PROCESS_TERMINATE the kill.
    d_process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION |
                                PROCESS_TERMINATE,
                            FALSE,
                            d_processId);
    if (!d_process) {
        KIVL_LOG_WARN << "ProcessHandle(): OpenProcess failed for process "
                      << d_processId << ", reason: " << GetLastError();
        return;
    }
    startWatch(false);
}

// Takes over `process` and the three descriptors: `close` releases them, even when the watch
// cannot be started. A stream without a pipe is passed as `k_INVALID_HANDLE`.
ProcessHandle::ProcessHandle(int               processId,
                             HANDLE            process,
                             int               standardError,
                             int               standardInput,
                             int               standardOutput,
                             kyrma::Allocator *allocator)
: d_allocator(kyrma::DefaultAllocator::orDefault(allocator))
, d_state(e_INVALID)
, d_exitCode(0)
, d_processId(static_cast<DWORD>(processId))
, d_process(process)
, d_wait(nullptr)
, d_exitUnreported(false)
, d_dumpBaseName(d_allocator)
, d_standardError(standardError)
, d_standardInput(standardInput)
, d_standardOutput(standardOutput)
{
    startWatch(true);
}

ProcessHandle::~ProcessHandle()
{
    close();
}

void ProcessHandle::startWatch(bool isStartedChild)
{
    // A timeout of zero only asks whether the process has ended and does not block the
    // constructor.
    const DWORD rc = WaitForSingleObject(d_process, 0);
    if (rc == WAIT_OBJECT_0) {
        Guard guard(&d_lock);
        d_state = e_TERMINATED;
        readExitCode();
        // A child that ended between its start and this check ended while
        // its starter was watching it, just sooner than usual: the first
        // callback hears of it.  A process opened after its end had no
        // exit to report while anyone watched.
        d_exitUnreported = isStartedChild;
        return;
    }
    if (rc != WAIT_TIMEOUT) {
        KIVL_LOG_ERROR << "ProcessHandle(): Failed to check state of process "
                       << d_processId << ", reason: " << GetLastError();
        // Releases everything taken over and leaves the object in `e_INVALID`.
        close();
        return;
    }
    {
        // Must come before the registration: `onExit` may run as soon as the wait exists, and
        // setting the state later would overwrite its `e_TERMINATED`. It also ignores an object
        // that is still `e_INVALID`.
        Guard guard(&d_lock);
        d_state = e_RUNNING;
    }
    // An exit between the check above and this call is not lost: an ended process stays signaled,
    // so the new wait fires at once.
    if (!RegisterWaitForSingleObject(&d_wait,
                                     d_process,
                                     &ProcessHandle::onExit,
                                     this,
                                     INFINITE,
                                     WT_EXECUTEONLYONCE |
                                         WT_EXECUTEINWAITTHREAD)) {
        KIVL_LOG_ERROR << "ProcessHandle(): RegisterWaitForSingleObject "
                       << "for process " << d_processId << " failed";
        d_wait = nullptr;
    }
}

// The caller holds `d_lock`, as `d_exitCode` is shared with the wait's thread.
void ProcessHandle::readExitCode()
{
    d_exitCode = k_NO_EXIT_CODE;
    if (!GetExitCodeProcess(d_process, &d_exitCode)) {
        // A failed read may have written through the pointer: keep the
        // documented marker.
        d_exitCode = k_NO_EXIT_CODE;
        KIVL_LOG_ERROR << "ProcessHandle(): GetExitCodeProcess for process "
                       << d_processId << " failed,  reason: "
                       << GetLastError();
    }
}

void ProcessHandle::onExit(PVOID context, BOOLEAN)
{
    ProcessHandle      *self = static_cast<ProcessHandle *>(context);
    std::shared_ptr<const TerminationCallback> callback;
    {
        Guard guard(&self->d_lock);
        if (self->d_state == e_INVALID) {
            return;
        }
        self->d_state = e_TERMINATED;
        self->readExitCode();
        // The shared pointer keeps the callback alive during the call below, even if
        // `setTerminationCallback` replaces it meanwhile.
        callback = self->d_terminateEvent;
        // Nobody listened yet (the owner had not set its callback): the
        // first callback set gets the notification instead of losing it.
        self->d_exitUnreported = !callback;
    }
    // Called without the lock, so the callback may use `state` and `exitCode`, which take it
    // themselves.
    if (callback) {
        (*callback)();
    }
}

void ProcessHandle::cancelWait()
{
    if (!d_wait) {
        return;
    }
    // INVALID_HANDLE_VALUE makes the call wait until a running `onExit` has finished, after which
    // nothing uses `this` from the wait's thread. Never call this with `d_lock` held: `onExit`
    // needs that lock to finish, and both would wait forever.
    if (!UnregisterWaitEx(d_wait, INVALID_HANDLE_VALUE)) {
        KIVL_LOG_ERROR << "cancelWait(): UnregisterWait failed for process "
                       << d_processId << " wait, reason: " << GetLastError();
    }
    d_wait = nullptr;
}

// May run more than once, for instance after a failed check and again from the destructor, since
// each step resets what it released. The wait goes first because it still uses the process handle.
void ProcessHandle::close()
{
    cancelWait();
    closeStream(&d_standardError);
    closeStream(&d_standardInput);
    closeStream(&d_standardOutput);
    if (d_process) {
        CloseHandle(d_process);
        d_process = nullptr;
    }
    std::shared_ptr<const TerminationCallback> dropped;
    {
        Guard guard(&d_lock);
        d_state          = e_INVALID;
        d_exitUnreported = false;
        dropped.swap(d_terminateEvent);
    }
    // `dropped` is destroyed outside the lock: its captures may do anything.
}

void ProcessHandle::setTerminationCallback(const TerminationCallback &callback)
{
    // Made before the lock; the old one is destroyed after it.
    std::shared_ptr<const TerminationCallback> copy;
    // An empty callback leaves `copy` null, which removes the current one. An exit not yet
    // reported then stays pending for the next real callback.
    if (callback) {
        kyrma::Allocator *allocator = mefma::TaggedAllocatorUtil::allocatorFor(
                                                 d_allocator, "d_terminateEvent");
        copy = std::allocate_shared<const TerminationCallback>(
                std::pmr::polymorphic_allocator<TerminationCallback>(
                    kyrma::DefaultAllocator::orDefault(allocator)),
                callback);
    }
    std::shared_ptr<const TerminationCallback> missed;
    {
        Guard guard(&d_lock);
        d_terminateEvent.swap(copy);
        // Clearing the flag under the lock ensures that one callback only gets the late
        // notification. If the child ends before a callback is set, the first one set is called
        // right here, on the setter's thread.
        if (d_terminateEvent && d_exitUnreported) {
            d_exitUnreported = false;
            missed           = d_terminateEvent;
        }
    }
    if (missed) {
        (*missed)();  // the exit nobody heard of yet, once, outside the lock
    }
}

void ProcessHandle::writeDump()
{
    KIVL_LOG_INFO << "Attempting to create dump of process " << d_processId
                  << " to file '" << d_dumpBaseName << ".dmp'";
    const int rc = vibc::CrashUtil::writeProcessDump(d_processId,
                                                     d_dumpBaseName.c_str());
    if (rc != 0) {
        KIVL_LOG_ERROR << "Failed to create dump of process " << d_processId
                       << ", rc = " << rc << ", gle = " << GetLastError();
    }
    else {
        KIVL_LOG_INFO << "Created dump of process " << d_processId
                      << " to file successfully";
    }
}

void ProcessHandle::terminate()
{
    cancelWait();
    {
        // No callback after `terminate`, not even one for an exit noticed
        // before it.
        Guard guard(&d_lock);
        d_exitUnreported = false;
    }
    // With the wait cancelled, `onExit` can no longer change the state between this reading and
    // the kill.
    const State current = state();
    if (current == e_RUNNING) {
        if (!d_dumpBaseName.empty()) {
            writeDump();  // the kill goes ahead whatever the dump gave
        }
        if (!TerminateProcess(d_process, k_TERMINATE_EXIT_CODE)) {
            KIVL_LOG_ERROR << "terminate(): TerminateProcess for process "
                           << d_processId << " failed, reason: "
                           << GetLastError();
        }
        // `onExit` will not run any more, so the end and its code are recorded here.
        Guard guard(&d_lock);
        d_state = e_TERMINATED;
        readExitCode();
    }
    else if (current == e_TERMINATED) {
        DWORD code;
        {
            // Copied under the lock so that the logging below happens without it.
            Guard guard(&d_lock);
            code = d_exitCode;
        }
        KIVL_LOG_WARN << "terminate(): process " << d_processId
                      << " is already" << " terminated (code: " << code
                      << ")";
    }
    else {
        KIVL_LOG_WARN << "terminate(): process " << d_processId
                      << " is invalid";
    }
}

// This and the next two accessors lend the descriptor: the handle still owns and closes it. The
// value is `k_INVALID_HANDLE` for a stream that was not redirected and for all three after
// `close`.
int ProcessHandle::standardError() const
{
    return d_standardError;
}

int ProcessHandle::standardInput() const
{
    return d_standardInput;
}

int ProcessHandle::standardOutput() const
{
    return d_standardOutput;
}

int ProcessHandle::id() const
{
    return static_cast<int>(d_processId);
}

mefp::ProcessHandle::State ProcessHandle::state() const
{
    Guard guard(&d_lock);
    return d_state;
}

std::optional<std::int64_t> ProcessHandle::exitCode() const
{
    Guard guard(&d_lock);
    // A running process has no code yet and an invalid one never shows any, so the initial 0
    // cannot be mistaken for a successful exit.
    if (d_state != e_TERMINATED) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(d_exitCode);
}

// An empty name, the initial value, makes `terminate` skip the dump.
void ProcessHandle::setDumpBaseName(std::string_view name)
{
    d_dumpBaseName.assign(name);
}

const std::pmr::string &ProcessHandle::dumpBaseName() const
{
    return d_dumpBaseName;
}

}  // namespace vibm
