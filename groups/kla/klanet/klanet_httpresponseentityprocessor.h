#ifndef INCLUDED_KLANET_HTTPRESPONSEENTITYPROCESSOR
#define INCLUDED_KLANET_HTTPRESPONSEENTITYPROCESSOR

// What the response parser reports to: each response's status line and
// header once, then its body in pieces and its end; and where the parser
// gets a fresh header record for the next response.
//
// A protocol; implementations say their own thread safety.

#include <memory>

class kivnet_HttpHeader;
class kivnet_HttpStatusLine;

namespace kuwb {
class Blob;
}

namespace klanet {

class HttpResponseEntityProcessor {
  public:
    virtual ~HttpResponseEntityProcessor();

    // The status line and header of a response are complete.
    virtual void onHeader(const kivnet_HttpStatusLine         &statusLine,
                          std::shared_ptr<kivnet_HttpHeader>  header) = 0;

    // A non-empty piece of body; the processor may keep its buffers.
    virtual void onData(kuwb::Blob *piece) = 0;

    // The body is complete.
    virtual void onEnd() = 0;

    // A fresh, empty header record for the next response.
    virtual std::shared_ptr<kivnet_HttpHeader> createHeader() = 0;
};

}  // namespace klanet

#endif
