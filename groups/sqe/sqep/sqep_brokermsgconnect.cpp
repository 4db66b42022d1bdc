/*
 * Defines the tables that give the fields and alternatives of the connection messages their
 * printed names and formatting modes, then instantiates the shared bases for these types. The
 * tables line up with the enums and tie() of the header by position alone: row n describes the
 * field that tie() returns at place n. In these tables DEC goes with integers, TEXT with strings
 * and bools, and DEFAULT with nested messages, vectors and doubles.
 */
#include <sqep_brokermsgconnect.h>

#include <sqep_brokermsgprint.h>

namespace sqep_brokermsg {

// Row 9, for example, describes d_maxUnackedMsg, the tenth argument of std::tie in
// ConnectRequest::tie(). A field inserted in the middle therefore shifts the enum, the rows and
// the tie together.
const kofber::MemberInfo ConnectRequest::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    TypeUtil::row(0, "protocolVersion", TypeUtil::k_MODE_DEC),
    TypeUtil::row(1, "sdkVersion", TypeUtil::k_MODE_TEXT),
    TypeUtil::row(2, "applicationId", TypeUtil::k_MODE_TEXT),
    TypeUtil::row(3, "processName", TypeUtil::k_MODE_TEXT),
    TypeUtil::row(4, "pid", TypeUtil::k_MODE_DEC),
    TypeUtil::row(5, "hostName", TypeUtil::k_MODE_TEXT),
    TypeUtil::row(6, "hostNumber", TypeUtil::k_MODE_DEC),
    TypeUtil::row(7, "serialNumber", TypeUtil::k_MODE_DEC),
    TypeUtil::row(8, "persistencePolicy", TypeUtil::k_MODE_TEXT),
    TypeUtil::row(9, "maxUnackedMsg", TypeUtil::k_MODE_DEC),
    TypeUtil::row(10, "echoPublishedMsg", TypeUtil::k_MODE_TEXT),
    TypeUtil::row(11, "isThrottled", TypeUtil::k_MODE_TEXT),
};

const kofber::MemberInfo
    PersistentService::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    TypeUtil::row(0, "serviceDescription", TypeUtil::k_MODE_DEFAULT),
    TypeUtil::row(1, "publishIntent", TypeUtil::k_MODE_TEXT),
    TypeUtil::row(2, "subscribeIntent", TypeUtil::k_MODE_TEXT),
    TypeUtil::row(3, "electIntent", TypeUtil::k_MODE_TEXT),
    TypeUtil::row(4, "isElectorOnly", TypeUtil::k_MODE_TEXT),
};

const kofber::MemberInfo PersistentState::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    TypeUtil::row(0, "services", TypeUtil::k_MODE_DEFAULT),
    TypeUtil::row(1, "subscriptions", TypeUtil::k_MODE_DEFAULT),
};

// Row 1 uses DEC although the field is a std::optional<int>; when it is unset the printed value is
// NULL.
const kofber::MemberInfo ConnectResponse::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    TypeUtil::row(0, "result", TypeUtil::k_MODE_DEFAULT),
    TypeUtil::row(1, "protocolVersion", TypeUtil::k_MODE_DEC),
    TypeUtil::row(2, "maxMessageRate", TypeUtil::k_MODE_DEFAULT),
    TypeUtil::row(3, "maxDataRate", TypeUtil::k_MODE_DEFAULT),
    TypeUtil::row(4, "maxPacketSize", TypeUtil::k_MODE_DEC),
    TypeUtil::row(5, "persistentState", TypeUtil::k_MODE_DEFAULT),
    TypeUtil::row(6, "brokerVersion", TypeUtil::k_MODE_TEXT),
};

const kofber::MemberInfo Disconnect::k_SELECTION_INFO[2] = {
    TypeUtil::row(0, "disconnectRequest", TypeUtil::k_MODE_DEFAULT),
    TypeUtil::row(1, "disconnectResponse", TypeUtil::k_MODE_DEFAULT),
};

}  // namespace sqep_brokermsg

// The bases are instantiated here once for every type of this file.
template class kofgen::Sequence<sqep_brokermsg::ConnectRequest>;
template class kofgen::Sequence<sqep_brokermsg::PersistentService>;
template class kofgen::Sequence<sqep_brokermsg::PersistentState>;
template class kofgen::Sequence<sqep_brokermsg::ConnectResponse>;
// One specialisation may be explicitly instantiated only once, so this line and the next rely on
// the two disconnect types being distinct.
template class kofgen::Sequence<sqep_brokermsg::DisconnectRequest>;
template class kofgen::Sequence<sqep_brokermsg::DisconnectResponse>;
template class kofgen::Choice<sqep_brokermsg::Disconnect,
                              sqep_brokermsg::DisconnectRequest,
                              sqep_brokermsg::DisconnectResponse>;
