#ifndef INCLUDED_MOQIT_SUBSCRIBERRESPONSE
#define INCLUDED_MOQIT_SUBSCRIBERRESPONSE

// A publisher's answer to a SUBSCRIBE or RESUBSCRIBE: the outcome and, on
// success, the model id that the model's update and recap messages carry,
// its sequence number at the time of the answer, the field ids of its
// message columns and its record groups.  Pooled by the publishing side and
// handed to `moqip::Subscriber2::onSubscribeResponse` or
// `onResubscribeResponse` in a managed pointer.
//
// The field map is shared between responses of one model; before changing
// it, call `makeFieldMapPrivate` (which uses the response's allocator).
//
// Thread safety: a value; one thread fills it, the receiver reads it.
//
//   auto r = pool.getObject();
//   r->type = moqit::SubscriberResponse::e_SUBSCRIBE_RESPONSE;
//   r->status = moqit::SubscriberResponse::e_SUCCESS;  r->modelId = 7;

#include <moqit_fieldset.h>

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace moqip { class Publisher2; }
namespace kyrma { class Allocator; }

namespace moqit {

class SubscriberResponse {
  public:
    enum Type : std::int32_t {
        e_UNSPECIFIED          = 0,
        e_SUBSCRIBE_RESPONSE   = 1,
        e_RESUBSCRIBE_RESPONSE = 2
    };

    enum Status : std::int32_t {
        e_SUCCESS            = 0,
        e_ERROR_RETRYABLE    = 1,
        e_ERROR_NONRETRYABLE = 2
    };

    // "UNSPECIFIED", "SUBSCRIBE RESPONSE", "RESUBSCRIBE RESPONSE";
    // "(UNKNOWN: <n>)" otherwise.
    static std::ostream &printType(std::ostream &stream, int type);

    // "SUCCESS", "ERROR_RETRYABLE", "ERROR_NONRETRYABLE"; "(UNKNOWN: <n>)"
    // otherwise.
    static std::ostream &printStatus(std::ostream &stream, int status);

    static constexpr std::uint32_t k_NO_ID = 0xFFFFFFFFu;

    explicit SubscriberResponse(kyrma::Allocator *allocator = nullptr);
    SubscriberResponse(const SubscriberResponse &original,
                       kyrma::Allocator         *allocator = nullptr);
    SubscriberResponse &operator=(const SubscriberResponse &rhs);

    // Back to the defaults (the field map let go of).
    void reset();

    // A private field map to change (see above).
    void makeFieldMapPrivate();

    // Type, Status, Publisher, then ErrorString alone on failure, else
    // RequestId, ModelId, SequenceId, FieldMap and GroupIds.
    std::ostream &print(std::ostream &stream,
                        int           level          = 0,
                        int           spacesPerLevel = 4) const;

    kyrma::Allocator *allocator() const { return d_allocator_p; }

    Type                      type      = e_UNSPECIFIED;
    Status                    status    = e_ERROR_RETRYABLE;
    moqip::Publisher2        *publisher = nullptr;
    std::pmr::string          errorString;
    std::uint32_t             requestId  = k_NO_ID;
    std::uint32_t             modelId    = k_NO_ID;
    std::uint64_t             sequenceId = 0;
    std::shared_ptr<FieldMap> fieldMap;
    std::pmr::vector<int>     groupIds;

  private:
    kyrma::Allocator *d_allocator_p;
};

std::ostream &operator<<(std::ostream &stream, const SubscriberResponse &response);

}  // namespace moqit

#endif
