/*
 * Supplies the tables for opening a service, describing it and subscribing to topics, and
 * instantiates the templates behind those messages. Each table lists a message's fields by id,
 * name and formatting mode: text for strings, decimal for integers, default for nested values,
 * arrays and enumerations. The template members come first and their instantiations after them,
 * followed by the shared sequence bases.
 */
#include <sqep_brokermsgservice.h>

#include <sqep_brokermsgprint.h>

namespace sqep_brokermsg {

const kofber::MemberInfo ServiceIdentity::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    TypeUtil::row(0, "name", TypeUtil::k_MODE_TEXT),
    TypeUtil::row(1, "id", TypeUtil::k_MODE_DEC),
    TypeUtil::row(2, "major", TypeUtil::k_MODE_DEC),
    TypeUtil::row(3, "minor", TypeUtil::k_MODE_DEC),
};

// The service is a nested value and prints in default mode, while the three intents are plain
// text.
const kofber::MemberInfo
    ServiceOpenRequest::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    TypeUtil::row(0, "requestId", TypeUtil::k_MODE_DEC),
    TypeUtil::row(1, "service", TypeUtil::k_MODE_DEFAULT),
    TypeUtil::row(2, "publishIntent", TypeUtil::k_MODE_TEXT),
    TypeUtil::row(3, "subscribeIntent", TypeUtil::k_MODE_TEXT),
    TypeUtil::row(4, "electorIntent", TypeUtil::k_MODE_TEXT),
};

// These names start with capitals, unlike those of ServiceIdentity, although the fields look
// alike: "Name" here and "name" there. The spelling is part of the table, so the two cannot be
// exchanged.
const kofber::MemberInfo ServiceHeader::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    TypeUtil::row(0, "Name", TypeUtil::k_MODE_TEXT),
    TypeUtil::row(1, "Id", TypeUtil::k_MODE_DEC),
    TypeUtil::row(2, "MajorVersion", TypeUtil::k_MODE_DEC),
    TypeUtil::row(3, "MinorVersion", TypeUtil::k_MODE_DEC),
};

// Type is an enumeration, so it takes the default mode and not the decimal one.
const kofber::MemberInfo TagDescription::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    TypeUtil::row(0, "Name", TypeUtil::k_MODE_TEXT),
    TypeUtil::row(1, "Id", TypeUtil::k_MODE_DEC),
    TypeUtil::row(2, "Type", TypeUtil::k_MODE_DEFAULT),
};

const kofber::MemberInfo TagsDescription::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    TypeUtil::row(0, "Tags", TypeUtil::k_MODE_DEFAULT),
};

const kofber::MemberInfo Rates::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    TypeUtil::row(0, "MaxMessageRate", TypeUtil::k_MODE_DEC),
    TypeUtil::row(1, "MaxDataRate", TypeUtil::k_MODE_DEC),
};

// Three of the four fields are nested; only the schema itself is carried as text.
const kofber::MemberInfo
    ServiceDescription::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    TypeUtil::row(0, "ServiceHeader", TypeUtil::k_MODE_DEFAULT),
    TypeUtil::row(1, "TagsDescription", TypeUtil::k_MODE_DEFAULT),
    TypeUtil::row(2, "Schema", TypeUtil::k_MODE_TEXT),
    TypeUtil::row(3, "Rates", TypeUtil::k_MODE_DEFAULT),
};

const kofber::MemberInfo
    ServiceOpenResponse::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    TypeUtil::row(0, "requestId", TypeUtil::k_MODE_DEC),
    TypeUtil::row(1, "result", TypeUtil::k_MODE_DEFAULT),
    TypeUtil::row(2, "service", TypeUtil::k_MODE_DEFAULT),
    TypeUtil::row(3, "metadata", TypeUtil::k_MODE_DEFAULT),
};

const kofber::MemberInfo
    SubscriptionResult::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    TypeUtil::row(0, "subscriptionId", TypeUtil::k_MODE_DEC),
    TypeUtil::row(1, "error", TypeUtil::k_MODE_DEFAULT),
};

// The table is a static member of a template defined in this source, so it is available only for
// the packet types instantiated below. Each of them gets its own copy with the same rows.
template <int PACKET_TYPE>
const kofber::MemberInfo
    SubscriptionResults<PACKET_TYPE>::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    TypeUtil::row(0, "requestId", TypeUtil::k_MODE_DEC),
    TypeUtil::row(1, "results", TypeUtil::k_MODE_DEFAULT),
};

template class SubscriptionTopic<std::pmr::string, TypeUtil::k_MODE_TEXT>;
template class SubscriptionList<TopicSubscription, TypeUtil::k_MODE_DEFAULT>;
// This list holds bare integers, so its mode is decimal, where the list of topic subscriptions
// above uses the default mode for nested values.
template class SubscriptionList<int, TypeUtil::k_MODE_DEC>;
// These lines must stay below the table's definition, since an explicit instantiation covers the
// members defined before it. A further packet type needs a line of its own here.
template class SubscriptionResults<6>;
template class SubscriptionResults<10>;

}  // namespace sqep_brokermsg

// The bases are instantiated here once for every type of this file.
template class kofgen::Sequence<sqep_brokermsg::ServiceIdentity>;
// The instantiations stand outside sqep_brokermsg because the language requires them in a
// namespace that encloses the template's own, kofgen.
template class kofgen::Sequence<sqep_brokermsg::ServiceOpenRequest>;
template class kofgen::Sequence<sqep_brokermsg::ServiceHeader>;
template class kofgen::Sequence<sqep_brokermsg::TagDescription>;
template class kofgen::Sequence<sqep_brokermsg::TagsDescription>;
template class kofgen::Sequence<sqep_brokermsg::Rates>;
template class kofgen::Sequence<sqep_brokermsg::ServiceDescription>;
template class kofgen::Sequence<sqep_brokermsg::ServiceOpenResponse>;
// The types built from the subscription templates need their sequence base instantiated as well;
// instantiating the derived template above does not replace these lines.
template class kofgen::Sequence<sqep_brokermsg::TopicSubscription>;
template class kofgen::Sequence<sqep_brokermsg::UrlSubscribeRequest>;
template class kofgen::Sequence<sqep_brokermsg::UnsubscribeRequest>;
template class kofgen::Sequence<sqep_brokermsg::SubscriptionResult>;
template class kofgen::Sequence<sqep_brokermsg::SubscribeResponse>;
template class kofgen::Sequence<sqep_brokermsg::UnsubscribeResponse>;
