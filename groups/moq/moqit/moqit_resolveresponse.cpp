/*
 * Renders, copies and clears the answer to a resolve request. Construction, copying and `reset`
 * pass the nested model its own allocator or reset call, while the other members are plain values.
 * The stream operator goes through `print`, which takes the status text from `printStatus`.
 */
#include <moqit_resolveresponse.h>

#include <moqit_printutil.h>

#include <kemb_printer.h>

#include <ostream>

namespace moqit {

std::ostream &ResolveResponse::printStatus(std::ostream &stream, int status)
{
    // Takes an int, so a value outside the enumeration, such as 3, leaves the switch and prints
    // "(UNKNOWN)".
    switch (status) {
      case e_SUCCESS:             return stream << "SUCCESS";
      case e_ERROR_RETRYABLE:     return stream << "ERROR_RETRYABLE";
      case e_ERROR_NON_RETRYABLE: return stream << "ERROR_NON_RETRYABLE";
    }
    return stream << "(UNKNOWN)";
}

ResolveResponse::ResolveResponse(kyrma::Allocator *allocator)
: model(allocator)
{
}

// The allocator comes from the argument alone; the original's is not taken over. `publisher` is
// copied as a bare pointer, so both objects name the same publisher.
ResolveResponse::ResolveResponse(const ResolveResponse &original,
                                 kyrma::Allocator      *allocator)
: requestId(original.requestId)
, subscriptionId(original.subscriptionId)
, status(original.status)
, publisher(original.publisher)
, model(original.model, allocator)
{
}

void ResolveResponse::reset()
{
    requestId      = k_NO_ID;
    subscriptionId = ~std::uint64_t(0);
    status         = e_SUCCESS;
    publisher      = nullptr;
    model.reset();
}

std::ostream &ResolveResponse::print(std::ostream &stream,
                                     int           level,
                                     int           spacesPerLevel) const
{
    kemb::Printer printer(&stream, level, spacesPerLevel);
    printer.start();
    printer.printAttribute("RequestId", requestId);
    printer.printAttribute("SubscriptionId", subscriptionId);
    // Each `beginAttribute` needs its `endAttribute`, with the value written to the returned
    // stream in between.
    printStatus(PrintUtil::beginAttribute(printer, "Status"), status);
    PrintUtil::endAttribute(printer);
    printer.printAttribute("Publisher", static_cast<const void *>(publisher));
    model.print(PrintUtil::beginAttribute(printer, "Model"));
    PrintUtil::endAttribute(printer);
    printer.end();
    return stream;
}

std::ostream &operator<<(std::ostream &stream, const ResolveResponse &response)
{
    return response.print(stream, 0, -1);
}

}  // namespace moqit
