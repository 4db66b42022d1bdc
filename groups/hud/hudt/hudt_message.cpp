/*
 * Builds, copies and prints a message made of two element lists, options and payload, which share
 * one choice of allocator.
 */
#include <hudt_message.h>

#include <kemb_printer.h>
#include <kyrma_defaultallocator.h>

#include <ostream>

namespace hudt {

// A null allocator is replaced by the default one before it reaches the lists, as both need a real
// memory resource.
Message::Message(kyrma::Allocator *basicAllocator)
: d_options(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_payload(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

// The copy uses the allocator passed here, or the default when null; it does not take over the one
// of `original`.
Message::Message(const Message &original, kyrma::Allocator *basicAllocator)
: d_options(original.d_options, kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_payload(original.d_payload, kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

std::ostream &Message::print(std::ostream &stream, int level, int spacesPerLevel) const
{
    kemb::Printer printer(&stream, level, spacesPerLevel);
    printer.start();
    printer.printAttribute("options", d_options);
    printer.printAttribute("payload", d_payload);
    printer.end();
    return stream;
}

std::ostream &operator<<(std::ostream &stream, const Message &message)
{
    return message.print(stream, 0, -1);
}

}  // namespace hudt
