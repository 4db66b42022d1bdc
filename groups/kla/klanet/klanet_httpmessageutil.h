#ifndef INCLUDED_KLANET_HTTPMESSAGEUTIL
#define INCLUDED_KLANET_HTTPMESSAGEUTIL

// Encodes a client's request for the wire: the head (request line and
// fields), then the body as it is, or in the first transfer coding the
// header names.  A head that the writer refuses (CR, LF or NUL in the URI
// or a value, a field name that is not a token) fails the whole request.
//
// Pure functions; any thread.
//
//   kuwb::Blob  wire(&factory);
//   std::string error;
//   if (klanet::HttpMessageUtil::encodeRequest(&error, &wire, request)) {
//       // error == "Failed to encode HTTP header"
//   }

#include <string>

namespace kuwb {
class Blob;
}

namespace klanet {

class HttpRequest;

struct HttpMessageUtil {
    // Appends `request` to `output`: 0, else the writer's non-zero code
    // with `*errorText` "Failed to encode HTTP header" or "Failed to encode
    // HTTP body" (a failure leaves `output` partly written).
    static int encodeRequest(std::string       *errorText,
                             kuwb::Blob        *output,
                             const HttpRequest &request);
};

}  // namespace klanet

#endif
