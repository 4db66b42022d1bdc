/*
 * Defines the tables that give the enumerators, attributes and selections of the control messages
 * their id, name and mode, prints enumerators by name, and instantiates the templates behind the
 * message types. In each table the ids count up from 0 in row order, so a row's id is also its
 * index. The tables are constant data and need no order of calls. What must stay in step is the
 * row order here, the counts declared in the classes and, for the choice, the list of types that
 * closes the file.
 */
#include <moqmsg_controlmessage.h>

#include <kofgen_printform.h>

#include <ostream>

namespace moqmsg {

using TypeUtil = kofgen::MessageUtil;

// The array length comes from the class, so a new enumerator needs both a row here and a higher
// count there; more rows than the count do not compile.
const kofber::MemberInfo ErrorCode::k_ENUMERATOR_INFO[k_NUM_ENUMERATORS] = {
    TypeUtil::row(0, "UNKNOWN", TypeUtil::k_MODE_DEFAULT),
    TypeUtil::row(1, "UNKNOWN_SUBSCRIBER", TypeUtil::k_MODE_DEFAULT),
    TypeUtil::row(2, "UNKNOWN_REQUEST_ID", TypeUtil::k_MODE_DEFAULT),
    TypeUtil::row(3, "UNSUPPORTED_MODEL", TypeUtil::k_MODE_DEFAULT),
};

// Turns the value into its name with `toString` and leaves the writing to the helper that all
// three enumerations share.
std::ostream &ErrorCode::print(std::ostream &stream, Value value)
{
    return TypeUtil::printEnumerator(stream, toString(value));
}

// Found by argument-dependent lookup for a plain `Value`, and forwards to `print` so that both
// ways of writing give the same output.
std::ostream &operator<<(std::ostream &stream, ErrorCode::Value value)
{
    return ErrorCode::print(stream, value);
}

// Two separate error rows follow success, so a test for failure has to cover ids 1 and 2, not one
// of them.
const kofber::MemberInfo ResolveStatus::k_ENUMERATOR_INFO[k_NUM_ENUMERATORS] = {
    TypeUtil::row(0, "SUCCESS", TypeUtil::k_MODE_DEFAULT),
    TypeUtil::row(1, "ERROR_RETRYABLE", TypeUtil::k_MODE_DEFAULT),
    TypeUtil::row(2, "ERROR_NON_RETRYABLE", TypeUtil::k_MODE_DEFAULT),
};

std::ostream &ResolveStatus::print(std::ostream &stream, Value value)
{
    return TypeUtil::printEnumerator(stream, toString(value));
}

std::ostream &operator<<(std::ostream &stream, ResolveStatus::Value value)
{
    return ResolveStatus::print(stream, value);
}

// Id 0 is an ordinary event code here, not a success or unknown value as in the two enumerations
// above; a zeroed code therefore reads as BAD_MODELNAME.
const kofber::MemberInfo ModelEventCode::k_ENUMERATOR_INFO[k_NUM_ENUMERATORS] = {
    TypeUtil::row(0, "BAD_MODELNAME", TypeUtil::k_MODE_DEFAULT),
    TypeUtil::row(1, "PUBLISHER_NOT_FOUND", TypeUtil::k_MODE_DEFAULT),
    TypeUtil::row(2, "PUBLISHER_LOST", TypeUtil::k_MODE_DEFAULT),
    TypeUtil::row(3, "PUBLISHER_CHANGED", TypeUtil::k_MODE_DEFAULT),
};

std::ostream &ModelEventCode::print(std::ostream &stream, Value value)
{
    return TypeUtil::printEnumerator(stream, toString(value));
}

std::ostream &operator<<(std::ostream &stream, ModelEventCode::Value value)
{
    return ModelEventCode::print(stream, value);
}

// The mode follows the attribute, not the message: both parts of a tag are text, while the tables
// that hold whole tags use the default mode.
const kofber::MemberInfo Tag::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    TypeUtil::row(0, "Name", TypeUtil::k_MODE_TEXT),
    TypeUtil::row(1, "Value", TypeUtil::k_MODE_TEXT),
};


const kofber::MemberInfo Tags::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    TypeUtil::row(0, "Tags", TypeUtil::k_MODE_DEFAULT),
};


const kofber::MemberInfo Model::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    TypeUtil::row(0, "ModelName", TypeUtil::k_MODE_TEXT),
    TypeUtil::row(1, "Tags", TypeUtil::k_MODE_DEFAULT),
};


// `Fields` is text here but has the default mode in `RecapRequest`, so a row cannot be copied from
// one table to another by its name alone.
const kofber::MemberInfo FieldList::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    TypeUtil::row(0, "Fields", TypeUtil::k_MODE_TEXT),
};


const kofber::MemberInfo FieldMapping::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    TypeUtil::row(0, "Name", TypeUtil::k_MODE_TEXT),
    TypeUtil::row(1, "Id", TypeUtil::k_MODE_DEC),
};


const kofber::MemberInfo FieldMap::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    TypeUtil::row(0, "Mappings", TypeUtil::k_MODE_DEFAULT),
};


// The inner attribute is decimal, while the `Groups` row of `SubscriptionAnswer`, which bears the
// same name, has the default mode.
const kofber::MemberInfo Groups::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    TypeUtil::row(0, "Groups", TypeUtil::k_MODE_DEC),
};


const kofber::MemberInfo ModelName::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    TypeUtil::row(0, "ModelName", TypeUtil::k_MODE_TEXT),
};


// Ids are local to their table: `PublisherDistance` is 4 here and 1 in `SetPublisherDistance`,
// whereas `PriorityGroup` happens to be 1 both here and in `SetModelNamePriorityGroup`.
const kofber::MemberInfo ModelNameRegistration::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    TypeUtil::row(0, "ModelName", TypeUtil::k_MODE_TEXT),
    TypeUtil::row(1, "PriorityGroup", TypeUtil::k_MODE_DEC),
    TypeUtil::row(2, "ThrottleLowWatermark", TypeUtil::k_MODE_DEC),
    TypeUtil::row(3, "ThrottleHighWatermark", TypeUtil::k_MODE_DEC),
    TypeUtil::row(4, "PublisherDistance", TypeUtil::k_MODE_DEC),
};


const kofber::MemberInfo DataRateLimit::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    TypeUtil::row(0, "ModelName", TypeUtil::k_MODE_TEXT),
    TypeUtil::row(1, "SustainedDataRate", TypeUtil::k_MODE_DEC),
    TypeUtil::row(2, "PeakDataRate", TypeUtil::k_MODE_DEC),
    TypeUtil::row(3, "MaximumMessageRate", TypeUtil::k_MODE_DEC),
};


// This is the table of the `Error` message itself. Rows named "Error" in other tables are
// attributes with modes of their own.
const kofber::MemberInfo Error::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    TypeUtil::row(0, "Code", TypeUtil::k_MODE_DEFAULT),
    TypeUtil::row(1, "Description", TypeUtil::k_MODE_TEXT),
    TypeUtil::row(2, "Retryable", TypeUtil::k_MODE_TEXT),
};


const kofber::MemberInfo FeatureList::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    TypeUtil::row(0, "Features", TypeUtil::k_MODE_TEXT),
};


// `SubscriptionId` is id 0 here, since the event has no `RequestId` before it; in the subscription
// and recap requests it is id 1.
const kofber::MemberInfo ModelEvent::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    TypeUtil::row(0, "SubscriptionId", TypeUtil::k_MODE_DEC),
    TypeUtil::row(1, "Code", TypeUtil::k_MODE_DEFAULT),
    TypeUtil::row(2, "Flags", TypeUtil::k_MODE_DEC),
};


const kofber::MemberInfo RegisterModelNames::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    TypeUtil::row(0, "ModelNames", TypeUtil::k_MODE_DEFAULT),
};


// `Error` is a text attribute in this response, unlike the `Error` row of `SubscriptionAnswer`,
// which has the default mode.
const kofber::MemberInfo RegisterModelNamesResponse::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    TypeUtil::row(0, "RegisteredModelNames", TypeUtil::k_MODE_DEFAULT),
    TypeUtil::row(1, "Error", TypeUtil::k_MODE_TEXT),
};


const kofber::MemberInfo UnregisterModelNames::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    TypeUtil::row(0, "ModelNames", TypeUtil::k_MODE_DEFAULT),
};


// Mirrors the register response row for row, with the list at id 0 and the error text at id 1;
// only the name of the list differs.
const kofber::MemberInfo UnregisterModelNamesResponse::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    TypeUtil::row(0, "UnregisteredModelNames", TypeUtil::k_MODE_DEFAULT),
    TypeUtil::row(1, "Error", TypeUtil::k_MODE_TEXT),
};


// A table outside any class, with its length written out, so a seventh attribute means changing
// the 6 as well. Being const at namespace scope, it can be reached from other files only through
// an earlier `extern` declaration.
const kofber::MemberInfo k_SUBSCRIPTION_REQUEST_INFO[6] = {
    TypeUtil::row(0, "RequestId", TypeUtil::k_MODE_DEC),
    TypeUtil::row(1, "SubscriptionId", TypeUtil::k_MODE_DEC),
    TypeUtil::row(2, "Model", TypeUtil::k_MODE_DEFAULT),
    TypeUtil::row(3, "FieldList", TypeUtil::k_MODE_DEFAULT),
    TypeUtil::row(4, "RecapRequestId", TypeUtil::k_MODE_DEC),
    TypeUtil::row(5, "Distance", TypeUtil::k_MODE_DEC),
};

// Emits the members of both kinds in this object file. Each kind is a type of its own, so a
// further one would need its own line here and a matching `Sequence` line below.
template class SubscriptionRequest<0>;
template class SubscriptionRequest<1>;


const kofber::MemberInfo Unsubscribe::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    TypeUtil::row(0, "SubscriptionId", TypeUtil::k_MODE_DEC),
};


// The first two ids agree with the subscription request table, but from id 2 on they part: 3 and 4
// are the sequence bounds here, `FieldList` and `RecapRequestId` there.
const kofber::MemberInfo RecapRequest::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    TypeUtil::row(0, "RequestId", TypeUtil::k_MODE_DEC),
    TypeUtil::row(1, "SubscriptionId", TypeUtil::k_MODE_DEC),
    TypeUtil::row(2, "Fields", TypeUtil::k_MODE_DEFAULT),
    TypeUtil::row(3, "BeginSeqId", TypeUtil::k_MODE_DEC),
    TypeUtil::row(4, "EndSeqId", TypeUtil::k_MODE_DEC),
};


const kofber::MemberInfo SetModelNamePriorityGroup::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    TypeUtil::row(0, "ModelName", TypeUtil::k_MODE_TEXT),
    TypeUtil::row(1, "PriorityGroup", TypeUtil::k_MODE_DEC),
};


const kofber::MemberInfo SetLoad::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    TypeUtil::row(0, "Load", TypeUtil::k_MODE_DEFAULT),
};


const kofber::MemberInfo SetDataRateLimits::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    TypeUtil::row(0, "Limits", TypeUtil::k_MODE_DEFAULT),
};


// `Status` has the default mode rather than decimal, although the ids before it are decimal.
const kofber::MemberInfo ResolveResponse::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    TypeUtil::row(0, "RequestId", TypeUtil::k_MODE_DEC),
    TypeUtil::row(1, "SubscriptionId", TypeUtil::k_MODE_DEC),
    TypeUtil::row(2, "Status", TypeUtil::k_MODE_DEFAULT),
    TypeUtil::row(3, "ResolvedModel", TypeUtil::k_MODE_DEFAULT),
};


const kofber::MemberInfo SetPublisherDistance::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    TypeUtil::row(0, "ModelName", TypeUtil::k_MODE_TEXT),
    TypeUtil::row(1, "PublisherDistance", TypeUtil::k_MODE_DEC),
};


// `Distance` is id 1 here and id 5 in the subscription request table, so code that handles both
// must not share the number.
const kofber::MemberInfo UpdateSubscription::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    TypeUtil::row(0, "SubscriptionId", TypeUtil::k_MODE_DEC),
    TypeUtil::row(1, "Distance", TypeUtil::k_MODE_DEC),
};


// A static member of a class template, so each `KIND` gets its own copy of these seven rows. The
// definition sits in this source file, where other files cannot instantiate it from.
template <int KIND>
const kofber::MemberInfo SubscriptionAnswer<KIND>::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    TypeUtil::row(0, "RequestId", TypeUtil::k_MODE_DEC),
    TypeUtil::row(1, "ModelId", TypeUtil::k_MODE_DEC),
    TypeUtil::row(2, "FieldMap", TypeUtil::k_MODE_DEFAULT),
    TypeUtil::row(3, "SeqId", TypeUtil::k_MODE_DEC),
    TypeUtil::row(4, "Recappable", TypeUtil::k_MODE_TEXT),
    TypeUtil::row(5, "Error", TypeUtil::k_MODE_DEFAULT),
    TypeUtil::row(6, "Groups", TypeUtil::k_MODE_DEFAULT),
};

// Has to come after the table above: an explicit instantiation emits only the members whose
// definitions are already visible at this point. A new `KIND` without such a line would leave its
// table undefined at link time.
template class SubscriptionAnswer<0>;
template class SubscriptionAnswer<1>;

// Row order has to match the type list of the `Choice` instantiation at the end of the file. Id 6,
// for example, is `Subscribe`, the seventh type there, and id 20 is `UpdateSubscription`, the last
// of the 21. Id 13 is the only selection with the text mode, because its type is a plain string
// and not a message.
const kofber::MemberInfo ControlMessage::k_SELECTION_INFO[21] = {
    TypeUtil::row(0, "FeatureList", TypeUtil::k_MODE_DEFAULT),
    TypeUtil::row(1, "ModelEvent", TypeUtil::k_MODE_DEFAULT),
    TypeUtil::row(2, "RegisterModelNames", TypeUtil::k_MODE_DEFAULT),
    TypeUtil::row(3, "RegisterModelNamesResponse", TypeUtil::k_MODE_DEFAULT),
    TypeUtil::row(4, "UnregisterModelNames", TypeUtil::k_MODE_DEFAULT),
    TypeUtil::row(5, "UnregisterModelNamesResponse", TypeUtil::k_MODE_DEFAULT),
    TypeUtil::row(6, "Subscribe", TypeUtil::k_MODE_DEFAULT),
    TypeUtil::row(7, "SubscribeResponse", TypeUtil::k_MODE_DEFAULT),
    TypeUtil::row(8, "Resubscribe", TypeUtil::k_MODE_DEFAULT),
    TypeUtil::row(9, "ResubscribeResponse", TypeUtil::k_MODE_DEFAULT),
    TypeUtil::row(10, "Unsubscribe", TypeUtil::k_MODE_DEFAULT),
    TypeUtil::row(11, "RecapRequest", TypeUtil::k_MODE_DEFAULT),
    TypeUtil::row(12, "Error", TypeUtil::k_MODE_DEFAULT),
    TypeUtil::row(13, "StopSession", TypeUtil::k_MODE_TEXT),
    TypeUtil::row(14, "SetModelNamePriorityGroup", TypeUtil::k_MODE_DEFAULT),
    TypeUtil::row(15, "SetLoad", TypeUtil::k_MODE_DEFAULT),
    TypeUtil::row(16, "SetDataRateLimits", TypeUtil::k_MODE_DEFAULT),
    TypeUtil::row(17, "UnblacklistPublisher", TypeUtil::k_MODE_DEFAULT),
    TypeUtil::row(18, "ResolveResponse", TypeUtil::k_MODE_DEFAULT),
    TypeUtil::row(19, "SetPublisherDistance", TypeUtil::k_MODE_DEFAULT),
    TypeUtil::row(20, "UpdateSubscription", TypeUtil::k_MODE_DEFAULT),
};




}  // namespace moqmsg

// The bases are instantiated here once for every type of this file.
template class kofgen::Sequence<moqmsg::Tag>;
// These lines stand outside `moqmsg` because an explicit instantiation must appear in a namespace
// that encloses its template, here `kofgen`; hence the qualified names.
template class kofgen::Sequence<moqmsg::Tags>;
template class kofgen::Sequence<moqmsg::Model>;
template class kofgen::Sequence<moqmsg::FieldList>;
template class kofgen::Sequence<moqmsg::FieldMapping>;
template class kofgen::Sequence<moqmsg::FieldMap>;
template class kofgen::Sequence<moqmsg::Groups>;
template class kofgen::Sequence<moqmsg::ModelName>;
template class kofgen::Sequence<moqmsg::ModelNameRegistration>;
template class kofgen::Sequence<moqmsg::DataRateLimit>;
template class kofgen::Sequence<moqmsg::Error>;
template class kofgen::Sequence<moqmsg::FeatureList>;
template class kofgen::Sequence<moqmsg::ModelEvent>;
template class kofgen::Sequence<moqmsg::RegisterModelNames>;
template class kofgen::Sequence<moqmsg::RegisterModelNamesResponse>;
template class kofgen::Sequence<moqmsg::UnregisterModelNames>;
template class kofgen::Sequence<moqmsg::UnregisterModelNamesResponse>;
// The base takes the finished message type as its argument, so the two kinds have two unrelated
// bases and each needs its own line.
template class kofgen::Sequence<moqmsg::SubscriptionRequest<0>>;
template class kofgen::Sequence<moqmsg::SubscriptionRequest<1>>;
template class kofgen::Sequence<moqmsg::Unsubscribe>;
template class kofgen::Sequence<moqmsg::RecapRequest>;
template class kofgen::Sequence<moqmsg::SetModelNamePriorityGroup>;
template class kofgen::Sequence<moqmsg::SetLoad>;
template class kofgen::Sequence<moqmsg::SetDataRateLimits>;
template class kofgen::Sequence<moqmsg::ResolveResponse>;
template class kofgen::Sequence<moqmsg::SetPublisherDistance>;
template class kofgen::Sequence<moqmsg::UpdateSubscription>;
// As with the requests, one line for each kind; these go with the two `SubscriptionAnswer`
// instantiations above.
template class kofgen::Sequence<moqmsg::SubscriptionAnswer<0>>;
template class kofgen::Sequence<moqmsg::SubscriptionAnswer<1>>;
// The one type in this list with no attribute table above, so there are no rows to keep in step
// with it.
template class kofgen::Sequence<moqmsg::UnblacklistPublisher>;
// The position of a type in this list corresponds to the id in `k_SELECTION_INFO`: counting from
// 0, `std::pmr::string` is 13, the `StopSession` row. Inserting a type in the middle shifts all
// that follow against their rows, so a new selection goes at the end of both lists.
template class kofgen::Choice<moqmsg::ControlMessage,
                              moqmsg::FeatureList,
                              moqmsg::ModelEvent,
                              moqmsg::RegisterModelNames,
                              moqmsg::RegisterModelNamesResponse,
                              moqmsg::UnregisterModelNames,
                              moqmsg::UnregisterModelNamesResponse,
                              moqmsg::Subscribe,
                              moqmsg::SubscribeResponse,
                              moqmsg::Resubscribe,
                              moqmsg::ResubscribeResponse,
                              moqmsg::Unsubscribe,
                              moqmsg::RecapRequest,
                              moqmsg::Error,
                              std::pmr::string,
                              moqmsg::SetModelNamePriorityGroup,
                              moqmsg::SetLoad,
                              moqmsg::SetDataRateLimits,
                              moqmsg::UnblacklistPublisher,
                              moqmsg::ResolveResponse,
                              moqmsg::SetPublisherDistance,
                              moqmsg::UpdateSubscription>;
