#ifndef INCLUDED_TUZZ_RTDTESTSUPPORT_T
#define INCLUDED_TUZZ_RTDTESTSUPPORT_T

// Stand-ins for the tests of the real-time subscription managers:
// - `TestService`: a subscription service that records every call and
//   delivers event batches to the registered handler from a thread of its
//   own (`deliver` starts it and waits for it);
// - `QueueDispatcher`: a dispatcher whose tasks wait in a queue until the
//   test thread runs them (`run`); the managers get a
//   `mefm::ManagedEventDispatcher` over it, so work left queued when a
//   manager dies is dropped;
// - `RecordingListener`: a change listener that keeps copies of the values
//   it is told and counts `gone`;
// - `CallLog`: the order of service calls, service destruction and `gone`
//   across these objects.

#include <tuzz_rtdsubscriptionmanagerobserver.h>

#include <ryhqiv_functionvariable.h>

#include <mefm_managedeventdispatcher.h>
#include <mefp_eventdispatcher.h>
#include <mefp_subscriptionmanager.h>
#include <meft_subscriptionevent.h>
#include <meft_subscriptionidentity.h>

#include <kemd_datum.h>
#include <kemd_datumjsonutil.h>
#include <kemd_manageddatum.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_managedptr.h>

#include <algorithm>
#include <deque>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace tuzz {
namespace testsupport {

struct CallLog {
    std::mutex               mutex;
    std::vector<std::string> calls;

    void add(const std::string &call)
    {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(call);
    }
    std::vector<std::string> snapshot()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
};

// An identity reduced to what the tests compare.
struct Sent {
    std::string              topic;
    std::vector<std::string> options;
    std::vector<std::string> fields;
    long long                id;

    bool operator==(const Sent &rhs) const
    {
        return topic == rhs.topic && options == rhs.options
               && fields == rhs.fields;
    }
    bool operator<(const Sent &rhs) const
    {
        return std::tie(topic, options, fields)
               < std::tie(rhs.topic, rhs.options, rhs.fields);
    }
};

inline std::vector<Sent> reduce(const mefp::SubscriptionManager::Identities &ids)
{
    std::vector<Sent> result;
    for (const meft::SubscriptionIdentity &id : ids) {
        result.push_back(Sent{std::string(id.topic),
                              std::vector<std::string>(id.options.begin(),
                                                       id.options.end()),
                              std::vector<std::string>(id.fields.begin(),
                                                       id.fields.end()),
                              (long long)id.subscriptionId});
    }
    return result;
}

inline std::vector<Sent> sorted(std::vector<Sent> sent)
{
    std::sort(sent.begin(), sent.end());
    return sent;
}

class TestService : public mefp::SubscriptionManager {
  public:
    explicit TestService(std::shared_ptr<CallLog> log)
    : d_log(std::move(log))
    {
    }
    ~TestService() override { d_log->add("service destroyed"); }

    void subscribe(const Identities &request) override
    {
        std::lock_guard<std::mutex> lock(d_mutex);
        d_subscribes.push_back(reduce(request));
        d_log->add("subscribe");
    }
    int resubscribe(const Identities &request) override
    {
        std::lock_guard<std::mutex> lock(d_mutex);
        d_resubscribes.push_back(reduce(request));
        d_log->add("resubscribe");
        return 0;
    }
    int cancel(const Ids &) override
    {
        d_log->add("cancel");
        return 0;
    }
    int cancelAll() override
    {
        d_log->add("cancelAll");
        return 0;
    }
    void setEventHandler(const EventHandler &handler) override
    {
        std::lock_guard<std::mutex> lock(d_mutex);
        d_handler = handler;
    }

    // Calls the handler with `events` on a thread of its own and waits.
    void deliver(const Events &events)
    {
        EventHandler handler;
        {
            std::lock_guard<std::mutex> lock(d_mutex);
            handler = d_handler;
        }
        std::thread thread([&handler, &events] { handler(events); });
        thread.join();
    }

    std::vector<std::vector<Sent>> subscribes()
    {
        std::lock_guard<std::mutex> lock(d_mutex);
        return d_subscribes;
    }
    std::vector<std::vector<Sent>> resubscribes()
    {
        std::lock_guard<std::mutex> lock(d_mutex);
        return d_resubscribes;
    }

  private:
    std::shared_ptr<CallLog>       d_log;
    std::mutex                     d_mutex;
    EventHandler                   d_handler;
    std::vector<std::vector<Sent>> d_subscribes;
    std::vector<std::vector<Sent>> d_resubscribes;
};

class QueueDispatcher : public mefp::EventDispatcher {
  public:
    void dispatch(const Event &event) override
    {
        std::lock_guard<std::mutex> lock(d_mutex);
        d_queue.push_back(event);
    }

    // Runs the queued tasks (and those they queue) on the calling thread;
    // returns how many ran.
    int run()
    {
        int ran = 0;
        for (;;) {
            Event event;
            {
                std::lock_guard<std::mutex> lock(d_mutex);
                if (d_queue.empty()) {
                    return ran;
                }
                event = std::move(d_queue.front());
                d_queue.pop_front();
            }
            event();
            ++ran;
        }
    }

    std::size_t size()
    {
        std::lock_guard<std::mutex> lock(d_mutex);
        return d_queue.size();
    }

  private:
    std::mutex        d_mutex;
    std::deque<Event> d_queue;
};

class RecordingListener
: public ryhqiv::FunctionParametricVariable_ChangeListener {
  public:
    explicit RecordingListener(std::shared_ptr<CallLog> log = nullptr,
                               std::string              name = "listener")
    : d_log(std::move(log))
    , d_name(std::move(name))
    {
    }

    void valueChanged(const kemd::Datum &value) override
    {
        values.emplace_back(nullptr);
        values.back().assign(value);
        if (d_log) {
            d_log->add(d_name + " told");
        }
    }
    void gone() override
    {
        ++numGone;
        if (d_log) {
            d_log->add(d_name + " gone");
        }
    }

    // The doubles told, in order.
    std::vector<double> doubles() const
    {
        std::vector<double> result;
        for (const auto &value : values) {
            result.push_back(value.datum().type() == kemd::Datum::e_DOUBLE
                                 ? value.datum().theDouble()
                                 : -12345.0);
        }
        return result;
    }

    std::vector<kemd::ManagedDatum> values;
    int                             numGone = 0;

  private:
    std::shared_ptr<CallLog> d_log;
    std::string              d_name;
};

class RecordingObserver : public RtdSubscriptionManagerObserver {
  public:
    explicit RecordingObserver(std::shared_ptr<CallLog> log)
    : d_log(std::move(log))
    {
    }
    void onStart() override { d_log->add("onStart"); }
    void onSubscribe(const Identities &) override { d_log->add("onSubscribe"); }
    void onResubscribe(const Identities &) override
    {
        d_log->add("onResubscribe");
    }
    void onEvents(const Events &events) override
    {
        d_log->add("onEvents " + std::to_string(events.size()));
    }

  private:
    std::shared_ptr<CallLog> d_log;
};

// A batch of events built from (type, id, value) rows; the values are
// cloned into the batch.
struct EventRow {
    int                eventType;
    long long          id;
    const kemd::Datum *value;
};

inline mefp::SubscriptionManager::Events makeEvents(
                                         std::initializer_list<EventRow> rows)
{
    mefp::SubscriptionManager::Events events(
        kyrma::DefaultAllocator::instance());
    for (const EventRow &row : rows) {
        meft::SubscriptionEvent &event = events.emplace_back();
        event.setEventType(row.eventType);
        event.setSubscriptionId(row.id);
        if (row.value) {
            event.setValue(*row.value);
        }
    }
    return events;
}

// The datum of the JSON text `json` (a test's own, so it parses).
inline kemd::ManagedDatum json(const char *text)
{
    kemd::ManagedDatum value(nullptr);
    kemd::DatumJsonUtil::decodeFromString(&value, text);
    return value;
}

}  // namespace testsupport
}  // namespace tuzz

#endif
