#include <larsm_vwapmodifier.h>

#include <meft_subscriptionidentity.h>

namespace larsm {

const std::string_view VwapModifier::k_PREFIX = "//kvo/mktvwap/ticker/";

VwapModifier::VwapModifier()
: d_fields{"VWAP",
           "RT_MKT_VWAP_VOLUME",
           "MARKET_DEFINED_VWAP_REALTIME",
           "RT_VWAP_VOLUME",
           "MKT_DEF_VWAP_TURNOVER_RT",
           "MKT_DEF_VWAP_NUM_TRADES_RT",
           "MKT_DEF_VWAP_STANDARD_DEV_RT",
           "VWAP_TURNOVER_RT",
           "VWAP_NUM_TRADES_RT",
           "VWAP_STANDARD_DEV_RT",
           "VWAP_ALL_TRADES_RT",
           "VWAP_ON_EXCHANGE_RT",
           "VWAP_AUTOMATED_RT",
           "VWAP_LIT_TRADES_RT",
           "VWAP_ALL_VOLUME_RT",
           "VWAP_ON_EXCH_VOLUME_RT",
           "VWAP_AUTOMATED_VOLUME_RT",
           "VWAP_LIT_VOLUME_RT",
           "VWAP_UPDATE_TIME_RT",
           "MRKT_DEFINED_VWAP_UPDATE_TIME_RT"}
{
}

bool VwapModifier::isVwapField(std::string_view field) const
{
    return d_fields.find(field) != d_fields.end();
}

void VwapModifier::operator()(meft::SubscriptionIdentity *identity) const
{
    // A service-qualified topic already says where its fields come from.
    if (identity->topic.starts_with("//")) {
        return;
    }
    for (std::pmr::string &field : identity->fields) {
        if (isVwapField(field)) {
            field.insert(0, k_PREFIX);
        }
    }
}

SubscriptionModifier VwapModifier::bind(const std::shared_ptr<VwapModifier> &modifier)
{
    return [modifier](meft::SubscriptionIdentity *identity) { (*modifier)(identity); };
}

}  // namespace larsm
