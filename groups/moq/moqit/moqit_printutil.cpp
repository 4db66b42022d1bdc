/*
 * Writes the line framing around an attribute whose value the caller streams between
 * beginAttribute and endAttribute, and prints integer sequences on one line.
 */
#include <moqit_printutil.h>

#include <kemb_printer.h>
#include <kemb_printutil.h>

#include <ostream>

namespace moqit {

std::ostream &PrintUtil::beginAttribute(const kemb::Printer &printer, std::string_view name)
{
    printer.printIndentation();
    return printer.stream() << name << " = ";
}

void PrintUtil::endAttribute(const kemb::Printer &printer)
{
    kemb::PrintUtil::endLine(printer.stream(), printer.spacesPerLevel());
}

std::ostream &PrintUtil::printSequence(std::ostream &stream, std::span<const int> values)
{
    // An empty span gives "[ ]".
    stream << '[';
    for (int value : values) {
        stream << ' ' << value;
    }
    return stream << " ]";
}

}  // namespace moqit
