#ifndef INCLUDED_MOQIT_SUBSCRIBEREVENT
#define INCLUDED_MOQIT_SUBSCRIBEREVENT

// Something that happened to a subscription: no publisher serves its model
// (PUBLISHER_NOT_FOUND) or the one that did went away (PUBLISHER_LOST).
// `flags` bit 0 marks a model stopped by force; the word crosses sessions
// unchanged.  Pooled by its maker and handed to
// `moqip::Subscriber2::onSubscriberEvent` in a managed pointer.
//
// Thread safety: a value.
//
//   auto e = pool.getObject();
//   e->subscriptionId = id;  e->type = moqit::SubscriberEventType::e_PUBLISHER_LOST;

#include <cstdint>
#include <iosfwd>

namespace moqip { class Publisher2; }

namespace moqit {

struct SubscriberEventType {
    enum Value : std::int32_t {
        e_PUBLISHER_NOT_FOUND = 1,
        e_PUBLISHER_LOST      = 2
    };

    // "PUBLISHER_NOT_FOUND", "PUBLISHER_LOST"; "SubscriberEventType(<n>)"
    // otherwise.
    static std::ostream &print(std::ostream &stream, int value);
};

class SubscriberEvent {
  public:
    static constexpr std::uint32_t k_FORCED = 1;   // flags: stopped by force

    SubscriberEvent() = default;

    // Back to the defaults.
    void reset() { *this = SubscriberEvent(); }

    // Publisher, SubscriptionId, Type, Flags.
    std::ostream &print(std::ostream &stream,
                        int           level          = 0,
                        int           spacesPerLevel = 4) const;

    moqip::Publisher2         *publisher      = nullptr;
    std::uint64_t              subscriptionId = ~std::uint64_t(0);
    SubscriberEventType::Value type           = SubscriberEventType::e_PUBLISHER_NOT_FOUND;
    std::uint32_t              flags          = 0;
};

std::ostream &operator<<(std::ostream &stream, const SubscriberEvent &event);

}  // namespace moqit

#endif
