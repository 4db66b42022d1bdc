/*
 * Turns a control message into one line of log text, choosing the form by the message's selection.
 * The compact kinds go through a helper for their shape, which in turn uses the list printers, and
 * names and values that may be cut pass through `printCut`. The other kinds fall back to the
 * message's own `print`. Helpers write their own brackets, while `printControlMessage` adds the
 * outer pair with the kind's name.
 */
#include <moqmsg_printutil.h>

#include <moqmsg_controlmessage.h>

#include <ostream>
#include <string_view>
#include <type_traits>

namespace moqmsg {
namespace {

// Writes `text`, cut to `maximum` characters followed by "[TRUNC]" when it
// is longer (and `maximum` is above 0); true when it was cut.
bool printCut(std::ostream &stream, std::string_view text, int maximum)
{
    // The sign is tested first because a negative maximum would become a huge number in the cast.
    // The mark comes on top of the maximum: 200 characters with a maximum of 128 give 128 plus the
    // 7 of "[TRUNC]", and a text of exactly 128 is written whole.
    if (maximum > 0 && text.size() > std::size_t(maximum)) {
        stream << text.substr(0, std::size_t(maximum)) << "[TRUNC]";
        return true;
    }
    stream << text;
    return false;
}

void printTags(std::ostream &stream, const Tags &tags, int maximum)
{
    stream << "[" << " Tags = [";
    // Each tag brings its own leading space and the closing text starts with one, so an empty list
    // still reads "[ Tags = [ ] ]".
    for (const Tag &tag : tags.tags()) {
        stream << " [" << " Name = ";
        printCut(stream, tag.name(), maximum);
        stream << " Value = ";
        printCut(stream, tag.value(), maximum);
        stream << " ]";
    }
    stream << " ] ]";
}

void printFieldList(std::ostream &stream, const FieldList &fields, int maximum)
{
    // Spacing is the reverse of the tag list: the opening ends with a space and each field adds
    // one after itself, so the closing text has none. An empty list gives "[ Fields = [ ] ]".
    stream << "[" << " " << "Fields = [ ";
    for (const auto &field : fields.fields()) {
        printCut(stream, field, maximum);  // a cut name reads "...[TRUNC] "
        stream << " ";
    }
    stream << "] ]";
}

void printFieldMap(std::ostream &stream, const FieldMap &map, int maximum)
{
    stream << "[" << " " << "Mappings = [";
    for (const FieldMapping &mapping : map.mappings()) {
        stream << " [" << " Name = ";
        printCut(stream, mapping.name(), maximum);
        stream << " Id = " << mapping.id() << " ]";
    }
    stream << " ] ]";
}

// Shared by Subscribe and Resubscribe, which offer the same accessors apart from the distance.
template <class REQUEST>
void printRequest(std::ostream &stream, const REQUEST &request, int maximum)
{
    stream << "[" << " RequestId = " << request.requestId() << " SubscriptionId = "
           << request.subscriptionId();
    stream << " Model = " << "[" << " ModelName = " << request.model().modelName() << " Tags = ";
    printTags(stream, request.model().tags(), maximum);
    stream << " ]";
    stream << " FieldList = ";
    printFieldList(stream, request.fieldList(), maximum);
    stream << " RecapRequestId = ";
    if (request.recapRequestId()) {
        stream << *request.recapRequestId();
    }
    else {
        stream << "NULL";
    }
    // Decided at compile time, so `distance` is not required of the other request type. An unset
    // distance leaves out its label as well, unlike the recap request id, which prints "NULL".
    if constexpr (std::is_same_v<REQUEST, Subscribe>) {
        if (request.distance()) {
            stream << " Distance = " << *request.distance();
        }
    }
    stream << " ]";
}

// Shared by both response types. An unset error or group list prints "NULL", whereas a group list
// that is set but empty prints "[ groups = [ ] ]", so the two can be told apart in a log.
template <class ANSWER>
void printAnswer(std::ostream &stream, const ANSWER &answer, int maximum)
{
    stream << "[" << " RequestId = " << answer.requestId() << " ModelId = " << answer.modelId();
    stream << " FieldMap = ";
    printFieldMap(stream, answer.fieldMap(), maximum);
    stream << " SeqId = " << answer.seqId();
    stream << " Recappable = " << answer.recappable();  // 1 or 0
    stream << " Error = ";
    if (answer.error()) {
        const Error &error = *answer.error();
        stream << "[ code = ";
        ErrorCode::print(stream, error.code());
        // Spelled out as a word, while `recappable` above goes through the stream's own
        // formatting; the tests compare both forms.
        stream << " description = \"" << error.description() << "\" retryable = " << (error.retryable() ? "true" : "false")
               << " ]";
    }
    else {
        stream << "NULL";
    }
    stream << " Groups = ";
    if (answer.groups()) {
        stream << "[ groups = [";
        for (std::uint32_t group : answer.groups()->groups()) {
            stream << " " << group;
        }
        stream << " ] ]";
    }
    else {
        stream << "NULL";
    }
    stream << " ]";
}

void printRecapRequest(std::ostream &stream, const RecapRequest &request, int maximum)
{
    stream << "[" << " RequestId = " << request.requestId() << " SubscriptionId = "
           << request.subscriptionId() << " Fields = ";
    printFieldList(stream, request.fields(), maximum);
    stream << " BeginSeqId = " << request.beginSeqId() << " EndSeqId = " << request.endSeqId()
           << " ]";
}

}  // namespace

std::ostream &PrintUtil::printControlMessage(std::ostream         &stream,
                                             const ControlMessage &message,
                                             int                   maxStringLength)
{
    // The selection decides which accessor may be used, so each case reads only the member that is
    // selected.
    switch (message.selectionId()) {
      case ControlMessage::e_SELECTION_ID_SUBSCRIBE:
        stream << "[ Subscribe = ";
        printRequest(stream, message.subscribe(), maxStringLength);
        break;
      case ControlMessage::e_SELECTION_ID_SUBSCRIBE_RESPONSE:
        stream << "[ SubscribeResponse = ";
        printAnswer(stream, message.subscribeResponse(), maxStringLength);
        break;
      case ControlMessage::e_SELECTION_ID_RESUBSCRIBE:
        stream << "[ Resubscribe = ";
        printRequest(stream, message.resubscribe(), maxStringLength);
        break;
      case ControlMessage::e_SELECTION_ID_RESUBSCRIBE_RESPONSE:
        stream << "[ ResubscribeResponse = ";
        printAnswer(stream, message.resubscribeResponse(), maxStringLength);
        break;
      case ControlMessage::e_SELECTION_ID_RECAP_REQUEST:
        stream << "[ RecapRequest = ";
        printRecapRequest(stream, message.recapRequest(), maxStringLength);
        break;
      default:
        // Returns at once because `print` writes its own closing bracket; breaking out would add a
        // second one. The maximum length plays no part here.
        return message.print(stream, 0, -1);
    }
    return stream << " ]";
}

}  // namespace moqmsg
