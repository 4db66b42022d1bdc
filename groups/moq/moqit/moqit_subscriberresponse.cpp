/*
 * Builds, copies, clears and prints the answer to a subscription request. Copies and assignments
 * share the field map through its `shared_ptr`, so a holder calls `makeFieldMapPrivate` before
 * changing entries. The string, the group ids and a private map use the allocator fixed at
 * construction. Printing branches on the status: a failure shows its reason, a success the model's
 * details.
 */
#include <moqit_subscriberresponse.h>

#include <moqit_fieldsetutil.h>
#include <moqit_printutil.h>

#include <kemb_printer.h>
#include <kyrma_defaultallocator.h>

#include <ostream>

namespace moqit {
namespace {

// "{" name ":" id pairs separated by ", " "}"; "{}" without a map.
void printFieldMap(std::ostream &stream, const FieldMap *fieldMap)
{
    stream << '{';
    if (fieldMap) {
        // Empty before the first pair and ", " afterwards, so two entries give "{bid:4, ask:5}"
        // with no trailing separator.
        const char *separator = "";
        for (const auto &entry : *fieldMap) {
            stream << separator << entry.first.str() << ':' << entry.second;
            separator = ", ";
        }
    }
    stream << '}';
}

}  // namespace

std::ostream &SubscriberResponse::printType(std::ostream &stream, int type)
{
    switch (type) {
      case e_UNSPECIFIED:          return stream << "UNSPECIFIED";
      case e_SUBSCRIBE_RESPONSE:   return stream << "SUBSCRIBE RESPONSE";
      case e_RESUBSCRIBE_RESPONSE: return stream << "RESUBSCRIBE RESPONSE";
    }
    return stream << "(UNKNOWN: " << type << ')';
}

std::ostream &SubscriberResponse::printStatus(std::ostream &stream, int status)
{
    switch (status) {
      case e_SUCCESS:            return stream << "SUCCESS";
      case e_ERROR_RETRYABLE:    return stream << "ERROR_RETRYABLE";
      case e_ERROR_NONRETRYABLE: return stream << "ERROR_NONRETRYABLE";
    }
    return stream << "(UNKNOWN: " << status << ')';
}

// `orDefault` is called for each member because `d_allocator_p` is declared last and therefore
// initialized last; the string and vector could not read it yet.
SubscriberResponse::SubscriberResponse(kyrma::Allocator *allocator)
: errorString(kyrma::DefaultAllocator::orDefault(allocator))
, groupIds(kyrma::DefaultAllocator::orDefault(allocator))
, d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
{
}

// Copying `fieldMap` adds a reference to the same map, not a second map. The string and group ids
// are real copies, made with this object's allocator rather than the original's.
SubscriberResponse::SubscriberResponse(const SubscriberResponse &original,
                                       kyrma::Allocator         *allocator)
: type(original.type)
, status(original.status)
, publisher(original.publisher)
, errorString(original.errorString, kyrma::DefaultAllocator::orDefault(allocator))
, requestId(original.requestId)
, modelId(original.modelId)
, sequenceId(original.sequenceId)
, fieldMap(original.fieldMap)
, groupIds(original.groupIds, kyrma::DefaultAllocator::orDefault(allocator))
, d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
{
}

// `d_allocator_p` is left alone on purpose of the rule that an object keeps its allocator for
// life: assigning pmr containers copies their elements but does not replace their memory resource.
// A new data member must be added here, in the copy constructor and in `reset`.
SubscriberResponse &SubscriberResponse::operator=(const SubscriberResponse &rhs)
{
    type        = rhs.type;
    status      = rhs.status;
    publisher   = rhs.publisher;
    errorString = rhs.errorString;
    requestId   = rhs.requestId;
    modelId     = rhs.modelId;
    sequenceId  = rhs.sequenceId;
    fieldMap    = rhs.fieldMap;
    groupIds    = rhs.groupIds;
    return *this;
}

void SubscriberResponse::reset()
{
    type      = e_UNSPECIFIED;
    // The resting status is a failure, so a response that nobody filled in does not read as a
    // success.
    status    = e_ERROR_RETRYABLE;
    publisher = nullptr;
    errorString.clear();
    requestId  = k_NO_ID;
    modelId    = k_NO_ID;
    sequenceId = 0;
    // Gives up this response's reference only; other responses sharing the map still see it.
    fieldMap.reset();
    groupIds.clear();
}

void SubscriberResponse::makeFieldMapPrivate()
{
    // Passes the pointer's address so that the helper can put another map in place. The response
    // may start with no map at all and has one afterwards.
    FieldSetUtil::makeFieldMapPrivate(&fieldMap, d_allocator_p);
}

std::ostream &SubscriberResponse::print(std::ostream &stream,
                                        int           level,
                                        int           spacesPerLevel) const
{
    kemb::Printer printer(&stream, level, spacesPerLevel);
    printer.start();
    printType(PrintUtil::beginAttribute(printer, "Type"), type);
    PrintUtil::endAttribute(printer);
    printStatus(PrintUtil::beginAttribute(printer, "Status"), status);
    PrintUtil::endAttribute(printer);
    printer.printAttribute("Publisher", static_cast<const void *>(publisher));
    // Anything but `e_SUCCESS`, unknown values included, takes the first branch, so ids that were
    // set on a failed response do not appear.
    if (status != e_SUCCESS) {
        printer.printAttribute("ErrorString", errorString);
    }
    else {
        printer.printAttribute("RequestId", requestId);
        printer.printAttribute("ModelId", modelId);
        printer.printAttribute("SequenceId", sequenceId);
        printFieldMap(PrintUtil::beginAttribute(printer, "FieldMap"), fieldMap.get());
        PrintUtil::endAttribute(printer);
        PrintUtil::printSequence(PrintUtil::beginAttribute(printer, "GroupIds"),
                                 groupIds);
        PrintUtil::endAttribute(printer);
    }
    printer.end();
    return stream;
}

std::ostream &operator<<(std::ostream &stream, const SubscriberResponse &response)
{
    return response.print(stream, 0, -1);
}

}  // namespace moqit
