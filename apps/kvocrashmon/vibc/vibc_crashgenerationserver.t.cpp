/*
 * Tests the server end to end over a real socket in a temporary folder, with the test process, or
 * a forked child, acting as the client. A helper sends one raw request and collects the reply with
 * its descriptors; the fixture counts dump callbacks and captures the log. Many checks read the
 * log, as the server's steps on its wait thread show nowhere else. Tests of refused or failed
 * clients end with a good registration, which proves that the pipe has come back to serving.
 */
#include <kvocrashmon/vibc/vibc_crashgenerationserver.h>

#include <kvocrashmon/kofl/kofl_loggermanager.h>
#include <kvocrashmon/kofl/kofl_loggermanagerconfiguration.h>
#include <kvocrashmon/kofl/kofl_testobserver.h>

#include <winbase_handles.h>
#include <winbase_lasterror.h>
#include <winbase_sharedobject.h>
#include <winbase_sync.h>
#include <winbase_wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using kvocrashmon::vibc::ClientInfo;
using kvocrashmon::vibc::CrashGenerationServer;
using kvocrashmon::vibc::CrashMonProtocolUtil;
using kvocrashmon::vibc::CrashMonReply;
using kvocrashmon::vibc::CrashMonRequest;
namespace kofl = kvocrashmon::kofl;

// Builds a request that is right in form and then cuts or pads it to `size`: 20 drops the last 8
// bytes, 40 adds 12 zero bytes.
std::vector<unsigned char> request(std::uint32_t version, std::uint32_t tag, std::uint32_t pid,
                                   std::uint32_t crashData, std::size_t size = 28)
{
    CrashMonRequest r;
    r.version     = version;
    r.tag         = tag;
    r.pid         = pid;
    r.crashData_p = crashData;
    r.reserved[1] = 0xABCDEF01u;  // not read by the server
    unsigned char wire[28];
    CrashMonProtocolUtil::encodeRequest(wire, r);
    std::vector<unsigned char> bytes(wire, wire + 28);
    bytes.resize(size, 0);
    return bytes;
}

// A client's side of one registration: what came back, and the descriptors.
struct Answer {
    ssize_t          size = -1;  // 0: disconnected without a reply
    CrashMonReply    reply;
    std::vector<int> fds;
    ~Answer()
    {
        // The received descriptors belong to the answer, so a test that hands one to a handle must
        // duplicate it first.
        for (int fd : fds) {
            ::close(fd);
        }
    }
};

// Tries up to 2000 times with 1 ms between, so about two seconds, then gives -1.
int connectTo(const std::string &path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts zeroed and the last byte is never written, so the path stays terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // The pipe takes one client at a time: retry while it is busy.
    for (int attempt = 0; attempt < 2000; ++attempt) {
        // SOCK_SEQPACKET keeps message bounds, so the server sees a 20- or 40-byte request as one
        // message of that size. A fresh socket is made for each try.
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if (0 == ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address)) {
            return fd;
        }
        ::close(fd);
        ::usleep(1000);
    }
    return -1;
}

// Returns void because the ASSERT macros leave the function with a plain return. After such a
// failure the size is still -1, which no caller takes for a reply or a disconnect.
void exchange(Answer *answer, const std::string &path, const std::vector<unsigned char> &message)
{
    const int fd = connectTo(path);
    ASSERT_LE(0, fd);
    if (!message.empty()) {
        ASSERT_EQ(ssize_t(message.size()), ::send(fd, message.data(), message.size(), 0));
    }
    unsigned char data[64];
    iovec         part{data, sizeof data};
    char          control[CMSG_SPACE(sizeof(int) * 3)];
    msghdr        header{};
    header.msg_iov        = &part;
    header.msg_iovlen     = 1;
    header.msg_control    = control;
    header.msg_controllen = sizeof control;
    // Blocks until the server replies or disconnects; the disconnect gives 0. With
    // MSG_CMSG_CLOEXEC the received descriptors are not passed on to executed programs.
    answer->size          = ::recvmsg(fd, &header, MSG_CMSG_CLOEXEC);
    if (28 == answer->size) {
        CrashMonProtocolUtil::decodeReply(&answer->reply, data, 28);
        for (cmsghdr *c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
            // cmsg_len counts the control header too. Three descriptors of 4 bytes leave 12 after
            // the subtraction, so n is 3.
            const std::size_t n = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            answer->fds.resize(n);
            std::memcpy(answer->fds.data(), CMSG_DATA(c), n * sizeof(int));
        }
    }
    ::close(fd);
}

// Gives each test its own logger, folder and pipe path. The counters are atomic because the dump
// callback writes them on the wait thread while the test reads them.
class CrashGenerationServerTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        kofl::LoggerManagerConfiguration configuration;
        configuration.setDefaultThresholdLevelsIfValid(0, 128, 0, 0);
        kofl::LoggerManager::createSingleton(configuration);
        d_observer = std::make_shared<kofl::TestObserver>();
        kofl::LoggerManager::singleton()->observer()->registerObserver("test", d_observer);
        char folder[] = "/tmp/cgs-test-XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(folder));
        d_folder = folder;
        d_path   = d_folder + "/pipe";
    }
    void TearDown() override
    {
        // The server goes first: its destructor still logs, its callback uses this fixture, and
        // its socket lies in the folder, which rmdir removes only when empty.
        d_server.reset();
        kofl::LoggerManager::singleton()->observer()->deregisterAllObservers();
        kofl::LoggerManager::shutDownSingleton();
        ::rmdir(d_folder.c_str());
    }

    void startServer()
    {
        d_server = std::make_unique<CrashGenerationServer>(d_path, [this](const std::shared_ptr<ClientInfo> &c) {
            d_dumps.fetch_add(1);
            d_lastPid.store(c->pid());
            d_lastCrashData.store(c->crashDataPointer());
        });
        ASSERT_TRUE(d_server->start());
    }

    bool logged(const std::string &line) const
    {
        // Taken once into a local, so that begin and end belong to the same vector.
        const std::vector<std::string> lines = d_observer->lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // For lines whose tail the test cannot know, such as an error number that varies.
    bool loggedPrefix(const std::string &prefix) const
    {
        for (const std::string &line : d_observer->lines()) {
            if (0 == line.compare(0, prefix.size(), prefix)) {
                return true;
            }
        }
        return false;
    }
    int countLogged(const std::string &line) const
    {
        const std::vector<std::string> lines = d_observer->lines();
        return int(std::count(lines.begin(), lines.end(), line));
    }

    // A registration of this process that must work; its dump request is
    // served and answered.
    void expectWorkingRegistration(const char *after)
    {
        // The process registers itself, so the pid in the request matches the peer. `after` names
        // the step before, so a failure shows which bad client upset the server.
        Answer answer;
        exchange(&answer, d_path, request(3, 1, ::getpid(), 0x00C0FFEE));
        ASSERT_EQ(28, answer.size) << after;
        EXPECT_TRUE(CrashMonProtocolUtil::isValidReply(answer.reply));
        EXPECT_EQ(std::uint32_t(::getpid()), answer.reply.serverPid);
        EXPECT_EQ(0u, answer.reply.reserved);
        EXPECT_EQ(0u, answer.reply.dumpRequestedEvent);
        EXPECT_EQ(1u, answer.reply.dumpGeneratedEvent);
        EXPECT_EQ(2u, answer.reply.serverProcess);
        ASSERT_EQ(3u, answer.fds.size()) << after;

        // Duplicated, because the handle closes its descriptor and the answer closes the original.
        HANDLE requested = winbase::SharedObjectUtil::adopt(::dup(answer.fds[0]));
        HANDLE generated = winbase::SharedObjectUtil::adopt(::dup(answer.fds[1]));
        ASSERT_NE(nullptr, requested);
        ASSERT_NE(nullptr, generated);
        const int before = d_dumps.load();
        for (int round = 0; round < 2; ++round) {  // more than one dump per registration
            // Reset before the request is set; otherwise the signal of the round before would end
            // the wait at once and the second dump would go unproved.
            ResetEvent(generated);
            SetEvent(requested);
            ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(generated, INFINITE));
            // No waiting is needed here: the server resets the request before it runs the
            // callback, and sets the generated event only after that.
            EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(requested, 0)) << "the server resets the request";
        }
        // Exact and not racy, as the callback has counted before the event that ended the wait was
        // set.
        EXPECT_EQ(before + 2, d_dumps.load()) << after;
        EXPECT_EQ(::getpid(), d_lastPid.load());
        EXPECT_EQ(0x00C0FFEEu, d_lastCrashData.load());
        CloseHandle(requested);
        CloseHandle(generated);
    }

    std::shared_ptr<kofl::TestObserver>    d_observer;
    std::string                            d_folder, d_path;
    std::unique_ptr<CrashGenerationServer> d_server;
    std::atomic<int>                       d_dumps{0};
    std::atomic<int>                       d_lastPid{0};
    std::atomic<std::uint32_t>             d_lastCrashData{0};
};

TEST(CrashGenerationServerStates, NamesOfTheStates)
{
    const char *names[] = {"UNINITIALIZED", "ERROR",    "INITIAL", "CONNECTING",    "CONNECTED",
                           "READING",       "READ_DONE", "WRITING", "DISCONNECTING", "STOPPED"};
    // The ten values 0 to 9 match the enum; 10 and -1 lie just outside its two ends.
    for (int i = 0; i < 10; ++i) {
        EXPECT_STREQ(names[i], CrashGenerationServer::stateName(i));
    }
    EXPECT_STREQ("(*UNKNOWN*)", CrashGenerationServer::stateName(10));
    EXPECT_STREQ("(*UNKNOWN*)", CrashGenerationServer::stateName(-1));
}

TEST(CrashGenerationServerRemoteHandle, HoldsItsOwnCopyUntilDestroyed)
{
    int ends[2];
    ASSERT_EQ(0, ::pipe(ends));
    int copy = -1;
    {
        kvocrashmon::vibc::RemoteHandle handle(ends[0]);
        ASSERT_TRUE(handle.valid());
        EXPECT_EQ(0u, handle.error());
        copy = handle.descriptor();
        EXPECT_NE(ends[0], copy);
        ::close(ends[0]);  // the source may go: the copy stays
        // A byte written to the other end and read through the copy shows that the copy still
        // refers to the pipe after its source was closed.
        EXPECT_EQ(1, ::write(ends[1], "r", 1));
        char byte = 0;
        EXPECT_EQ(1, ::read(copy, &byte, 1));
        handle.release();
        EXPECT_TRUE(handle.released());
    }
    // F_GETFD fails on a number that is not open, and nothing has opened a descriptor since that
    // could have taken it over. The close happens although the handle was released.
    EXPECT_EQ(-1, ::fcntl(copy, F_GETFD)) << "closed with the handle";
    ::close(ends[1]);
    kvocrashmon::vibc::RemoteHandle none(-1);
    EXPECT_FALSE(none.valid());
    // A negative source is reported as an invalid handle without trying to duplicate it.
    EXPECT_EQ(ERROR_INVALID_HANDLE, none.error());
}

TEST_F(CrashGenerationServerTest, RegistersAndServesDumpRequests)
{
    startServer();
    expectWorkingRegistration("first");
    EXPECT_TRUE(logged("CrashGenerationServer INFO Starting crash generation server..."));
    EXPECT_TRUE(logged("CrashGenerationServer INFO Creating clientInfo for pid(" + std::to_string(::getpid()) + ")"));
    // Two registrations of one pid are independent records.
    expectWorkingRegistration("second");
    // Records are told apart by address and not by pid, and this process does not exit, so both
    // stay listed.
    EXPECT_EQ(2u, d_server->numClients());
}

TEST_F(CrashGenerationServerTest, BadRequestsAreDroppedWithoutReplyAndThePipeServesTheNext)
{
    startServer();
    const std::uint32_t me = ::getpid();
    // `warning` is the start of the message after the level, so the case of 20 bytes can leave its
    // error number open. The pid me + 1 differs from the sender's and is refused.
    struct Case {
        const char                *name;
        std::vector<unsigned char> message;
        std::string                warning;
    } cases[] = {
        {"version 2", request(2, 1, me, 0x1000),
         "Invalid registration request: version(2) tag(1) pid(" + std::to_string(me) + ") crashData_p(00001000)"},
        {"tag 2", request(3, 2, me, 0x1000),
         "Invalid registration request: version(3) tag(2) pid(" + std::to_string(me) + ") crashData_p(00001000)"},
        {"pid 0", request(3, 1, 0, 0x1000),
         "Invalid registration request: version(3) tag(1) pid(0) crashData_p(00001000)"},
        {"another pid", request(3, 1, me + 1, 0xABC),
         "Invalid registration request: version(3) tag(1) pid(" + std::to_string(me + 1) + ") crashData_p(00000ABC)"},
        {"crashData_p 0", request(3, 1, me, 0),
         "Invalid registration request: version(3) tag(1) pid(" + std::to_string(me) + ") crashData_p(00000000)"},
        // A short message succeeds as a read; the warning names whatever the
        // thread's last error is.
        {"20 bytes", request(3, 1, me, 0x1000, 20), "Disconnecting due to "},
        {"40 bytes", request(3, 1, me, 0x1000, 40), "Disconnecting due to 234"},
    };
    for (const Case &c : cases) {
        d_observer->clear();
        Answer answer;
        exchange(&answer, d_path, c.message);
        // The answer is a disconnect and not an error reply. The warning was logged before the
        // disconnect, so it is there by the time this returns.
        EXPECT_EQ(0, answer.size) << c.name;
        expectWorkingRegistration(c.name);
        EXPECT_TRUE(loggedPrefix("CrashGenerationServer WARN " + c.warning)) << c.name;
    }
    // Seven cases add one good registration each, and none of the bad requests leaves a record.
    EXPECT_EQ(7u, d_server->numClients());
}

TEST_F(CrashGenerationServerTest, SilentClientIsDroppedAfterTheReadWait)
{
    std::atomic<DWORD> asked{0};
    // fetch_sub gives the old value: 1 on the first wait, which counts as a timeout, then 0, which
    // leads to the real wait.
    std::atomic<int>   silences{1};
    startServer();
    d_server->stop(false);  // restarted below with the injected wait
    // The stopped server has given up the pipe name, so the new one can claim it in start.
    d_server = std::make_unique<CrashGenerationServer>(d_path, [](const std::shared_ptr<ClientInfo> &) {});
    // Set before start, since the wait thread then reads it without a lock.
    d_server->setReadWait([&](HANDLE event, DWORD milliseconds) -> DWORD {
        asked.store(milliseconds);
        // The first wait stands for 5,000 ms of silence.
        return 0 < silences.fetch_sub(1) ? WAIT_TIMEOUT : WaitForSingleObject(event, milliseconds);
    });
    ASSERT_TRUE(d_server->start());
    const int silent = connectTo(d_path);
    ASSERT_LE(0, silent);
    char byte;
    // Blocks until the server drops the connection, which reads as 0 bytes.
    EXPECT_EQ(0, ::recv(silent, &byte, 1, 0)) << "dropped";
    ::close(silent);
    EXPECT_EQ(5000u, asked.load());
    EXPECT_TRUE(logged("CrashGenerationServer WARN Timed out while waiting for read!"));
    Answer answer;
    exchange(&answer, d_path, request(3, 1, ::getpid(), 0x10));
    // The machine has come back from the timeout to INITIAL, and this client gets the real wait.
    EXPECT_EQ(28, answer.size);
}

TEST_F(CrashGenerationServerTest, AFailedReplyLeavesNoRegistration)
{
    startServer();
    // A client that takes no reply: the server's write fails.
    const int fd = connectTo(d_path);
    ASSERT_LE(0, fd);
    // With the read side shut the request can still be sent, but the server's reply cannot be
    // taken.
    ASSERT_EQ(0, ::shutdown(fd, SHUT_RD));
    const std::vector<unsigned char> message = request(3, 1, ::getpid(), 0x40);
    ASSERT_EQ(28, ::send(fd, message.data(), message.size(), 0));
    // Polls the log for up to about five seconds, because the failure happens on the wait thread
    // and this client gets no word of it.
    for (int i = 0; i < 5000 && !loggedPrefix("CrashGenerationServer ERROR Failed to send reply: "); ++i) {
        ::usleep(1000);
    }
    ::close(fd);
    EXPECT_TRUE(logged("CrashGenerationServer ERROR Failed to send reply: 109"));
    EXPECT_EQ(0u, d_server->numClients()) << "the waits armed for it are withdrawn";
    expectWorkingRegistration("after a failed reply");
    // Only the good registration counts; the one with the failed reply has been taken back.
    EXPECT_EQ(1u, d_server->numClients());
}

TEST_F(CrashGenerationServerTest, PipeNameInUseFailsTheStart)
{
    startServer();
    CrashGenerationServer second(d_path, [](const std::shared_ptr<ClientInfo> &) {});
    EXPECT_FALSE(second.start());
    // start sets INITIAL before it tries the pipe, so the failed server is not UNINITIALIZED, and
    // its destructor still frees the event and the wait it made. It holds no pipe, so the first
    // server's pipe is untouched.
    EXPECT_EQ(CrashGenerationServer::e_INITIAL, second.state());
    EXPECT_TRUE(logged("CrashGenerationServer ERROR Failed to create named pipe (" + d_path + ")! 5"));
}

TEST_F(CrashGenerationServerTest, StopKeepsClientsServedUntilReleased)
{
    startServer();
    Answer answer;
    exchange(&answer, d_path, request(3, 1, ::getpid(), 0x20));
    ASSERT_EQ(3u, answer.fds.size());
    d_server->stop(false);
    EXPECT_EQ(CrashGenerationServer::e_STOPPED, d_server->state());
    // Cleared so that the count below covers the second stop alone, which returns before it logs.
    d_observer->clear();
    d_server->stop(false);
    EXPECT_EQ(0, d_observer->numPublications()) << "a second stop does nothing";

    HANDLE requested = winbase::SharedObjectUtil::adopt(::dup(answer.fds[0]));
    HANDLE generated = winbase::SharedObjectUtil::adopt(::dup(answer.fds[1]));
    // The pipe is gone, yet the request is served: the client's own wait does that, and stop
    // leaves it armed.
    SetEvent(requested);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(generated, INFINITE));
    EXPECT_EQ(1, d_dumps.load());

    d_server->releaseClients();
    EXPECT_TRUE(logged("CrashGenerationServer INFO Releasing client pid(" + std::to_string(::getpid()) + ")"));
    EXPECT_EQ(0u, d_server->numClients());
    // The event is still signaled from the dump above and would end the next wait at once.
    ResetEvent(generated);
    SetEvent(requested);
    // Nothing can signal that a request was ignored, so the test gives the server 50 ms to answer
    // by mistake.
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(generated, 50)) << "a released client is not served";
    d_observer->clear();
    d_server.reset();
    // The state is STOPPED and the list is empty, so neither half of the destructor reaches a log
    // call.
    EXPECT_EQ(0, d_observer->numPublications()) << "the destructor after stop and release logs nothing";
    CloseHandle(requested);
    CloseHandle(generated);
}

TEST_F(CrashGenerationServerTest, AnExitedClientIsDropped)
{
    startServer();
    // Holds the child back until the parent sends a byte, so it registers only once the parent is
    // ready to watch.
    int ready[2];
    ASSERT_EQ(0, ::pipe(ready));
    const pid_t child = ::fork();
    ASSERT_LE(0, child);
    if (0 == child) {
        // Registers twice, then ends; only system calls after the fork.
        char byte;
        ::close(ready[1]);
        (void)!::read(ready[0], &byte, 1);
        // Two registrations give two records with an exit wait each, so one exit must be logged
        // twice.
        for (int i = 0; i < 2; ++i) {
            Answer answer;
            exchange(&answer, d_path, request(3, 1, ::getpid(), 0x30));
            // The child leaves by _exit, with or without a reply, so it does not run the fixture's
            // teardown on its copy of the server. A missed registration shows in the parent as a
            // missing log line.
            if (28 != answer.size) {
                ::_exit(1);
            }
        }
        ::_exit(0);
    }
    ::close(ready[0]);
    ASSERT_EQ(1, ::write(ready[1], "g", 1));
    ::close(ready[1]);
    // The layer's process object reaps the child: its end shows in the log.
    const std::string exited = "CrashGenerationServer INFO Client pid(" + std::to_string(child) + ") has exited";
    // The exits are noticed on the server's side at some later time, so the log is polled for up
    // to about five seconds.
    for (int i = 0; i < 5000 && countLogged(exited) < 2; ++i) {
        ::usleep(1000);
    }
    EXPECT_EQ(2, countLogged(exited));
    // A record is taken off the list before its exit is logged, so two lines mean that the list is
    // already empty.
    EXPECT_EQ(0u, d_server->numClients());
}

}  // namespace
