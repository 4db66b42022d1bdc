#ifndef INCLUDED_MOQIT_RESOLVERESPONSE
#define INCLUDED_MOQIT_RESOLVERESPONSE

// A publisher's answer to a SUBSCRIBE that it resolved to another model:
// the model to subscribe to instead, or why it could not be resolved.
// Pooled by its maker and handed to `moqip::Subscriber2::onResolveResponse`
// in a managed pointer.  Its status spells ERROR_NON_RETRYABLE with an
// underscore, unlike `moqit::SubscriberResponse::Status`.
//
// Thread safety: a value.
//
//   auto r = pool.getObject();
//   r->requestId = request.requestId;  r->model = resolved;

#include <moqit_modeldescriptor.h>

#include <cstdint>
#include <iosfwd>

namespace moqip { class Publisher2; }
namespace kyrma { class Allocator; }

namespace moqit {

class ResolveResponse {
  public:
    enum Status : std::int32_t {
        e_SUCCESS             = 0,
        e_ERROR_RETRYABLE     = 1,
        e_ERROR_NON_RETRYABLE = 2
    };

    // "SUCCESS", "ERROR_RETRYABLE", "ERROR_NON_RETRYABLE"; "(UNKNOWN)"
    // otherwise.
    static std::ostream &printStatus(std::ostream &stream, int status);

    static constexpr std::uint32_t k_NO_ID = 0xFFFFFFFFu;

    explicit ResolveResponse(kyrma::Allocator *allocator = nullptr);
    ResolveResponse(const ResolveResponse &original, kyrma::Allocator *allocator = nullptr);
    ResolveResponse &operator=(const ResolveResponse &rhs) = default;

    // Back to the defaults (the model through its own `reset`).
    void reset();

    // RequestId, SubscriptionId, Status, Publisher, Model.
    std::ostream &print(std::ostream &stream,
                        int           level          = 0,
                        int           spacesPerLevel = 4) const;

    std::uint32_t      requestId      = k_NO_ID;
    std::uint64_t      subscriptionId = ~std::uint64_t(0);
    Status             status         = e_SUCCESS;
    moqip::Publisher2 *publisher      = nullptr;
    ModelDescriptor    model;
};

std::ostream &operator<<(std::ostream &stream, const ResolveResponse &response);

}  // namespace moqit

#endif
