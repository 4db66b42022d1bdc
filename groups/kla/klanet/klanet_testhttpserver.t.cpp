#include <klanet_testhttpserver.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace {

using Server = klanet::TestHttpServer;
using std::chrono::milliseconds;

const milliseconds k_SERVER_WAIT(5000);

// A plain blocking client socket with bounded reads.
class RawClient {
  public:
    explicit RawClient(int port)
    {
        d_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family      = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port        = htons(std::uint16_t(port));
        d_ok = ::connect(d_fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    }
    ~RawClient() { ::close(d_fd); }
    bool ok() const { return d_ok; }

    void send(const std::string &s)
    {
        ASSERT_EQ(ssize_t(s.size()), ::send(d_fd, s.data(), s.size(), 0));
    }

    // Reads until `count` bytes came, the peer closed, or the wait ended.
    std::string read(std::size_t count, bool *closed = nullptr)
    {
        std::string out;
        const auto  until = std::chrono::steady_clock::now() + k_SERVER_WAIT;
        while (out.size() < count && std::chrono::steady_clock::now() < until) {
            pollfd p{d_fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) {
                continue;
            }
            char          b[4096];
            const ssize_t n = ::recv(d_fd, b, sizeof b, 0);
            if (n <= 0) {
                if (closed) {
                    *closed = true;
                }
                break;
            }
            out.append(b, std::size_t(n));
        }
        return out;
    }

  private:
    int  d_fd = -1;
    bool d_ok = false;
};

TEST(TestHttpServerTest, ReadsLengthChunkedAndPipelinedRequests)
{
    Server server;
    server.setHandler([](const Server::Request &r) {
        Server::Steps steps;
        // The answer in two writes with a pause between them.
        const std::string body = r.method + " " + r.uri + " " + r.body;
        steps.push_back({"HTTP/1.1 200 OK\r\nContent-Length: "
                             + std::to_string(body.size()) + "\r\n\r\n",
                         milliseconds(5), false});
        steps.push_back({body, milliseconds(0), false});
        return steps;
    });
    RawClient client(server.port());
    ASSERT_TRUE(client.ok());
    const std::string first  = "POST /a HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc";
    const std::string second = "PUT /b HTTP/1.1\r\ntransfer-encoding: chunked"
                               "\r\n\r\n2;ext=1\r\nxy\r\n1\r\nz\r\n0\r\n"
                               "X-T: t\r\n\r\n";
    const std::string third  = "GET /c HTTP/1.1\r\nHost: h\r\n\r\n";
    client.send(first + second.substr(0, 20));
    ASSERT_TRUE(server.waitForRequests(1, k_SERVER_WAIT));
    client.send(second.substr(20) + third);  // the rest and one more
    ASSERT_TRUE(server.waitForRequests(3, k_SERVER_WAIT));

    const auto requests = server.requests();
    ASSERT_EQ(3u, requests.size());
    EXPECT_EQ("POST", requests[0].method);
    EXPECT_EQ("/a", requests[0].uri);
    EXPECT_EQ("HTTP/1.1", requests[0].version);
    EXPECT_EQ("abc", requests[0].body);
    EXPECT_EQ(first, requests[0].raw);
    EXPECT_EQ("xyz", requests[1].body);
    EXPECT_EQ(second, requests[1].raw);
    EXPECT_EQ("h", requests[2].field("host"));
    EXPECT_EQ("", requests[2].body);
    EXPECT_EQ(0, requests[2].connection);

    const std::string expected =
        "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nPOST /a abc"
        "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nPUT /b xyz"
        "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nGET /c ";
    EXPECT_EQ(expected, client.read(expected.size()));
    EXPECT_EQ(1u, server.numConnections());
}

TEST(TestHttpServerTest, UnsolicitedBytesCloseAndSilence)
{
    Server server;
    server.setHandler([](const Server::Request &r) {
        if (r.uri == "/silent") {
            return Server::Steps{};
        }
        return Server::reply("HTTP/1.1 200 OK\r\nContent-Le", true);
    });
    RawClient quiet(server.port());
    ASSERT_TRUE(server.waitForConnections(1, k_SERVER_WAIT));
    quiet.send("GET /silent HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(server.waitForRequests(1, k_SERVER_WAIT));
    server.sendUnsolicited(0, "garbage nobody asked for");
    EXPECT_EQ("garbage nobody asked for", quiet.read(24));
    // Nothing more comes, and a wait for what never happens ends.
    EXPECT_FALSE(server.waitForRequests(2, milliseconds(50)));

    RawClient closing(server.port());
    ASSERT_TRUE(server.waitForConnections(2, k_SERVER_WAIT));
    closing.send("GET /cut HTTP/1.1\r\n\r\n");
    bool closed = false;
    EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Le", closing.read(1000, &closed));
    EXPECT_TRUE(closed);
    EXPECT_TRUE(server.waitForClosed(1, k_SERVER_WAIT));

    server.closeConnection(0);
    bool quietClosed = false;
    quiet.read(1, &quietClosed);
    EXPECT_TRUE(quietClosed);
    EXPECT_TRUE(server.waitForClosed(2, k_SERVER_WAIT));
    EXPECT_EQ(2u, server.numConnections());
}

TEST(TestHttpServerTest, MalformedRequestClosesTheConnection)
{
    Server    server;
    RawClient client(server.port());
    client.send("NOSPACES\r\n\r\n");
    bool closed = false;
    EXPECT_EQ("", client.read(1, &closed));
    EXPECT_TRUE(closed);
    EXPECT_TRUE(server.requests().empty());
}

}  // close unnamed namespace
