/*
 * Prints an event as a bracketed group, passing each attribute but the type to kemb::Printer,
 * which also lays out the nested message and correlator.
 */
#include <hudt_event.h>

#include <kemb_printer.h>

#include <ostream>

namespace hudt {

std::ostream &Event::print(std::ostream &stream, int level, int spacesPerLevel) const
{
    kemb::Printer printer(&stream, level, spacesPerLevel);
    printer.start();
    printer.printAttribute("isFinal", isFinal);
    printer.printAttribute("message", message);
    printer.printAttribute("requestId", correlator);
    // The cast selects the printing of an address; the session itself is not read.
    printer.printAttribute("session", static_cast<const void *>(session));
    // Written by hand, which yields type = REQUEST_CLOSED with no quotes round the name.
    printer.printIndentation();
    stream << "type = " << EventType::toString(type);
    kemb::PrintUtil::endLine(stream, spacesPerLevel);
    printer.end();
    return stream;
}

std::ostream &operator<<(std::ostream &stream, const Event &event)
{
    return event.print(stream, 0, -1);
}

}  // namespace hudt
