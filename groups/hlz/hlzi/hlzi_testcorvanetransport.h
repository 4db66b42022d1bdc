#ifndef INCLUDED_HLZI_TESTCORVANETRANSPORT
#define INCLUDED_HLZI_TESTCORVANETRANSPORT

// A stand-in of the resolution service behind a transport, for tests of
// resolvers: `sendTo` records the path, the encoding and the options,
// decodes the BER `corvane::Request` it carries, and answers from a thread
// of its own (joined before `sendTo` returns, so the answer has arrived
// when the call comes back) with the configured events: each either a
// status and payload given as they are, or the status map {"type": "ber"}
// and a `corvane::Response` encoded in BER.  It can also refuse (a
// negative code and an error status) or keep the callback for later.
//
// Thread safety: one test thread drives it; answers run on other threads.
//
//   hlzi::TestCorvaneTransport transport;
//   transport.answerWith(response);
//   resolver.resolve(callback, "app", "2.1", options);
//   EXPECT_EQ(3u, transport.lastRequest().resolveContent().content().size());

#include <corvane_request.h>
#include <corvane_response.h>

#include <hlzp_transport.h>

#include <kuwb_pooledblobbufferfactory.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace hlzi {

class TestCorvaneTransport : public hlzp::Transport {
  public:
    // One answer event: an error status {code, message} when `isError`,
    // else the "ber" status with `payload` (the encoded response when
    // `encode` is set, else the bytes as they are).
    struct Event {
        bool              isError = false;
        int               code    = 0;
        std::string       message;
        bool              encode  = true;
        corvane::Response response;
        std::string       payload;
    };

    TestCorvaneTransport();
    ~TestCorvaneTransport() override;

    // Answers every request with one event holding `response`.
    void answerWith(const corvane::Response &response);

    // Answers every request with `events`, in order (none: no answer).
    void answerWith(const std::vector<Event> &events);

    // Makes `sendTo` refuse with `code` (0: accept).
    void refuseWith(int code) { d_refuse = code; }

    int sendTo(kemd::ManagedDatum     *status,
               std::string_view        path,
               const kuwb::Blob       &payload,
               int                     encoding,
               const kemd::Datum      &options,
               const ResponseCallback &callback) override;

    // Refuses: only `sendTo` is served.
    int send(kemd::ManagedDatum *status, const kuwb::Blob &,
             const kemd::Datum &, const ResponseCallback &) override;

    // What the requests carried: the path, the encoding, the options
    // printed on one line, the decoded request (-1 decode result when the
    // payload did not decode).
    struct Sent {
        std::string      path;
        int              encoding = 0;
        std::string      options;
        int              decoded  = 0;
        corvane::Request request;
    };
    std::vector<Sent> sent() const;

    // Encodes `response` in BER.
    static std::string encode(const corvane::Response &response);

  private:
    mutable std::mutex            d_mutex;
    std::vector<Event>            d_events;
    std::vector<Sent>             d_sent;
    int                           d_refuse = 0;
    kuwb::PooledBlobBufferFactory d_factory;
};

}  // namespace hlzi

#endif
