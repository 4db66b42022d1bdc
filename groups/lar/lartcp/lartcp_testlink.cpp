/*
 * Brings up one TCP or TLS link to loopback and turns the connector's callback into an answer the
 * constructor can wait for. The callback stores its result in shared state under a mutex, the
 * constructor waits on that state, and `d_up` keeps what it saw.
 */
#include <lartcp_testlink.h>

#include <lartcp_commsession.h>
#include <lartcp_tcpconnector2.h>

#include <nirssl_testcertificates.h>

#include <kuwb_pooledblobbufferfactory.h>

#include <arpa/inet.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace lartcp {

TestLink::TestLink(int port, bool secure)
: d_factory(std::make_unique<kuwb::PooledBlobBufferFactory>(1024))
{
    CommSession::setNameResolver([](std::string *, std::uint32_t) { return -1; });
    d_connector = std::make_unique<TcpConnector2>();
    d_connector->setCaCertificates(nirssl::TestCertificates::shared().ca().certificate);

    lazp::ConnectOptions options;
    // The address goes in network byte order, hence `htonl`; 0x7f000001 is 127.0.0.1.
    options.address      = kuqso_IPv4Address(htonl(0x7f000001), port);
    options.secure       = secure;
    options.verifyServer = true;

    // The callback may outlive a failed wait: it shares what it writes.
    struct Outcome {
        std::mutex              mutex;
        std::condition_variable changed;
        int                     result = -1;  // -1 pending, 0 down, 1 up
    };
    auto outcome = std::make_shared<Outcome>();
    const int rc = d_connector->start(
        [outcome](bool up) {
            std::lock_guard<std::mutex> guard(outcome->mutex);
            outcome->result = up ? 1 : 0;
            outcome->changed.notify_all();
        },
        [] {},
        &options);
    if (rc != 1) {
        return;
    }
    std::unique_lock<std::mutex> guard(outcome->mutex);
    // The predicate covers a callback that ran before the wait began, and spurious wake-ups; after
    // a timeout `result` is still -1, so `d_up` is false.
    outcome->changed.wait_for(guard, std::chrono::seconds(20),
                              [&] { return outcome->result != -1; });
    d_up = outcome->result == 1;
}

TestLink::~TestLink()
{
    // The connector goes first, while the name resolver set for it is still in place.
    d_connector.reset();
    CommSession::setNameResolver({});
}

hudp::Interface *TestLink::networkInterface() const
{
    return d_connector->networkInterface();
}

kuwb::BlobBufferFactory *TestLink::blobFactory() const
{
    return d_factory.get();
}

}  // namespace lartcp
