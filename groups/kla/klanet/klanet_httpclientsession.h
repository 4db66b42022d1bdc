#ifndef INCLUDED_KLANET_HTTPCLIENTSESSION
#define INCLUDED_KLANET_HTTPCLIENTSESSION

// One connection of the HTTP client: writes the requests it is given,
// remembers them in the order written (so that pipelined responses match
// them in order), reads the connection through a response stream, absorbs
// interim 100 responses, and forwards every final status line, header and
// body piece to its owner.  Anything no request asked for, or that cannot
// be parsed, closes the connection.
//
// Secrets never reach the log in the clear: the request header is logged
// and dumped with Authorization, Proxy-Authorization and the subject field
// masked, and every dump stops after 512 bytes.
//
// Thread safety: `processRequest` from the owner's dispatch thread; the
// read, header and data handlers on the channel's thread.  A session mutex
// orders writes and the record of outstanding requests; it is released
// before the owner's handlers are called.  `start` and `stop` change the
// state by compare-and-swap, so the connection closes once.
//
//   auto session = new klanet::HttpClientSession(
//       "name", channel, &factory, onHeader, onData, options);
//   bool retry, close;  std::string error;
//   session->processRequest(&retry, &close, &error, request, 0);

#include <klanet_httpresponsestream.h>

#include <kivnet_httprecords.h>
#include <kuqmt_session.h>
#include <kuqso_ipv4address.h>
#include <kyrmt_mutex.h>

#include <atomic>
#include <deque>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

class kivnet_HttpResponseHeader;
class kuqmt_AsyncChannel;

namespace kuwb {
class Blob;
class BlobBufferFactory;
}
namespace kyrma {
class Allocator;
}

namespace klanet {

class HttpRequest;

class HttpClientSession : public kuqmt_Session {
  public:
    using HeaderHandler = std::function<void(
        HttpClientSession *,
        const kivnet_HttpStatusLine &,
        const std::shared_ptr<kivnet_HttpResponseHeader> &)>;
    using DataHandler =
        std::function<void(HttpClientSession *, kuwb::Blob *, bool last)>;

    enum State { e_CREATED = 0, e_STARTED = 1, e_STOPPED = 2 };

    // The owner's option bit that makes field parsing lenient.
    static const int k_LENIENT_FIELDS_OPTION = 16;
    // No write-cache bound of the session's own.
    static const int k_HIGH_WATER_MARK = 0x7fffffff;
    // Longest dump in a log record.
    static const int k_MAX_DUMP = 512;

    HttpClientSession(std::string_view                    clientName,
                      std::shared_ptr<kuqmt_AsyncChannel> channel,
                      kuwb::BlobBufferFactory            *blobBufferFactory,
                      HeaderHandler                       headerHandler,
                      DataHandler                         dataHandler,
                      int                                 options,
                      kyrma::Allocator *basicAllocator = nullptr);
    HttpClientSession(const HttpClientSession &) = delete;
    HttpClientSession &operator=(const HttpClientSession &) = delete;
    ~HttpClientSession() override;

    // 0 -> 1 and the first read: the read's result; -1 when not created.
    int start() override;

    // 1 -> 2: ends the response stream, closes the channel and lets go of
    // it; 0 (also when there was nothing to do).
    int stop() override;

    kuqmt_AsyncChannel *channel() const override { return d_rawChannel; }

    // Writes `request`: 0; else `*errorText` is set and `*retry`/`*close`
    // say whether the request may go elsewhere later and whether this
    // connection should be closed:
    // -2 "The session is not started" (retry);
    // the writer's code, "Failed to encode HTTP header" or "... body";
    // 1 "Maximum messages size exceeded" when `maxSize` > 0 is passed;
    // the channel's code, "Failed to write to channel" (see the table in
    // the implementation for the flags).
    int processRequest(bool              *retry,
                       bool              *close,
                       std::string       *errorText,
                       const HttpRequest &request,
                       int                maxSize);

    State state() const { return State(d_state.load()); }
    int   numOutstanding() const;

    const kuqso_IPv4Address &localAddress() const { return d_local; }
    const kuqso_IPv4Address &peerAddress() const { return d_peer; }

    // "HTTP client '<name>' session <address> at <local> to <peer>".
    std::ostream &printPrefix(std::ostream &stream) const;

  private:
    struct Entry {
        kivnet_HttpRequestLine requestLine;
        kivnet_HttpStatusLine  statusLine;
    };

    void readHandler(int result, int *numNeeded, kuwb::Blob *data);
    void onHeader(const kivnet_HttpStatusLine                      &status,
                  const std::shared_ptr<kivnet_HttpResponseHeader> &header);
    void onData(kuwb::Blob *data, bool last);
    void closeChannel();

    std::string                         d_name;
    std::shared_ptr<kuqmt_AsyncChannel> d_channel;
    kuqmt_AsyncChannel                 *d_rawChannel;
    kuwb::BlobBufferFactory            *d_blobBufferFactory_p;
    std::unique_ptr<HttpResponseStream> d_stream;
    std::deque<Entry>                   d_outstanding;
    mutable kyrmt::Mutex                d_mutex;
    HeaderHandler                       d_headerHandler;
    DataHandler                         d_dataHandler;
    kuqso_IPv4Address                   d_local;
    kuqso_IPv4Address                   d_peer;
    int                                 d_options;
    std::atomic<int>                    d_state;
    kyrma::Allocator                   *d_allocator_p;
};

}  // namespace klanet

#endif
