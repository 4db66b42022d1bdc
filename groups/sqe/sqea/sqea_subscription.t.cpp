/*
 * Exercises the subscription record through its sqea name. One test builds, copies and prints
 * single records; the other checks the two static list printers and the cut they make in long
 * lists.
 */
#include <sqea_subscription.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

TEST(SqeaSubscription, FieldsAndPrint)
{
    sqep::TopicBuffer topic;
    topic.reset(7);
    sqea::Subscription subscription(3, sqeat::CorrelationId(std::int64_t(5)),
                                    topic);
    EXPECT_EQ(3, subscription.subscriptionId());
    EXPECT_EQ(0, subscription.state());
    EXPECT_EQ(nullptr, subscription.service());
    std::ostringstream out;
    out << subscription;
    EXPECT_EQ("Subscription [Handle: 5: Topic 7:1.0, no tags]", out.str());

    sqea::Subscription copy = subscription;
    // The state belongs to each copy: after this call the copy has -1 and the original still has
    // 0.
    copy.setState(-1);
    EXPECT_EQ(topic, copy.topic());
    EXPECT_EQ(-1, copy.state());
    EXPECT_EQ(0, subscription.state());

    // A default-built topic buffer is invalid, so the printed form ends in "Topic (INVALID)" with
    // no id, version or tags.
    sqea::Subscription invalid(1, sqeat::CorrelationId(std::int64_t(1)),
                               sqep::TopicBuffer());
    std::ostringstream text;
    text << invalid;
    EXPECT_EQ("Subscription [Handle: 1: Topic (INVALID)]", text.str());
}

TEST(SqeaSubscription, RequestLists)
{
    std::vector<int> ids;
    for (int i = 1; i <= 25; ++i) {
        ids.push_back(i);
    }
    std::ostringstream out;
    sqea::Subscription::printIdList(out, ids);
    std::string expected;
    for (int i = 1; i <= 20; ++i) {
        expected += "\n    [subscriptionId: " + std::to_string(i) + "]";
    }
    // 25 ids less the 20 printed leave 5; this tail starts on the last id's line, with no line
    // break before it.
    expected += "    [ ... 5 more items.]";
    EXPECT_EQ(expected, out.str());

    std::ostringstream pairs;
    sqea::Subscription::printList(
        pairs, {{4, "//kvo/mbus/#1:1.0"}, {5, "//kvo/mbus/#2:1.0"}});
    EXPECT_EQ("\n    [subscriptionId: 4, topic: //kvo/mbus/#1:1.0]"
              "\n    [subscriptionId: 5, topic: //kvo/mbus/#2:1.0]",
              pairs.str());

    std::ostringstream twenty;
    // Exactly 20 ids is the boundary: the list is still complete, so no tail is written.
    sqea::Subscription::printIdList(twenty, std::vector<int>(20, 1));
    EXPECT_EQ(std::string::npos, twenty.str().find("more items"));
}

}  // namespace
