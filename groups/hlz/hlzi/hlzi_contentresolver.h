#ifndef INCLUDED_HLZI_CONTENTRESOLVER
#define INCLUDED_HLZI_CONTENTRESOLVER

// The client of the version-resolution service: builds a
// `corvane::ResolveContentRequest` from a list of contents and the resolver
// options, encodes it in BER and sends it through a transport to
// "/201712/1/1" ("/204818/1/1" when server content is asked for) with the
// encoding code 2; the answer is decoded, checked and turned into an
// `hlzt::Resolution`: one bundle per content name and major version text
// (the first in response order wins; versions of other content types are
// skipped with a WARN record), the resolution keys, the configurations and
// the cache flag.
//
// Every outcome of a sent request reaches exactly one of the two callbacks
// per event the transport delivers; a request that cannot be encoded (-1)
// or sent (-2) reaches neither, and the error text says why.  A response
// that holds neither a value nor an error is reported as a failure ("Got
// empty response from corvane: neither value nor error"), never read as a
// value.  Log category "HLZI.CONTENTRESOLVER".
//
// Thread safety: `resolveContents` from any thread (the script thread);
// callbacks run on the thread that delivers the transport's events.  The
// factory and the transport are borrowed and must outlive every request.
//
//   hlzi::ContentResolver resolver(&factory, &transport, allocator);
//   std::string error;
//   resolver.resolveContents(&error, contents, onResolution, onFailure,
//                            options);

#include <corvane_resolutioncontent.h>

#include <functional>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {
class Request;
class ResolvedContentVersion;
}
namespace hlzp {
class Transport;
}
namespace hlzt {
struct Resolution;
struct ResolverOptions;
}
namespace kemd {
class Datum;
}
namespace kuwb {
class Blob;
class BlobBufferFactory;
}
namespace kyrma {
class Allocator;
}

namespace hlzi {

class ContentResolver {
  public:
    typedef std::function<void(const hlzt::Resolution &)> SuccessCallback;
    typedef std::function<void(std::string_view)>         FailureCallback;
    typedef std::pmr::vector<corvane::ResolutionContent>  Contents;

    // Service paths.
    static constexpr const char *k_PATH        = "/201712/1/1";
    static constexpr const char *k_SERVER_PATH = "/204818/1/1";

    // Encodes with buffers of `factory` and sends through `transport`
    // (both borrowed).
    ContentResolver(kuwb::BlobBufferFactory *factory,
                    hlzp::Transport         *transport,
                    kyrma::Allocator        *basicAllocator = nullptr);

    // Sends the resolution of `contents` with `options`: 0 (a callback
    // follows per event of the request), -1 when it cannot be encoded, -2
    // when the transport refuses it (`*error` then says why and no
    // callback follows).
    int resolveContents(std::string                 *error,
                        const Contents              &contents,
                        const SuccessCallback       &success,
                        const FailureCallback       &failure,
                        const hlzt::ResolverOptions &options) const;

    // Fills `*request` with the content resolution of `contents` with
    // `options` (keys sent only when not empty, `getConfigurations` only
    // when true, augmentations in key order).
    static void buildRequest(const Contents              &contents,
                             corvane::Request            *request,
                             const hlzt::ResolverOptions &options);

    // The transport's response callback: reports `status` and `payload` to
    // `success` or `failure`.
    static void handleResponse(const kemd::Datum     &status,
                               const kuwb::Blob      &payload,
                               const SuccessCallback &success,
                               const FailureCallback &failure);

    // The de-duplication key of `version`: its content name, "-" and the
    // text before the first "." of its version as written ("1", with a
    // WARN record, when that text is not a non-negative number).
    static void versionKey(std::string                           *key,
                           const corvane::ResolvedContentVersion &version);

  private:
    kyrma::Allocator        *d_allocator_p;
    kuwb::BlobBufferFactory *d_factory_p;
    hlzp::Transport         *d_transport_p;
};

}  // namespace hlzi

#endif
