#ifndef INCLUDED_MOQIT_PUBLISHERREQUEST
#define INCLUDED_MOQIT_PUBLISHERREQUEST

// A subscriber's request towards a publisher: subscribe, resubscribe,
// unsubscribe, a recap request or a change of the wanted publisher
// distance.  Which members a type uses:
//
//   SUBSCRIBE            subscriber, subscriptionId, model, fields, distance,
//                        requestId, recapRequestId
//   RESUBSCRIBE          subscriber, subscriptionId, model, fields, requestId
//   UNSUBSCRIBE          subscriber, subscriptionId
//   RECAP_REQUEST        subscriber, subscriptionId, fields, requestId,
//                        beginSeqId, endSeqId
//   UPDATE_SUBSCRIPTION  subscriptionId, distance
//
// Requests are pooled by whoever makes them (`moqit::RecordPool`) and cross
// `moqip::Publisher2::processRequest` in a managed pointer; the receiver
// owns the request from the call on.  Several requests may be chained
// through `nextRequest`.  Copies take every member except `nextRequest`.
//
// Thread safety: a value; one thread fills it, the receiver reads it.
//
//   kyrma::ManagedPtr<moqit::PublisherRequest> r = pool.getObject();
//   r->type = moqit::PublisherRequest::e_SUBSCRIBE;  r->model.name = name;
//   engine->processRequest(std::move(r));

#include <moqit_fieldset.h>
#include <moqit_modeldescriptor.h>

#include <kyrma_managedptr.h>

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>

namespace moqip { class Subscriber2; }

namespace moqit {

class PublisherRequest {
  public:
    enum Type : std::int32_t {
        e_UNSPECIFIED         = 0,
        e_SUBSCRIBE           = 1,
        e_RESUBSCRIBE         = 2,
        e_UNSUBSCRIBE         = 3,
        e_RECAP_REQUEST       = 4,
        e_UPDATE_SUBSCRIPTION = 5
    };

    // "UNSPECIFIED", "SUBSCRIBE", "RESUBSCRIBE", "UNSUBSCRIBE",
    // "RECAP REQUEST", "UPDATE SUBSCRIPTION"; "(UNKNOWN: <n>)" otherwise.
    static std::ostream &printType(std::ostream &stream, int type);

    static constexpr std::uint32_t k_NO_ID  = 0xFFFFFFFFu;
    static constexpr std::uint64_t k_NO_ID64 = ~std::uint64_t(0);

    typedef std::function<void(const PublisherRequest &)> Callback;

    // Every member at its default.
    explicit PublisherRequest(kyrma::Allocator *allocator = nullptr);

    // Copies every member but `nextRequest`, which starts empty.
    PublisherRequest(const PublisherRequest &original,
                     kyrma::Allocator       *allocator = nullptr);

    // Copies every member but `nextRequest`, which keeps its own.
    PublisherRequest &operator=(const PublisherRequest &rhs);

    // Back to the defaults; a chained request is released.
    void reset();

    // The bracketed attribute form (see the .cpp for which attributes).
    std::ostream &print(std::ostream &stream,
                        int           level          = 0,
                        int           spacesPerLevel = 4) const;

    Type                                 type = e_UNSPECIFIED;
    moqip::Subscriber2                  *subscriber = nullptr;
    std::uint64_t                        subscriptionId = k_NO_ID64;
    ModelDescriptor                      model;
    FieldSet                             fields;
    std::optional<std::int32_t>          distance;
    std::uint32_t                        requestId      = k_NO_ID;
    std::uint32_t                        recapRequestId = k_NO_ID;
    std::uint64_t                        beginSeqId     = 0;
    std::uint64_t                        endSeqId       = k_NO_ID64;
    kyrma::ManagedPtr<PublisherRequest>  nextRequest;
    Callback                             callback;
};

std::ostream &operator<<(std::ostream &stream, const PublisherRequest &request);

}  // namespace moqit

#endif
