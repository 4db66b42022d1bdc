#ifndef INCLUDED_LARIPC_ENVIRONMENT
#define INCLUDED_LARIPC_ENVIRONMENT

// The host environment's one-way report of the kit version to the host's
// start-up service, sent once the handshake is done.  Nothing is expected
// back: the answer, if any, is dropped.
//
// Thread safety: any thread; the requester outlives the answer.
//
//   laripc::reportLazVersion("local://hv2startup", &requester, factory,
//                            allocator);

#include <string_view>

namespace ephb {
class SimpleRequester;
}
namespace kuwb {
class BlobBufferFactory;
}
namespace kyrma {
class Allocator;
}

namespace laripc {

// Sends to `url` through `requester` one request with two JSON payloads:
// {"command": "reportLazVersion"} and the kit version [1, 4, 1].
void reportLazVersion(std::string_view         url,
                      ephb::SimpleRequester   *requester,
                      kuwb::BlobBufferFactory *factory,
                      kyrma::Allocator        *allocator = nullptr);

}  // namespace laripc

#endif
