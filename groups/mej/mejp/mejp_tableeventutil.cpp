#include <mejp_tableeventutil.h>

#include <tukt_tableevent.h>

#include <kemd_datum.h>
#include <kemd_datumarraybuilder.h>
#include <kemd_datummapowningkeysbuilder.h>

#include <kyrma_defaultallocator.h>

namespace mejp {
namespace {

kemd::Datum range(int start, int length, kyrma::Allocator *allocator)
{
    kemd::DatumMapOwningKeysBuilder map(2, 16, allocator);
    map.pushBack("start", kemd::Datum::createInteger(start));
    map.pushBack("length", kemd::Datum::createInteger(length));
    return map.commit();
}

kemd::Datum element(const tukt::IndexRange &entry, kyrma::Allocator *allocator)
{
    return range(entry.position, entry.count, allocator);
}

kemd::Datum element(const tukt::IndexMove &entry, kyrma::Allocator *allocator)
{
    kemd::DatumMapOwningKeysBuilder map(2, 24, allocator);
    map.pushBack("destination", kemd::Datum::createInteger(entry.destination));
    map.pushBack("source", range(entry.position, entry.count, allocator));
    return map.commit();
}

kemd::Datum element(const tukt::CellRange &entry, kyrma::Allocator *allocator)
{
    kemd::DatumMapOwningKeysBuilder map(2, 16, allocator);
    map.pushBack("rows", range(entry.rowStart, entry.rowCount, allocator));
    map.pushBack("columns",
                 range(entry.columnStart, entry.columnCount, allocator));
    return map.commit();
}

template <class ENTRY>
kemd::Datum array(tukt::Span<ENTRY> entries, kyrma::Allocator *allocator)
{
    kemd::DatumArrayBuilder builder(int(entries.size()), allocator);
    for (const ENTRY &entry : entries) {
        const kemd::Datum value = element(entry, allocator);
        builder.append(&value, 1);
    }
    return builder.commit();
}

}  // close unnamed namespace

kemd::Datum TableEventUtil::tableEventToDatum(const tukt::TableEvent &event,
                                              kyrma::Allocator *allocator)
{
    allocator = kyrma::DefaultAllocator::orDefault(allocator);
    kemd::DatumMapOwningKeysBuilder map(7, 96, allocator);
    map.pushBack("columnDeletes", array(event.columnDeletes, allocator));
    map.pushBack("columnMoves", array(event.columnMoves, allocator));
    map.pushBack("columnInserts", array(event.columnInserts, allocator));
    map.pushBack("rowDeletes", array(event.rowDeletes, allocator));
    map.pushBack("rowMoves", array(event.rowMoves, allocator));
    map.pushBack("rowInserts", array(event.rowInserts, allocator));
    map.pushBack("cellUpdates", array(event.cellUpdates, allocator));
    return map.commit();
}

}  // namespace mejp
