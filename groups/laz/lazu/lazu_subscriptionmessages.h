#ifndef INCLUDED_LAZU_SUBSCRIPTIONMESSAGES
#define INCLUDED_LAZU_SUBSCRIPTIONMESSAGES

// The documents of the host's subscription session ("local://subman"): the
// four commands the link sends on it (all BSON) and the event batches it
// receives.
//
//   start       {"msgtype": "STRT", "sessionTag": tag}
//   subscribe   {"msgtype": "SUBS" | "RSUB", "subscriptions": [identity
//               maps]}
//   cancel      {"groupId": 0 (INTEGER64), "msgtype": "CNCL",
//               "subscriptionIds": [INTEGER64 ids]}
//   cancel all  {"groupId": 0 (INTEGER64), "msgtype": "CNCA"}
//   events      [{"subscriptionId": INTEGER64, "eventType": INTEGER64,
//               "data": any, "info": map (optional)}], always BSON
//
// Thread safety: stateless; any thread.
//
//   lazu::SubscriptionMessages::buildCancelMessage(&message, ids, &factory);
//   std::pmr::vector<meft::SubscriptionEvent> events(allocator);
//   lazu::SubscriptionMessages::parseEvents(&events, allocator, batch);

#include <cstdint>
#include <memory_resource>
#include <string_view>
#include <vector>

namespace hudt {
class Message;
}
namespace kuwb {
class BlobBufferFactory;
}
namespace kyrma {
class Allocator;
}
namespace meft {
class SubscriptionEvent;
struct SubscriptionIdentity;
}

namespace lazu {

struct SubscriptionMessages {
    enum MsgType {
        e_START       = 0,
        e_SUBSCRIBE   = 1,
        e_RESUBSCRIBE = 2,
        e_CANCEL      = 3,
        e_CANCEL_ALL  = 4
    };

    typedef std::pmr::vector<meft::SubscriptionIdentity> Identities;
    typedef std::pmr::vector<meft::SubscriptionEvent>    Events;

    // "STRT", "SUBS", "RSUB", "CNCL", "CNCA"; "----" for any other code.
    static const char *msgTypeName(int code);

    // Appends the start message with `sessionTag`.
    static void buildStartMessage(hudt::Message           *message,
                                  std::string_view         sessionTag,
                                  kuwb::BlobBufferFactory *factory);

    // Appends a subscribe message of `code` (`e_SUBSCRIBE` or
    // `e_RESUBSCRIBE`) with one map per identity, in list order.  When an
    // identity does not convert, the conversion's error stands for the
    // whole list (and is encoded as the BSON writer writes errors).
    static void buildSubscribeMessage(int                      code,
                                      hudt::Message           *message,
                                      const Identities        &identities,
                                      kuwb::BlobBufferFactory *factory);

    // Appends a cancel message for `ids`, in their order.
    static void buildCancelMessage(hudt::Message                   *message,
                                   const std::vector<std::int64_t> &ids,
                                   kuwb::BlobBufferFactory         *factory);

    // Appends the cancel-all message.
    static void buildCancelAllMessage(hudt::Message           *message,
                                      kuwb::BlobBufferFactory *factory);

    // Decodes the first payload as BSON whatever its content type; a
    // failure, no payload or a root that is not an array logs ERROR "error
    // parsing bson" and gives false.  Every element that is a map with
    // INTEGER64 "subscriptionId" and "eventType" (its low 32 bits) and a
    // "data" entry is appended as an event whose data (and "info", when a
    // MAP) are copied into `allocator`; any other element logs WARN "error
    // parsing sub event" and is skipped.  True otherwise, even when every
    // element was skipped.  Category "lazu.SubscriptionMessages".
    static bool parseEvents(Events              *events,
                            kyrma::Allocator    *allocator,
                            const hudt::Message &message);
};

}  // namespace lazu

#endif
