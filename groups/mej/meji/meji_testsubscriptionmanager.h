// meji_testsubscriptionmanager.h                                     -*-C++-*-
#ifndef INCLUDED_MEJI_TESTSUBSCRIPTIONMANAGER
#define INCLUDED_MEJI_TESTSUBSCRIPTIONMANAGER

// A subscription source without any outside source, for tests: it reports
// itself started as soon as it gets an event callback, answers each new
// subscription about 1 ms later (a one-shot timer) with the last values
// scripts published for its topic and fields, and forwards every later
// publication of a topic to the subscriptions of that topic.
//
// The store of last values is shared with the test service that fills it,
// so a manager that outlives the service still reads valid memory; the
// initial-value timer holds the manager weakly, so a manager destroyed
// before its timer fires is never touched.

#include <mefp_subscriptionmanager.h>

#include <meft_subscriptionidentity.h>

#include <kemd_manageddatum.h>

#include <cstdint>
#include <list>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kemd {
class Datum;
}
namespace kyrma {
class Allocator;
}
namespace mejp {
class TimerService;
}

namespace meji {

// Topic to field name to the last value published for it.
typedef std::pmr::unordered_map<std::pmr::string, kemd::ManagedDatum>
    TestFieldValues;
typedef std::pmr::unordered_map<std::pmr::string, TestFieldValues>
    TestLastValues;

class TestSubscriptionManager
: public mefp::SubscriptionManager
, public std::enable_shared_from_this<TestSubscriptionManager> {
  public:
    // Over `timers` (not owned) and the shared `lastValues` (read only);
    // memory from `basicAllocator` (null: the default allocator).  Create
    // it in a shared pointer: its timers hold it weakly.
    TestSubscriptionManager(mejp::TimerService                          *timers,
                            const std::shared_ptr<const TestLastValues> &lastValues,
                            kyrma::Allocator *basicAllocator = nullptr);
    TestSubscriptionManager(const TestSubscriptionManager &) = delete;
    TestSubscriptionManager &operator=(const TestSubscriptionManager &) =
                                                                       delete;
    ~TestSubscriptionManager() override;

    // Appends copies of the identities and schedules their initial values.
    void subscribe(const Identities &request) override;

    // Overwrites the first live subscription of each identity's id; an
    // identity not live is ignored; 0.
    int resubscribe(const Identities &request) override;

    // Removes the first live subscription of each id; 0.
    int cancel(const Ids &request) override;

    // Empties the live subscriptions; 0.
    int cancelAll() override;

    // Replaces the callback and at once sends it one STARTED event; an
    // empty callback only clears it.
    void setEventHandler(const EventHandler &handler) override;

    // Sends `values` whole to every live subscription of `topic`.
    void publish(std::string_view topic, const kemd::Datum &values);

    // Sends the pending initial values (the timer's work).
    void deliverInitialData();

    // The requested fields of `identity` that have stored values, as a map,
    // or null (in `*result`).
    void initialValues(kemd::ManagedDatum               *result,
                       const meft::SubscriptionIdentity &identity) const;

  private:
    typedef std::pmr::polymorphic_allocator<char> Alloc;

    void scheduleInitialData(const Identities &request);

    const meft::SubscriptionIdentity *findLive(std::int64_t id) const;

    kyrma::Allocator                          *d_allocator_p;
    mejp::TimerService                        *d_timers_p;
    std::pmr::list<meft::SubscriptionIdentity> d_live;
    EventHandler                               d_callback;
    std::shared_ptr<const TestLastValues>      d_lastValues;
    std::pmr::vector<std::int64_t>             d_pending;
};

}  // namespace meji

#endif
