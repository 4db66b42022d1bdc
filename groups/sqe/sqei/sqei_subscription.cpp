/*
 * Formats subscription lists for log records: both printers stop their loop at the same limit,
 * then pass the full count to one shared helper that reports how many were left out.
 */
#include <sqei_subscription.h>

#include <sqeat_topicutil.h>

#include <ostream>

namespace sqei {
namespace {

constexpr std::size_t k_SUBSCRIPTION_LIST_MAX = 20;

void subscriptionListTail(std::ostream &stream, std::size_t count)
{
    // Exactly 20 entries give no tail, while 23 give "3 more items". The check also keeps the
    // unsigned subtraction from wrapping on shorter lists.
    if (count > k_SUBSCRIPTION_LIST_MAX) {
        stream << "    [ ... " << count - k_SUBSCRIPTION_LIST_MAX
               << " more items.]";
    }
}

}  // namespace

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

}  // namespace sqei
