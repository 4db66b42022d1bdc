#ifndef INCLUDED_SQEI_SUBSCRIPTIONITERATOR
#define INCLUDED_SQEI_SUBSCRIPTIONITERATOR

// A snapshot of the broker session's subscription records, taken when the
// iterator is made (the session copies its records under its subscription
// lock), and a position in it: later changes of the session's table are
// not seen, so a caller may walk it at leisure on any thread.
//
// Thread safety: one thread at a time per iterator.
//
//   sqei::SubscriptionIterator it(std::move(records));
//   while (it.next()) {
//       log << it.subscription();
//   }

#include <sqei_subscription.h>

#include <cstddef>
#include <vector>

namespace sqei {

class SubscriptionIterator {
  public:
    typedef std::vector<Subscription> Subscriptions;

    // Takes `subscriptions` (in the session's table order) as its own copy;
    // the position is before the first record.
    explicit SubscriptionIterator(Subscriptions subscriptions);

    // Moves to the next record: false, and the position past the end, when
    // there is none.
    bool next();

    // The current record; only after a `next()` that returned true.
    const Subscription &subscription() const;

    // The number of records of the snapshot.
    std::size_t size() const { return d_subscriptions.size(); }

  private:
    Subscriptions d_subscriptions;
    std::size_t   d_next;   // index of the record after the current one
};

}  // namespace sqei

#endif
