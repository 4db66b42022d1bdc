/*
 * Drives the server end of a pipe over real Unix sockets, with plain socket calls in the same
 * process playing the client. The fixture gives each of its tests a pipe at an absolute path in a
 * fresh folder, plus one OVERLAPPED whose event reports completions. Since that OVERLAPPED is
 * reused, an operation has to finish or be cancelled before the next one starts. The last test
 * does without the fixture and checks how names map to socket paths and which arguments are
 * refused.
 */
#include <winbase_namedpipe.h>

#include <winbase_handles.h>
#include <winbase_lasterror.h>
#include <winbase_sync.h>
#include <winbase_wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr DWORD k_OPEN = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE;
constexpr DWORD k_MODE = PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT;

// Returns a connected descriptor that the caller closes, or -1. A failed `socket` call needs no
// check of its own, because `connect` on -1 fails too.
int connectClient(const std::string &path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying at most one byte less than the array leaves the last zero of `address` in place as
    // terminator.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (0 != ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

class NamedPipeTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // `mkdtemp` writes the chosen name over the X's, so this must be a writable array and not
        // a pointer to a literal.
        char folder[] = "/tmp/winbase-pipe-test-XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(folder));
        d_folder = folder;
        d_path   = d_folder + "/pipe";
        d_pipe   = CreateNamedPipeA(d_path.c_str(), k_OPEN, k_MODE, 1, 64, 64, 0, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, d_pipe);
        d_ov        = OVERLAPPED{};
        // Manual reset: a successful wait leaves the event set, and it is starting the next
        // operation that clears it.
        d_ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    void TearDown() override
    {
        // The pipe goes first: closing it removes the socket file, and `rmdir` succeeds only on an
        // empty folder. A test that closes the pipe itself stores INVALID_HANDLE_VALUE so that it
        // isn't closed twice here.
        if (INVALID_HANDLE_VALUE != d_pipe) {
            CloseHandle(d_pipe);
        }
        CloseHandle(d_ov.hEvent);
        ::rmdir(d_folder.c_str());
    }

    // Connects a client through a pending overlapped connect.
    int connectPending()
    {
        // No client may be waiting at this point, or the result would be `ERROR_PIPE_CONNECTED`
        // instead of a pending connect.
        EXPECT_FALSE(ConnectNamedPipe(d_pipe, &d_ov));
        EXPECT_EQ(ERROR_IO_PENDING, GetLastError());
        DWORD n = 0;
        EXPECT_FALSE(GetOverlappedResult(d_pipe, &d_ov, &n, FALSE));
        EXPECT_EQ(ERROR_IO_INCOMPLETE, GetLastError());
        const int client = connectClient(d_path);
        // The client's `connect` can return as soon as the kernel has queued it, before the pipe
        // has accepted it, so the event is what tells that the server side is ready.
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(d_ov.hEvent, INFINITE));
        EXPECT_TRUE(GetOverlappedResult(d_pipe, &d_ov, &n, FALSE));
        return client;
    }

    std::string d_folder, d_path;
    HANDLE      d_pipe = INVALID_HANDLE_VALUE;
    OVERLAPPED  d_ov{};
};

TEST_F(NamedPipeTest, PendingConnectCompletesIntoTheEventAndNamesThePeer)
{
    struct stat info{};
    ASSERT_EQ(0, ::stat(d_path.c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 0777);
    const int client = connectPending();
    ASSERT_LE(0, client);
    ULONG pid = 0;
    ASSERT_TRUE(GetNamedPipeClientProcessId(d_pipe, &pid));
    // Client and server are one process here, so the peer's pid is our own.
    EXPECT_EQ(static_cast<ULONG>(::getpid()), pid);
    ::close(client);
}

TEST_F(NamedPipeTest, WaitingClientConnectsAtOnce)
{
    // This succeeds without a `ConnectNamedPipe` because the socket has been listening since the
    // pipe was created.
    const int client = connectClient(d_path);
    ASSERT_LE(0, client);
    EXPECT_FALSE(ConnectNamedPipe(d_pipe, &d_ov));
    EXPECT_EQ(ERROR_PIPE_CONNECTED, GetLastError());
    // A zero timeout proves that the event was already set when the call returned.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(d_ov.hEvent, 0));
    ::close(client);
}

TEST_F(NamedPipeTest, ReadsOneMessageByItsSize)
{
    // Sizes are set against the 28-byte buffer below: 28 fills it exactly, 20 gives a count of 20,
    // and 40 gives 28 bytes with `ERROR_MORE_DATA`, the other 12 being dropped.
    struct Case {
        std::size_t sent;
        BOOL        ok;
        DWORD       error, count;
    } cases[] = {{28, TRUE, 0, 28}, {20, TRUE, 0, 20}, {40, FALSE, ERROR_MORE_DATA, 28}};
    for (const Case &c : cases) {
        const int client = connectPending();
        unsigned char buffer[28];
        // Nothing sent yet: pending, then completed by the message.
        EXPECT_FALSE(ReadFile(d_pipe, buffer, sizeof buffer, nullptr, &d_ov));
        EXPECT_EQ(ERROR_IO_PENDING, GetLastError());
        const std::string message(c.sent, 'm');
        ASSERT_EQ(ssize_t(c.sent), ::send(client, message.data(), message.size(), 0));
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(d_ov.hEvent, INFINITE));
        DWORD count = 0;
        EXPECT_EQ(c.ok, GetOverlappedResult(d_pipe, &d_ov, &count, FALSE)) << c.sent;
        // The last error has meaning only after a FALSE result.
        if (!c.ok) {
            EXPECT_EQ(c.error, GetLastError()) << c.sent;
        }
        EXPECT_EQ(c.count, count) << c.sent;
        // Sent before the read: completes at once.
        ASSERT_EQ(4, ::send(client, "abcd", 4, 0));
        // After the 40-byte round this also shows that the excess is gone: the read yields the 4
        // new bytes, not the 12 left over.
        DWORD at = 0;
        EXPECT_TRUE(ReadFile(d_pipe, buffer, sizeof buffer, &at, &d_ov));
        EXPECT_EQ(4u, at);
        // Frees the single instance, so that `connectPending` can start over in the next round.
        EXPECT_TRUE(DisconnectNamedPipe(d_pipe));
        ::close(client);
    }
}

TEST_F(NamedPipeTest, PeerClosingBreaksTheRead)
{
    const int     client = connectPending();
    unsigned char buffer[28];
    EXPECT_FALSE(ReadFile(d_pipe, buffer, sizeof buffer, nullptr, &d_ov));
    ::close(client);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(d_ov.hEvent, INFINITE));
    EXPECT_FALSE(GetOverlappedResult(d_pipe, &d_ov, nullptr, FALSE));
    EXPECT_EQ(ERROR_BROKEN_PIPE, GetLastError());
}

TEST_F(NamedPipeTest, DisconnectCancelsAPendingOperation)
{
    const int     client = connectPending();
    unsigned char buffer[28];
    EXPECT_FALSE(ReadFile(d_pipe, buffer, sizeof buffer, nullptr, &d_ov));
    EXPECT_TRUE(DisconnectNamedPipe(d_pipe));
    // No wait comes first: the cancelled outcome must be in place by the time
    // `DisconnectNamedPipe` returns, else this would give `ERROR_IO_INCOMPLETE`.
    EXPECT_FALSE(GetOverlappedResult(d_pipe, &d_ov, nullptr, FALSE));
    EXPECT_EQ(ERROR_OPERATION_ABORTED, GetLastError());
    char byte;
    EXPECT_EQ(0, ::recv(client, &byte, 1, 0)) << "the connection is closed";
    ::close(client);
    EXPECT_FALSE(ReadFile(d_pipe, buffer, sizeof buffer, nullptr, &d_ov));
    EXPECT_EQ(ERROR_PIPE_NOT_CONNECTED, GetLastError());
    // A pending connect is cancelled too, and the pipe listens again after.
    EXPECT_FALSE(ConnectNamedPipe(d_pipe, &d_ov));
    EXPECT_TRUE(DisconnectNamedPipe(d_pipe));
    EXPECT_FALSE(GetOverlappedResult(d_pipe, &d_ov, nullptr, FALSE));
    EXPECT_EQ(ERROR_OPERATION_ABORTED, GetLastError());
    const int next = connectPending();
    EXPECT_LE(0, next);
    ::close(next);
}

TEST_F(NamedPipeTest, WriteCarriesAttachedDescriptorsInOrder)
{
    const int client = connectPending();
    int       sent[2];
    // A pipe has two ends that behave differently, which makes a swapped order detectable.
    ASSERT_EQ(0, ::pipe(sent));
    ASSERT_TRUE(winbase::NamedPipeUtil::attachDescriptors(d_pipe, sent, 2));
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(d_pipe, "reply", 5, &written, &d_ov));
    EXPECT_EQ(5u, written);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(d_ov.hEvent, 0));

    char    data[16];
    iovec   part{data, sizeof data};
    // CMSG_SPACE counts the header and padding as well as the two ints; with too little room the
    // kernel would truncate the descriptor list.
    char    control[CMSG_SPACE(sizeof(int) * 2)];
    msghdr  message{};
    message.msg_iov        = &part;
    message.msg_iovlen     = 1;
    message.msg_control    = control;
    message.msg_controllen = sizeof control;
    // The result counts only the data bytes of "reply"; descriptors arrive separately in
    // `control`.
    ASSERT_EQ(5, ::recvmsg(client, &message, 0));
    cmsghdr *header = CMSG_FIRSTHDR(&message);
    ASSERT_NE(nullptr, header);
    ASSERT_EQ(SCM_RIGHTS, header->cmsg_type);
    int got[2];
    std::memcpy(got, CMSG_DATA(header), sizeof got);
    // The first received end is the read end: what goes in the second comes out of it.
    ASSERT_EQ(1, ::write(got[1], "x", 1));
    char byte = 0;
    ASSERT_EQ(1, ::read(got[0], &byte, 1));
    EXPECT_EQ('x', byte);
    // The received descriptors are new numbers for the same open pipe ends, so both pairs need
    // closing.
    for (int fd : {got[0], got[1], sent[0], sent[1], client}) {
        ::close(fd);
    }
}

TEST_F(NamedPipeTest, OneInstancePerNameAndStaleFilesGo)
{
    HANDLE second = CreateNamedPipeA(d_path.c_str(), k_OPEN, k_MODE, 1, 64, 64, 0, nullptr);
    EXPECT_EQ(INVALID_HANDLE_VALUE, second);
    EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
    CloseHandle(d_pipe);
    d_pipe = INVALID_HANDLE_VALUE;
    struct stat info{};
    EXPECT_NE(0, ::stat(d_path.c_str(), &info)) << "closing removes the file";

    // A socket file nobody listens on is stale.
    const int stale = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, d_path.c_str(), sizeof address.sun_path - 1);
    // `bind` creates the file and closing the socket leaves it behind; without a `listen`, nobody
    // can connect to it.
    ASSERT_EQ(0, ::bind(stale, reinterpret_cast<sockaddr *>(&address), sizeof address));
    ::close(stale);
    d_pipe = CreateNamedPipeA(d_path.c_str(), k_OPEN, k_MODE, 1, 64, 64, 0, nullptr);
    EXPECT_NE(INVALID_HANDLE_VALUE, d_pipe);
}

TEST(NamedPipe, NamesAndRefusals)
{
    std::string path;
    const char *saved = std::getenv("XDG_RUNTIME_DIR");
    // Copied because `setenv` may invalidate the text that `getenv` returned; afterwards `saved`
    // serves only as a null test.
    const std::string keep = saved ? saved : "";
    ::setenv("XDG_RUNTIME_DIR", "/run/user/test", 1);
    EXPECT_EQ(0u, winbase::NamedPipeUtil::socketPath(&path, "mon/itor"));
    EXPECT_EQ("/run/user/test/mon_itor", path);
    EXPECT_EQ(0u, winbase::NamedPipeUtil::socketPath(&path, "/abs/name"));
    EXPECT_EQ("/abs/name", path);
    EXPECT_EQ(ERROR_INVALID_NAME, winbase::NamedPipeUtil::socketPath(&path, ""));
    // The slash and 120 letters make 121 bytes, over the limit of 107.
    EXPECT_EQ(ERROR_FILENAME_EXCED_RANGE,
              winbase::NamedPipeUtil::socketPath(&path, ("/" + std::string(120, 'n')).c_str()));
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(0u, winbase::NamedPipeUtil::socketPath(&path, "plain"));
    EXPECT_EQ("/tmp/winbase-pipes-" + std::to_string(::getuid()) + "/plain", path);
    struct stat info{};
    // The folder exists although no pipe was created, since `socketPath` makes it while working
    // out the path.
    ASSERT_EQ(0, ::stat(("/tmp/winbase-pipes-" + std::to_string(::getuid())).c_str(), &info));
    EXPECT_EQ(0700u, info.st_mode & 0777);
    if (saved) {
        ::setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
    }

    EXPECT_EQ(INVALID_HANDLE_VALUE, CreateNamedPipeA("/tmp/x", PIPE_ACCESS_DUPLEX, k_MODE, 1, 64, 64, 0, nullptr))
        << "overlapped is required";
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
    // Here the flags are the accepted ones, so the instance count of 2 alone causes the refusal.
    EXPECT_EQ(INVALID_HANDLE_VALUE, CreateNamedPipeA("/tmp/x", k_OPEN, k_MODE, 2, 64, 64, 0, nullptr));
    OVERLAPPED ov{};
    EXPECT_FALSE(ConnectNamedPipe(reinterpret_cast<HANDLE>(0x7FFFFFFC), &ov));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
}

}  // namespace
