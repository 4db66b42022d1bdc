/*
 * Tests and prints a record event by the move form it selects, so moves held in the other form
 * neither count nor show.
 */
#include <tujg_recordevent.h>

#include <ostream>

namespace tujg {

bool RecordEvent::isEmpty() const
{
    const bool noMoves = pairForm ? pairMoves.empty() : moves.empty();
    return deletes.empty() && noMoves && inserts.empty() && updates.empty();
}

namespace {

// Each non-empty part brings its own leading space and an empty one prints nothing, so an event
// without parts comes out as "{ }".
template <class TYPE>
void printPart(std::ostream &stream, const char *name, tukt::Span<TYPE> part)
{
    if (part.empty()) {
        return;
    }
    stream << ' ' << name << " [";
    const char *separator = "";
    for (const TYPE &entry : part) {
        stream << separator << entry;
        separator = " ";
    }
    stream << ']';
}

}  // namespace

std::ostream &operator<<(std::ostream &stream, const RecordEvent &event)
{
    stream << '{';
    printPart(stream, "deletes", event.deletes);
    if (event.pairForm) {
        printPart(stream, "pairMoves", event.pairMoves);
    }
    else {
        printPart(stream, "moves", event.moves);
    }
    printPart(stream, "inserts", event.inserts);
    printPart(stream, "updates", event.updates);
    return stream << " }";
}

}  // namespace tujg
