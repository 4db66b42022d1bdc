#ifndef INCLUDED_VUSM_RESOURCERESPONSE
#define INCLUDED_VUSM_RESOURCERESPONSE

// Whole resources sent to the toolkit's URL client: the MIME type taken
// from a file name, and the response (status 200 "OK", the fixed cache
// headers when cacheable, the data buffer by buffer, then the finish).
//
// Thread safety: the script thread only.
//
//   const std::string &mime = vusm::mimeTypeForName(name);
//   vusm::sendResource(client, id, true, blob, mime);  // takes the reference

#include <string>

namespace kuwb { class Blob; }
namespace kitcom { struct IAsyncUrlLoaderClient; }

namespace vusm {

// The MIME type of the first suffix, in table order, that ends `name`
// (byte-exact, case-sensitive; the name must be longer than the
// suffix): ".html" and ".htm" "text/html", ".css" "text/css", ".js"
// "application/x-javascript", ".png" "image/png", ".jpeg" "image/jpeg",
// ".swf" "image/swf", ".svg" "image/svg+xml", ".xml" "text/xml",
// "cache_manifest" "text/cache-manifest"; else "unknown".  The result
// lives in static storage.
const std::string &mimeTypeForName(const std::string &name);

// Sends `data` as one complete response to request `requestId`:
// `responseStarted` (status 200 "OK", the three cache headers when
// `cacheable`, the MIME field of the record left null), one
// `dataReceived` per data buffer, `loadFinished`.  Takes over one
// reference to `client` and releases it when done.
void sendResource(kitcom::IAsyncUrlLoaderClient *client,
                  int                            requestId,
                  bool                           cacheable,
                  const kuwb::Blob              &data,
                  const std::string             &mimeType);

// One `dataReceived` per data buffer of `data`: every buffer but the
// last whole, the last with what remains of the data length.
void sendResourceData(kitcom::IAsyncUrlLoaderClient *client,
                      int                            requestId,
                      const kuwb::Blob              &data);

}  // namespace vusm

#endif
