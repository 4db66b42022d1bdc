#ifndef INCLUDED_KLANET_HTTPRESPONSEPARSER
#define INCLUDED_KLANET_HTTPRESPONSEPARSER

// The byte-level reader of the responses arriving on one HTTP/1.1
// connection: status line, header fields, then a body framed by
// Content-Length, by chunked coding or by the end of the connection.  It
// reports to a `HttpResponseEntityProcessor` and keeps only what it has not
// parsed yet; body pieces share the received buffers.
//
// Whatever a server sends is bounded: a status line of at most 1024
// characters, 8192 bytes per response for status line, fields and
// trailers, a chunk size line of at most 1024 bytes; anything past that
// fails the connection.  Failures write their text (when they have one) to
// the caller's error stream; after a failure or the end every call fails.
//
// Thread safety: none; the owning stream serialises its calls.
//
//   klanet::HttpResponseParser parser(&processor, false);
//   std::ostringstream errors;
//   parser.feed(errors, received);     // 0, or -1 with the reason
//   parser.endOfData(errors);

#include <kivnet_httpenums.h>
#include <kivnet_httprecords.h>

#include <kuwb_blob.h>

#include <cstdint>
#include <iosfwd>
#include <memory>

class kivnet_HttpHeader;

namespace kyrma {
class Allocator;
}

namespace klanet {

class HttpResponseEntityProcessor;

class HttpResponseParser {
  public:
    enum State {
        e_STATUS_LINE   = 0,
        e_HEADER_FIELDS = 1,
        e_HEADER_DONE   = 2,
        e_BODY          = 3,
        e_CHUNK_HEADER  = 4,
        e_TRAILER       = 5,
        e_COMPLETE      = 6,
        e_FAILED        = 7
    };

    static const int k_MAX_STATUS_LINE  = 1024;  // characters, CR LF apart
    static const int k_HEADER_BUDGET    = 8192;  // bytes per response
    static const int k_MAX_CHUNK_HEADER = 1024;  // bytes of one size line

    // Takes its first header record from `processor` at once.
    HttpResponseParser(HttpResponseEntityProcessor *processor,
                       bool                         lenientFieldParsing,
                       kyrma::Allocator            *basicAllocator = nullptr);
    HttpResponseParser(const HttpResponseParser &) = delete;
    HttpResponseParser &operator=(const HttpResponseParser &) = delete;
    ~HttpResponseParser();

    // Parses `data` after what is held: 0 when all went well (possibly
    // waiting for more), -1 on failure.
    int feed(std::ostream &errors, const kuwb::Blob &data);

    // The connection has ended: 0 when that ends the last response (or
    // falls between responses), else -1.  Called from a callback of
    // `feed` (the owner closing the connection while it is being read),
    // it only makes the parser fail: -1, no callback, no text.
    int endOfData(std::ostream &errors);

    // Readies the parser for the next response's status line; the
    // processor calls it from `onHeader` for a response without body (an
    // answer to HEAD).
    void startNextResponse();

    State state() const { return d_state; }

    // Body bytes (or bytes of the current chunk) still to come; -1 until
    // the connection ends.
    std::int64_t remaining() const { return d_remaining; }

    // Bytes received and not parsed yet.
    int bufferedLength() const { return d_input.length(); }

  private:
    enum Step { e_GO_ON, e_NEED_MORE, e_FAIL };

    Step statusLine(std::ostream &errors);
    Step fields(std::ostream &errors);
    Step headerDone(std::ostream &errors);
    Step body();
    Step chunkHeader(std::ostream &errors);
    Step takeBody();
    void consume(int length);
    void finishResponse();

    kuwb::Blob                             d_input;
    HttpResponseEntityProcessor           *d_processor_p;
    std::shared_ptr<kivnet_HttpHeader>     d_header;
    std::int64_t                           d_remaining;
    kivnet_HttpStatusLine                  d_statusLine;
    State                                  d_state;
    kivnet_HttpTransferEncoding::Value     d_transferEncoding;
    int                                    d_headerBudget;
    bool                                   d_lenientFieldParsing;
    bool                                   d_feeding = false;
    kyrma::Allocator                      *d_allocator_p;
};

}  // namespace klanet

#endif
