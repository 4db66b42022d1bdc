/*
 * Prints a request as a bracketed group: the correlator and the message as nested groups, then the
 * three flags.
 */
#include <hudt_request.h>

#include <kemb_printer.h>

#include <ostream>

namespace hudt {

std::ostream &Request::print(std::ostream &stream, int level, int spacesPerLevel) const
{
    kemb::Printer printer(&stream, level, spacesPerLevel);
    printer.start();
    // This order is part of the printed text, which a test compares as a whole.
    printer.printAttribute("correlator", correlator);
    printer.printAttribute("message", message);
    printer.printAttribute("doNotReply", doNotReply);
    printer.printAttribute("receiptRequested", receiptRequested);
    printer.printAttribute("retryable", retryable);
    printer.end();
    return stream;
}

std::ostream &operator<<(std::ostream &stream, const Request &request)
{
    return request.print(stream, 0, -1);
}

}  // namespace hudt
