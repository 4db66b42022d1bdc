/*
 * Checks the subscription index through its public methods: key and shape values, matching by
 * version and tag, match order, replacement, removal and clearing. Topics are built by one helper
 * and subscribers are plain numbers cast to handles, so expected results can be written as short
 * lists. The last test compares the index with a direct scan over a grid of topics and headers,
 * which covers combinations the hand-written cases do not.
 */
#include <sqec_subscriptionmanager.h>

#include <sqep_protocolutil.h>
#include <sqep_topicbuffer.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

using sqec::SubscriptionManager;
using sqep::ProtocolUtil;
using sqep::TopicBuffer;
typedef SubscriptionManager::Subscriber Subscriber;

// A header of `topicId` at `major`.`minor` (no version field when major is
// 0) with the tags of `tags` (id, value).
TopicBuffer subscriptionTestTopic(
    std::uint32_t                                   topicId,
    int                                             major,
    int                                             minor,
    const std::vector<std::pair<int, std::string>> &tags = {})
{
    // Built through the same protocol calls for subscriptions and messages, so one helper serves
    // both sides of a match.
    TopicBuffer topic;
    topic.reset(topicId);
    if (major > 0) {
        // With major 0 the version is not set, and the tests below rely on such a header reading
        // as 1.0.
        ProtocolUtil::setVersion(topic.data(),
                                 ProtocolUtil::versionWord(major, minor));
    }
    for (const auto &tag : tags) {
        // EXPECT_EQ and not ASSERT_EQ, because the ASSERT macros can only be used in functions
        // that return void.
        EXPECT_EQ(0, ProtocolUtil::addTag(topic.data(), tag.second.data(),
                                          int(tag.second.size()), tag.first));
    }
    return topic;
}

// The number becomes a handle that is compared but never dereferenced, so no object has to exist
// behind it. subscriber(0) is a null pointer and serves as an ordinary handle too.
Subscriber subscriber(std::intptr_t n)
{
    return reinterpret_cast<Subscriber>(n);
}

class SubscriptionManagerTest : public ::testing::Test {
  protected:
    std::vector<Subscriber> lookup(const TopicBuffer &header)
    {
        // The handle 999 is not used by any subscription here, so it would show up in the result
        // if lookup appended to the vector instead of replacing its content.
        std::vector<Subscriber> result = {subscriber(999)};  // emptied first
        d_manager.lookup(&result, header);
        return result;
    }

    // googletest builds a new fixture for each test, so subscriptions do not carry over and the
    // tests can reuse the same handles and ids.
    SubscriptionManager d_manager;
};

TEST_F(SubscriptionManagerTest, ServiceKey)
{
    // No version field counts as major 1, hence the bit at 26.
    EXPECT_EQ(42u | (1u << 26),
              SubscriptionManager::serviceKey(subscriptionTestTopic(42, 0, 0)));
    // The minor version 9 leaves no mark on the key.
    EXPECT_EQ(42u | (3u << 26),
              SubscriptionManager::serviceKey(subscriptionTestTopic(42, 3, 9)));
    // Major 2 does not change the key of this topic id.
    EXPECT_EQ(0xFFFFFFFFu, SubscriptionManager::serviceKey(
                               subscriptionTestTopic(0xFFFFFFFFu, 2, 0)));
    // Ids 3 and 63 set their bits, the top one included; ids 64 and 200 add nothing.
    EXPECT_EQ((1ull << 3) | (1ull << 63),
              SubscriptionManager::tagShape(subscriptionTestTopic(
                  1, 0, 0, {{3, "a"}, {63, "b"}, {64, "c"}, {200, "d"}})));
}

TEST_F(SubscriptionManagerTest, VersionsWithoutTags)
{
    d_manager.addSubscription(subscriber(1), subscriptionTestTopic(42, 1, 5),
                              1);
    // The subscription is 42 at 1.5, so minors 0 to 5 match and 6 does not. Another major or topic
    // id gives another service key and finds nothing. Tag 9 on the message is extra and must not
    // matter.
    const struct {
        std::uint32_t topicId;
        int           major;
        int           minor;
        bool          tagged;
        bool          matches;
    } cases[] = {
        {42, 1, 0, false, true}, {42, 1, 5, false, true},
        {42, 1, 3, true, true},  {42, 0, 0, true, true},  // no version: 1.0
        {42, 1, 6, false, false}, {42, 2, 0, false, false},
        {43, 1, 0, false, false},
    };
    for (const auto &c : cases) {
        const TopicBuffer header = subscriptionTestTopic(
            c.topicId, c.major, c.minor,
            c.tagged ? std::vector<std::pair<int, std::string>>{{9, "zz"}}
                     : std::vector<std::pair<int, std::string>>{});
        EXPECT_EQ(c.matches ? std::vector<Subscriber>{subscriber(1)}
                            : std::vector<Subscriber>{},
                  lookup(header))
            << c.topicId << " " << c.major << "." << c.minor;
    }
}

TEST_F(SubscriptionManagerTest, TagsMatchByteForByte)
{
    d_manager.addSubscription(subscriber(1),
                              subscriptionTestTopic(7, 1, 0, {{3, "A"}}), 1);
    // "AB" and "B" reach the key probe and miss there, by length and by value. Tag 1 alone, or no
    // tag, is refused earlier, because the message's shape lacks the bit of tag 3.
    const struct {
        std::vector<std::pair<int, std::string>> tags;
        bool                                     matches;
    } cases[] = {
        {{{1, "anything"}, {3, "A"}}, true},
        {{{3, "A"}}, true},
        {{{3, "AB"}}, false},
        {{{3, "B"}}, false},
        {{{1, "A"}}, false},
        {{}, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.matches, !lookup(subscriptionTestTopic(7, 1, 0, c.tags))
                                  .empty())
            << c.tags.size();
    }
}

TEST_F(SubscriptionManagerTest, MatchOrderAndOneReportPerSubscriber)
{
    // The three topics have shapes 0, 4 (tag 2) and 20 (tags 2 and 4). The calls below add them in
    // the order 4, 0, 20, which is the order lookup walks them.
    const TopicBuffer plain  = subscriptionTestTopic(5, 1, 0);
    const TopicBuffer tagged = subscriptionTestTopic(5, 1, 0, {{2, "x"}});
    const TopicBuffer both = subscriptionTestTopic(5, 1, 0, {{2, "x"}, {4, "y"}});
    d_manager.addSubscription(subscriber(10), tagged, 1);
    d_manager.addSubscription(subscriber(20), plain, 1);
    d_manager.addSubscription(subscriber(30), tagged, 1);
    d_manager.addSubscription(subscriber(20), tagged, 2);  // second match
    d_manager.addSubscription(subscriber(40), both, 1);
    d_manager.addSubscription(subscriber(50), plain, 1);

    // Shape 4 yields 10, 30 and 20 in insertion order, shape 0 then adds only 50 since 20 is
    // already stamped, and shape 20 adds 40.
    EXPECT_EQ((std::vector<Subscriber>{subscriber(10), subscriber(30),
                                       subscriber(20), subscriber(50),
                                       subscriber(40)}),
              lookup(subscriptionTestTopic(5, 1, 0, {{2, "x"}, {4, "y"}})));
    // A message with tag 4 alone has shape 16, which covers neither 4 nor 20, so only the plain
    // subscriptions are left.
    EXPECT_EQ((std::vector<Subscriber>{subscriber(20), subscriber(50)}),
              lookup(subscriptionTestTopic(5, 1, 0, {{4, "y"}})));
    // Repeated lookups report the same (stamps do not leak between them).
    EXPECT_EQ((std::vector<Subscriber>{subscriber(20), subscriber(50)}),
              lookup(subscriptionTestTopic(5, 1, 0, {{4, "y"}})));
}

TEST_F(SubscriptionManagerTest, ReplaceAndRemove)
{
    const TopicBuffer oldTopic = subscriptionTestTopic(1, 1, 0, {{1, "old"}});
    const TopicBuffer newTopic = subscriptionTestTopic(1, 1, 0, {{1, "new"}});
    d_manager.addSubscription(subscriber(1), oldTopic, 4);
    // Using id 4 again replaces the old topic, so a message for the old value must find nothing
    // while the subscriber count stays at 1.
    d_manager.addSubscription(subscriber(1), newTopic, 4);
    EXPECT_TRUE(lookup(oldTopic).empty());
    EXPECT_EQ(std::vector<Subscriber>{subscriber(1)}, lookup(newTopic));
    EXPECT_EQ(1u, d_manager.numSubscribers());

    // The subscriber now holds id 4 on the new topic and id 5 on the old one. The two failed
    // removals try an unknown id and an unknown subscriber.
    d_manager.addSubscription(subscriber(1), oldTopic, 5);
    EXPECT_FALSE(d_manager.removeById(subscriber(1), 6));
    EXPECT_FALSE(d_manager.removeById(subscriber(2), 4));
    EXPECT_TRUE(d_manager.removeById(subscriber(1), 4));
    EXPECT_TRUE(lookup(newTopic).empty());
    // Id 5 is still there, so the subscriber goes on counting until that one is removed as well.
    EXPECT_EQ(1u, d_manager.numSubscribers());
    EXPECT_TRUE(d_manager.removeById(subscriber(1), 5));
    EXPECT_EQ(0u, d_manager.numSubscribers());
    EXPECT_FALSE(d_manager.removeById(subscriber(1), 5));
    EXPECT_TRUE(lookup(oldTopic).empty());

    // Emptied lists leave no trace: a later subscription of the same shape
    // is found again.
    d_manager.addSubscription(subscriber(3), oldTopic, 1);
    EXPECT_EQ(std::vector<Subscriber>{subscriber(3)}, lookup(oldTopic));
}

TEST_F(SubscriptionManagerTest, TagIdsFromSixtyFour)
{
    d_manager.addSubscription(subscriber(1),
                              subscriptionTestTopic(9, 1, 0, {{70, "a"}}), 1);
    d_manager.addSubscription(
        subscriber(2), subscriptionTestTopic(9, 1, 0, {{2, "b"}, {70, "a"}}), 1);
    // Shape 0: every message of the service; the mixed one never matches.
    EXPECT_EQ(std::vector<Subscriber>{subscriber(1)},
              lookup(subscriptionTestTopic(9, 1, 0, {{2, "b"}, {70, "a"}})));
    EXPECT_EQ(std::vector<Subscriber>{subscriber(1)},
              lookup(subscriptionTestTopic(9, 1, 0)));
    EXPECT_TRUE(d_manager.removeById(subscriber(1), 1));
    EXPECT_TRUE(d_manager.removeById(subscriber(2), 1));
}

TEST_F(SubscriptionManagerTest, InvalidTopicIdKey)
{
    d_manager.addSubscription(subscriber(1),
                              subscriptionTestTopic(0xFFFFFFFFu, 1, 0), 1);
    // A message at 3.0 finds a subscription at 1.0, because the major version has no part in the
    // key of this topic id.
    EXPECT_EQ(std::vector<Subscriber>{subscriber(1)},
              lookup(subscriptionTestTopic(0xFFFFFFFFu, 3, 0)));
}

TEST_F(SubscriptionManagerTest, Clear)
{
    // Tag ids 0 to 2 and a different one-byte value per step give three shapes and twenty topic
    // keys; the plain subscription after the loop adds shape 0.
    for (int i = 0; i < 20; ++i) {
        d_manager.addSubscription(
            subscriber(i),
            subscriptionTestTopic(3, 1, 0, {{i % 3, std::string(1, char(i))}}),
            i);
    }
    d_manager.addSubscription(subscriber(100), subscriptionTestTopic(3, 1, 0),
                              1);
    d_manager.clear();
    // This header matched subscribers 0 and 100 before clear, one by topic key and one by shape 0,
    // so leftovers in either index would be seen. The explicit length makes the value one zero
    // byte, not an empty string.
    EXPECT_TRUE(lookup(subscriptionTestTopic(3, 1, 0, {{0, std::string(1, '\0')}}))
                    .empty());
    EXPECT_FALSE(d_manager.removeById(subscriber(100), 1));
    for (int i = 0; i < 20; ++i) {
        EXPECT_FALSE(d_manager.removeById(subscriber(i), i));
    }
    EXPECT_EQ(0u, d_manager.numSubscribers());
}

// Compares the index with a plain scan of every subscription over a grid
// of topics and headers.
TEST_F(SubscriptionManagerTest, AgreesWithAPlainScan)
{
    struct Sub {
        Subscriber  who;
        int         id;
        TopicBuffer topic;
    };
    std::vector<Sub>   subs;
    const char        *values[] = {"a", "b", "ab"};
    int                n        = 0;
    // Three minors and eight tag masks give 24 subscriptions for 11 subscribers, so each
    // subscriber has at least two and the single report is tested as well. For n = 5 the mask is 5
    // and the tags are 0 = "ab" and 10 = "b".
    for (int minor = 0; minor < 3; ++minor) {
        for (int mask = 0; mask < 8; ++mask) {
            std::vector<std::pair<int, std::string>> tags;
            for (int t = 0; t < 3; ++t) {
                if (mask & (1 << t)) {
                    tags.emplace_back(t * 5, values[(n + t) % 3]);
                }
            }
            subs.push_back(Sub{subscriber(n % 11), n,
                               subscriptionTestTopic(77, 2, minor, tags)});
            ++n;
        }
    }
    for (const Sub &s : subs) {
        d_manager.addSubscription(s.who, s.topic, s.id);
    }
    // States the matching rule directly on the headers, without keys or shapes, so an error in
    // those cannot hide in the expected result.
    const auto matches = [](const TopicBuffer &sub, const TopicBuffer &msg) {
        int smaj, smin, mmaj, mmin;
        ProtocolUtil::version(sub.data(), &smaj, &smin);
        ProtocolUtil::version(msg.data(), &mmaj, &mmin);
        if (sub.topicId() != msg.topicId() || smaj != mmaj || mmin > smin) {
            return false;
        }
        for (int i = 0; i < sub.numTags(); ++i) {
            const int at = ProtocolUtil::findTag(
                msg.data(), ProtocolUtil::tagId(sub.data(), i));
            if (at < 0 || std::string(ProtocolUtil::tagData(msg.data(), at),
                                      ProtocolUtil::tagLength(msg.data(), at)) !=
                              std::string(ProtocolUtil::tagData(sub.data(), i),
                                          ProtocolUtil::tagLength(sub.data(), i))) {
                return false;
            }
        }
        return true;
    };
    // Minor 3 is above the highest subscribed minor, 2, so that whole round expects empty results.
    for (int minor = 0; minor < 4; ++minor) {
        for (int mask = 0; mask < 8; ++mask) {
            for (int v = 0; v < 3; ++v) {
                std::vector<std::pair<int, std::string>> tags;
                for (int t = 0; t < 3; ++t) {
                    if (mask & (1 << t)) {
                        tags.emplace_back(t * 5, values[(v + t) % 3]);
                    }
                }
                const TopicBuffer msg = subscriptionTestTopic(77, 2, minor, tags);
                std::vector<Subscriber> expected;
                for (const Sub &s : subs) {
                    // A subscriber with several matching subscriptions is listed once, as lookup
                    // does.
                    if (matches(s.topic, msg) &&
                        std::find(expected.begin(), expected.end(), s.who) ==
                            expected.end()) {
                        expected.push_back(s.who);
                    }
                }
                std::vector<Subscriber> found = lookup(msg);
                // The scan goes by subscription and lookup by shape, so both are sorted and only
                // the content is compared. A subscriber reported twice would still fail, since the
                // expected list has no duplicates.
                std::sort(expected.begin(), expected.end());
                std::sort(found.begin(), found.end());
                EXPECT_EQ(expected, found) << minor << " " << mask << " " << v;
            }
        }
    }
}

}  // namespace
