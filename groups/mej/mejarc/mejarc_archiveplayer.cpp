/*
 * Converts table events into datum maps and lets a script collect and fetch them.
 * `trackTableEvents` creates the collector that observes the context; `getTableEvents` rebuilds an
 * event from each collected entry and passes it to `tableEventToDatum`, which adds one array per
 * non-empty list. Nested values and their containers come from the same allocator, so destroying
 * the outermost value releases them all. The collector must be gone before the context is
 * forgotten.
 */
#include <mejarc_archiveplayer.h>

#include <meji_tableeventcollector.h>

#include <mejgc_context.h>

#include <tukt_tableevent.h>

#include <zukt_blueprint.h>

#include <kemd_datumarraybuilder.h>
#include <kemd_datummapowningkeysbuilder.h>
#include <kemd_manageddatum.h>

#include <kyrma_defaultallocator.h>

namespace mejarc {
namespace {

// Keys may be pushed in either order because `sortAndCommit` sorts them: span(2, 3) becomes
// {"Length":3,"Start":2}.
kemd::Datum span(int start, int length, kyrma::Allocator *allocator)
{
    kemd::DatumMapOwningKeysBuilder map(2, 16, allocator);
    map.pushBack("Start", kemd::Datum::createInteger(start));
    map.pushBack("Length", kemd::Datum::createInteger(length));
    return map.sortAndCommit();
}

kemd::Datum element(const tukt::IndexRange &entry, kyrma::Allocator *allocator)
{
    return span(entry.position, entry.count, allocator);
}

// A move of 2 entries from position 1 to 5 becomes
// {"Destination":5,"Source":{"Length":2,"Start":1}}.
kemd::Datum element(const tukt::IndexMove &entry, kyrma::Allocator *allocator)
{
    kemd::DatumMapOwningKeysBuilder map(2, 24, allocator);
    map.pushBack("Destination", kemd::Datum::createInteger(entry.destination));
    map.pushBack("Source", span(entry.position, entry.count, allocator));
    return map.sortAndCommit();
}

// Rows 2 to 4 of column 1 (rowStart 2, rowCount 3, columnStart 1, columnCount 1) become a "Rows"
// span with start 2 and length 3 and a "Columns" span with start 1 and length 1.
kemd::Datum element(const tukt::CellRange &entry, kyrma::Allocator *allocator)
{
    kemd::DatumMapOwningKeysBuilder map(2, 16, allocator);
    map.pushBack("Rows", span(entry.rowStart, entry.rowCount, allocator));
    map.pushBack("Columns",
                 span(entry.columnStart, entry.columnCount, allocator));
    return map.sortAndCommit();
}

// The type of the list picks the `element` overload. A new entry type needs its overload declared
// above this template, because unqualified lookup of these local functions happens where the
// template is defined.
template <class ENTRY>
void addList(kemd::DatumMapOwningKeysBuilder *map,
             const char                      *key,
             tukt::Span<ENTRY>                entries,
             kyrma::Allocator                *allocator)
{
    // Leaves the key out altogether, so a script sees a missing key and not an empty array.
    if (entries.empty()) {
        return;
    }
    kemd::DatumArrayBuilder array(int(entries.size()), allocator);
    for (const ENTRY &entry : entries) {
        // `value` is a handle to storage from `allocator`. The array takes it over, so it must not
        // be destroyed here.
        const kemd::Datum value = element(entry, allocator);
        array.append(&value, 1);
    }
    map->pushBack(key, array.commit());
}

}  // close unnamed namespace

kemd::Datum tableEventToDatum(const tukt::TableEvent &event,
                              kyrma::Allocator       *allocator)
{
    // An event with nothing but range-form moves is not empty: it passes this test, matches none
    // of the seven lists below and comes out as {} instead of null.
    if (event.isEmpty()) {
        return kemd::Datum::createNull();
    }
    // Resolved before the first builder is made, so that the map and the nested values it receives
    // share one allocator even when the caller passes null.
    allocator = kyrma::DefaultAllocator::orDefault(allocator);
    kemd::DatumMapOwningKeysBuilder map(7, 96, allocator);
    addList(&map, "cellUpdates", event.cellUpdates, allocator);
    addList(&map, "columnDeletes", event.columnDeletes, allocator);
    addList(&map, "columnInserts", event.columnInserts, allocator);
    addList(&map, "columnMoves", event.columnMoves, allocator);
    addList(&map, "rowDeletes", event.rowDeletes, allocator);
    addList(&map, "rowInserts", event.rowInserts, allocator);
    addList(&map, "rowMoves", event.rowMoves, allocator);
    return map.sortAndCommit();
}

ArchivePlayer::ArchivePlayer(zukp::Engine     *engine,
                             mejgc::Context   *context,
                             kyrma::Allocator *basicAllocator)
: AdaptedObject(engine, nullptr, basicAllocator)
, d_context_p(context)
{
}

// Has nothing left to release when `dispose` ran earlier.
ArchivePlayer::~ArchivePlayer()
{
    d_collector.reset();
}

void ArchivePlayer::trackTableEvents()
{
    // A repeated call keeps the collector and the events it holds. After `dispose` the context is
    // null, so tracking cannot start again.
    if (d_collector || !d_context_p) {
        return;
    }
    d_collector = kyrma::ManagedPtrUtil::make<meji::TableEventCollector>(
        allocator(), d_context_p, allocator());
}

void ArchivePlayer::clearTableEvents()
{
    if (d_collector) {
        d_collector->clearEvents();
    }
}

// `result` owns the value and the returned reference points into it, so the reference is good only
// while `result` lives and keeps that value.
const kemd::Datum &ArchivePlayer::getTableEvents(kemd::ManagedDatum *result) const
{
    if (!d_collector || d_collector->events().empty()) {
        result->adopt(kemd::Datum::createNull());
        return result->datum();
    }
    // Everything below is built with the allocator of `result`, because `result` later frees the
    // whole tree with it.
    kyrma::Allocator *a = result->allocator();
    const auto &events = d_collector->events();
    kemd::DatumArrayBuilder array(int(events.size()), a);
    for (const meji::TableEventCollector::Entry &entry : events) {
        // The event's lists are spans over storage held elsewhere, so each one is turned into a
        // datum of its own within this pass.
        tukt::TableEvent event;
        entry.builder.event(&event);
        kemd::DatumMapOwningKeysBuilder map(2, 16, a);
        map.pushBack("nodeId", kemd::Datum::createInteger(entry.nodeId));
        map.pushBack("event", tableEventToDatum(event, a));
        const kemd::Datum value = map.sortAndCommit();
        array.append(&value, 1);
    }
    result->adopt(array.commit());
    return result->datum();
}

void ArchivePlayer::getReferences(
                         std::pmr::vector<zukp::ScriptObject *> *references)
{
    // Reports the context's script object as in use by this player. After `dispose`, or when the
    // context has no script object, there is nothing to report.
    if (d_context_p && d_context_p->scriptHandle()) {
        references->push_back(d_context_p->scriptHandle());
    }
}

void ArchivePlayer::dispose()
{
    // The collector is registered with the context: it must leave it while
    // the context is still known, not at a later destruction.
    d_collector.reset();
    // From here on `trackTableEvents` does nothing and `getReferences` adds nothing.
    d_context_p = nullptr;
    AdaptedObject::dispose();
}

void ArchivePlayer::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName(k_CLASS_NAME);
    // The strings are the names scripts call, so renaming a C++ method must leave them as they
    // are.
    blueprint->addMethod("trackTableEvents",
                         bindAdapterMethod(&ArchivePlayer::trackTableEvents));
    blueprint->addMethod("clearTableEvents",
                         bindAdapterMethod(&ArchivePlayer::clearTableEvents));
    blueprint->addMethod("getTableEvents",
                         bindAdapterMethod(&ArchivePlayer::getTableEvents));
}

}  // namespace mejarc
