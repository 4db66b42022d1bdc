/*
 * Prints a table event as its version followed by its non-empty parts, in the order an observer
 * applies them: columns before rows and the cell updates last. An event with no parts prints as "{
 * version 0 }".
 */
#include <tukt_tableevent.h>

#include <ostream>

namespace tukt {
namespace {

template <class ENTRY>
void printPart(std::ostream &stream, const char *name, Span<ENTRY> part)
{
    if (part.empty()) {
        return;
    }
    stream << ' ' << name << " [";
    // Empty before the first entry and a space from then on, so no space stands next to either
    // bracket.
    const char *separator = "";
    for (const ENTRY &entry : part) {
        stream << separator << entry;
        separator = " ";
    }
    stream << ']';
}

}  // namespace

std::ostream &operator<<(std::ostream &stream, const TableEvent &event)
{
    stream << "{ version " << event.version;
    printPart(stream, "columnDeletes", event.columnDeletes);
    printPart(stream, "columnMoveRanges", event.columnMoveRanges);
    printPart(stream, "columnMoves", event.columnMoves);
    printPart(stream, "columnInserts", event.columnInserts);
    printPart(stream, "rowDeletes", event.rowDeletes);
    printPart(stream, "rowMoveRanges", event.rowMoveRanges);
    printPart(stream, "rowMoves", event.rowMoves);
    printPart(stream, "rowInserts", event.rowInserts);
    printPart(stream, "cellUpdates", event.cellUpdates);
    return stream << " }";
}

}  // namespace tukt
