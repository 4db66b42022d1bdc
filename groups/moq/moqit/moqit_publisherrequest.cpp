/*
 * Copies, resets and prints a request. Copy construction, assignment and reset each list the
 * members by hand, so a new member has to be added to all three, and to print if it should show.
 * The two copying paths leave nextRequest out, while reset releases it. Printing recurses through
 * nextRequest, so a chain of requests comes out as nested brackets.
 */
#include <moqit_publisherrequest.h>

#include <moqit_printutil.h>

#include <kemb_printer.h>

#include <ostream>
#include <string_view>

namespace moqit {

std::ostream &PublisherRequest::printType(std::ostream &stream, int type)
{
    // Taking an int lets values outside the enumeration through; they leave the switch and print
    // as a number, so 6 gives "(UNKNOWN: 6)".
    switch (type) {
      case e_UNSPECIFIED:         return stream << "UNSPECIFIED";
      case e_SUBSCRIBE:           return stream << "SUBSCRIBE";
      case e_RESUBSCRIBE:         return stream << "RESUBSCRIBE";
      case e_UNSUBSCRIBE:         return stream << "UNSUBSCRIBE";
      case e_RECAP_REQUEST:       return stream << "RECAP REQUEST";
      case e_UPDATE_SUBSCRIPTION: return stream << "UPDATE SUBSCRIPTION";
    }
    return stream << "(UNKNOWN: " << type << ')';
}

PublisherRequest::PublisherRequest(kyrma::Allocator *allocator)
: model(allocator)
, fields(allocator)
{
}

// The subscriber pointer is copied, not what it points to. The model is copy-constructed, so its
// cached hashes come along.
PublisherRequest::PublisherRequest(const PublisherRequest &original,
                                   kyrma::Allocator       *allocator)
: type(original.type)
, subscriber(original.subscriber)
, subscriptionId(original.subscriptionId)
, model(original.model, allocator)
, fields(original.fields, allocator)
, distance(original.distance)
, requestId(original.requestId)
, recapRequestId(original.recapRequestId)
, beginSeqId(original.beginSeqId)
, endSeqId(original.endSeqId)
, callback(original.callback)
{
}

PublisherRequest &PublisherRequest::operator=(const PublisherRequest &rhs)
{
    type           = rhs.type;
    subscriber     = rhs.subscriber;
    subscriptionId = rhs.subscriptionId;
    // Unlike copy construction, this zeroes the model's cached hashes, which are computed again on
    // demand.
    model          = rhs.model;
    fields         = rhs.fields;
    distance       = rhs.distance;
    requestId      = rhs.requestId;
    recapRequestId = rhs.recapRequestId;
    beginSeqId     = rhs.beginSeqId;
    endSeqId       = rhs.endSeqId;
    callback       = rhs.callback;
    return *this;
}

void PublisherRequest::reset()
{
    type           = e_UNSPECIFIED;
    subscriber     = nullptr;
    subscriptionId = k_NO_ID64;
    model.reset();
    fields.clear();
    distance.reset();
    requestId      = k_NO_ID;
    recapRequestId = k_NO_ID;
    beginSeqId     = 0;
    endSeqId       = k_NO_ID64;
    nextRequest.reset();
    callback = nullptr;
}

std::ostream &PublisherRequest::print(std::ostream &stream,
                                      int           level,
                                      int           spacesPerLevel) const
{
    kemb::Printer printer(&stream, level, spacesPerLevel);
    printer.start();
    printType(PrintUtil::beginAttribute(printer, "Type"), type);
    PrintUtil::endAttribute(printer);
    // The cast makes this print the address; nothing of the subscriber is read.
    printer.printAttribute("Subscriber", static_cast<const void *>(subscriber));
    printer.printAttribute("SubscriptionId", subscriptionId);
    model.print(PrintUtil::beginAttribute(printer, "Model"));
    PrintUtil::endAttribute(printer);
    if (!fields.empty()) {
        fields.print(PrintUtil::beginAttribute(printer, "Fields"));
        PrintUtil::endAttribute(printer);
    }
    // Tests presence, not value: a distance of 0 still prints.
    if (distance) {
        printer.printAttribute("Distance", *distance);
    }
    if (requestId != k_NO_ID) {
        printer.printAttribute("RequestId", requestId);
    }
    if (recapRequestId != k_NO_ID) {
        printer.printAttribute("RecapRequestId", recapRequestId);
    }
    printer.printAttribute("BeginSeqId", beginSeqId);
    // The no-value marker prints as "NULL" in quotes instead of 18446744073709551615; beginSeqId
    // has no such marker and prints whatever its value.
    if (endSeqId == k_NO_ID64) {
        printer.printAttribute("EndSeqId", std::string_view("NULL"));
    }
    else {
        printer.printAttribute("EndSeqId", endSeqId);
    }
    if (nextRequest) {
        printer.printAttribute("NextRequest", *nextRequest);
    }
    printer.end();
    return stream;
}

std::ostream &operator<<(std::ostream &stream, const PublisherRequest &request)
{
    // A negative spacesPerLevel selects the one-line form.
    return request.print(stream, 0, -1);
}

}  // namespace moqit
