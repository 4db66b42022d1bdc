/*
 * Builds, copies and prints one message element, a type name with its bytes.
 */
#include <hudt_messageelement.h>

#include <kemb_printer.h>
#include <kuwb_blobutil.h>
#include <kyrma_defaultallocator.h>

#include <ostream>

namespace hudt {

// The string needs a real memory resource, so a null allocator is resolved for `d_type`; `d_data`
// receives the pointer as given. The other constructors follow the same pattern.
MessageElement::MessageElement(kyrma::Allocator *basicAllocator)
: d_type(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_data(basicAllocator)
{
}

MessageElement::MessageElement(std::string_view type, kyrma::Allocator *basicAllocator)
: d_type(type, kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_data(basicAllocator)
{
}

MessageElement::MessageElement(std::string_view  type,
                               const kuwb::Blob &data,
                               kyrma::Allocator *basicAllocator)
: d_type(type, kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_data(data, basicAllocator)
{
}

// The allocator of `original` is not carried over; the argument alone decides.
MessageElement::MessageElement(const MessageElement &original,
                               kyrma::Allocator     *basicAllocator)
: d_type(original.d_type, kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_data(original.d_data, basicAllocator)
{
}

std::ostream &MessageElement::print(std::ostream &stream, int level, int spacesPerLevel) const
{
    kemb::Printer printer(&stream, level, spacesPerLevel);
    printer.start();
    printer.printAttribute("type", d_type);
    printer.printIndentation();
    // This newline is written whatever `spacesPerLevel` is, so a message with elements spans
    // several lines even in the one-line form.
    stream << "data = \n";
    // The dump receives neither level nor spacing, so it does not follow the indentation around
    // it.
    kuwb::BlobUtil::hexDump(stream, d_data);
    printer.end();
    return stream;
}

std::ostream &operator<<(std::ostream &stream, const MessageElement &element)
{
    return element.print(stream, 0, -1);
}

}  // namespace hudt
