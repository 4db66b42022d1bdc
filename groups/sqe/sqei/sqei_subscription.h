#ifndef INCLUDED_SQEI_SUBSCRIPTION
#define INCLUDED_SQEI_SUBSCRIPTION

// One subscription as the broker session stores it (and the element of
// the array forms of subscribe, resubscribe and unsubscribe): the
// subscription id the session assigned, the caller's correlation id, the
// topic header, the service record it belongs to (not owned) and its state
// (0; -1 while its unsubscription is in progress; -2 once the broker
// confirmed it, until its result event is let go).  Also the text forms
// of the subscription lists in request log records: at most 20 entries,
// then "    [ ... n more items.]".
//
//   log << subscription;   // "Subscription [Handle: 5: Topic 7:1.0, no tags]"

#include <sqeat_correlationid.h>
#include <sqeat_topicutil.h>
#include <sqep_topicbuffer.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace sqei {

class ServiceInfo;

class Subscription {
  public:
    Subscription()
    : d_subscriptionId(0)
    , d_service_p(nullptr)
    , d_state(0)
    {
    }

    Subscription(int                         subscriptionId,
                 const sqeat::CorrelationId &correlationId,
                 const sqep::TopicBuffer    &topic,
                 ServiceInfo                *service = nullptr,
                 int                         state   = 0)
    : d_subscriptionId(subscriptionId)
    , d_correlationId(correlationId)
    , d_topic(topic)
    , d_service_p(service)
    , d_state(state)
    {
    }

    int                         subscriptionId() const { return d_subscriptionId; }
    const sqeat::CorrelationId &correlationId() const { return d_correlationId; }
    const sqep::TopicBuffer    &topic() const { return d_topic; }
    ServiceInfo                *service() const { return d_service_p; }
    int                         state() const { return d_state; }

    void setSubscriptionId(int id) { d_subscriptionId = id; }
    void setCorrelationId(const sqeat::CorrelationId &id) { d_correlationId = id; }
    void setTopic(const sqep::TopicBuffer &topic) { d_topic = topic; }
    void setService(ServiceInfo *service) { d_service_p = service; }
    void setState(int state) { d_state = state; }

    // "Subscription [" correlation id ": " topic "]".
    std::ostream &print(std::ostream &stream) const
    {
        stream << "Subscription [" << d_correlationId << ": ";
        sqeat::TopicUtil::print(stream, d_topic);
        return stream << ']';
    }

    // "\n    [subscriptionId: i, topic: t]" per (id, topic string) pair.
    static std::ostream &printList(
        std::ostream                                   &stream,
        const std::vector<std::pair<int, std::string>> &entries);

    // "\n    [subscriptionId: i]" per id.
    static std::ostream &printIdList(std::ostream           &stream,
                                     const std::vector<int> &ids);

  private:
    int                  d_subscriptionId;
    sqeat::CorrelationId d_correlationId;
    sqep::TopicBuffer    d_topic;
    ServiceInfo         *d_service_p;
    int                  d_state;
};

inline std::ostream &operator<<(std::ostream &stream, const Subscription &value)
{
    return value.print(stream);
}

}  // namespace sqei

#endif
