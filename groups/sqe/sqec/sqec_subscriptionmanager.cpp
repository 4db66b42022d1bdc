/*
 * Finds the subscribers whose subscriptions match a message header by hash probes instead of a
 * scan over the topics. A Record owns one subscriber's topics by subscription id, while d_services
 * and d_topics hold entries that point back at it. Adding files an entry under service key and tag
 * shape, and under the full topic key too when the topic has tags. A lookup goes from the header's
 * service to the shapes the message covers, and probes d_topics with a key cut down to each shape.
 * Entries are raw pointers, so they must leave both indexes before their record is destroyed.
 */
#include <sqec_subscriptionmanager.h>

#include <sqep_protocolutil.h>

#include <kivl_log.h>
#include <kivl_logstream.h>
#include <kyrma_defaultallocator.h>

#include <algorithm>

namespace sqec {

KIVL_LOG_SET_CATEGORY("SQE.C");

namespace {

using sqep::ProtocolUtil;

const std::size_t k_KEY_RESERVE = 260;

// A short text form of a topic header for trace records: id, version and
// tags (this package sits below the topic printers).
struct SubscriptionManagerTopicText {
    // A reference, so the wrapper must not outlive the topic; the trace call uses it as a
    // temporary.
    const sqep::TopicBuffer &d_topic;
};

std::ostream &operator<<(std::ostream                       &stream,
                         const SubscriptionManagerTopicText &text)
{
    const sqep::TopicBuffer &topic = text.d_topic;
    // An invalid topic ends here, so that nothing below reads a version or a tag from its data.
    if (!topic.isValid()) {
        return stream << "Topic (INVALID)";
    }
    int major = 0, minor = 0;
    ProtocolUtil::version(topic.data(), &major, &minor);
    stream << "Topic " << topic.topicId() << ":" << major << "." << minor;
    const int n = topic.numTags();
    stream << (n > 0 ? ", tags:" : ", no tags");
    for (int i = 0; i < n; ++i) {
        stream << " [id: " << ProtocolUtil::tagId(topic.data(), i)
               << ", length: " << int(ProtocolUtil::tagLength(topic.data(), i))
               << "]";
    }
    return stream;
}

// Read for subscriptions when they are added and for messages in lookup, so both sides of the
// minor comparison come from the same call.
int subscriptionManagerMinor(const sqep::TopicBuffer &header)
{
    int major = 0, minor = 0;
    ProtocolUtil::version(header.data(), &major, &minor);
    return minor;
}

}  // namespace

// The resource is settled first because the containers are built on it.
SubscriptionManager::SubscriptionManager(kyrma::Allocator *basicAllocator)
: d_resource_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_services(d_resource_p)
, d_topics(d_resource_p)
, d_subscribers(d_resource_p)
, d_matchCounter(0)
, d_keyBuffers(d_resource_p)
, d_depth(0)
{
    d_keyBuffers.emplace_back().reserve(k_KEY_RESERVE);
}

SubscriptionManager::~SubscriptionManager()
{
    clear();
}

// Packs topic id and major version into one word. The minor is left out because lookup compares it
// by order, not for equality. Topic 42 at 3.9 gives 42 + 3 * 67108864 = 201326634.
std::uint32_t SubscriptionManager::serviceKey(const sqep::TopicBuffer &header)
{
    const std::uint32_t topicId = header.topicId();
    // This id is returned as it is, so its headers share one key whatever their major version.
    if (ProtocolUtil::k_INVALID_TOPIC_ID == topicId) {
        return topicId;
    }
    int major = 0, minor = 0;
    ProtocolUtil::version(header.data(), &major, &minor);
    return topicId | (std::uint32_t(major) << 26);
}

std::uint64_t SubscriptionManager::tagShape(const sqep::TopicBuffer &header)
{
    std::uint64_t shape = 0;
    const int     n     = header.numTags();
    for (int i = 0; i < n; ++i) {
        const int id = ProtocolUtil::tagId(header.data(), i);
        // Only ids 0 to 63 have a bit, and a shift by 64 or more would be undefined. Ids 2 and 4
        // give 4 + 16 = 20.
        if (id >= 0 && id < 64) {
            shape |= std::uint64_t(1) << id;
        }
    }
    return shape;
}

// Writes the service key high byte first, then id, two length bytes and value for each chosen tag.
// Topic 7 at 1.0 with tag 3 = "A" becomes the bytes 04 00 00 07 03 00 01 41. Tags keep the
// header's own order, so two headers give equal keys only when their chosen tags come in the same
// order.
void SubscriptionManager::buildKey(std::pmr::string        *key,
                                   const sqep::TopicBuffer &header,
                                   std::uint64_t            shape,
                                   bool                     allTags)
{
    const std::uint32_t service = serviceKey(header);
    key->clear();
    key->push_back(char(service >> 24));
    key->push_back(char(service >> 16));
    key->push_back(char(service >> 8));
    key->push_back(char(service));
    const int n = header.numTags();
    for (int i = 0; i < n; ++i) {
        const int id = ProtocolUtil::tagId(header.data(), i);
        // The id test comes before the shift, which is undefined from 64 up.
        if (!allTags && (id >= 64 || 0 == (shape & (std::uint64_t(1) << id)))) {
            continue;
        }
        const int length = ProtocolUtil::tagLength(header.data(), i);
        key->push_back(char(id));
        // The length ahead of the value fixes where the tag ends, so value bytes cannot be taken
        // for the start of another tag.
        key->push_back(char(length >> 8));
        key->push_back(char(length));
        key->append(ProtocolUtil::tagData(header.data(), i),
                    std::size_t(length));
    }
}

void SubscriptionManager::addSubscription(Subscriber               subscriber,
                                          const sqep::TopicBuffer &topic,
                                          int subscriptionId)
{
    KIVL_LOG_TRACE << "addSubscription - " << " subscriber: " << subscriber
                   << " subscriptionId: " << subscriptionId
                   << " topic: " << SubscriptionManagerTopicText{topic};
    std::unique_ptr<Record> &slot = d_subscribers[subscriber];
    if (!slot) {
        slot = std::make_unique<Record>(subscriber, d_resource_p);
    }
    Record *record = slot.get();
    auto    found  = record->d_topics.find(subscriptionId);
    if (found != record->d_topics.end()) {
        // The old topic is still needed to compute the keys of its entries, so this runs before it
        // is overwritten.
        removeEntries(record, found->second);
        found->second = topic;
    }
    else {
        record->d_topics.emplace(subscriptionId, topic);
    }

    const Entry         entry = {record, subscriptionManagerMinor(topic)};
    const std::uint64_t shape = tagShape(topic);
    ShapeList &shapes = d_services.try_emplace(serviceKey(topic)).first->second;
    auto       it     = std::find_if(shapes.begin(), shapes.end(),
                                     [shape](const ShapeEntry &s) {
                               return s.d_shape == shape;
                           });
    if (it == shapes.end()) {
        shapes.push_back(ShapeEntry{shape, EntryList(d_resource_p)});
        // push_back may move the array, so the iterator is taken afresh.
        it = shapes.end() - 1;
    }
    it->d_entries.push_back(entry);

    // A topic without tags needs no key, because lookup reports shape 0 straight from the shape's
    // own list.
    if (topic.numTags() > 0) {
        std::pmr::string key(d_resource_p);
        buildKey(&key, topic, shape, true);
        d_topics.try_emplace(std::move(key)).first->second.push_back(entry);
    }
}

// Recomputes shape and keys from `topic`, so it must be the topic that was stored when the
// subscription was added.
void SubscriptionManager::removeEntries(Record                  *record,
                                        const sqep::TopicBuffer &topic)
{
    const auto removeFirst = [record](EntryList *entries) {
        auto it = std::find_if(entries->begin(), entries->end(),
                               [record](const Entry &e) {
                                   return e.d_record_p == record;
                               });
        if (it != entries->end()) {
            // erase keeps the remaining entries in order, on which the match order of lookup
            // rests.
            entries->erase(it);
        }
    };

    const std::uint64_t shape   = tagShape(topic);
    auto                service = d_services.find(serviceKey(topic));
    if (service != d_services.end()) {
        ShapeList &shapes = service->second;
        auto       it     = std::find_if(shapes.begin(), shapes.end(),
                                         [shape](const ShapeEntry &s) {
                                   return s.d_shape == shape;
                               });
        if (it != shapes.end()) {
            removeFirst(&it->d_entries);
            // An emptied shape is dropped, which spares lookups a useless probe. If the shape is
            // added again it goes to the end of the match order.
            if (it->d_entries.empty()) {
                shapes.erase(it);
            }
        }
        if (shapes.empty()) {
            d_services.erase(service);
        }
    }
    if (topic.numTags() > 0) {
        std::pmr::string key(d_resource_p);
        buildKey(&key, topic, shape, true);
        auto found = d_topics.find(key);
        if (found != d_topics.end()) {
            removeFirst(&found->second);
            if (found->second.empty()) {
                d_topics.erase(found);
            }
        }
    }
}

bool SubscriptionManager::removeById(Subscriber subscriber,
                                     int        subscriptionId)
{
    KIVL_LOG_TRACE << "removeById - " << " subscriber: " << subscriber
                   << " subscriptionId: " << subscriptionId;
    auto found = d_subscribers.find(subscriber);
    if (found == d_subscribers.end()) {
        return false;
    }
    Record *record = found->second.get();
    auto    topic  = record->d_topics.find(subscriptionId);
    if (topic == record->d_topics.end()) {
        return false;
    }
    // The index entries go first: they point at the record, and the topic that yields their keys
    // dies with the erase below.
    removeEntries(record, topic->second);
    record->d_topics.erase(topic);
    if (record->d_topics.empty()) {
        d_subscribers.erase(found);
    }
    return true;
}

void SubscriptionManager::lookup(std::vector<Subscriber> *result,
                                 const sqep::TopicBuffer &header)
{
    result->clear();
    // A key buffer per nesting level, kept from lookup to lookup.
    if (std::size_t(d_depth) == d_keyBuffers.size()) {
        d_keyBuffers.emplace_back().reserve(k_KEY_RESERVE);
    }
    // Bound after the growth above, since emplace_back can move the buffers.
    std::pmr::string &key = d_keyBuffers[std::size_t(d_depth)];
    ++d_depth;
    // A fresh stamp marks the records already reported, with no set to fill or flags to reset. A
    // new Record starts at 0, and the first lookup uses 1.
    const unsigned      stamp    = ++d_matchCounter;
    const std::uint64_t msgShape = tagShape(header);
    const int           msgMinor = subscriptionManagerMinor(header);

    const auto report = [&](const EntryList &candidates) {
        for (const Entry &entry : candidates) {
            // An entry of minor 5 takes messages of minor 0 to 5. A refusal for the minor leaves
            // the record unstamped, so another subscription of the same subscriber can still
            // report it.
            if (entry.d_record_p->d_stamp == stamp ||
                entry.d_minor < msgMinor) {
                continue;
            }
            entry.d_record_p->d_stamp = stamp;
            result->push_back(entry.d_record_p->d_subscriber);
        }
    };

    auto service = d_services.find(serviceKey(header));
    if (service != d_services.end()) {
        for (const ShapeEntry &shape : service->second) {
            if (0 == shape.d_shape) {
                report(shape.d_entries);
                continue;
            }
            // The message must carry each tag id of the shape: a message with ids 2 and 4 has 20,
            // which covers shape 4 but not shape 8.
            if ((msgShape & shape.d_shape) != shape.d_shape) {
                continue;
            }
            // Tags outside the shape stay out of the key, so extra tags on the message do not
            // prevent a hit.
            buildKey(&key, header, shape.d_shape, false);
            auto found = d_topics.find(key);
            if (found != d_topics.end()) {
                report(found->second);
            }
        }
    }
    --d_depth;
}

void SubscriptionManager::clear()
{
    // The indexes are emptied before the records that their entries point to.
    d_services.clear();
    d_topics.clear();
    d_subscribers.clear();
}

}  // namespace sqec
