#include <sqea_subscription.h>

#include <sqeat_topicutil.h>

#include <ostream>

namespace sqea {
namespace {

constexpr std::size_t k_SUBSCRIPTION_LIST_MAX = 20;

void subscriptionListTail(std::ostream &stream, std::size_t count)
{
    if (count > k_SUBSCRIPTION_LIST_MAX) {
        stream << "    [ ... " << count - k_SUBSCRIPTION_LIST_MAX
               << " more items.]";
    }
}

}  // namespace

Subscription::Subscription()
: d_subscriptionId(0)
, d_service_p(nullptr)
, d_state(0)
{
}

Subscription::Subscription(int                         subscriptionId,
                           const sqeat::CorrelationId &correlationId,
                           const sqep::TopicBuffer    &topic,
                           sqei::ServiceInfo          *service,
                           int                         state)
: d_subscriptionId(subscriptionId)
, d_correlationId(correlationId)
, d_topic(topic)
, d_service_p(service)
, d_state(state)
{
}

std::ostream &Subscription::print(std::ostream &stream) const
{
    stream << "Subscription [" << d_correlationId << ": ";
    sqeat::TopicUtil::print(stream, d_topic);
    return stream << ']';
}

std::ostream &Subscription::printList(
    std::ostream                                   &stream,
    const std::vector<std::pair<int, std::string>> &entries)
{
    for (std::size_t i = 0;
         i < entries.size() && i < k_SUBSCRIPTION_LIST_MAX; ++i) {
        stream << "\n    [subscriptionId: " << entries[i].first
               << ", topic: " << entries[i].second << ']';
    }
    subscriptionListTail(stream, entries.size());
    return stream;
}

std::ostream &Subscription::printIdList(std::ostream           &stream,
                                        const std::vector<int> &ids)
{
    for (std::size_t i = 0; i < ids.size() && i < k_SUBSCRIPTION_LIST_MAX;
         ++i) {
        stream << "\n    [subscriptionId: " << ids[i] << ']';
    }
    subscriptionListTail(stream, ids.size());
    return stream;
}

std::ostream &operator<<(std::ostream &stream, const Subscription &value)
{
    return value.print(stream);
}

}  // namespace sqea
