#ifndef INCLUDED_KLANET_HTTPREQUEST
#define INCLUDED_KLANET_HTTPREQUEST

// One HTTP request as the client sends it: the request line, the typed
// request header and the body.  A new request has method CONNECT (value
// 0), an empty URI and version 1.1.
//
// A value, allocator-aware; one thread at a time per object.
//
//   klanet::HttpRequest request;
//   request.requestLine.requestUri = "/";
//   request.header.addField("Host", "example.com", false);

#include <kivnet_httpheader.h>
#include <kivnet_httprecords.h>

#include <kuwb_blob.h>

namespace kyrma {
class Allocator;
}

namespace klanet {

class HttpRequest {
  public:
    kivnet_HttpRequestLine   requestLine;
    kivnet_HttpRequestHeader header;
    kuwb::Blob               body;

    explicit HttpRequest(kyrma::Allocator *basicAllocator = nullptr);
    HttpRequest(const HttpRequest &original,
                kyrma::Allocator  *basicAllocator = nullptr);
    HttpRequest &operator=(const HttpRequest &) = default;
};

}  // namespace klanet

#endif
