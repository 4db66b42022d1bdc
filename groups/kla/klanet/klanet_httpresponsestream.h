#ifndef INCLUDED_KLANET_HTTPRESPONSESTREAM
#define INCLUDED_KLANET_HTTPRESPONSESTREAM

// Turns the bytes arriving on one HTTP/1.1 connection into responses: for
// each, the status line and header once through the header callback, then
// the body in pieces through the data callback, the last piece marked
// final.  Pipelined responses follow each other; the stream matches them
// with the methods of the requests written (a HEAD answer has no body), and
// an interim 100 (Continue) answers no request.  The latest body piece is
// held back, so that the final call carries data whenever the body has
// any.
//
// Thread safety: `processData` and `endOfData` are serialised by the
// stream's lock and run the callbacks inside it; `pushRequestMethod` may be
// called from any thread.
//
//   klanet::HttpResponseStream stream(onHeader, onData, &factory, false);
//   stream.pushRequestMethod(kivnet_HttpRequestMethod::GET);
//   if (stream.processData(received) < 0) {
//       log(stream.errorDescription());
//   }

#include <klanet_httpresponseentityprocessor.h>

#include <kivnet_httpenums.h>
#include <kivnet_httprecords.h>

#include <kuwb_blob.h>
#include <kyrmt_mutex.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>

class kivnet_HttpResponseHeader;

namespace kuwb {
class BlobBufferFactory;
}
namespace kyrma {
class Allocator;
}

namespace klanet {

class HttpResponseParser;

class HttpResponseStream : public HttpResponseEntityProcessor {
  public:
    using HeaderCallback = std::function<void(
        const kivnet_HttpStatusLine                      &statusLine,
        const std::shared_ptr<kivnet_HttpResponseHeader> &header)>;
    using DataCallback = std::function<void(kuwb::Blob *data, bool final)>;

    HttpResponseStream(HeaderCallback           headerCallback,
                       DataCallback             dataCallback,
                       kuwb::BlobBufferFactory *blobBufferFactory,
                       bool                     lenientFieldParsing,
                       kyrma::Allocator        *basicAllocator = nullptr);
    HttpResponseStream(const HttpResponseStream &) = delete;
    HttpResponseStream &operator=(const HttpResponseStream &) = delete;
    ~HttpResponseStream() override;

    // Parses `data` (which the caller may reuse afterwards): 0; -1 when it
    // cannot be parsed (see `errorDescription`); 1 when it parsed but a
    // response has, at some time, arrived with no request waiting.
    int processData(const kuwb::Blob &data);

    // The connection has ended: 0, or -1 with the error description set.
    int endOfData();

    // The text of the last failure (possibly empty).
    std::string errorDescription() const;

    // A request of `method` has been written; call in the order of writing.
    void pushRequestMethod(kivnet_HttpRequestMethod::Value method);

    // Requests written and not answered yet.
    int numPendingMethods() const;

    // The processor operations, called by the parser.
    void onHeader(const kivnet_HttpStatusLine        &statusLine,
                  std::shared_ptr<kivnet_HttpHeader>  header) override;
    void onData(kuwb::Blob *piece) override;
    void onEnd() override;
    std::shared_ptr<kivnet_HttpHeader> createHeader() override;

  private:
    bool isOver() const;
    bool popRequestMethod(kivnet_HttpRequestMethod::Value *method);

    mutable kyrmt::Mutex                        d_lock;
    std::unique_ptr<HttpResponseParser>         d_parser;
    HeaderCallback                              d_headerCallback;
    DataCallback                                d_dataCallback;
    kuwb::Blob                                  d_heldData;
    kuwb::BlobBufferFactory                    *d_blobBufferFactory_p;
    std::string                                 d_errorDescription;
    bool                                        d_unexpectedResponse;
    mutable kyrmt::Mutex                        d_methodsLock;
    std::deque<kivnet_HttpRequestMethod::Value> d_expectedMethods;
    kyrma::Allocator                           *d_allocator_p;
};

}  // namespace klanet

#endif
