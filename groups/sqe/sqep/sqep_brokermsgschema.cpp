/*
 * Supplies the attribute and selection tables of the schema types and the single explicit
 * instantiation of their templates. The tables give each field its id, name and formatting mode;
 * the instantiations at the end generate the shared sequence and choice code for these types.
 */
#include <sqep_brokermsgschema.h>

#include <sqep_brokermsgprint.h>

namespace sqep_brokermsg {

// Row ids follow the order of tie in the header: 0 is tagId, 1 is data. Reordering one without the
// other would pair names with the wrong fields.
const kofber::MemberInfo TagValue::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    TypeUtil::row(0, "tagId", TypeUtil::k_MODE_DEC),
    TypeUtil::row(1, "data", TypeUtil::k_MODE_DEC),
};

const kofber::MemberInfo
    DataServiceHeader::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    TypeUtil::row(0, "serviceId", TypeUtil::k_MODE_DEC),
    TypeUtil::row(1, "tags", TypeUtil::k_MODE_DEFAULT),
    TypeUtil::row(2, "majorVersion", TypeUtil::k_MODE_DEC),
    TypeUtil::row(3, "minorVersion", TypeUtil::k_MODE_DEC),
};

const kofber::MemberInfo AcceptRequest::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    TypeUtil::row(0, "protocolVersion", TypeUtil::k_MODE_DEC),
    TypeUtil::row(1, "applicationId", TypeUtil::k_MODE_TEXT),
    TypeUtil::row(2, "pid", TypeUtil::k_MODE_DEC),
    TypeUtil::row(3, "sdkVersion", TypeUtil::k_MODE_TEXT),
};

// The header declares these two as extern templates, so other sources rely on the definitions
// generated here.
template class SubscriptionTopic<DataServiceHeader, TypeUtil::k_MODE_DEFAULT>;
template class SubscriptionList<TopicEntry, TypeUtil::k_MODE_DEFAULT>;

// The ids are the indexes used by make and selection: 0 for the request, 1 for the response.
const kofber::MemberInfo AcceptNegotiation::k_SELECTION_INFO[2] = {
    TypeUtil::row(0, "acceptRequest", TypeUtil::k_MODE_DEFAULT),
    TypeUtil::row(1, "connectResponse", TypeUtil::k_MODE_DEFAULT),
};

}  // namespace sqep_brokermsg

// The bases are instantiated here once for every type of this file.
template class kofgen::Sequence<sqep_brokermsg::TagValue>;
template class kofgen::Sequence<sqep_brokermsg::DataServiceHeader>;
template class kofgen::Sequence<sqep_brokermsg::TopicEntry>;
template class kofgen::Sequence<sqep_brokermsg::SubscribeListRequest>;
template class kofgen::Sequence<sqep_brokermsg::AcceptRequest>;
// The argument list must repeat the base class of AcceptNegotiation exactly and in order;
// otherwise a different, unused specialization would be instantiated.
template class kofgen::Choice<sqep_brokermsg::AcceptNegotiation,
                              sqep_brokermsg::AcceptRequest,
                              sqep_brokermsg::ConnectResponse>;
