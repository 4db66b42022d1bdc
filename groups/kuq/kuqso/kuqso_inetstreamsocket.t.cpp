/*
 * Tests the stream socket and its factory over real loopback TCP connections. The fixture builds a
 * listener, a client and the accepted server side from one factory on a counting allocator, and
 * its tests cover data transfer, end of file, waits and options. The separate tests build their
 * own sockets to cover refused and non-blocking connects, the handing over of handles, and the
 * closing of a handle when an allocation fails.
 */
#include <kuqso_inetstreamsocket.h>

#include <kuqso_inetstreamsocketfactory.h>
#include <kuqso_socketstatus.h>
#include <kuqso_socketutil.h>

#include <kyrma_testallocator.h>
#include <kyrs_systemtime.h>
#include <kyrs_timeinterval.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <new>

namespace {

typedef kuqso_StreamSocket Socket;

// With the default port 0 the system chooses a free port at `bind`; `localAddress` then tells
// which.
kuqso_IPv4Address loopback(int port = 0)
{
    return kuqso_IPv4Address(htonl(INADDR_LOOPBACK), port);
}

kyrs::TimeInterval deadlineIn(int milliseconds)
{
    kyrs::TimeInterval deadline = kyrs::SystemTime::nowRealtimeClock();
    deadline.addMilliseconds(milliseconds);
    return deadline;
}

// Reading the descriptor flags fails on a closed number and changes nothing on an open one. It
// cannot tell whether the number has since been reused.
bool isOpen(int fd)
{
    return ::fcntl(fd, F_GETFD) >= 0;
}

// A listening socket, a client connected to it and the accepted server
// side, all made by one factory on a test allocator.
class ConnectedSockets : public testing::Test {
  protected:
    ConnectedSockets() : d_factory(&d_allocator) {}

    void SetUp() override
    {
        d_listener = d_factory.allocate();
        ASSERT_NE(nullptr, d_listener);
        ASSERT_EQ(0, d_listener->bind(loopback()));
        ASSERT_EQ(0, d_listener->localAddress(&d_address));
        ASSERT_EQ(0, d_listener->listen(4));

        d_client = d_factory.allocate();
        ASSERT_NE(nullptr, d_client);
        // A blocking connect can finish before anyone accepts, because the system completes the
        // handshake for a listening socket and queues the connection.
        ASSERT_EQ(0, d_client->connect(d_address));
        // Bounds the wait, so a missing connection fails the test instead of blocking in `accept`.
        ASSERT_EQ(0, d_listener->waitForAccept(deadlineIn(5000)));
        kuqso_IPv4Address peer, clientLocal;
        ASSERT_EQ(0, d_listener->accept(&d_server, &peer));
        ASSERT_EQ(0, d_client->localAddress(&clientLocal));
        EXPECT_EQ(clientLocal, peer);
    }

    // Works after a partly failed `SetUp` too: sockets not yet made are still null, which the
    // factory ignores.
    void TearDown() override
    {
        d_factory.deallocate(d_server);
        d_factory.deallocate(d_client);
        d_factory.deallocate(d_listener);
    }

    // Declared before the factory, which holds its address, and therefore destroyed after it.
    kyrma::TestAllocator          d_allocator;
    kuqso_InetStreamSocketFactory d_factory;
    Socket                       *d_listener = nullptr;
    Socket                       *d_client   = nullptr;
    Socket                       *d_server   = nullptr;
    kuqso_IPv4Address             d_address;
};

TEST_F(ConnectedSockets, BytesFlowBothWaysAndAcceptedSocketsShareTheAllocator)
{
    EXPECT_EQ(3, d_allocator.numBlocksInUse()) << "one block per socket";
    EXPECT_EQ(&d_allocator,
              static_cast<kuqso_InetStreamSocket *>(d_server)->allocator());

    ASSERT_EQ(5, d_client->write("hello", 5));
    char buffer[16];
    ASSERT_EQ(5, d_server->read(buffer, sizeof buffer));
    EXPECT_EQ(0, std::memcmp("hello", buffer, 5));

    // The 2 and 3 bytes leave as one run of 5, which the read below spreads over two buffers of
    // the same sizes.
    const kuqso_ConstIoBuffer out[2] = {{"ab", 2}, {"cde", 3}};
    ASSERT_EQ(5, d_server->writev(out, 2));
    char                 first[2], second[3];
    const kuqso_IoBuffer in[2] = {{first, 2}, {second, 3}};
    ASSERT_EQ(0, d_client->waitForIo(0, deadlineIn(5000)));
    ASSERT_EQ(5, d_client->readv(in, 2)) << "one send arrives whole here";
    EXPECT_EQ(0, std::memcmp("ab", first, 2));
    EXPECT_EQ(0, std::memcmp("cde", second, 3));

    char                 writable[] = "xyz";
    const kuqso_IoBuffer mutableOut[1] = {{writable, 3}};
    EXPECT_EQ(3, d_client->writev(mutableOut, 1));
    EXPECT_EQ(3, d_server->read(buffer, 3));

    kuqso_IPv4Address local, peer;
    EXPECT_EQ(0, d_server->localAddress(&local));
    EXPECT_EQ(d_address, local);
    EXPECT_EQ(0, d_client->peerAddress(&peer));
    EXPECT_EQ(d_address, peer);
}

TEST_F(ConnectedSockets, EndOfFileOnlyWhenThereWasRoom)
{
    char buffer[4];
    ASSERT_EQ(0, d_server->setBlockingMode(1));
    // An open connection without data has to be distinguishable from a closed one, so the result
    // is WOULD_BLOCK and not END_OF_FILE.
    EXPECT_EQ(kuqso_SocketStatus::WOULD_BLOCK, d_server->read(buffer, 4));
    ASSERT_EQ(0, d_server->setBlockingMode(0));

    ASSERT_EQ(1, d_client->write("q", 1));
    ASSERT_EQ(0, d_server->waitForIo(0, deadlineIn(5000)));
    // A byte is waiting here, and the zero-length calls must leave it in place for the read that
    // follows them.
    EXPECT_EQ(0, d_server->read(buffer, 0)) << "length 0 is not the end";
    const kuqso_IoBuffer empty[2] = {{buffer, 0}, {buffer, 0}};
    EXPECT_EQ(0, d_server->readv(empty, 2)) << "empty buffers are not either";
    ASSERT_EQ(1, d_server->read(buffer, 4));

    ASSERT_EQ(0, d_client->shutdown(1));
    EXPECT_EQ(kuqso_SocketStatus::END_OF_FILE, d_server->read(buffer, 4));
    // One buffer with room is enough for the end to be reported, even behind an empty one.
    const kuqso_IoBuffer some[2] = {{buffer, 0}, {buffer, 4}};
    EXPECT_EQ(kuqso_SocketStatus::END_OF_FILE, d_server->readv(some, 2));
    EXPECT_EQ(0, d_server->read(buffer, 0));
    EXPECT_EQ(0, d_server->readv(empty, 2));
}

TEST_F(ConnectedSockets, WaitsTellReadableFromWritable)
{
    // Kind 2 asks for either direction. The result names what was found: 0 readable, 1 writable, 2
    // both, as the same call shows further down once a byte has arrived.
    EXPECT_EQ(1, d_client->waitForIo(2)) << "only writable";
    EXPECT_EQ(1, d_client->waitForIo(1));
    EXPECT_EQ(kuqso_SocketStatus::TIMED_OUT,
              d_client->waitForIo(0, deadlineIn(-10)));
    EXPECT_EQ(kuqso_SocketStatus::TIMED_OUT,
              d_listener->waitForAccept(deadlineIn(-10)));
    // An unknown kind is refused in both overloads, even with time left on the deadline.
    EXPECT_EQ(kuqso_SocketStatus::UNCLASSIFIED, d_client->waitForIo(3));
    EXPECT_EQ(kuqso_SocketStatus::UNCLASSIFIED,
              d_client->waitForIo(3, deadlineIn(1000)));

    ASSERT_EQ(1, d_server->write("x", 1));
    EXPECT_EQ(0, d_client->waitForIo(0));
    EXPECT_EQ(2, d_client->waitForIo(2, deadlineIn(5000)));
    // Succeeds although the deadline has passed: readiness that already exists wins over the
    // timeout.
    EXPECT_EQ(0, d_client->waitForConnect(deadlineIn(-10)))
        << "a connected socket is writable";
}

TEST_F(ConnectedSockets, OptionsLingerAndStatus)
{
    // An arbitrary start value that shows the failing call does not write to its result.
    int mode = 7;
    EXPECT_EQ(-1, d_client->blockingMode(&mode));
    EXPECT_EQ(7, mode);
    EXPECT_EQ(0, d_client->setBlockingMode(1));
    EXPECT_EQ(-1, d_client->blockingMode(&mode));

    EXPECT_EQ(0, d_client->connectionStatus());
    EXPECT_EQ(0, d_server->connectionStatus());
    // A listener has no peer, so it counts as not connected although it works.
    EXPECT_EQ(kuqso_SocketStatus::CONNECTION_DEAD,
              d_listener->connectionStatus());
    Socket *unconnected = d_factory.allocate();
    EXPECT_EQ(kuqso_SocketStatus::CONNECTION_DEAD,
              unconnected->connectionStatus());
    d_factory.deallocate(unconnected);

    EXPECT_EQ(0, d_client->setOption(IPPROTO_TCP, TCP_NODELAY, 1));
    int value = 0;
    EXPECT_EQ(0, d_client->option(&value, IPPROTO_TCP, TCP_NODELAY));
    // Only nonzero is required, since a platform need not report an enabled flag as exactly 1.
    EXPECT_NE(0, value);
    // On POSIX systems this option takes a `timeval`, yet it is set and read as an int here, and
    // 3000 must come back unchanged.
    EXPECT_EQ(0, d_client->setOption(SOL_SOCKET, SO_RCVTIMEO, 3000));
    EXPECT_EQ(0, d_client->option(&value, SOL_SOCKET, SO_RCVTIMEO));
    EXPECT_EQ(3000, value);
    EXPECT_EQ(kuqso_SocketStatus::UNCLASSIFIED,
              d_client->setOption(SOL_SOCKET, 0x7fff, 1));
    EXPECT_EQ(kuqso_SocketStatus::UNCLASSIFIED,
              d_client->option(&value, SOL_SOCKET, 0x7fff));

    const ::linger wanted = {1, 9};
    EXPECT_EQ(0, d_client->setLinger(wanted));
    ::linger got = {};
    EXPECT_EQ(0, d_client->linger(&got));
    EXPECT_NE(0, got.l_onoff);
    EXPECT_EQ(9, got.l_linger);

    EXPECT_EQ(d_client->handle(),
              static_cast<kuqso_InetStreamSocket *>(d_client)->handle());
}

TEST(InetStreamSocketTest, RefusedAndNonBlockingConnects)
{
    kyrma::TestAllocator          ta;
    kuqso_InetStreamSocketFactory factory(&ta);

    // Binding and then closing a probe yields an address with no listener, so the connect below is
    // refused.
    Socket *probe = factory.allocate();
    ASSERT_EQ(0, probe->bind(loopback()));
    kuqso_IPv4Address unused;
    ASSERT_EQ(0, probe->localAddress(&unused));
    factory.deallocate(probe);

    Socket *client = factory.allocate();
    EXPECT_EQ(kuqso_SocketStatus::CONNECTION_DEAD, client->connect(unused));
    factory.deallocate(client);

    Socket *listener = factory.allocate();
    ASSERT_EQ(0, listener->bind(loopback()));
    kuqso_IPv4Address address;
    ASSERT_EQ(0, listener->localAddress(&address));
    ASSERT_EQ(0, listener->listen(1));
    Socket *second = factory.allocate();
    EXPECT_EQ(kuqso_SocketStatus::NO_RESOURCES, second->bind(address))
        << "address in use";
    factory.deallocate(second);

    client = factory.allocate();
    ASSERT_EQ(0, client->setBlockingMode(1));
    const int rc = client->connect(address);
    // On loopback a non-blocking connect may finish at once or still be in progress;
    // `waitForConnect` has to cope with both.
    EXPECT_TRUE(0 == rc || kuqso_SocketStatus::WOULD_BLOCK == rc) << rc;
    EXPECT_EQ(0, client->waitForConnect(deadlineIn(5000)));
    Socket *server = nullptr;
    ASSERT_EQ(0, listener->accept(&server));
    ASSERT_NE(nullptr, server);
    factory.deallocate(server);
    factory.deallocate(client);
    factory.deallocate(listener);
}

TEST(InetStreamSocketFactoryTest, HandlesCloseOnlyWhenAskedAndMemoryReturns)
{
    kyrma::TestAllocator ta;
    {
        kuqso_InetStreamSocketFactory factory(&ta);
        Socket *socket = factory.allocate();
        ASSERT_NE(nullptr, socket);
        const int handle = socket->handle();
        EXPECT_TRUE(isOpen(handle));
        // The flag keeps the descriptor from leaking into programs started with `exec`.
        EXPECT_TRUE(::fcntl(handle, F_GETFD) & FD_CLOEXEC);
        EXPECT_EQ(1, ta.numBlocksInUse());

        factory.deallocate(socket, false);   // handed to another owner
        EXPECT_TRUE(isOpen(handle));
        EXPECT_EQ(0, ta.numBlocksInUse());

        // The handle outlived its first object, so a second one can adopt it; releasing that one
        // with the default argument closes it.
        Socket *wrapper = factory.allocate(handle);
        ASSERT_NE(nullptr, wrapper);
        EXPECT_EQ(handle, wrapper->handle());
        factory.deallocate(wrapper);
        EXPECT_FALSE(isOpen(handle));

        factory.deallocate(nullptr);   // ignored
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
    EXPECT_EQ(0, ta.numMismatches());
}

TEST(InetStreamSocketFactoryTest, AFailedAllocationClosesTheNewHandle)
{
    kyrma::TestAllocator          ta;
    kuqso_InetStreamSocketFactory factory(&ta);

    // The handle opened for the socket is the lowest free number: find it.
    const int next = ::dup(0);
    ::close(next);

    // A limit of 0 makes the next allocation fail, after the socket's handle has been opened; -1
    // lifts the limit again.
    ta.setAllocationLimit(0);
    EXPECT_THROW(factory.allocate(), std::bad_alloc);
    EXPECT_FALSE(isOpen(next)) << "the new handle was closed";

    // The same for an accepted connection.
    ta.setAllocationLimit(-1);
    Socket *listener = factory.allocate();
    ASSERT_EQ(0, listener->bind(loopback()));
    kuqso_IPv4Address address;
    ASSERT_EQ(0, listener->localAddress(&address));
    ASSERT_EQ(0, listener->listen(1));
    Socket *client = factory.allocate();
    ASSERT_EQ(0, client->connect(address));
    // Taken only after the client has its own descriptor, so that this is the number the accepted
    // connection will get.
    const int acceptedHandle = ::dup(0);
    ::close(acceptedHandle);

    ta.setAllocationLimit(0);
    Socket           *server = nullptr;
    kuqso_IPv4Address peer;
    EXPECT_THROW(listener->accept(&server, &peer), std::bad_alloc);
    // The exception left before the result was assigned, so the caller holds no pointer to a
    // half-made socket.
    EXPECT_EQ(nullptr, server);
    EXPECT_FALSE(isOpen(acceptedHandle));
    ta.setAllocationLimit(-1);

    // The connection was taken and closed: the client sees the end.
    char byte;
    EXPECT_EQ(kuqso_SocketStatus::END_OF_FILE, client->read(&byte, 1));
    factory.deallocate(client);
    factory.deallocate(listener);
    EXPECT_EQ(0, ta.numBlocksInUse());
}

}  // namespace
