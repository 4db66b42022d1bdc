#ifndef INCLUDED_MEJARC_ARCHIVEPLAYER
#define INCLUDED_MEJARC_ARCHIVEPLAYER

// The script class "ArchivePlayer": lets a script watch the table events
// of its data-model context while it plays an archive back, and compare
// them with what it expects.
//
// - "trackTableEvents"(): creates the context's table event collector
//   (meji_tableeventcollector.h) unless there is one; from then on every
//   event of an instrumentable object that becomes ready is collected.
// - "clearTableEvents"(): forgets the collected events.
// - "getTableEvents"(): nil when nothing is collected (or before
//   tracking); else [{"event": value, "nodeId": id}, ...] in emission
//   order, with the event's value of `tableEventToDatum`.
//
// `tableEventToDatum` gives nil when all nine lists of the event are
// empty; else a map sorted by key holding, for each non-empty list among
// seven, "cellUpdates" ([{"Columns": span, "Rows": span}]),
// "columnDeletes", "columnInserts", "rowDeletes", "rowInserts" (span maps
// {"Length", "Start"}), "columnMoves" and "rowMoves" (the triple form:
// [{"Destination", "Source": span}]).  The range form of moves only keeps
// the value from being nil.  Every map is sorted by key.
//
// `dispose` destroys the collector (it leaves the context's observers
// while the context is still known) and forgets the context.
//
// Thread safety: the script thread.
//
//   kemd::Datum value = mejarc::tableEventToDatum(event, allocator);

#include <zuki_adaptedobject.h>

#include <kemd_datum.h>
#include <kyrma_managedptr.h>

#include <memory_resource>
#include <vector>

namespace kemd {
class ManagedDatum;
}
namespace kyrma {
class Allocator;
}
namespace meji {
class TableEventCollector;
}
namespace mejgc {
class Context;
}
namespace tukt {
struct TableEvent;
}
namespace zukt {
class Blueprint;
}

namespace mejarc {

// The value of `event`, made with `allocator` (null: the default), which
// the caller destroys it with.
kemd::Datum tableEventToDatum(const tukt::TableEvent &event,
                              kyrma::Allocator       *allocator);

class ArchivePlayer : public zuki::AdaptedObject<ArchivePlayer, ArchivePlayer> {
  public:
    static constexpr char k_CLASS_NAME[] = "ArchivePlayer";

    ArchivePlayer(zukp::Engine     *engine,
                  mejgc::Context   *context,
                  kyrma::Allocator *basicAllocator = nullptr);
    ~ArchivePlayer() override;

    // ---- script members

    void               trackTableEvents();
    void               clearTableEvents();
    const kemd::Datum &getTableEvents(kemd::ManagedDatum *result) const;

    // ---- zukp::GarbageCollectable

    void getReferences(std::pmr::vector<zukp::ScriptObject *> *references) override;
    void dispose() override;

    // The class's members.
    static void blueprint(zukt::Blueprint *blueprint);

    // ---- accessors

    mejgc::Context                  *context() const { return d_context_p; }
    const meji::TableEventCollector *collector() const { return d_collector.get(); }

  private:
    mejgc::Context                             *d_context_p;
    kyrma::ManagedPtr<meji::TableEventCollector> d_collector;
};

}  // namespace mejarc

#endif
