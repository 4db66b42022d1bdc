/*
 * Turns subscription events into text for logs and tests. The stream operator calls `print` in its
 * one-line form, and `print` has the type named by `SubscriberEventType::print`.
 */
#include <moqit_subscriberevent.h>

#include <moqit_printutil.h>

#include <kemb_printer.h>

#include <ostream>

namespace moqit {

std::ostream &SubscriberEventType::print(std::ostream &stream, int value)
{
    switch (value) {
      case e_PUBLISHER_NOT_FOUND: return stream << "PUBLISHER_NOT_FOUND";
      case e_PUBLISHER_LOST:      return stream << "PUBLISHER_LOST";
    }
    // Keeps the number of an unnamed value: 7 gives "SubscriberEventType(7)", and so does 0 with
    // its own digit, since the enumeration starts at 1.
    return stream << "SubscriberEventType(" << value << ')';
}

std::ostream &SubscriberEvent::print(std::ostream &stream,
                                     int           level,
                                     int           spacesPerLevel) const
{
    kemb::Printer printer(&stream, level, spacesPerLevel);
    printer.start();
    // The cast prints the pointer itself; the publisher is never dereferenced.
    printer.printAttribute("Publisher", static_cast<const void *>(publisher));
    printer.printAttribute("SubscriptionId", subscriptionId);
    SubscriberEventType::print(PrintUtil::beginAttribute(printer, "Type"), type);
    PrintUtil::endAttribute(printer);
    printer.printAttribute("Flags", flags);
    printer.end();
    return stream;
}

std::ostream &operator<<(std::ostream &stream, const SubscriberEvent &event)
{
    return event.print(stream, 0, -1);
}

}  // namespace moqit
