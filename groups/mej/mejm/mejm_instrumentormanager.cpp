/*
 * Turns the operations of a context's tables into PROFILER calls on a recording session. The
 * manager observes the context; a node that becomes ready gets an instrumentor, which the map and
 * the node's object both refer to, and the table then calls `begin` or `beginEvent` and later
 * `end` on it. `beginEvent` also writes the table event through nested argument objects, which are
 * closed by scope, so the order of declarations and blocks decides the output. Since an object may
 * hold its instrumentor longer than the manager does, removal and `detach` silence instrumentors
 * before letting go of them.
 */
#include <mejm_instrumentormanager.h>

#include <mejgc_context.h>
#include <mejgc_contextnode.h>
#include <mejgc_object.h>

#include <mejp_instrumentable.h>

#include <tukp_instrumentorarguments.h>

#include <tukt_tableevent.h>

#include <tucp_argumentwriter.h>
#include <tucp_session.h>

#include <nyqt_functiontype.h>

#include <kyrma_defaultallocator.h>

namespace mejm {
namespace {

typedef tukp::InstrumentorArguments EventArguments;

bool isInstrumentedLevel(int level)
{
    return level == 2 || level == 3;
}

void writeSpanMembers(EventArguments *object, int start, int length)
{
    object->writer()->writeInt("Start", start);
    object->writer()->writeInt("Length", length);
}

// Writes `spans` as an array called `name`; an empty list returns before the array is opened, so
// its name does not appear at all.
void writeSpans(EventArguments                          *event,
                const char                         *name,
                const tukt::Span<tukt::IndexRange> &spans)
{
    if (spans.empty()) {
        return;
    }
    kyrma::ManagedPtr<EventArguments> array = event->beginArray(name);
    for (const tukt::IndexRange &span : spans) {
        // Each pass destroys `element`, which closes its object before the next one is opened;
        // `array` outlives the loop and closes last. The name is empty because it is an array
        // element.
        kyrma::ManagedPtr<EventArguments> element = array->beginObject("");
        writeSpanMembers(element.get(), span.position, span.count);
    }
}

void writeMoves(EventArguments                         *event,
                const char                        *name,
                const tukt::Span<tukt::IndexMove> &moves)
{
    if (moves.empty()) {
        return;
    }
    kyrma::ManagedPtr<EventArguments> array = event->beginArray(name);
    for (const tukt::IndexMove &move : moves) {
        kyrma::ManagedPtr<EventArguments> element = array->beginObject("");
        element->writer()->writeInt("Destination", move.destination);
        // Declared after `element` and so destroyed before it: "Source" closes inside its move. A
        // move {0, 4, 2} gives Destination 0 and a Source with Start 4 and Length 2.
        kyrma::ManagedPtr<EventArguments> source = element->beginObject("Source");
        writeSpanMembers(source.get(), move.position, move.count);
    }
}

void writeRectangles(EventArguments                         *event,
                     const char                        *name,
                     const tukt::Span<tukt::CellRange> &cells)
{
    if (cells.empty()) {
        return;
    }
    kyrma::ManagedPtr<EventArguments> array = event->beginArray(name);
    for (const tukt::CellRange &cell : cells) {
        kyrma::ManagedPtr<EventArguments> element = array->beginObject("");
        {
            // The block closes "Rows" before "Columns" is opened; without it "Columns" would begin
            // while "Rows" was still open.
            kyrma::ManagedPtr<EventArguments> rows = element->beginObject("Rows");
            writeSpanMembers(rows.get(), cell.rowStart, cell.rowCount);
        }
        kyrma::ManagedPtr<EventArguments> columns = element->beginObject("Columns");
        writeSpanMembers(columns.get(), cell.columnStart, cell.columnCount);
    }
}

// The moves of one axis by the event's move form (neither for another).
void writeAxisMoves(EventArguments                          *event,
                    int                                 version,
                    const char                         *permutationName,
                    const tukt::Span<tukt::IndexRange> &permutation,
                    const char                         *movesName,
                    const tukt::Span<tukt::IndexMove>  &moves)
{
    if (version == 1) {
        writeSpans(event, permutationName, permutation);
    }
    else if (version == 0) {
        writeMoves(event, movesName, moves);
    }
}

// The order of these statements is the order of the lists in the recording. `object` is destroyed
// on return, which closes "event" before the caller's `arguments` goes away.
void writeEvent(EventArguments *arguments, const tukt::TableEvent &event)
{
    kyrma::ManagedPtr<EventArguments> object = arguments->beginObject("event");
    writeSpans(object.get(), "columnDeletes", event.columnDeletes);
    writeAxisMoves(object.get(), event.version, "columnPermutation",
                   event.columnMoveRanges, "columnMoves", event.columnMoves);
    writeSpans(object.get(), "columnInserts", event.columnInserts);
    writeSpans(object.get(), "rowDeletes", event.rowDeletes);
    writeAxisMoves(object.get(), event.version, "rowPermutation",
                   event.rowMoveRanges, "rowMoves", event.rowMoves);
    writeSpans(object.get(), "rowInserts", event.rowInserts);
    writeRectangles(object.get(), "cellUpdates", event.cellUpdates);
}

}  // close unnamed namespace

// ---- InstrumentorImp

InstrumentorManager::InstrumentorImp::InstrumentorImp(
                                kyrma::Allocator                     *allocator,
                                int                                   nodeId,
                                const std::shared_ptr<tucp::Session> &session,
                                int                                   level)
: d_allocator_p(allocator)
, d_nodeId(nodeId)
, d_session(session)
, d_level(level)
, d_active(isInstrumentedLevel(level) && session)
{
}

InstrumentorManager::InstrumentorImp::~InstrumentorImp() = default;

// Leaves the call open after writing the event, so that whatever the table does until the matching
// `end` is recorded inside it.
void InstrumentorManager::InstrumentorImp::beginEvent(
                                             const char             *operation,
                                             const tukt::TableEvent &event)
{
    if (!d_active) {
        return;
    }
    d_session->begin(d_nodeId, operation, nyqt::FunctionType::e_PROFILER);
    // Lives only to the end of this method, so the arguments are finished before a nested call or
    // the closing `end` reaches the session.
    EventArguments arguments(d_session.get(), d_allocator_p);
    writeEvent(&arguments, event);
}

void InstrumentorManager::InstrumentorImp::begin(const char *operation)
{
    if (d_active) {
        d_session->begin(d_nodeId, operation, nyqt::FunctionType::e_PROFILER);
    }
}

void InstrumentorManager::InstrumentorImp::end()
{
    if (d_active) {
        d_session->end();
    }
}

// Clearing `d_active` is what makes the released session harmless to later calls: `begin`,
// `beginEvent` and `end` test that flag before they use the pointer.
void InstrumentorManager::InstrumentorImp::silence()
{
    d_level  = 0;
    d_active = false;
    d_session.reset();
}

// ---- InstrumentorManager

InstrumentorManager::InstrumentorManager(kyrma::Allocator *basicAllocator)
: ContextObserverAdapter(basicAllocator)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_level(0)
, d_instrumentors(d_allocator_p)
{
}

InstrumentorManager::~InstrumentorManager() = default;

// Attaching again to the same context replaces the session and level for nodes still to come
// without registering a second time as observer. Instrumentors already made keep the session and
// level they were built with.
void InstrumentorManager::attach(mejgc::Context                       *context,
                                 const std::shared_ptr<tucp::Session> &session,
                                 int                                   level)
{
    if (this->context() && this->context() != context) {
        detach();
    }
    d_session = session;
    d_level   = level;
    if (!this->context()) {
        setContext(context);
        context->addObserver(this);
    }
}

void InstrumentorManager::start(mejgc::Context                       *context,
                                const std::shared_ptr<tucp::Session> &session)
{
    attach(context, session, context->recordingLevel());
}

void InstrumentorManager::detach()
{
    // Kept in a local because the observer must be taken off this context and the stored pointer
    // is reset right after.
    mejgc::Context *observed = context();
    if (!observed) {
        return;
    }
    observed->removeObserver(this);
    setContext(nullptr);
    // Clearing the map drops only its own references; an object may still hold its instrumentor,
    // so each is silenced first.
    for (auto &entry : d_instrumentors) {
        entry.second->silence();
    }
    d_instrumentors.clear();
}

void InstrumentorManager::onNodeReady(const mejgc::ContextNode *node)
{
    // The cast gives null both for a node without an object and for an object of another kind;
    // neither gets an instrumentor.
    auto *instrumentable = dynamic_cast<mejp::Instrumentable *>(node->object());
    if (!instrumentable) {
        return;
    }
    std::shared_ptr<InstrumentorImp> instrumentor =
        std::allocate_shared<InstrumentorImp>(
            std::pmr::polymorphic_allocator<InstrumentorImp>(d_allocator_p),
            d_allocator_p, node->id(), d_session, d_level);
    d_instrumentors[node->id()] = instrumentor;  // releases a former one
    instrumentable->setInstrumentor(instrumentor);
}

void InstrumentorManager::onNodeRemoved(const mejgc::ContextNode *node)
{
    if (!dynamic_cast<mejp::Instrumentable *>(node->object())) {
        return;
    }
    // A node that was ready before the attach has an instrumentable object but no entry here, so
    // its removal ends at the next check.
    auto found = d_instrumentors.find(node->id());
    if (found == d_instrumentors.end()) {
        return;
    }
    // Moved out of the map first, since `erase` destroys the entry and `found` can't be used after
    // it; the local keeps the instrumentor alive for `silence`.
    std::shared_ptr<InstrumentorImp> instrumentor = std::move(found->second);
    d_instrumentors.erase(found);
    instrumentor->silence();
}

std::shared_ptr<InstrumentorManager::InstrumentorImp>
InstrumentorManager::instrumentor(int nodeId) const
{
    auto found = d_instrumentors.find(nodeId);
    return found == d_instrumentors.end() ? nullptr : found->second;
}

}  // namespace mejm
