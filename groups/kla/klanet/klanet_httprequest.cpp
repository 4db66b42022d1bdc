#include <klanet_httprequest.h>

namespace klanet {

HttpRequest::HttpRequest(kyrma::Allocator *basicAllocator)
: requestLine(basicAllocator)
, header(basicAllocator)
, body(basicAllocator)
{
    // A request names its method: the record starts at value 0 (CONNECT)
    // rather than the line record's GET.
    requestLine.method       = kivnet_HttpRequestMethod::CONNECT;
    requestLine.majorVersion = 1;
    requestLine.minorVersion = 1;
}

HttpRequest::HttpRequest(const HttpRequest &original,
                         kyrma::Allocator  *basicAllocator)
: requestLine(original.requestLine, basicAllocator)
, header(original.header, basicAllocator)
, body(original.body, basicAllocator)
{
}

}  // namespace klanet
