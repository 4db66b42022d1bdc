#ifndef INCLUDED_KVOCRASHMON_VIBC_CRASHGENERATIONSERVER
#define INCLUDED_KVOCRASHMON_VIBC_CRASHGENERATIONSERVER

// The server half of the crash-monitor pipe protocol: owns the pipe, runs a
// state machine that serves one client at a time, registers each client
// (record, two events handed to the client, waits on its events and
// process) and calls the dump callback whenever a registered client sets
// its dump-requested event.  It has no thread of its own: every step runs
// in callbacks of the layer's wait thread, driven by one manual-reset event
// that is both the event of the pipe's overlapped operations and the
// trigger of the next state.
//
// Two faults of the straightforward order are mended here: the waits of a
// new client are armed before its reply is written (a client holding
// handles nobody serves would hang), and withdrawn again when the write
// fails; and a connect that finds a client already waiting goes on to
// CONNECTED.  On Linux the reply's handles travel as SCM_RIGHTS
// descriptors (see vibc_crashmonprotocol.h): nothing reaches the client
// before the reply, so a failed registration has nothing to close there.
//
// Messages go to the category "CrashGenerationServer".
//
// Thread safety: construct, `start`, `stop(false)`, `releaseClients` and
// destroy on one thread; the callbacks run on the wait thread.  The lock
// guards only the client list.
//
//   vibc::CrashGenerationServer server(pipeName, [](const auto &client) { ... });
//   server.start();
//   ...
//   server.stop(false);
//   server.releaseClients();

#include <kvocrashmon/vibc/vibc_crashmonprotocol.h>

#include <winbase_namedpipe.h>
#include <winbase_types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

namespace kvocrashmon {
namespace vibc {

class CrashGenerationServer;

// One registered client.  Destruction closes the dump-generated event, the
// dump-requested event and the process handle, each when set; the waits
// are always withdrawn before the last reference goes.
class ClientInfo {
  public:
    ClientInfo(std::int32_t pid, std::uint32_t crashDataPointer, CrashGenerationServer *server);
    ClientInfo(const ClientInfo &) = delete;
    ClientInfo &operator=(const ClientInfo &) = delete;
    ~ClientInfo();

    // Opens the client process and creates the two events; 0 on success,
    // else the system error (the thread's last error is set too).
    DWORD initialize();

    std::int32_t           pid() const { return d_pid; }
    std::uint32_t          crashDataPointer() const { return d_crashDataPointer; }
    CrashGenerationServer *server() const { return d_server_p; }
    HANDLE                 process() const { return d_process; }
    HANDLE                 dumpRequestedEvent() const { return d_dumpRequestedEvent; }
    HANDLE                 dumpGeneratedEvent() const { return d_dumpGeneratedEvent; }

    // The descriptors of the two events as the client receives them.
    int dumpRequestedDescriptor() const { return d_dumpRequestedFd; }
    int dumpGeneratedDescriptor() const { return d_dumpGeneratedFd; }

    HANDLE dumpRequestWait() const { return d_dumpRequestWait; }
    HANDLE processExitWait() const { return d_processExitWait; }
    void   setDumpRequestWait(HANDLE wait) { d_dumpRequestWait = wait; }
    void   setProcessExitWait(HANDLE wait) { d_processExitWait = wait; }

  private:
    std::int32_t           d_pid;
    std::uint32_t          d_crashDataPointer;
    CrashGenerationServer *d_server_p;
    HANDLE                 d_process            = nullptr;
    HANDLE                 d_dumpRequestedEvent = nullptr;
    HANDLE                 d_dumpGeneratedEvent = nullptr;
    HANDLE                 d_dumpRequestWait    = nullptr;
    HANDLE                 d_processExitWait    = nullptr;
    int                    d_dumpRequestedFd    = -1;  // the creator's descriptors
    int                    d_dumpGeneratedFd    = -1;
};

// A handle the server hands to a client: here a descriptor of this
// process that goes out with the reply.  Built from the source descriptor
// (duplicated; -1 when that fails); the copy is closed at destruction,
// sent or not, since the client gets its own through the socket.
class RemoteHandle {
  public:
    explicit RemoteHandle(int source);
    RemoteHandle(const RemoteHandle &) = delete;
    RemoteHandle &operator=(const RemoteHandle &) = delete;
    ~RemoteHandle();

    bool  valid() const { return 0 <= d_fd; }
    // The system error of a failed duplication (0 when valid).
    DWORD error() const { return d_error; }
    int  descriptor() const { return d_fd; }
    // Marks the handle as the client's.
    void release() { d_released = true; }
    bool released() const { return d_released; }

  private:
    int   d_fd;
    DWORD d_error    = 0;
    bool  d_released = false;
};

class CrashGenerationServer {
  public:
    typedef std::function<void(const std::shared_ptr<ClientInfo> &)> DumpCallback;
    // The wait of the CONNECTED step on the pipe event (tests replace it to
    // stand for 5,000 ms of silence).
    typedef std::function<DWORD(HANDLE, DWORD)> ReadWait;

    enum State {
        e_UNINITIALIZED = 0,
        e_ERROR         = 1,
        e_INITIAL       = 2,
        e_CONNECTING    = 3,
        e_CONNECTED     = 4,
        e_READING       = 5,
        e_READ_DONE     = 6,
        e_WRITING       = 7,
        e_DISCONNECTING = 8,
        e_STOPPED       = 9
    };

    CrashGenerationServer(const std::string &pipeName, DumpCallback dumpCallback);
    CrashGenerationServer(const CrashGenerationServer &) = delete;
    CrashGenerationServer &operator=(const CrashGenerationServer &) = delete;
    // `stop(false)`, then `releaseClients()`.
    ~CrashGenerationServer();

    // Creates the pipe and starts the state machine; true on success.
    bool start();
    // Ends the pipe side; `fromCallback` only from within `onPipeEvent`.
    void stop(bool fromCallback);
    // Withdraws every registered client.
    void releaseClients();

    // The pipe-event callback.
    void onPipeEvent();

    // The name the state printer writes ("(*UNKNOWN*)" for others).
    static const char *stateName(int state);

    int         state() const { return d_state.load(); }
    std::size_t numClients() const;
    void        setReadWait(ReadWait wait) { d_readWait = std::move(wait); }

  private:
    void enterImmediately(State next);
    void enterWhenSignaled(State next);

    void handleInitial();
    void handleConnecting();
    void handleConnected();
    void handleReading();
    void handleReadDone();
    void handleWriting();
    void handleDisconnecting();

    // Registration of the request in the buffer; true when the reply went out.
    bool registerClient();
    // Takes `client` off the list (when on it) and withdraws its waits.
    void withdraw(const std::shared_ptr<ClientInfo> &client);

    std::shared_ptr<ClientInfo> findClient(const ClientInfo *key, bool remove);

    static void onPipeEventThunk(PVOID context, BOOLEAN);
    static void onDumpRequest(PVOID context, BOOLEAN);
    static void onClientExit(PVOID context, BOOLEAN);

    mutable std::mutex                      d_lock;  // the client list only
    std::list<std::shared_ptr<ClientInfo>>  d_clients;
    std::string                             d_pipeName;
    DumpCallback                            d_dumpCallback;
    std::atomic<int>                        d_state{e_UNINITIALIZED};
    OVERLAPPED                              d_overlapped{};
    HANDLE                                  d_pipeWait = nullptr;
    HANDLE                                  d_pipe     = INVALID_HANDLE_VALUE;
    unsigned char                           d_request[CrashMonProtocolUtil::k_MESSAGE_SIZE] = {};
    ReadWait                                d_readWait;
};

}  // namespace vibc
}  // namespace kvocrashmon

#endif
