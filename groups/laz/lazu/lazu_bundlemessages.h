#ifndef INCLUDED_LAZU_BUNDLEMESSAGES
#define INCLUDED_LAZU_BUNDLEMESSAGES

// The bundle request of the host's bundle services and the reply of its
// bundle-copy service:
//
//   request     {"bundle": name, "version": "1.4.1", "sha": sha}    JSON
//   copy reply  {"success": bool, "file": path (required either way)}
//
// The bundle services answer the request with an item reply
// (`lazu::CacheServiceMessages::parseItemResponse`).
//
// Thread safety: stateless; any thread.
//
//   lazu::BundleMessages::buildBundleRequest(&request, bundle, &factory);

#include <string>

namespace hudt {
class Message;
}
namespace kuwb {
class BlobBufferFactory;
}
namespace kyrma {
class Allocator;
}
namespace lazt {
class Bundle;
}

namespace lazu {

struct BundleMessages {
    // Appends the request for `bundle`; the version is
    // `bundle.versionText()` (empty for a number of ten or more
    // characters).
    static void buildBundleRequest(hudt::Message           *message,
                                   const lazt::Bundle      &bundle,
                                   kuwb::BlobBufferFactory *factory,
                                   kyrma::Allocator        *allocator = nullptr);

    // Reads a copy reply: false without a decodable map with a BOOLEAN
    // "success"; else stores the flag and returns whether "file" was read
    // as a STRING.
    static bool parseCopyResponse(bool                *success,
                                  std::string         *file,
                                  const hudt::Message &message);
};

}  // namespace lazu

#endif
