/*
 * Registers crash-monitor clients over one named pipe and calls a callback when a registered
 * client asks for a dump. One event drives the pipe side: a signal runs the handler of the current
 * state, which picks the next state and either sets the event itself or leaves that to a pending
 * pipe operation. A good request becomes a ClientInfo in a locked list, with one wait on its
 * dump-requested event and one on its process. From then on these waits serve the client, so the
 * pipe is free for the next one. The waits carry bare record pointers, so they must be withdrawn
 * before the record goes.
 */
#include <kvocrashmon/vibc/vibc_crashgenerationserver.h>

#include <kvocrashmon/kofl/kofl_log.h>

#include <winbase_handles.h>
#include <winbase_lasterror.h>
#include <winbase_process.h>
#include <winbase_registeredwait.h>
#include <winbase_sharedobject.h>
#include <winbase_sync.h>
#include <winbase_wait.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kvocrashmon {
namespace vibc {

// The category starts the logged line, and the tests compare whole lines, so a changed name or
// message text breaks them.
KOFL_LOG_SET_CATEGORY("CrashGenerationServer");

namespace {

typedef CrashMonProtocolUtil Util;

// SYNCHRONIZE is what lets the exit wait be armed on the process handle. The other rights serve
// code that takes the handle from process(), such as a dump callback; nothing here reads the
// client's memory.
constexpr DWORD k_CLIENT_ACCESS = SYNCHRONIZE | PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | PROCESS_DUP_HANDLE;

// A 32-bit client address as the pointer printer writes it.
std::string pointerText(std::uint32_t address)
{
    // Eight hex digits and the terminator need 9 bytes. Short values are padded: 0xABC gives
    // "00000ABC".
    char text[16];
    std::snprintf(text, sizeof text, "%08X", address);
    return text;
}

// The monitor's own process as a descriptor a client can wait on.
int openOwnPidfd()
{
    // Gives -1 with errno set on failure; the caller must read errno before its next system call.
    return static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0));
}

// Takes the address so that the handle is nulled as it is closed, which makes a second call do
// nothing.
void closeIfSet(HANDLE *handle)
{
    if (*handle) {
        CloseHandle(*handle);
        *handle = nullptr;
    }
}

}  // namespace

// ClientInfo

ClientInfo::ClientInfo(std::int32_t pid, std::uint32_t crashDataPointer, CrashGenerationServer *server)
: d_pid(pid), d_crashDataPointer(crashDataPointer), d_server_p(server)
{
}

ClientInfo::~ClientInfo()
{
    closeIfSet(&d_dumpGeneratedEvent);
    closeIfSet(&d_dumpRequestedEvent);
    closeIfSet(&d_process);
    // This also runs after an initialize that stopped halfway: a descriptor that was never made is
    // negative and a handle never opened is null, and both are skipped.
    for (int fd : {d_dumpRequestedFd, d_dumpGeneratedFd}) {
        if (0 <= fd) {
            ::close(fd);
        }
    }
}

// Stops at the first failure and undoes nothing itself: what was already opened stays in the
// members for the destructor to close. The record must not be registered unless this returned 0.
DWORD ClientInfo::initialize()
{
    d_process = OpenProcess(k_CLIENT_ACCESS, FALSE, static_cast<DWORD>(d_pid));
    if (!d_process) {
        return GetLastError();
    }
    // Each event is an eventfd: one descriptor kept for the client, one
    // adopted as this process's handle.
    for (auto [fd, handle] : {std::pair{&d_dumpRequestedFd, &d_dumpRequestedEvent},
                              std::pair{&d_dumpGeneratedFd, &d_dumpGeneratedEvent}}) {
        *fd = winbase::SharedObjectUtil::createEvent(false);
        // The duplication is skipped when the event could not be created, so errno below still
        // tells of that first failure and not of a second one.
        const int own = *fd < 0 ? -1 : ::fcntl(*fd, F_DUPFD_CLOEXEC, 0);
        if (own < 0) {
            const DWORD error = winbase::errorFromErrno(errno);
            SetLastError(error);
            return error;
        }
        *handle = winbase::SharedObjectUtil::adopt(own);
        // The duplicate is closed here only when adoption gave no handle; the original in *fd
        // belongs to the record either way.
        if (!*handle) {
            ::close(own);
            return GetLastError();
        }
    }
    return 0;
}

// RemoteHandle

RemoteHandle::RemoteHandle(int source)
: d_fd(source < 0 ? -1 : ::fcntl(source, F_DUPFD_CLOEXEC, 0))
{
    // errno still comes from the fcntl in the initializer list, since only a plain member is set
    // in between. A negative source never reaches fcntl, so it gets a fixed error instead of a
    // stale errno.
    d_error = 0 <= d_fd ? 0 : source < 0 ? ERROR_INVALID_HANDLE : winbase::errorFromErrno(errno);
}

RemoteHandle::~RemoteHandle()
{
    if (0 <= d_fd) {
        ::close(d_fd);
    }
}

// CrashGenerationServer

CrashGenerationServer::CrashGenerationServer(const std::string &pipeName, DumpCallback dumpCallback)
: d_pipeName(pipeName)
, d_dumpCallback(std::move(dumpCallback))
, d_readWait([](HANDLE event, DWORD milliseconds) { return WaitForSingleObject(event, milliseconds); })
{
}

CrashGenerationServer::~CrashGenerationServer()
{
    // The pipe side ends first, so that no new client can be registered while the list is being
    // emptied.
    stop(false);
    releaseClients();
}

const char *CrashGenerationServer::stateName(int state)
{
    static const char *const k_NAMES[] = {"UNINITIALIZED", "ERROR",    "INITIAL",   "CONNECTING",    "CONNECTED",
                                          "READING",       "READ_DONE", "WRITING", "DISCONNECTING", "STOPPED"};
    // The names are indexed by the enum value, 0 to 9, with e_STOPPED as the upper bound. A new
    // state needs its name at the same position, and the bound must still be the last value.
    return 0 <= state && state <= e_STOPPED ? k_NAMES[state] : "(*UNKNOWN*)";
}

std::size_t CrashGenerationServer::numClients() const
{
    std::lock_guard<std::mutex> guard(d_lock);
    return d_clients.size();
}

bool CrashGenerationServer::start()
{
    // Set before anything can fail: a start that fails halfway leaves a state other than
    // UNINITIALIZED, so a later stop still frees the event and the wait made so far.
    d_state = e_INITIAL;
    KOFL_LOG_INFO << "Starting crash generation server...";
    // Manual reset, not signaled at first. It stays signaled until a handler resets it, which is
    // how setting it inside a callback leads to the next callback.
    d_overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!d_overlapped.hEvent) {
        KOFL_LOG_ERROR << "Failed to create overlapped event! " << GetLastError();
        return false;
    }
    // Armed while the event is still unsignaled, so no handler runs before the pipe below exists.
    // Running in the wait thread keeps the handlers one after another, which is why they use
    // d_overlapped and d_request without a lock.
    if (!RegisterWaitForSingleObject(&d_pipeWait, d_overlapped.hEvent, &onPipeEventThunk, this, INFINITE,
                                     WT_EXECUTEINWAITTHREAD)) {
        d_pipeWait = nullptr;
        KOFL_LOG_ERROR << "Failed to register wait for pipe events! " << GetLastError();
        return false;
    }
    // The low-integrity label (Util::k_PIPE_SDDL) has no form here: the
    // pipe's socket file is private to the user instead.
    d_pipe = CreateNamedPipeA(d_pipeName.c_str(),
                              PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                              PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1,
                              Util::k_PIPE_BUFFER_SIZE, Util::k_PIPE_BUFFER_SIZE, 0, nullptr);
    // A name that is already served ends here, because only a first instance is accepted.
    if (INVALID_HANDLE_VALUE == d_pipe) {
        KOFL_LOG_ERROR << "Failed to create named pipe (" << d_pipeName << ")! " << GetLastError();
        return false;
    }
    // Nothing has signaled the event yet; this runs the first handler, handleInitial, on the wait
    // thread.
    if (!SetEvent(d_overlapped.hEvent)) {
        KOFL_LOG_ERROR << "Failed to kick-start the state machine: " << GetLastError();
        d_state = e_ERROR;
        return false;
    }
    return true;
}

// The order matters: disconnecting ends the pending operation, withdrawing the wait ends the
// handlers, and only then may the pipe and the event they use be closed. Registered clients are
// left alone and are still served until releaseClients.
void CrashGenerationServer::stop(bool fromCallback)
{
    const int state = d_state.load();
    if (e_STOPPED == state || e_UNINITIALIZED == state) {
        return;
    }
    KOFL_LOG_INFO << "Stopping crash generation server...";
    if (INVALID_HANDLE_VALUE != d_pipe) {
        DisconnectNamedPipe(d_pipe);
    }
    if (d_pipeWait) {
        // INVALID_HANDLE_VALUE makes the call wait until a running handler has returned. From
        // inside that handler it would wait for itself, so null is passed there and the call
        // returns at once.
        UnregisterWaitEx(d_pipeWait, fromCallback ? nullptr : INVALID_HANDLE_VALUE);
        d_pipeWait = nullptr;
    }
    if (INVALID_HANDLE_VALUE != d_pipe) {
        CloseHandle(d_pipe);
        d_pipe = INVALID_HANDLE_VALUE;
    }
    closeIfSet(&d_overlapped.hEvent);
    d_state = e_STOPPED;
}

// The list is emptied under the lock, but the waits are withdrawn outside it: the withdrawal
// blocks until a running callback ends, and that callback needs the same lock in findClient. A
// callback that looks after the swap finds nothing and returns.
void CrashGenerationServer::releaseClients()
{
    std::list<std::shared_ptr<ClientInfo>> released;
    {
        std::lock_guard<std::mutex> guard(d_lock);
        released.swap(d_clients);
    }
    for (const std::shared_ptr<ClientInfo> &client : released) {
        KOFL_LOG_INFO << "Releasing client pid(" << client->pid() << ")";
        if (client->processExitWait()) {
            // Once both blocking calls are back, no callback holds the bare pointer any more, so
            // the reference in `released` may go.
            UnregisterWaitEx(client->processExitWait(), INVALID_HANDLE_VALUE);
            client->setProcessExitWait(nullptr);
        }
        if (client->dumpRequestWait()) {
            UnregisterWaitEx(client->dumpRequestWait(), INVALID_HANDLE_VALUE);
            client->setDumpRequestWait(nullptr);
        }
    }
}

// For a step with no pipe operation to wait for. The state is stored before the event is set, so
// the handler that the signal starts reads the new state.
void CrashGenerationServer::enterImmediately(State next)
{
    KOFL_LOG_DEBUG << "entering state(" << stateName(next) << ") immediately, "
                   << "prev_state(" << stateName(d_state.load()) << ")";
    d_state = next;
    if (!SetEvent(d_overlapped.hEvent)) {
        KOFL_LOG_ERROR << "Failed to set event for new state(" << stateName(next)
                       << "), lastError=" << GetLastError();
        d_state = e_ERROR;
    }
}

// Leaves the event alone: a pending operation signals it on completion. Used without such an
// operation, the machine would stand still.
void CrashGenerationServer::enterWhenSignaled(State next)
{
    KOFL_LOG_DEBUG << "entering state(" << stateName(next) << ") when signaled, "
                   << "prev_state(" << stateName(d_state.load()) << ")";
    d_state = next;
}

void CrashGenerationServer::onPipeEventThunk(PVOID context, BOOLEAN)
{
    static_cast<CrashGenerationServer *>(context)->onPipeEvent();
}

void CrashGenerationServer::onPipeEvent()
{
    KOFL_LOG_DEBUG << "onPipeEvent: state=" << stateName(d_state.load());
    switch (d_state.load()) {
      case e_ERROR:         stop(true);            break;
      case e_INITIAL:       handleInitial();       break;
      case e_CONNECTING:    handleConnecting();    break;
      case e_CONNECTED:     handleConnected();     break;
      case e_READING:       handleReading();       break;
      case e_READ_DONE:     handleReadDone();      break;
      case e_WRITING:       handleWriting();       break;
      case e_DISCONNECTING: handleDisconnecting(); break;
      default:              enterImmediately(e_ERROR); break;
    }
}

void CrashGenerationServer::handleInitial()
{
    // The event is still signaled from the step that led here. Left so, the callback would run
    // again at once in CONNECTING, before any client had come.
    if (!ResetEvent(d_overlapped.hEvent)) {
        KOFL_LOG_ERROR << "Failed to reset event: " << GetLastError();
        enterImmediately(e_ERROR);
        return;
    }
    const BOOL  connected = ConnectNamedPipe(d_pipe, &d_overlapped);
    const DWORD error     = connected ? 0 : GetLastError();
    if (!connected && ERROR_IO_PENDING == error) {
        enterWhenSignaled(e_CONNECTING);
    }
    else if (connected || ERROR_PIPE_CONNECTED == error) {
        // A client already there, or an immediate success: connected.
        enterImmediately(e_CONNECTED);
    }
    else {
        KOFL_LOG_ERROR << "Failed to connect pipe: " << error;
        enterImmediately(e_ERROR);
    }
}

void CrashGenerationServer::handleConnecting()
{
    DWORD bytes = 0;
    // FALSE asks for the result without blocking the wait thread.
    if (GetOverlappedResult(d_pipe, &d_overlapped, &bytes, FALSE)) {
        enterImmediately(e_CONNECTED);
        return;
    }
    const DWORD error = GetLastError();
    // An incomplete connect is no failure: the state stays CONNECTING and the next callback looks
    // again.
    if (ERROR_IO_INCOMPLETE != error) {
        KOFL_LOG_WARN << "Disconnecting due to " << error;
        enterImmediately(e_DISCONNECTING);
    }
}

void CrashGenerationServer::handleConnected()
{
    // Clears the previous client's request, so a shorter message cannot be followed by old bytes.
    std::memset(d_request, 0, sizeof d_request);
    DWORD bytes = 0;
    // A read that completes at once still goes through READING, where the byte count is checked
    // for both ways.
    if (ReadFile(d_pipe, d_request, sizeof d_request, &bytes, &d_overlapped)) {
        enterImmediately(e_READING);
        return;
    }
    const DWORD error = GetLastError();
    if (ERROR_IO_PENDING != error) {
        KOFL_LOG_WARN << "Disconnecting due to " << error;
        enterImmediately(e_DISCONNECTING);
        return;
    }
    // The wait happens inside the callback and holds the wait thread until data comes or the time
    // is up, so a silent client cannot keep the pipe for good.
    const DWORD waited = d_readWait(d_overlapped.hEvent, Util::k_REQUEST_TIMEOUT_MS);
    if (WAIT_OBJECT_0 == waited) {
        enterImmediately(e_READING);
    }
    else if (WAIT_TIMEOUT == waited) {
        KOFL_LOG_WARN << "Timed out while waiting for read!";
        enterImmediately(e_DISCONNECTING);
    }
    else {
        // WAIT_FAILED: an event gives nothing else.
        KOFL_LOG_ERROR << "Failed to wait for read: " << GetLastError();
        enterImmediately(e_ERROR);
    }
}

void CrashGenerationServer::handleReading()
{
    DWORD bytes = 0;
    // Only an exact size passes. With 28-byte messages, one of 20 bytes is read without error but
    // refused by the count, and one of 40 fails the read itself.
    if (GetOverlappedResult(d_pipe, &d_overlapped, &bytes, FALSE) && Util::k_MESSAGE_SIZE == bytes) {
        enterImmediately(e_READ_DONE);
        return;
    }
    KOFL_LOG_WARN << "Disconnecting due to " << GetLastError();
    enterImmediately(e_DISCONNECTING);
}

void CrashGenerationServer::handleReadDone()
{
    // On success the reply is already being written, and its completion signals the event for
    // WRITING. On failure the client sees only the disconnect.
    if (registerClient()) {
        enterWhenSignaled(e_WRITING);
    }
    else {
        enterImmediately(e_DISCONNECTING);
    }
}

void CrashGenerationServer::handleWriting()
{
    DWORD bytes = 0;
    // Either way the pipe moves on. The client's record does not depend on it and stays
    // registered.
    if (!GetOverlappedResult(d_pipe, &d_overlapped, &bytes, FALSE) || Util::k_MESSAGE_SIZE != bytes) {
        KOFL_LOG_WARN << "Disconnecting due to " << GetLastError();
    }
    enterImmediately(e_DISCONNECTING);
}

void CrashGenerationServer::handleDisconnecting()
{
    // A cancelled operation may still store its outcome as the pipe is
    // disconnected below: the words are cleared as the pipe stores them.
    __atomic_store_n(&d_overlapped.Internal, 0, __ATOMIC_RELEASE);
    __atomic_store_n(&d_overlapped.InternalHigh, 0, __ATOMIC_RELEASE);
    d_overlapped.Offset       = 0;
    d_overlapped.OffsetHigh   = 0;
    // Drops the signal that led here; enterImmediately sets the event anew once the pipe is
    // disconnected. The same pipe instance is then used for the next client.
    if (!ResetEvent(d_overlapped.hEvent)) {
        KOFL_LOG_ERROR << "Failed to reset event: " << GetLastError();
        enterImmediately(e_ERROR);
        return;
    }
    if (!DisconnectNamedPipe(d_pipe)) {
        KOFL_LOG_ERROR << "Failed to disconnect pipe: " << GetLastError();
        enterImmediately(e_ERROR);
        return;
    }
    enterImmediately(e_INITIAL);
}

// Checks the request, builds the record and the descriptors, arms the waits, lists the record and
// sends the reply, in that order. Up to the first armed wait a failure may simply return, as
// destructors clean up; after it, the waits must be withdrawn by hand.
bool CrashGenerationServer::registerClient()
{
    CrashMonRequest request;
    Util::decodeRequest(&request, d_request, sizeof d_request);
    ULONG peer = 0;
    // The pid in the message is checked against the peer's pid as the pipe reports it, so a client
    // can register only itself.
    if (!GetNamedPipeClientProcessId(d_pipe, &peer) || !Util::isValidRequest(request, peer)) {
        KOFL_LOG_WARN << "Invalid registration request: version(" << static_cast<std::int32_t>(request.version)
                      << ") tag(" << static_cast<std::int32_t>(request.tag) << ") pid("
                      << static_cast<std::int32_t>(request.pid) << ") crashData_p("
                      << pointerText(request.crashData_p) << ")";
        return false;
    }
    const auto pid = static_cast<std::int32_t>(request.pid);
    KOFL_LOG_INFO << "Creating clientInfo for pid(" << pid << ")";
    auto client = std::make_shared<ClientInfo>(pid, request.crashData_p, this);
    if (const DWORD error = client->initialize()) {
        KOFL_LOG_WARN << "Failed to initialize client info: " << error;
        return false;
    }
    RemoteHandle dumpRequested(client->dumpRequestedDescriptor());
    if (!dumpRequested.valid()) {
        KOFL_LOG_WARN << "Failed to create remote dump requested handle: " << dumpRequested.error();
        return false;
    }
    RemoteHandle dumpGenerated(client->dumpGeneratedDescriptor());
    if (!dumpGenerated.valid()) {
        KOFL_LOG_WARN << "Failed to create remote dump generated handle: " << dumpGenerated.error();
        return false;
    }
    const int    pidfd      = openOwnPidfd();
    // Saved at once, because the duplication and the close below can change errno.
    const DWORD  pidfdError = pidfd < 0 ? winbase::errorFromErrno(errno) : 0;
    RemoteHandle serverProcess(pidfd);
    if (0 <= pidfd) {
        ::close(pidfd);
    }
    if (!serverProcess.valid()) {
        KOFL_LOG_WARN << "Failed to create remote server process handle: "
                      << (pidfdError ? pidfdError : serverProcess.error());
        return false;
    }

    // The waits first: once the reply is out, the client's requests must
    // find someone serving them.
    HANDLE dumpWait = nullptr;
    // The context is a bare pointer that does not keep the record alive, so a reference must be
    // held until this wait is withdrawn.
    if (!RegisterWaitForSingleObject(&dumpWait, client->dumpRequestedEvent(), &onDumpRequest, client.get(),
                                     INFINITE, WT_EXECUTEINWAITTHREAD | WT_EXECUTELONGFUNCTION)) {
        KOFL_LOG_ERROR << "Failed to register dump request wait: " << GetLastError();
        return false;
    }
    HANDLE exitWait = nullptr;
    // A process handle stays signaled after the exit, so without WT_EXECUTEONLYONCE the callback
    // would run again and again.
    if (!RegisterWaitForSingleObject(&exitWait, client->process(), &onClientExit, client.get(), INFINITE,
                                     WT_EXECUTEONLYONCE)) {
        // Read before the withdrawal, which may change the last error.
        const DWORD error = GetLastError();
        UnregisterWaitEx(dumpWait, nullptr);
        KOFL_LOG_ERROR << "Failed to register process exit wait: " << error;
        return false;
    }
    client->setDumpRequestWait(dumpWait);
    client->setProcessExitWait(exitWait);
    {
        std::lock_guard<std::mutex> guard(d_lock);
        d_clients.push_back(client);
    }

    CrashMonReply reply;
    reply.version            = Util::k_VERSION;
    reply.tag                = Util::k_TAG_REGISTRATION_REPLY;
    reply.serverPid          = static_cast<std::uint32_t>(::getpid());
    reply.dumpRequestedEvent = 0;  // positions among the descriptors sent
    reply.dumpGeneratedEvent = 1;
    reply.serverProcess      = 2;
    unsigned char wire[Util::k_MESSAGE_SIZE];
    Util::encodeReply(wire, reply);
    // The order must match the positions 0, 1 and 2 in the reply, since the client picks its
    // descriptors by them.
    const int descriptors[] = {dumpRequested.descriptor(), dumpGenerated.descriptor(), serverProcess.descriptor()};
    DWORD     written       = 0;
    const BOOL attached     = winbase::NamedPipeUtil::attachDescriptors(d_pipe, descriptors, 3);
    // Nothing is written when attaching failed. A pending write counts as sent, so only another
    // error undoes the registration.
    const BOOL sent         = attached && WriteFile(d_pipe, wire, sizeof wire, &written, &d_overlapped);
    const DWORD error       = sent ? 0 : GetLastError();
    if (!sent && ERROR_IO_PENDING != error) {
        KOFL_LOG_ERROR << "Failed to send reply: " << error;
        withdraw(client);
        return false;
    }
    dumpRequested.release();
    dumpGenerated.release();
    serverProcess.release();
    return true;
}

// Off the list first, so that a callback starting now finds no record. The caller's reference
// keeps the record alive while the waits are withdrawn.
void CrashGenerationServer::withdraw(const std::shared_ptr<ClientInfo> &client)
{
    findClient(client.get(), true);
    UnregisterWaitEx(client->processExitWait(), INVALID_HANDLE_VALUE);
    client->setProcessExitWait(nullptr);
    // From the wait thread, where a dump callback of this client cannot be
    // running: it would run on this same thread.
    UnregisterWaitEx(client->dumpRequestWait(), INVALID_HANDLE_VALUE);
    client->setDumpRequestWait(nullptr);
}

// The key is only compared, never followed, so a pointer to a record already dropped does no harm.
// The reference is copied before the erase and keeps the record alive after the lock is released.
std::shared_ptr<ClientInfo> CrashGenerationServer::findClient(const ClientInfo *key, bool remove)
{
    std::lock_guard<std::mutex> guard(d_lock);
    for (auto it = d_clients.begin(); it != d_clients.end(); ++it) {
        if (it->get() == key) {
            std::shared_ptr<ClientInfo> found = *it;
            if (remove) {
                d_clients.erase(it);
            }
            return found;
        }
    }
    return {};
}

void CrashGenerationServer::onDumpRequest(PVOID context, BOOLEAN)
{
    // A record outlives its waits (they are withdrawn, waiting, before its
    // last reference goes), so its server is readable here; the record
    // itself is used only through the list's reference.
    const auto *key = static_cast<const ClientInfo *>(context);
    std::shared_ptr<ClientInfo> client = key->server()->findClient(key, false);
    if (!client) {
        return;
    }
    // Reset before the dump and not after it, so that a request set while the callback runs is
    // kept and served next.
    ResetEvent(client->dumpRequestedEvent());
    // Called without the lock, so the list stays usable during a long dump. The client is told
    // only after the callback has returned.
    client->server()->d_dumpCallback(client);
    SetEvent(client->dumpGeneratedEvent());
}

void CrashGenerationServer::onClientExit(PVOID context, BOOLEAN)
{
    const auto *key = static_cast<const ClientInfo *>(context);
    // Taking the record off the list makes this callback its owner; if withdraw or releaseClients
    // came first, nothing is found and they do the work.
    std::shared_ptr<ClientInfo> client = key->server()->findClient(key, true);
    if (!client) {
        return;
    }
    KOFL_LOG_INFO << "Client pid(" << client->pid() << ") has exited";
    // This is the wait whose callback is running, so the call must not block on it. The dump wait
    // below is another one, and blocking there lets a running dump finish before the record goes.
    UnregisterWaitEx(client->processExitWait(), nullptr);
    client->setProcessExitWait(nullptr);
    UnregisterWaitEx(client->dumpRequestWait(), INVALID_HANDLE_VALUE);
    client->setDumpRequestWait(nullptr);
}

}  // namespace vibc
}  // namespace kvocrashmon
