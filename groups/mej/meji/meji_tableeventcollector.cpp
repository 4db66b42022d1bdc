/*
 * Registers with a context as an observer, hands an instrumentor to each object that becomes ready
 * and accepts one, and stores the events these instrumentors see. An event travels from the
 * object's `beginEvent` call through the instrumentor, which adds the node id, to `append`. The
 * map and the object share ownership of an instrumentor, so it can outlive the collector;
 * detaching cuts its bare pointer back.
 */
#include <meji_tableeventcollector.h>

#include <mejgc_context.h>
#include <mejgc_contextnode.h>
#include <mejgc_object.h>

#include <mejp_instrumentable.h>

#include <tukt_tableevent.h>

#include <kyrma_defaultallocator.h>

#include <cstring>

namespace meji {
namespace {

const char k_EMIT_OPERATION[] = "emitProcessEvent";

}  // close unnamed namespace

// ---- InstrumentorImp

TableEventCollector::InstrumentorImp::InstrumentorImp(
                                           int                  nodeId,
                                           TableEventCollector *collector)
: d_nodeId(nodeId)
, d_collector_p(collector)
{
}

TableEventCollector::InstrumentorImp::~InstrumentorImp() = default;

void TableEventCollector::InstrumentorImp::beginEvent(
                                             const char             *operation,
                                             const tukt::TableEvent &event)
{
    // The null test comes before `strcmp`, which must not be given a null pointer. Names are
    // compared by content, so the caller's string may live at another address.
    if (d_collector_p && operation
        && 0 == std::strcmp(operation, k_EMIT_OPERATION)) {
        d_collector_p->append(d_nodeId, event);
    }
}

// ---- TableEventCollector

TableEventCollector::TableEventCollector(mejgc::Context   *context,
                                         kyrma::Allocator *basicAllocator)
: ContextObserverAdapter(basicAllocator)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_instrumentors(d_allocator_p)
, d_events(d_allocator_p)
{
    // The destructor reads this pointer back to leave the context. `context` must not be null, as
    // the next line dereferences it.
    setContext(context);
    context->addObserver(this);
}

TableEventCollector::~TableEventCollector()
{
    // The context and the instrumented objects keep pointers to this
    // collector: neither may reach it once it is gone.
    if (mejgc::Context *observed = context()) {
        observed->removeObserver(this);
        setContext(nullptr);
    }
    for (auto &entry : d_instrumentors) {
        entry.second->detach();
    }
}

void TableEventCollector::onNodeReady(const mejgc::ContextNode *node)
{
    // A cast sideways between two unrelated bases: it gives null for an object that is not
    // instrumentable, and for a node without an object.
    auto *instrumentable = dynamic_cast<mejp::Instrumentable *>(node->object());
    if (!instrumentable) {
        return;
    }
    // The instrumentor lives in the collector's allocator but is freed by its last owner, so the
    // allocator has to outlast objects that keep it.
    std::shared_ptr<InstrumentorImp> instrumentor =
        std::allocate_shared<InstrumentorImp>(
            std::pmr::polymorphic_allocator<InstrumentorImp>(d_allocator_p),
            node->id(), this);
    auto found = d_instrumentors.find(node->id());
    // When an id becomes ready again, the former instrumentor is silenced before it is replaced,
    // so at most one per node id records.
    if (found != d_instrumentors.end()) {
        found->second->detach();
        found->second = instrumentor;
    }
    else {
        d_instrumentors.emplace(node->id(), instrumentor);
    }
    instrumentable->setInstrumentor(instrumentor);
}

void TableEventCollector::onNodeRemoved(const mejgc::ContextNode *node)
{
    auto found = d_instrumentors.find(node->id());
    if (found == d_instrumentors.end()) {
        return;
    }
    // Erasing drops only the map's reference; without the detach, an object that holds the
    // instrumentor would go on recording.
    found->second->detach();
    d_instrumentors.erase(found);
}

std::shared_ptr<TableEventCollector::InstrumentorImp>
TableEventCollector::instrumentor(int nodeId) const
{
    auto found = d_instrumentors.find(nodeId);
    return found == d_instrumentors.end() ? nullptr : found->second;
}

void TableEventCollector::append(int nodeId, const tukt::TableEvent &event)
{
    // The version goes in first because it decides how the builder encodes moves. The three
    // setters then fill the entry in place, and `builder` stays valid because nothing else is
    // appended meanwhile.
    d_events.emplace_back(nodeId, event.version, d_allocator_p);
    tukt::TableEventBuilder &builder = d_events.back().builder;
    builder.setRowChanges(event);
    builder.setColumnChanges(event);
    builder.setCellUpdates(event);
}

}  // namespace meji
