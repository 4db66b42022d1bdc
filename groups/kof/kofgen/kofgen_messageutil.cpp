/*
 * Finds rows in the message types' tables by linear scan and writes some print forms directly to a
 * stream. An enumerator's name comes from the lookup by id, whose null for a missing row
 * printEnumerator can turn into text. No state is kept between calls, and returned rows and names
 * point into the caller's table.
 */
#include <kofgen_messageutil.h>

#include <kemb_printer.h>
#include <kemb_printutil.h>
#include <kyrma_defaultallocator.h>

#include <cstring>
#include <ostream>

namespace kofgen {

MessageUtil::allocator_type MessageUtil::allocator(kyrma::Allocator *basicAllocator)
{
    return allocator_type(kyrma::DefaultAllocator::orDefault(basicAllocator));
}

const kofber::MemberInfo *MessageUtil::lookup(const kofber::MemberInfo *table,
                                              int                       count,
                                              int                       id)
{
    // Ids are compared, not used as an index, so rows may have gaps or any order; the first of
    // duplicates wins.
    for (int i = 0; i < count; ++i) {
        if (table[i].id == id) {
            return &table[i];
        }
    }
    return nullptr;
}

const kofber::MemberInfo *MessageUtil::lookup(const kofber::MemberInfo *table,
                                              int                       count,
                                              const char               *name,
                                              int nameLength)
{
    for (int i = 0; i < count; ++i) {
        // Comparing lengths first bounds memcmp and rejects prefixes: "lis" with length 3 never
        // matches a row "list" of length 4.
        if (table[i].nameLength == nameLength
            && 0 == std::memcmp(table[i].name, name, std::size_t(nameLength))) {
            return &table[i];
        }
    }
    return nullptr;
}

const char *MessageUtil::enumeratorName(const kofber::MemberInfo *table,
                                        int                       count,
                                        int                       value)
{
    const kofber::MemberInfo *info = lookup(table, count, value);
    return info ? info->name : nullptr;
}

std::ostream &MessageUtil::printEnumerator(std::ostream &stream, const char *name)
{
    return stream << (name ? name : "(* UNKNOWN *)");
}

void MessageUtil::printBytes(const kemb::Printer          &printer,
                             const char                   *name,
                             const std::pmr::vector<char> &bytes)
{
    // The bytes bypass the printer's own attribute printing, so indentation, name and line end are
    // written here.
    printer.printIndentation();
    std::ostream &stream = printer.stream();
    stream << name << " = [ ";
    kemb::PrintUtil::printHex(stream, bytes.data(),
                              bytes.data() + bytes.size());
    stream << " ]";
    kemb::PrintUtil::endLine(stream, printer.spacesPerLevel());
}

void MessageUtil::printUndefined(const kemb::Printer &printer)
{
    printer.printIndentation();
    // The newline is written whatever the spaces per level.
    printer.stream() << "SELECTION UNDEFINED\n";
}

}  // namespace kofgen
