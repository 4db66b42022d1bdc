#include <sqep_brokermsgschema.h>

#include <sqep_brokermsgprint.h>

namespace sqep_brokermsg {

const kofber::MemberInfo TagValue::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    TypeUtil::row(0, "tagId", TypeUtil::k_MODE_DEC),
    TypeUtil::row(1, "data", TypeUtil::k_MODE_DEC),
};

template class Sequence<TagValue>;

const kofber::MemberInfo
    DataServiceHeader::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    TypeUtil::row(0, "serviceId", TypeUtil::k_MODE_DEC),
    TypeUtil::row(1, "tags", TypeUtil::k_MODE_DEFAULT),
    TypeUtil::row(2, "majorVersion", TypeUtil::k_MODE_DEC),
    TypeUtil::row(3, "minorVersion", TypeUtil::k_MODE_DEC),
};

template class Sequence<DataServiceHeader>;

const kofber::MemberInfo TopicEntry::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    TypeUtil::row(0, "topic", TypeUtil::k_MODE_DEFAULT),
    TypeUtil::row(1, "subscriptionId", TypeUtil::k_MODE_DEC),
};

template class Sequence<TopicEntry>;

const kofber::MemberInfo
    SubscribeListRequest::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    TypeUtil::row(0, "requestId", TypeUtil::k_MODE_DEC),
    TypeUtil::row(1, "subscriptions", TypeUtil::k_MODE_DEFAULT),
};

template class Sequence<SubscribeListRequest>;

const kofber::MemberInfo AcceptRequest::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    TypeUtil::row(0, "protocolVersion", TypeUtil::k_MODE_DEC),
    TypeUtil::row(1, "applicationId", TypeUtil::k_MODE_TEXT),
    TypeUtil::row(2, "pid", TypeUtil::k_MODE_DEC),
    TypeUtil::row(3, "sdkVersion", TypeUtil::k_MODE_TEXT),
};

template class Sequence<AcceptRequest>;

const kofber::MemberInfo AcceptNegotiation::k_SELECTION_INFO[2] = {
    TypeUtil::row(0, "acceptRequest", TypeUtil::k_MODE_DEFAULT),
    TypeUtil::row(1, "connectResponse", TypeUtil::k_MODE_DEFAULT),
};

template class Choice<AcceptNegotiation, AcceptRequest, ConnectResponse>;

}  // namespace sqep_brokermsg
