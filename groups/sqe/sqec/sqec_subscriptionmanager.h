#ifndef INCLUDED_SQEC_SUBSCRIPTIONMANAGER
#define INCLUDED_SQEC_SUBSCRIPTIONMANAGER

// The index of a broker session's subscriptions by topic, so that the
// subscribers of a received data message are found without comparing the
// message with every subscription.  A message matches a subscription when
// its topic id and major version equal the subscription topic's, its minor
// version is not above the subscription's, and every tag of the
// subscription topic is carried by the message with a byte-equal value.
//
// Subscriptions are grouped by service key (topic id | major << 26), then
// by tag shape (a mask of the tag ids 0 to 63 they carry); subscriptions
// with tags are also indexed by their topic key (service key and tags), so
// a lookup costs one hash probe per distinct shape of the service that the
// message can satisfy.  Each subscriber is reported once per lookup, in
// match order: shapes in the order they were first added, then insertion.
//
// Thread safety: none; the owner serialises every call.
//
//   sqec::SubscriptionManager manager;
//   manager.addSubscription(subscriber, topic, 7);
//   std::vector<sqec::SubscriptionManager::Subscriber> found;
//   manager.lookup(&found, header);   // {subscriber} when header matches

#include <sqep_topicbuffer.h>

#include <cstdint>
#include <map>
#include <memory>
#include <memory_resource>
#include <string>
#include <unordered_map>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace sqec {

class SubscriptionManager {
  public:
    // An opaque handle compared by value.
    typedef const void *Subscriber;

    explicit SubscriptionManager(kyrma::Allocator *basicAllocator = nullptr);
    SubscriptionManager(const SubscriptionManager &)            = delete;
    SubscriptionManager &operator=(const SubscriptionManager &) = delete;
    ~SubscriptionManager();

    // Adds a subscription of `subscriber` to `topic`, replacing the
    // subscriber's previous subscription `subscriptionId`.
    void addSubscription(Subscriber               subscriber,
                         const sqep::TopicBuffer &topic,
                         int                      subscriptionId);

    // True when the subscription existed and was removed.
    bool removeById(Subscriber subscriber, int subscriptionId);

    // Replaces `*result` with each subscriber having a subscription that
    // `header` matches, once, in match order.
    void lookup(std::vector<Subscriber> *result,
                const sqep::TopicBuffer &header);

    // Drops every subscription.
    void clear();

    // The service key of `header`: topic id | (major << 26), or 0xFFFFFFFF
    // for the topic id 0xFFFFFFFF.
    static std::uint32_t serviceKey(const sqep::TopicBuffer &header);

    // The mask of the tag ids below 64 that `header` carries.
    static std::uint64_t tagShape(const sqep::TopicBuffer &header);

    // The number of subscribers with at least one subscription.
    std::size_t numSubscribers() const { return d_subscribers.size(); }

  private:
    struct Record {
        Subscriber                                     d_subscriber;
        std::pmr::map<int, sqep::TopicBuffer>          d_topics;
        unsigned                                       d_stamp;

        Record(Subscriber subscriber, std::pmr::memory_resource *resource)
        : d_subscriber(subscriber)
        , d_topics(resource)
        , d_stamp(0)
        {
        }
    };

    struct Entry {
        Record *d_record_p;
        int     d_minor;
    };
    typedef std::pmr::vector<Entry> EntryList;

    struct ShapeEntry {
        std::uint64_t d_shape;
        EntryList     d_entries;
    };
    typedef std::pmr::vector<ShapeEntry> ShapeList;

    typedef std::pmr::unordered_map<std::uint32_t, ShapeList> ServiceIndex;
    typedef std::pmr::unordered_map<std::pmr::string, EntryList> TopicIndex;
    typedef std::pmr::map<Subscriber, std::unique_ptr<Record>> SubscriberIndex;

    // Appends to `*key` the topic key of `header` over the tags whose ids
    // are in `shape` (every tag when `allTags`).
    static void buildKey(std::pmr::string        *key,
                         const sqep::TopicBuffer &header,
                         std::uint64_t            shape,
                         bool                     allTags);

    // Removes the index entries of `record` for `topic`.
    void removeEntries(Record *record, const sqep::TopicBuffer &topic);

    std::pmr::memory_resource     *d_resource_p;
    ServiceIndex                   d_services;
    TopicIndex                     d_topics;
    SubscriberIndex                d_subscribers;
    unsigned                       d_matchCounter;
    std::pmr::vector<std::pmr::string> d_keyBuffers;  // reused by lookups
    int                            d_depth;
};

}  // namespace sqec

#endif
