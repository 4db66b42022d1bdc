#ifndef INCLUDED_MOQHUD_SESSION
#define INCLUDED_MOQHUD_SESSION

// A data-model session whose messages travel over the in-process network
// interface: every message is the one "raw" payload of a one-way request
// on the client session (for sessions this process opened) or a further,
// non-final response to the peer's feature-list request (for sessions a
// peer opened).  Its name is built from the peer's features: the task,
// "(<pid>)" when the pid is known, then " on " and the machine name, or
// " on " and the machine number when it is positive.
//
// Closing the channel closes the transport (the client session, or the
// server session of the request) and lets go of it; `terminate` stops the
// session with "Connection terminated".  A session still running when it
// is destroyed is terminated first, so that it never stays logged on to the
// engine.
//
// Thread safety: as `moqtcp::SessionPartialImp`; the lock guards only the
// two transport pointers, and `send` sends outside it.
//
//   auto session = std::make_shared<moqhud::Session>(config, client, nullptr, 7);
//   session->start();
//   session->send(blob);   // one-way "raw" request

#include <moqtcp_sessionpartialimp.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace hudp { class ClientSession; class RequestContext; }
namespace kuwb { class Blob; }

namespace moqhud {

class Session : public moqtcp::SessionPartialImp {
  public:
    // Over `client` or `context` (one of them); request ids start at
    // `firstRequestId`.
    Session(const moqtcp::SessionConfig                 &config,
            const std::shared_ptr<hudp::ClientSession>  &client,
            const std::shared_ptr<hudp::RequestContext> &context,
            std::int64_t                                 firstRequestId,
            kyrma::Allocator                            *allocator = nullptr);
    ~Session() override;

    // The display name of a peer with `features`.
    static std::string displayName(const moqtcp::Features &features);

    // Sends one whole data-model message: 0, or -1 without a transport
    // (or the transport's non-zero code).
    int send(const kuwb::Blob &message);

    // Lets go of both transports without closing them.
    void disconnect();

    // Stops the session with "Connection terminated".
    void terminate();

    // Whether the session has begun to stop.
    bool isStopping() const;

    // ---- SessionPartialImp
    int              write(const kuwb::Blob &message) override;
    void             closeChannel() override;
    std::string_view peerDescription() const override;

  private:
    std::shared_ptr<hudp::ClientSession>  d_client;
    std::shared_ptr<hudp::RequestContext> d_context;
    std::atomic<std::int64_t>             d_nextRequestId;
    std::string                           d_name;
    mutable std::mutex                    d_lock;
};

}  // namespace moqhud

#endif
