/*
 * Builds the range, move and cell shapes from the protocol's own primitives. Each method opens an
 * object, writes its members through the returned handle and returns the outer writer. The shapes
 * stack: a cell move is made of two moves, and a move contains a range.
 */
#include <tucp_argumentwriter.h>

namespace tucp {

ArgumentWriter::~ArgumentWriter() = default;

ArgumentWriter &ArgumentWriter::writeRange(const char          *name,
                                           const ArgumentRange &range)
{
    // The handle must stay in a local: its release at the end of the method closes the object, so
    // a discarded temporary would close it before "Start" is written.
    kyrma::ManagedPtr<ArgumentWriter> object = beginObject(name);
    object->writeInt("Start", range.start);
    object->writeInt("Length", range.length);
    return *this;
}

ArgumentWriter &ArgumentWriter::writeMove(const char         *name,
                                          const ArgumentMove &move)
{
    kyrma::ManagedPtr<ArgumentWriter> object = beginObject(name);
    object->writeInt("Destination", move.destination);
    // The nested range opens and closes inside this call, before `object` is released, which keeps
    // the required reverse order.
    object->writeRange("Source", move.source);
    return *this;
}

ArgumentWriter &ArgumentWriter::writeCells(const char          *name,
                                           const ArgumentRange &rows,
                                           const ArgumentRange &columns)
{
    kyrma::ManagedPtr<ArgumentWriter> object = beginObject(name);
    object->writeRange("Rows", rows);
    object->writeRange("Columns", columns);
    return *this;
}

ArgumentWriter &ArgumentWriter::writeCellMove(const char         *name,
                                              const ArgumentMove &rows,
                                              const ArgumentMove &columns)
{
    kyrma::ManagedPtr<ArgumentWriter> object = beginObject(name);
    object->writeMove("Rows", rows);
    object->writeMove("Columns", columns);
    return *this;
}

}  // namespace tucp
