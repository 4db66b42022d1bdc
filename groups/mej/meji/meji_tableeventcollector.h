#ifndef INCLUDED_MEJI_TABLEEVENTCOLLECTOR
#define INCLUDED_MEJI_TABLEEVENTCOLLECTOR

// Gathers the table events of a data-model context's objects, each tagged
// with the node id of the object that emitted it, so that a script can
// compare what a replay produces with what it expects.
//
// The collector observes the context from its construction on (through
// `meji::ContextObserverAdapter`): every node that becomes ready afterwards
// and whose object is a `mejp::Instrumentable` gets an instrumentor of the
// collector's own.  That instrumentor copies each event announced with the
// operation "emitProcessEvent" into `events`; every other operation is
// ignored.  Objects that were ready before the collector never report to
// it.  A removed node's instrumentor is detached (the object may keep it;
// it then records nothing), and so is every instrumentor when the
// collector is destroyed, which also leaves the context's observers.
//
// Thread safety: the context's (script) thread.
//
//   meji::TableEventCollector collector(context);
//   ... tables of the context change ...
//   for (const meji::TableEventCollector::Entry &entry : collector.events())
//       { tukt::TableEvent event; entry.builder.event(&event); ... }
//   collector.clearEvents();

#include <meji_contextobserveradapter.h>

#include <tukp_instrumentor.h>
#include <tukt_tableeventbuilder.h>

#include <memory>
#include <memory_resource>
#include <unordered_map>
#include <vector>

namespace kyrma {
class Allocator;
}
namespace mejgc {
class Context;
}

namespace meji {

class TableEventCollector : public ContextObserverAdapter {
  public:
    // One collected event: the emitting node and a copy of the event.
    struct Entry {
        int                     nodeId;
        tukt::TableEventBuilder builder;

        // Empty, of the moves encoding `version`.
        Entry(int id, int version, kyrma::Allocator *allocator)
        : nodeId(id)
        , builder(version, allocator)
        {
        }

        // Keeps the original's allocator when the vector grows.
        Entry(const Entry &original)
        : nodeId(original.nodeId)
        , builder(original.builder, original.builder.allocator())
        {
        }
        Entry &operator=(const Entry &) = default;
    };

    class InstrumentorImp : public tukp::Instrumentor {
      public:
        InstrumentorImp(int nodeId, TableEventCollector *collector);
        ~InstrumentorImp() override;

        // Copies `event` into the collector when `operation` is
        // "emitProcessEvent" and the instrumentor is attached.
        void beginEvent(const char             *operation,
                        const tukt::TableEvent &event) override;
        void begin(const char *) override {}
        void end() override {}

        // From now on records nothing.
        void detach() { d_collector_p = nullptr; }

        int  nodeId() const { return d_nodeId; }
        bool isAttached() const { return d_collector_p != nullptr; }

      private:
        int                  d_nodeId;
        TableEventCollector *d_collector_p;  // not owned; null once detached
    };

    // Observes `context` (which must outlive the collector) from now on.
    explicit TableEventCollector(mejgc::Context   *context,
                                 kyrma::Allocator *basicAllocator = nullptr);
    TableEventCollector(const TableEventCollector &)            = delete;
    TableEventCollector &operator=(const TableEventCollector &) = delete;

    // Leaves the context's observers and detaches every instrumentor.
    ~TableEventCollector() override;

    // ---- meji::ContextObserverAdapter

    void onNodeReady(const mejgc::ContextNode *node) override;
    void onNodeRemoved(const mejgc::ContextNode *node) override;
    void onNodesLinked(const mejgc::ContextNode *,
                       const mejgc::ContextNode *) override
    {
    }
    void onNodesUnlinked(const mejgc::ContextNode *,
                         const mejgc::ContextNode *) override
    {
    }

    // ---- the collected events

    // In emission order.
    const std::pmr::vector<Entry> &events() const { return d_events; }

    // Forgets every collected event.
    void clearEvents() { d_events.clear(); }

    // The instrumentor handed to the node `nodeId`, or null.
    std::shared_ptr<InstrumentorImp> instrumentor(int nodeId) const;

    int numInstrumentors() const { return int(d_instrumentors.size()); }

  private:
    void append(int nodeId, const tukt::TableEvent &event);

    kyrma::Allocator                                               *d_allocator_p;
    std::pmr::unordered_map<int, std::shared_ptr<InstrumentorImp>>  d_instrumentors;
    std::pmr::vector<Entry>                                         d_events;
};

}  // namespace meji

#endif
