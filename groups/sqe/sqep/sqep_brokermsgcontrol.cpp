/*
 * Defines the name and formatting tables for the election, acknowledgement, advisory and debug
 * messages, and instantiates their shared bases. Sequence tables are indexed by attribute id and
 * choice tables by selection id, the latter in the same order as the type lists of the
 * kofgen::Choice instantiations at the end. Two families of messages with equal fields are
 * templates over an integer; their tables are defined once as templates and then instantiated for
 * the ids in use. A change to a message has to be carried through its table and, for a choice,
 * through its type list as well.
 */
#include <sqep_brokermsgcontrol.h>

#include <sqep_brokermsgprint.h>

namespace sqep_brokermsg {

// The three rows ending in `ms` are plain decimal numbers like the rest; the unit shows only in
// the printed name.
const kofber::MemberInfo
    ElectAvailableRequest::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    TypeUtil::row(0, "requestId", TypeUtil::k_MODE_DEC),
    TypeUtil::row(1, "groupName", TypeUtil::k_MODE_TEXT),
    TypeUtil::row(2, "priority", TypeUtil::k_MODE_DEC),
    TypeUtil::row(3, "serviceName", TypeUtil::k_MODE_TEXT),
    TypeUtil::row(4, "serviceMajor", TypeUtil::k_MODE_DEC),
    TypeUtil::row(5, "maxFailoverTimems", TypeUtil::k_MODE_DEC),
    TypeUtil::row(6, "publishPeriodms", TypeUtil::k_MODE_DEC),
    TypeUtil::row(7, "initialDelayms", TypeUtil::k_MODE_DEC),
};

// Shares the ids 0, 1, 3 and 4 with ElectAvailableRequest, but id 2 is urgency here and priority
// there, and the two are formatted in different modes.
const kofber::MemberInfo
    ElectUnavailableRequest::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    TypeUtil::row(0, "requestId", TypeUtil::k_MODE_DEC),
    TypeUtil::row(1, "groupName", TypeUtil::k_MODE_TEXT),
    TypeUtil::row(2, "urgency", TypeUtil::k_MODE_DEFAULT),
    TypeUtil::row(3, "serviceName", TypeUtil::k_MODE_TEXT),
    TypeUtil::row(4, "serviceMajor", TypeUtil::k_MODE_DEC),
};

// Without a field between the group and the service, serviceName has id 2 here, against id 3 in
// the two requests above. Ids therefore cannot be carried over from one request type to another.
const kofber::MemberInfo
    ElectKnownPeersRequest::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    TypeUtil::row(0, "requestId", TypeUtil::k_MODE_DEC),
    TypeUtil::row(1, "groupName", TypeUtil::k_MODE_TEXT),
    TypeUtil::row(2, "serviceName", TypeUtil::k_MODE_TEXT),
    TypeUtil::row(3, "serviceMajor", TypeUtil::k_MODE_DEC),
};

// The size is written as a literal, so a further alternative needs a larger number here, a new
// row, and a new type at the same place in the Choice instantiation of ElectRequest.
const kofber::MemberInfo ElectRequest::k_SELECTION_INFO[3] = {
    TypeUtil::row(0, "available", TypeUtil::k_MODE_DEFAULT),
    TypeUtil::row(1, "unavailable", TypeUtil::k_MODE_DEFAULT),
    TypeUtil::row(2, "knownPeers", TypeUtil::k_MODE_DEFAULT),
};

const kofber::MemberInfo
    ElectAvailableResponse::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    TypeUtil::row(0, "requestId", TypeUtil::k_MODE_DEC),
    TypeUtil::row(1, "groupName", TypeUtil::k_MODE_TEXT),
    TypeUtil::row(2, "status", TypeUtil::k_MODE_DEFAULT),
    TypeUtil::row(3, "serviceName", TypeUtil::k_MODE_TEXT),
    TypeUtil::row(4, "serviceMajor", TypeUtil::k_MODE_DEC),
};

// This table is a static member of a class template, so the definition is a template too. As it
// stands in a source file, other translation units can link to it only for the arguments
// instantiated below.
template <int SELECTION_ID>
const kofber::MemberInfo
    ElectGroupState<SELECTION_ID>::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    TypeUtil::row(0, "groupName", TypeUtil::k_MODE_TEXT),
    TypeUtil::row(1, "serviceName", TypeUtil::k_MODE_TEXT),
    TypeUtil::row(2, "serviceMajor", TypeUtil::k_MODE_DEC),
};

// The arguments 1 and 2 are the ids of `active` and `inactive` in the ElectResponse table. These
// lines must come after the definition above, since an explicit instantiation covers only the
// members that are defined by then.
template class ElectGroupState<1>;
template class ElectGroupState<2>;

// Starts with status and has requestId second, whereas ElectAvailableResponse starts with
// requestId and has status at id 2. Code that handles both must use the ids of the right type.
const kofber::MemberInfo
    ElectKnownPeersResponse::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    TypeUtil::row(0, "status", TypeUtil::k_MODE_DEFAULT),
    TypeUtil::row(1, "requestId", TypeUtil::k_MODE_DEC),
    TypeUtil::row(2, "groupName", TypeUtil::k_MODE_TEXT),
    TypeUtil::row(3, "serviceName", TypeUtil::k_MODE_TEXT),
    TypeUtil::row(4, "serviceMajor", TypeUtil::k_MODE_DEC),
    TypeUtil::row(5, "count", TypeUtil::k_MODE_DEC),
};

// The ids differ from those of ElectRequest: `knownPeers` is 2 in the request but 4 here. Only
// `available` has the same id, 0, on both sides, so a response cannot be matched to its request by
// selection id.
const kofber::MemberInfo ElectResponse::k_SELECTION_INFO[5] = {
    TypeUtil::row(0, "available", TypeUtil::k_MODE_DEFAULT),
    TypeUtil::row(1, "active", TypeUtil::k_MODE_DEFAULT),
    TypeUtil::row(2, "inactive", TypeUtil::k_MODE_DEFAULT),
    TypeUtil::row(3, "error", TypeUtil::k_MODE_DEFAULT),
    TypeUtil::row(4, "knownPeers", TypeUtil::k_MODE_DEFAULT),
};

const kofber::MemberInfo
    AckedPublishResponse::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    TypeUtil::row(0, "ackId", TypeUtil::k_MODE_DEC),
};

// msgCount has id 1 here, while in DataLost the field of that name has id 0.
const kofber::MemberInfo MessageAck::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    TypeUtil::row(0, "seqNo", TypeUtil::k_MODE_DEC),
    TypeUtil::row(1, "msgCount", TypeUtil::k_MODE_DEC),
};

const kofber::MemberInfo PublishError::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    TypeUtil::row(0, "requestId", TypeUtil::k_MODE_DEC),
    TypeUtil::row(1, "result", TypeUtil::k_MODE_DEFAULT),
};

// One table serves all notifications that carry nothing but a result. The integer does not affect
// the row; it only makes each specialisation a type of its own.
template <int SELECTION_ID>
const kofber::MemberInfo
    ResultNotification<SELECTION_ID>::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    TypeUtil::row(0, "result", TypeUtil::k_MODE_DEFAULT),
};

// The arguments 1 to 6 match the ids from `clientStatusError` to `deprecatedSdk` in the
// AdvisoryNotification table. Ids 0, 7 and 8 are left out because PublishError,
// SlowConsumerShutdown and DataLost have tables of their own.
template class ResultNotification<1>;
template class ResultNotification<2>;
template class ResultNotification<3>;
template class ResultNotification<4>;
template class ResultNotification<5>;
template class ResultNotification<6>;

const kofber::MemberInfo
    SlowConsumerShutdown::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    TypeUtil::row(0, "reconnectTimeInterval", TypeUtil::k_MODE_DEC),
};

const kofber::MemberInfo DataLost::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    TypeUtil::row(0, "msgCount", TypeUtil::k_MODE_DEC),
};

// Rows 1 to 6 belong to types of the same shape, so exchanging two of them would still compile.
// With rows 2 and 3 swapped, for instance, a low watermark would carry the name of the high one.
const kofber::MemberInfo AdvisoryNotification::k_SELECTION_INFO[9] = {
    TypeUtil::row(0, "publishError", TypeUtil::k_MODE_DEFAULT),
    TypeUtil::row(1, "clientStatusError", TypeUtil::k_MODE_DEFAULT),
    TypeUtil::row(2, "publishLowWatermarkReached", TypeUtil::k_MODE_DEFAULT),
    TypeUtil::row(3, "publishHighWatermarkReached", TypeUtil::k_MODE_DEFAULT),
    TypeUtil::row(4, "publishHardLimitReached", TypeUtil::k_MODE_DEFAULT),
    TypeUtil::row(5, "slowConsumerDataLost", TypeUtil::k_MODE_DEFAULT),
    TypeUtil::row(6, "deprecatedSdk", TypeUtil::k_MODE_DEFAULT),
    TypeUtil::row(7, "slowConsumerShutdown", TypeUtil::k_MODE_DEFAULT),
    TypeUtil::row(8, "dataLost", TypeUtil::k_MODE_DEFAULT),
};

const kofber::MemberInfo ErrorAdvisory::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    TypeUtil::row(0, "notifications", TypeUtil::k_MODE_DEFAULT),
    TypeUtil::row(1, "dumpToStdOut", TypeUtil::k_MODE_TEXT),
    TypeUtil::row(2, "errorDescription", TypeUtil::k_MODE_TEXT),
};

const kofber::MemberInfo DebugMessage::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    TypeUtil::row(0, "guid", TypeUtil::k_MODE_DEC),
    TypeUtil::row(1, "msgTypeToDump", TypeUtil::k_MODE_DEFAULT),
    TypeUtil::row(2, "dumpActionType", TypeUtil::k_MODE_DEFAULT),
    TypeUtil::row(3, "dumpActionValue", TypeUtil::k_MODE_DEC),
};

// A choice with a single alternative still has a selection id, so a command with nothing selected
// remains different from one that holds a debugMessage.
const kofber::MemberInfo ClientCommand::k_SELECTION_INFO[1] = {
    TypeUtil::row(0, "debugMessage", TypeUtil::k_MODE_DEFAULT),
};

}  // namespace sqep_brokermsg

// The bases are instantiated here once for every type of this file.
template class kofgen::Sequence<sqep_brokermsg::ElectAvailableRequest>;
template class kofgen::Sequence<sqep_brokermsg::ElectUnavailableRequest>;
template class kofgen::Sequence<sqep_brokermsg::ElectKnownPeersRequest>;
// The position of a type in this list is its selection id: ElectUnavailableRequest comes second
// and so has id 1, like the row `unavailable`.
template class kofgen::Choice<sqep_brokermsg::ElectRequest,
                              sqep_brokermsg::ElectAvailableRequest,
                              sqep_brokermsg::ElectUnavailableRequest,
                              sqep_brokermsg::ElectKnownPeersRequest>;
template class kofgen::Sequence<sqep_brokermsg::ElectAvailableResponse>;
template class kofgen::Sequence<sqep_brokermsg::ElectActive>;
template class kofgen::Sequence<sqep_brokermsg::ElectInactive>;
template class kofgen::Sequence<sqep_brokermsg::ElectKnownPeersResponse>;
// ErrorInfo stands at id 3 as an alternative, but its own Sequence base is not among the
// instantiations here, since it is not one of the types whose tables are defined above.
template class kofgen::Choice<sqep_brokermsg::ElectResponse,
                              sqep_brokermsg::ElectAvailableResponse,
                              sqep_brokermsg::ElectActive,
                              sqep_brokermsg::ElectInactive,
                              sqep_brokermsg::ErrorInfo,
                              sqep_brokermsg::ElectKnownPeersResponse>;
template class kofgen::Sequence<sqep_brokermsg::AckedPublishResponse>;
template class kofgen::Sequence<sqep_brokermsg::MessageAck>;
template class kofgen::Sequence<sqep_brokermsg::PublishError>;
// This line and the next five each need a distinct type, because repeating an explicit
// instantiation for the same specialisation is not allowed.
template class kofgen::Sequence<sqep_brokermsg::ClientStatusError>;
template class kofgen::Sequence<sqep_brokermsg::PublishLowWatermarkReached>;
template class kofgen::Sequence<sqep_brokermsg::PublishHighWatermarkReached>;
template class kofgen::Sequence<sqep_brokermsg::PublishHardLimitReached>;
template class kofgen::Sequence<sqep_brokermsg::SlowConsumerDataLost>;
template class kofgen::Sequence<sqep_brokermsg::DeprecatedSdk>;
template class kofgen::Sequence<sqep_brokermsg::SlowConsumerShutdown>;
template class kofgen::Sequence<sqep_brokermsg::DataLost>;
// The nine types follow the nine rows of the table one for one, from PublishError at 0 to DataLost
// at 8.
template class kofgen::Choice<sqep_brokermsg::AdvisoryNotification,
                              sqep_brokermsg::PublishError,
                              sqep_brokermsg::ClientStatusError,
                              sqep_brokermsg::PublishLowWatermarkReached,
                              sqep_brokermsg::PublishHighWatermarkReached,
                              sqep_brokermsg::PublishHardLimitReached,
                              sqep_brokermsg::SlowConsumerDataLost,
                              sqep_brokermsg::DeprecatedSdk,
                              sqep_brokermsg::SlowConsumerShutdown,
                              sqep_brokermsg::DataLost>;
template class kofgen::Sequence<sqep_brokermsg::ErrorAdvisory>;
template class kofgen::Sequence<sqep_brokermsg::DebugMessage>;
template class kofgen::Choice<sqep_brokermsg::ClientCommand,
                              sqep_brokermsg::DebugMessage>;
