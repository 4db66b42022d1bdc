/*
 * Copies, fills and prints routing log records, each of which may own a chain of earlier records
 * through d_earlier. Copying duplicates the whole chain, and printing walks it recursively, so the
 * oldest step comes out first. Two setters fill the counts, severityWith() picks a level from the
 * same state, and print() tests each optional value in a fixed order. Handlers are held as raw
 * pointers and asked for their name only while printing, so they must still exist then.
 */
#include <wybr_routinglogrecord.h>

#include <wybip_wybhandler.h>
#include <wybp_messageheader.h>
#include <wybp_messageutil.h>

#include <moxst_statvalueprinter.h>

#include <ostream>

namespace wybr {
namespace {

using wybp::MessageHeader;
using wybp::MessageUtil;

std::ostream &printTime(std::ostream &stream, std::int64_t nanoseconds)
{
    return moxst::StatValuePrinter::printTimeInterval(stream, nanoseconds, 2);
}

// A side with a null handler, such as a default one given a kind, prints "(null)" instead of
// calling through the pointer.
const char *nameOf(const wybip::WybHandler *handler)
{
    return handler ? handler->name() : "(null)";
}

}  // namespace

void RoutingLogRecord_Side::setUrl(std::string_view                   text,
                                   const std::shared_ptr<const char> &owner)
{
    // urlText() prefers a non-empty url, so an old copy left here would hide the shared text set
    // below.
    url.clear();
    // Empty text takes this branch even without an owner, since a view of no characters needs
    // nothing kept alive.
    if (owner || text.empty()) {
        sharedUrl      = text;
        sharedUrlOwner = owner;
    }
    else {
        url.assign(text.data(), text.size());
        sharedUrl = std::string_view();
        sharedUrlOwner.reset();
    }
}

RoutingLogRecord::RoutingLogRecord(const RoutingLogRecord &original)
{
    *this = original;
}

// Written by hand because the unique_ptr in d_earlier cannot be copied. A field added to the class
// must be added here too, or copies, including those made by setEarlier(), silently lose it.
RoutingLogRecord &RoutingLogRecord::operator=(const RoutingLogRecord &rhs)
{
    if (this == &rhs) {
        return *this;
    }
    sending            = rhs.sending;
    receiving          = rhs.receiving;
    hasReceiving       = rhs.hasReceiving;
    opcode             = rhs.opcode;
    status             = rhs.status;
    flags              = rhs.flags;
    messageSize        = rhs.messageSize;
    responseCount      = rhs.responseCount;
    finalResponseCount = rhs.finalResponseCount;
    responseBytes      = rhs.responseBytes;
    bufferedTime       = rhs.bufferedTime;
    timeTaken          = rhs.timeTaken;
    sessionDuration    = rhs.sessionDuration;
    attempts           = rhs.attempts;
    attemptsDuration   = rhs.attemptsDuration;
    group              = rhs.group;
    groupCancelled     = rhs.groupCancelled;
    // The new chain is built before reset() deletes the old one, so rhs may itself be a record in
    // this chain. The copy constructor calls back here, one level for each earlier record.
    d_earlier.reset(rhs.d_earlier ? new RoutingLogRecord(*rhs.d_earlier) : nullptr);
    return *this;
}

void RoutingLogRecord::reset()
{
    *this = RoutingLogRecord();
}

void RoutingLogRecord::setEarlier(const RoutingLogRecord &earlier)
{
    // The copy takes the earlier record's own chain along, so steps A, B and C print as "A => B =>
    // C".
    d_earlier.reset(new RoutingLogRecord(earlier));
}

// Shares responseBytes and timeTaken with setRunningCounts(), so the later call wins for those
// two. The count fields are separate, and print() writes both if both are set.
void RoutingLogRecord::setFinalCounts(int responses, std::int64_t bytes, std::int64_t taken)
{
    finalResponseCount = responses;
    responseBytes      = bytes;
    timeTaken          = taken;
}

void RoutingLogRecord::setRunningCounts(int responses, std::int64_t bytes, std::int64_t taken)
{
    responseCount = responses;
    responseBytes = bytes;
    timeTaken     = taken;
}

int RoutingLogRecord::severity() const
{
    return severityWith(opcode.value_or(-1), flags.value_or(0));
}

// Only opcode and flags come from the caller; the earlier record and responseCount are read from
// this record and must be set before the call. The time-out test comes first and looks at the
// directly preceding record, not further down the chain.
int RoutingLogRecord::severityWith(int opcode, int flags) const
{
    if (d_earlier && d_earlier->sending.kind == e_TIMED_OUT) {
        return 96;
    }
    if (opcode == MessageHeader::e_RESPONSE) {
        // With neither flag set, a responseCount of 3 gives 160, while 1 or an absent count gives
        // 128.
        if (!(flags & (MessageHeader::e_FINAL | MessageHeader::e_CLOSE_SESSION))
            && responseCount.value_or(1) > 1) {
            return 160;
        }
    }
    return 128;
}

std::ostream &RoutingLogRecord::printSide(std::ostream &stream, const Side &side)
{
    switch (side.kind) {
    case e_UNSET:
        return stream << "UNSET";
    case e_TIMED_OUT:
        stream << "[WYB TIMED OUT] ";
        // A timed-out side goes on to print its handler, ids and URL in the ordinary form after
        // the prefix.
        [[fallthrough]];
    case e_HANDLER:
        stream << nameOf(side.handler) << '[' << side.sessionId << ", " << side.requestId;
        if (!side.urlText().empty()) {
            stream << ", " << side.urlText();
        }
        return stream << ']';
    case e_LOGOFF:
        return stream << nameOf(side.handler) << "[LOGOFF]";
    case e_BUFFER:
        return stream << "BUFFER";
    case e_DROP:
        return stream << "DROP";
    case e_HANDLER_AVAILABLE:
        return stream << "Handler Available";
    // kind is a plain int, so a value outside SideKind can arrive here and is printed as its
    // number.
    default:
        return stream << "UNKNOWN(" << side.kind << ')';
    }
}

std::ostream &RoutingLogRecord::print(std::ostream &stream) const
{
    if (d_earlier) {
        d_earlier->print(stream) << " => ";
    }
    printSide(stream, sending);
    if (hasReceiving) {
        printSide(stream << " -> ", receiving);
    }
    if (messageSize && *messageSize > 0) {
        moxst::StatValuePrinter::printScaled(stream << " (", *messageSize, 2) << ')';
    }
    // Status and flags are written only under an opcode, and ahead of its name. An opcode without
    // its own case prints just the name.
    if (opcode) {
        const int f = flags.value_or(0);
        switch (*opcode) {
        case MessageHeader::e_REQUEST:
            if (f) {
                MessageUtil::printFlags(stream << ' ', f, MessageUtil::k_REQUEST_FLAG_NAMES,
                                        3);
            }
            break;
        case MessageHeader::e_RESPONSE:
            // A response with no status recorded is printed as if the status were 0.
            MessageUtil::printResponseStatus(stream << ' ', status.value_or(0));
            if (f) {
                MessageUtil::printFlags(stream << ' ', f, MessageUtil::k_RESPONSE_FLAG_NAMES,
                                        2);
            }
            break;
        case MessageHeader::e_CANCEL_RESPONSE:
            MessageUtil::printCancelResponseStatus(stream << ' ', status.value_or(0));
            if (f) {
                MessageUtil::printFlags(stream << ' ', f,
                                        MessageUtil::k_CANCEL_RESPONSE_FLAG_NAMES, 1);
            }
            break;
        default:
            break;
        }
        MessageUtil::printOpcode(stream << ' ', *opcode);
    }
    if (group) {
        stream << " with group " << *group;
        if (groupCancelled) {
            stream << " (INVALID)";
        }
    }
    if (bufferedTime) {
        printTime(stream << " buffered for ", *bufferedTime);
    }
    if (responseCount) {
        stream << " (" << *responseCount;
        // A count of 1 prints as " (1)" even when bytes are known; from 2 upwards the total is
        // added if present.
        if (*responseCount > 1 && responseBytes) {
            moxst::StatValuePrinter::printScaled(stream << ", total: ", *responseBytes, 2);
        }
        stream << ')';
    }
    if (finalResponseCount) {
        stream << " (" << *finalResponseCount
               << (*finalResponseCount == 1 ? " response" : " responses");
        // Unlike the running count above, the total is written for any count, with absent bytes
        // shown as 0.
        moxst::StatValuePrinter::printScaled(stream << ", total: ", responseBytes.value_or(0),
                                             2);
        stream << ')';
    }
    if (timeTaken) {
        printTime(stream << " took ", *timeTaken);
    }
    // The default of 1 writes nothing, and attemptsDuration is then ignored even if set.
    if (attempts >= 2) {
        stream << " (" << attempts << " attempt";
        if (attemptsDuration) {
            printTime(stream << " over ", *attemptsDuration);
        }
        stream << ')';
    }
    if (sessionDuration) {
        printTime(stream << " (session lasted ", *sessionDuration) << ')';
    }
    return stream;
}

std::ostream &RoutingLogRecord::printOpenRequests(std::ostream                   &stream,
                                                  const std::vector<OpenRequest> &list)
{
    if (list.empty()) {
        return stream;
    }
    stream << " Outstanding Requests: {";
    // Empty for the first entry only, so commas fall between entries and none precedes the closing
    // brace.
    const char *separator = "";
    for (const OpenRequest &open : list) {
        stream << separator << "Id " << open.requestId << " with " << open.responseCount
               << (open.responseCount == 1 ? " response totaling " : " responses totaling ");
        moxst::StatValuePrinter::printScaled(stream, open.responseBytes, 2);
        separator = ", ";
    }
    return stream << '}';
}

}  // namespace wybr
