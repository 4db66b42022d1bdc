#include <larsm_vwapmodifier.h>

#include <meft_subscriptionidentity.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const char *const k_NAMES[] = {
    "VWAP", "RT_MKT_VWAP_VOLUME", "MARKET_DEFINED_VWAP_REALTIME", "RT_VWAP_VOLUME",
    "MKT_DEF_VWAP_TURNOVER_RT", "MKT_DEF_VWAP_NUM_TRADES_RT", "MKT_DEF_VWAP_STANDARD_DEV_RT",
    "VWAP_TURNOVER_RT", "VWAP_NUM_TRADES_RT", "VWAP_STANDARD_DEV_RT", "VWAP_ALL_TRADES_RT",
    "VWAP_ON_EXCHANGE_RT", "VWAP_AUTOMATED_RT", "VWAP_LIT_TRADES_RT", "VWAP_ALL_VOLUME_RT",
    "VWAP_ON_EXCH_VOLUME_RT", "VWAP_AUTOMATED_VOLUME_RT", "VWAP_LIT_VOLUME_RT",
    "VWAP_UPDATE_TIME_RT", "MRKT_DEFINED_VWAP_UPDATE_TIME_RT"};

std::vector<std::string> modified(const std::string &topic, const std::vector<std::string> &fields)
{
    larsm::VwapModifier        modifier;
    meft::SubscriptionIdentity identity;
    identity.topic = topic;
    identity.options.emplace_back("interval=1");
    for (const auto &f : fields) identity.fields.emplace_back(f);
    modifier(&identity);
    EXPECT_EQ(topic, std::string(identity.topic));
    EXPECT_EQ(1u, identity.options.size());
    std::vector<std::string> result;
    for (const auto &f : identity.fields) result.emplace_back(f);
    return result;
}

TEST(VwapModifierTest, TheTwentyNamesGetThePrefix)
{
    for (const char *name : k_NAMES) {
        EXPECT_EQ(std::vector<std::string>{"//kvo/mktvwap/ticker/" + std::string(name)},
                  modified("IBM US Equity", {name}))
            << name;
    }
}

TEST(VwapModifierTest, OtherFieldsAndServiceTopicsStayAsTheyAre)
{
    const struct {
        const char              *topic;
        std::vector<std::string> fields;
        std::vector<std::string> expected;
    } cases[] = {
        {"IBM US Equity", {"VWAP", "LAST_PRICE"}, {"//kvo/mktvwap/ticker/VWAP", "LAST_PRICE"}},
        {"IBM US Equity", {"vwap", "Vwap", "VWAP "}, {"vwap", "Vwap", "VWAP "}},
        {"//blp/mktdata/IBM", {"VWAP"}, {"VWAP"}},
        {"/ticker/IBM", {"VWAP"}, {"//kvo/mktvwap/ticker/VWAP"}},
        {"", {}, {}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.expected, modified(c.topic, c.fields)) << c.topic;
    }
}

TEST(VwapModifierTest, BoundAsAModifierItSharesTheModifier)
{
    auto                        vwap      = std::make_shared<larsm::VwapModifier>();
    larsm::SubscriptionModifiers modifiers{larsm::VwapModifier::bind(vwap),
                                           [](meft::SubscriptionIdentity *i) {
                                               i->fields.emplace_back("ADDED");
                                           }};
    meft::SubscriptionIdentity identity;
    identity.fields.emplace_back("VWAP");
    larsm::SubscriptionModifierUtil::apply(modifiers, &identity);
    ASSERT_EQ(2u, identity.fields.size());
    EXPECT_EQ("//kvo/mktvwap/ticker/VWAP", identity.fields[0]);
    EXPECT_EQ("ADDED", identity.fields[1]) << "in list order";
    EXPECT_EQ(2, vwap.use_count());
}

}  // namespace
