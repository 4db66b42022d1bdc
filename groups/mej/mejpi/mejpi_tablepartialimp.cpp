/*
 * Holds a native table on behalf of scripts: it answers their calls, passes the table's events to
 * their observers and lets go of it on teardown. A typical member opens a recording frame, writes
 * its arguments, has the transaction state checked and then works on d_table, leaving failures in
 * the result holder or call context. Events come as setEventPending() and then processEvent(),
 * each looping over a snapshot because callbacks may change the lists. setTable() and
 * releaseTable() both part with a table through dropTable(), which delays destruction while events
 * are being delivered.
 */
#include <mejpi_tablepartialimp.h>

#include <mejpi_tableadapters.h>

#include <meji_transactionerrorutil.h>

#include <mejgc_contextnode.h>
#include <mejgc_model.h>

#include <mejp_argumentwriterutil.h>
#include <mejp_datumarrayvisitor.h>
#include <mejp_statisticsutil.h>
#include <mejp_tableeventutil.h>

#include <tukpi_nullinstrumentor.h>
#include <tukpi_tabletransformerpartialimp.h>

#include <tukp_cellwindow.h>
#include <tukp_columninfo.h>
#include <tukp_columntype.h>
#include <tukp_instrumentabletable.h>
#include <tukp_instrumentorarguments.h>
#include <tukp_table.h>
#include <tukp_tableerror.h>
#include <tukp_tablestatistics.h>

#include <tukt_datumutil.h>
#include <tukt_tableevent.h>

#include <tucp_argumentwriter.h>

#include <zuku_callutil.h>
#include <zuku_datumutil.h>
#include <zuku_reader.h>
#include <zukp_engine.h>
#include <zukp_scriptobject.h>
#include <zukt_callcontext.h>
#include <zukt_errorcode.h>

#include <meft_objectpath.h>

#include <kemb_uuidutil.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>

#include <mefs_memoutstream.h>

#include <kivl_log.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>

namespace mejpi {
namespace {

KIVL_LOG_SET_CATEGORY("MEJPI.TABLEPARTIALIMP");

// Shared by all tables of the process, so a token handed out by one table does not turn up in
// another's map. The first token is 0, which therefore must not be read as "none".
std::atomic<int> s_nextToken{0};

// Derives the guid from the node id alone: its low 48 bits go, highest byte first, into bytes 10
// to 15, and the others stay zero. Id 258 (0x0102) sets byte 14 to 1 and byte 15 to 2; id -1 sets
// all six to 0xff. Two tables have different guids only as long as their node ids differ.
kemb::Uuid guidOf(int nodeId)
{
    unsigned char      bytes[kemb::Uuid::k_SIZE] = {};
    // Widened first because the loop shifts by up to 40 bits, which is more than a 32-bit int
    // allows.
    const std::int64_t id                        = nodeId;  // sign-extended
    for (int i = 0; i < 6; ++i) {
        bytes[15 - i] = static_cast<unsigned char>(
                                   (std::uint64_t(id) >> (8 * i)) & 0xffu);
    }
    return kemb::Uuid(bytes);
}

// A script object datum for `object`.
kemd::Datum objectDatum(zukp::ScriptObject *object)
{
    return zuku::DatumUtil::createScriptObject(object);
}

// False for null as well, so callers need no test of their own.
bool isFunction(const zukp::ScriptObject *object)
{
    return object && object->kind() == zukp::ScriptObject::e_FUNCTION;
}

// Calls `function` with `self` as 'this'; the result is dropped (a script
// exception included: the observers' failures are their own).
void callDiscarding(zukp::ScriptObject *function,
                    zukp::ScriptObject *self,
                    const kemd::Datum  *arguments,
                    int                 count,
                    kyrma::Allocator   *allocator)
{
    // Callers may pass null or an object that cannot be called; raw observers are stored
    // unchecked, so this is where a missing callback is skipped.
    if (!isFunction(function)) {
        return;
    }
    // The holder frees whatever the function returned when it goes out of scope.
    kemd::ManagedDatum result(allocator);
    function->call(self, arguments, count, &result);
}

// ASCII letters in lower case, every other byte as it is.
struct LowerTable {
    // One entry for each byte value, filled at compile time: 'A' (65) maps to 97, while digits,
    // punctuation and bytes of 128 and more map to themselves, so UTF-8 sequences pass unchanged.
    unsigned char d_map[256];
    constexpr LowerTable()
    : d_map()
    {
        for (int c = 0; c < 256; ++c) {
            d_map[c] = (c >= 'A' && c <= 'Z') ? (unsigned char)(c + 32)
                                               : (unsigned char)(c);
        }
    }
};
constexpr LowerTable k_LOWER;

unsigned char lower(char c)
{
    // Where char is signed, the byte 0xE9 would be the index -23 without this cast.
    return k_LOWER.d_map[static_cast<unsigned char>(c)];
}

// Whether `text` contains `lowerQuery` (already lower case), comparing
// ASCII letters without regard to case.
bool containsCaseless(std::string_view text, std::string_view lowerQuery)
{
    // Also protects the subtraction below: the sizes are unsigned, and a longer query would wrap
    // around to a huge `last`.
    if (lowerQuery.size() > text.size()) {
        return false;
    }
    // The query must not be empty, since its first byte is read unconditionally; hasContentMatch()
    // returns early for an empty one.
    const unsigned char first = static_cast<unsigned char>(lowerQuery[0]);
    const std::size_t   last  = text.size() - lowerQuery.size();
    // `last` is the final position at which the query still fits. For the text "Total" and the
    // query "ta" it is 3: position 0 matches 't' but then meets 'o', position 1 fails at once, and
    // position 2 matches both letters.
    for (std::size_t i = 0; i <= last; ++i) {
        if (lower(text[i]) != first) {
            continue;
        }
        std::size_t j = 1;
        while (j < lowerQuery.size()
               && lower(text[i + j])
                      == static_cast<unsigned char>(lowerQuery[j])) {
            ++j;
        }
        if (j == lowerQuery.size()) {
            return true;
        }
    }
    return false;
}

// Gives the refusal text for a value that may not be stored in a cell, or null for one that may.
// The texts are literals, so the caller can keep the pointer.
const char *invalidValueKind(const kemd::Datum &value)
{
    // Every refused kind is a user-defined one: one test passes the rest.
    if (value.type() != kemd::Datum::e_USERDEFINED) {
        return nullptr;
    }
    if (zuku::DatumUtil::isUndefined(value)) {
        return "'undefined' is not a valid type, please use 'null'";
    }
    if (zuku::DatumUtil::isScriptObject(value)) {
        const zukp::ScriptObject *object = zuku::DatumUtil::scriptObject(value);
        // A datum that carries a null script object takes the value -1 and so ends in the default
        // case, as 'object'.
        switch (object ? object->kind() : -1) {
          case zukp::ScriptObject::e_ARRAY:
            return "'array' is not a valid type";
          case zukp::ScriptObject::e_FUNCTION:
            return "'function' is not a valid type";
          default:
            return "'object' is not a valid type";
        }
    }
    // What arrives here is user-defined, but neither undefined nor a script object.
    if (value.type() == kemd::Datum::e_USERDEFINED) {
        return "'unknown' is not a valid type";
    }
    return nullptr;
}

}  // close unnamed namespace

// ---- construction

TablePartialImp::TablePartialImp(zukp::Engine     *engine,
                                 mejgc::Context   *context,
                                 mejgc::Model     *model,
                                 std::string_view  name,
                                 std::string_view  typeName,
                                 kyrma::Allocator *basicAllocator)
: Base(engine, context, basicAllocator)
, d_model_p(model)
, d_observerFacet_p(nullptr)
, d_transformerFacet_p(nullptr)
, d_typeName(typeName, Base::allocator())
, d_observers(Base::allocator())
, d_rawObservers(Base::allocator())
, d_guid(guidOf(Base::nodeId()))
, d_instrumentor(tukpi::NullInstrumentorUtil::makeShared())
, d_errorTransformer_p(nullptr)
, d_dependedOn(Base::allocator())
, d_pending(false)
, d_observing(false)
, d_delivering(0)
, d_retiredTables(Base::allocator())
{
    // An unnamed table gets a name made of its type and guid, "[TableAdapter]" followed by the
    // guid's text for a TableAdapter. The guid comes from the node id, so base class and d_guid
    // have to be initialized before this runs.
    if (name.empty()) {
        std::pmr::string text(Base::allocator());
        text.append("[").append(typeName).append("]");
        text.append(kemb::UuidUtil::toString(d_guid, Base::allocator()));
        setName(text);
    }
    else {
        setName(name);
    }
    // Links the model's node to this one in the context; without a model or a context there is
    // nothing to link.
    if (d_model_p && context) {
        context->link(d_model_p->nodeId(), Base::nodeId());
    }
}

TablePartialImp::~TablePartialImp()
{
    // The table is held by a shared pointer and can outlive this object, so the plain `this` in
    // its observer list has to be taken out here.
    if (d_observing && d_table) {
        d_table->removeObserver(this);
    }
}

int TablePartialImp::nextRawObserverToken()
{
    return s_nextToken.fetch_add(1);
}

void TablePartialImp::registerScriptMethods(zukt::Blueprint *blueprint)
{
    TableAdapters::registerCommonMembers(blueprint);
}

// Finds the script table that wraps exactly this native table, by pointer and not by content. The
// context's nodes are walked one after the other and the first match wins, so the cost grows with
// the number of nodes. Null if there is none, which setCellValue() answers by leaving the name out
// of its message.
mejgc::Table *TablePartialImp::findScriptTable(const mejgc::Context *context,
                                               const tukp::Table    *table)
{
    if (!context || !table) {
        return nullptr;
    }
    kyrma::ManagedPtr<mejgc::ContextNodeConstIterator> it = context->nodes();
    while (it && it->hasNext()) {
        const mejgc::ContextNode *node = it->next();
        // A node may have no object, or one that is no table; the cast gives null for both and the
        // walk goes on.
        auto *candidate = node ? dynamic_cast<mejgc::Table *>(node->object())
                               : nullptr;
        if (candidate && candidate->table().get() == table) {
            return candidate;
        }
    }
    return nullptr;
}

void TablePartialImp::setTable(kyrma::ManagedPtr<tukp::Table> table)
{
    // Ownership moves together with the original deleter: the shared pointer calls that deleter
    // instead of `delete`, so the table is freed in the way its creator arranged.
    std::pair<tukp::Table *, kyrma::ManagedPtrDeleter> released =
                                                              table.release();
    kyrma::ManagedPtrDeleter deleter = released.second;
    setTable(std::shared_ptr<tukp::Table>(
        released.first, [deleter](tukp::Table *object) { deleter(object); }));
}

// Replaces the table while the script observers stay registered. An existing observation is ended
// on the old table first, while d_table still refers to it, and started again on the new one;
// d_observing itself does not change. The constructor leaves d_table null, so most members need
// this call before they can work.
void TablePartialImp::setTable(std::shared_ptr<tukp::Table> table)
{
    if (d_observing && d_table) {
        d_table->removeObserver(this);
    }
    // Both facets are plain pointers into the new table, null where it lacks that interface. They
    // are read from `table` now, because the move below empties it.
    d_observerFacet_p    = dynamic_cast<tukp::TableObserver *>(table.get());
    d_transformerFacet_p =
                  dynamic_cast<tukpi::TableTransformerPartialImp *>(table.get());
    // Must come before the assignment: overwriting d_table directly could destroy the old table in
    // the middle of its own event loop.
    dropTable();
    d_table = std::move(table);
    if (d_observing && d_table) {
        d_table->appendObserver(this);
    }
    // Comes last, as it acts on the new d_table; an instrumentor set before there was a table
    // takes effect here.
    applyInstrumentor();
}

void TablePartialImp::addDependency(mejgc::Object *object)
{
    if (!object) {
        return;
    }
    // The index operator starts a new object at 0, and the context link is made only when the
    // count reaches 1. Adding an object twice and removing it once leaves the count at 1 and the
    // link in place.
    int &count = d_dependedOn[object];
    if (++count == 1 && context()) {
        context()->link(object->nodeId(), nodeId());
    }
}

void TablePartialImp::removeDependency(mejgc::Object *object)
{
    const auto it = d_dependedOn.find(object);
    // Removing an object that was never added, or was removed already, does nothing.
    if (it == d_dependedOn.end()) {
        return;
    }
    if (--it->second <= 0) {
        d_dependedOn.erase(it);
        if (context()) {
            context()->unlink(object->nodeId(), nodeId());
        }
    }
}

int TablePartialImp::dependencyCount(const mejgc::Object *object) const
{
    // The cast only matches the map's key type; the object is not changed.
    const auto it = d_dependedOn.find(const_cast<mejgc::Object *>(object));
    return it == d_dependedOn.end() ? 0 : it->second;
}

void TablePartialImp::reportObjectTransactionError() const
{
    kemma::LocalSequentialAllocator<512> arena(allocator());
    std::pmr::string                     text(&arena);
    meji::TransactionErrorUtil::formatObjectMessage(
                 &text, *this, name(), d_typeName, context(), allocator());
    context()->reportError(text);
}

void TablePartialImp::checkNotInTransaction(const mejgc::Table &base) const
{
    if (!context()) {
        return;
    }
    kemma::LocalSequentialAllocator<512> arena(allocator());
    std::pmr::string                     text(&arena);
    meji::TransactionErrorUtil::formatTableMessage(
                 &text, name(), d_typeName, base, context(), allocator());
    // An empty text means there is nothing to report. The caller gets no verdict: the problem goes
    // to the context, and once that call returns the caller carries on with its work.
    if (!text.empty()) {
        context()->reportError(text);
    }
}

// ---- mejgc::Table

bool TablePartialImp::isTransactionActive() const
{
    // Without a table, before setTable() or after teardown, the answer is false.
    return d_table && d_table->isTransactionActive();
}

bool TablePartialImp::isAncestorTransactionActive() const
{
    // Set only if the native table is itself an observer of other tables, so this tells whether
    // one of those has announced an event that is still to come; a table without sources gives
    // false.
    return d_observerFacet_p && d_observerFacet_p->isEventPending();
}

// ---- script references

void TablePartialImp::appendScriptObject(
                         std::pmr::vector<zukp::ScriptObject *> *references,
                         const mejgc::Object                    *object)
{
    if (object) {
        if (zukp::ScriptObject *scriptObject = object->scriptObject()) {
            references->push_back(scriptObject);
        }
    }
}

// Collects the script objects that this table refers to by plain pointer. Such a pointer keeps
// nothing alive by itself, so a new field that holds a script object has to be added here too.
void TablePartialImp::getReferences(
                         std::pmr::vector<zukp::ScriptObject *> *references)
{
    appendScriptObject(references, d_model_p);
    if (d_errorTransformer_p) {
        references->push_back(d_errorTransformer_p);
    }
    for (const auto &entry : d_dependedOn) {
        appendScriptObject(references, entry.first);
    }
    // No null test is needed, since appendObserver() accepts functions only.
    for (const ObserverEntry &entry : d_observers) {
        references->push_back(entry.function);
    }
    for (const auto &entry : d_rawObservers) {
        // Either half of a raw entry may be null, because appendObserverRaw() stores both as they
        // come.
        if (entry.second.first) {
            references->push_back(entry.second.first);
        }
        if (entry.second.second) {
            references->push_back(entry.second.second);
        }
    }
    Base::getReferences(references);
}

// ---- facets

void TablePartialImp::getStatistics(kemd::ManagedDatum *result)
{
    buildStatistics(result);
}

std::string_view TablePartialImp::setInstrumentor(
                    const std::shared_ptr<tukp::Instrumentor> &instrumentor)
{
    // Null is replaced by the null instrumentor, so the rest of the class can use d_instrumentor
    // without testing it.
    d_instrumentor = instrumentor ? instrumentor
                                  : tukpi::NullInstrumentorUtil::makeShared();
    if (d_table) {
        applyInstrumentor();
    }
    return name();
}

void TablePartialImp::clearInstrumentor()
{
    resetInstrumentor();
}

void TablePartialImp::applyInstrumentor()
{
    // The null instrumentor is not handed to the table, which spares the cast below in the usual
    // case without instrumentation.
    if (tukpi::NullInstrumentorUtil::isNull(d_instrumentor.get())) {
        return;
    }
    if (auto *target = dynamic_cast<tukp::InstrumentableTable *>(d_table.get())) {
        // The table receives a plain pointer, so d_instrumentor has to stay alive for as long as
        // the table uses it.
        target->setInstrumentor(d_instrumentor.get());
    }
}

void TablePartialImp::resetInstrumentor()
{
    if (tukpi::NullInstrumentorUtil::isNull(d_instrumentor.get())) {
        return;
    }
    // From here on the table may hold a pointer to an instrumentor that is gone, so the
    // replacement must be given to it right away, with no call to the table in between.
    tukpi::NullInstrumentorUtil::reset(&d_instrumentor);
    if (auto *target = dynamic_cast<tukp::InstrumentableTable *>(d_table.get())) {
        target->setInstrumentor(d_instrumentor.get());
    }
}

// ---- event delivery

void TablePartialImp::startObserving()
{
    // The native table sees a single observer, this object, however many script functions are
    // registered; d_observing keeps a second registration from happening.
    if (!d_observing && d_table) {
        d_table->appendObserver(this);
        d_observing = true;
    }
}

void TablePartialImp::stopObservingIfUnused()
{
    // Both lists have to be empty: while one raw or ordinary observer is left, the native table's
    // events are still needed.
    if (d_observing && d_observers.empty() && d_rawObservers.empty()) {
        if (d_table) {
            d_table->removeObserver(this);
        }
        d_observing = false;
    }
}

// Compares functions by identity. The result points into d_observers, so it holds only until that
// list is changed.
TablePartialImp::ObserverEntry *TablePartialImp::findObserver(
                                           const zukp::ScriptObject *function)
{
    for (ObserverEntry &entry : d_observers) {
        if (entry.function == function) {
            return &entry;
        }
    }
    return nullptr;
}

void TablePartialImp::setEventPending(const tukp::Table *)
{
    d_pending = true;
    if (d_rawObservers.empty()) {
        return;
    }
    // A depth counter and not a flag, since a callback can set off another delivery. While it is
    // above zero, dropTable() keeps a replaced table alive.
    ++d_delivering;
    // Callbacks can add and remove observers, which would disturb a loop over the map itself. One
    // added during this loop is not called in it, and one removed is skipped by the lookup below:
    // if token 4's callback removes token 5 before its turn, token 5 is in the copy but no longer
    // called.
    std::pmr::vector<std::pair<int, RawEntry>> snapshot(
                     d_rawObservers.begin(), d_rawObservers.end(), allocator());
    for (const auto &entry : snapshot) {
        if (d_rawObservers.find(entry.first) == d_rawObservers.end()) {
            continue;  // removed by an earlier callback
        }
        callDiscarding(entry.second.first, scriptObject(), nullptr, 0,
                       allocator());
    }
    --d_delivering;
}

void TablePartialImp::processEvent(const tukp::Table *,
                                   const tukt::TableEvent &event)
{
    d_pending = false;
    ++d_delivering;
    if (!d_observers.empty()) {
        // Copied for the same reason as in setEventPending(): a callback may change the list while
        // it is being worked through.
        const std::pmr::vector<ObserverEntry> snapshot(d_observers,
                                                       allocator());
        for (const ObserverEntry &entry : snapshot) {
            // Looked up afresh, so that flags changed by an earlier callback already count for
            // this event.
            const ObserverEntry *current = findObserver(entry.function);
            if (!current) {
                continue;  // removed by an earlier callback
            }
            // The flags are passed by reference into d_observers. notifyObserver() has to read
            // them before it calls the script, because a callback that adds an observer may move
            // the list's storage.
            notifyObserver(current->function, current->flags, event);
        }
    }
    else if (!d_rawObservers.empty()) {
        kemd::ManagedDatum datum(allocator());
        // Converted once and shared by all the callbacks below; the holder owns the datum until
        // the loop is done.
        datum.adopt(mejp::TableEventUtil::tableEventToDatum(event, allocator()));
        std::pmr::vector<std::pair<int, RawEntry>> snapshot(
                     d_rawObservers.begin(), d_rawObservers.end(), allocator());
        for (const auto &entry : snapshot) {
            // Skips an observer that a callback earlier in this loop has removed.
            if (d_rawObservers.find(entry.first) == d_rawObservers.end()) {
                continue;
            }
            callDiscarding(entry.second.second, scriptObject(),
                           &datum.datum(), 1, allocator());
        }
    }
    --d_delivering;
}

void TablePartialImp::notifyObserver(zukp::ScriptObject     *function,
                                     const ObserverFlags    &flags,
                                     const tukt::TableEvent &event)
{
    // Moves count in either encoding: observers learn the kind only.
    const bool columns = flags.columnChanges && event.changesColumns();
    // One entry in any of the four row lists is enough.
    const bool rows = flags.rowChanges
                      && !(event.rowDeletes.empty() && event.rowMoves.empty()
                           && event.rowMoveRanges.empty()
                           && event.rowInserts.empty());
    const bool cells = flags.cellChanges && !event.cellUpdates.empty();
    // An observer is not called for changes it did not ask for, so a cell update alone never
    // reaches one registered for `rowChanges` only.
    if (!columns && !rows && !cells) {
        return;
    }
    zukp::Engine *scriptEngine = engine();
    if (!scriptEngine) {
        return;
    }
    kemd::ManagedDatum ignored(allocator());
    // Builds the value of one change group: an object whose `deletes`, `moves` and `inserts` are
    // arrays left empty.
    const auto changes = [&]() {
        kyrma::ManagedPtr<zukp::ScriptObject> change = scriptEngine->newObject();
        for (const char *part : {"deletes", "moves", "inserts"}) {
            kyrma::ManagedPtr<zukp::ScriptObject> array =
                                                     scriptEngine->newArray();
            change->setField(part, objectDatum(array.get()), &ignored);
        }
        return change;
    };
    // Only the groups that apply become fields. If a row was inserted and a cell updated, an
    // observer with `rowChanges` alone gets {rowChanges: {deletes: [], moves: [], inserts: []}},
    // without a `cellChanges` field.
    kyrma::ManagedPtr<zukp::ScriptObject> argument = scriptEngine->newObject();
    if (columns) {
        kyrma::ManagedPtr<zukp::ScriptObject> change = changes();
        argument->setField("columnChanges", objectDatum(change.get()),
                           &ignored);
    }
    if (rows) {
        kyrma::ManagedPtr<zukp::ScriptObject> change = changes();
        argument->setField("rowChanges", objectDatum(change.get()), &ignored);
    }
    if (cells) {
        kyrma::ManagedPtr<zukp::ScriptObject> array = scriptEngine->newArray();
        argument->setField("cellChanges", objectDatum(array.get()), &ignored);
    }
    // The datum is made from a plain pointer, so `argument` has to stay in scope until the call
    // has returned.
    const kemd::Datum value = objectDatum(argument.get());
    callDiscarding(function, scriptObject(), &value, 1, allocator());
}

// ---- teardown

void TablePartialImp::releaseResources()
{
    // Goes first, while d_table is still set: the observers are taken off the table before
    // releaseTable() lets go of it.
    detachObservers();
    clearDependencies();
    releaseTable();
    // Plain pointers to objects owned elsewhere. Clearing them lets the model go after this table
    // has been torn down.
    d_errorTransformer_p = nullptr;
    d_model_p            = nullptr;
}

void TablePartialImp::clearDependencies()
{
    d_dependedOn.clear();
}

void TablePartialImp::detachObservers()
{
    // With no script observers there is nothing to clear; should the table still be observed,
    // releaseTable() ends that.
    if (d_observers.empty() && d_rawObservers.empty()) {
        return;
    }
    if (d_observing && d_table) {
        d_table->removeObserver(this);
    }
    d_observing = false;
    d_rawObservers.clear();
    d_observers.clear();
}

void TablePartialImp::releaseTable()
{
    // Has to run while d_table is set: other owners may keep the table, and it must not go on
    // using this object's instrumentor.
    resetInstrumentor();
    // The facets point into the table, so they are cleared before it can be destroyed.
    d_observerFacet_p    = nullptr;
    d_transformerFacet_p = nullptr;
    if (d_observing && d_table) {
        d_table->removeObserver(this);
        d_observing = false;
    }
    dropTable();
}

void TablePartialImp::dropTable()
{
    if (!d_table) {
        return;
    }
    // A counter above zero means that setEventPending() or processEvent() is further up the call
    // stack, for example when a callback disposes this object or sets another table.
    if (d_delivering > 0) {
        // The table is emitting to us: destroying it now would pull its
        // observer list away from under its own loop.
        d_retiredTables.push_back(std::move(d_table));
    }
    // After the move above d_table is already empty and this changes nothing; otherwise it gives
    // up this object's share of the table.
    d_table.reset();
}

void TablePartialImp::appendStatistics(kemd::DatumMapOwningKeysBuilder *map) const
{
    appendAllocatorStatistics(map);
    if (d_table) {
        // A table may have no statistics, and then only the allocator's figures are added.
        if (const tukp::TableStatistics *statistics = d_table->statistics()) {
            mejp::StatisticsUtil::tableStatisticsToDatum(map, *statistics);
        }
    }
}

// ---- common script members

void TablePartialImp::setValue(zukt::CallContext *context,
                               int                row,
                               int                column,
                               const kemd::Datum &value)
{
    CallFrame frame = recordCall("setValue");
    // Null when the call is not being recorded. The arguments are written before the cell is
    // touched, so a refused write is in the record as well.
    if (tukp::InstrumentorArguments *arguments = frame.arguments()) {
        arguments->writer()->writeInt("row", row);
        arguments->writer()->writeInt("column", column);
        arguments->writeDatum("value", value);
    }
    setCellValue(context, row, column, value, false);
}

void TablePartialImp::setValueCoerced(zukt::CallContext *context,
                                      int                row,
                                      int                column,
                                      const kemd::Datum &value)
{
    CallFrame frame = recordCall("setValueCoerced");
    if (tukp::InstrumentorArguments *arguments = frame.arguments()) {
        arguments->writer()->writeInt("row", row);
        arguments->writer()->writeInt("column", column);
        arguments->writeDatum("value", value);
    }
    setCellValue(context, row, column, value, true);
}

// The common body of setValue() and setValueCoerced(). It refuses kinds of values that no cell may
// hold, converts if asked, writes, and turns a failed write into a text for the script. The errors
// it finds itself are stored in the call context, after which it returns.
void TablePartialImp::setCellValue(zukt::CallContext *context,
                                   int                row,
                                   int                column,
                                   const kemd::Datum &value,
                                   bool               coerce)
{
    checkNotInTransaction();
    // Tests the value as the script passed it, ahead of the conversion, so both members refuse the
    // same kinds with the same texts.
    if (const char *refusal = invalidValueKind(value)) {
        context->setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR, refusal);
        return;
    }
    kemd::ManagedDatum converted(context->allocator());
    kemd::ManagedDatum error(context->allocator());
    // Points to the caller's value or to the conversion's result; the holders above are declared
    // out here so that they outlive the write.
    const kemd::Datum *toWrite = &value;
    // columnInfo() needs a valid column. For one out of range the conversion is skipped and the
    // write below fails, which gives the out-of-bounds message.
    if (coerce && column >= 0 && column < d_table->numColumns()) {
        toWrite = tukp::ColumnTypeUtil::convert(
                 &converted, &error, value, d_table->columnInfo(column).type);
        if (toWrite->type() == kemd::Datum::e_ERROR) {
            // The conversion's own error is passed on as it is, and the cell keeps its old value.
            context->copyError(toWrite->theError());
            return;
        }
    }

    tukp::TableError holder(context->allocator());
    const int rc = d_table->setValueChecked(&holder, row, column, *toWrite);
    if (rc == 0) {
        return;
    }
    // Read after the failed write, for the message only.
    const int rowsNow    = d_table->numRows();
    const int columnsNow = d_table->numColumns();
    mefs::MemOutStream text(context->allocator());
    text << "Unable to set value at (" << row << ", " << column << ")";
    // Three outcomes are told apart: 0 is success, -1 a failure without a reason from the table,
    // and any other code one for which the holder carries the message and the table it came from.
    if (rc != -1) {
        // The table filled the holder: it names its own reason.
        text << " as that cell is not writable! The specific error given by "
                "the table ";
        // The table that refused can be a different one from d_table. Its name is added only if a
        // script table in this context wraps it.
        if (const mejgc::Table *origin =
                               findScriptTable(this->context(), holder.table)) {
            text << "'" << origin->name() << "' ";
        }
        text << "is: " << holder.message;
    }
    else if (row < 0 || row >= rowsNow || column < 0 || column >= columnsNow) {
        // The bounds are half-open: a table of 3 rows and 2 columns reports "( [0, 3), [0, 2) )",
        // so row 3 is the first one outside.
        text << " since the coordinates are out of bounds! Coordinate bounds "
                "are: ( [0, "
             << rowsNow << "), [0, " << columnsNow << ") ).";
    }
    else {
        text << " as that cell is not writable!";
    }
    context->setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR, text.str());
}

const kemd::Datum &TablePartialImp::getValue(kemd::ManagedDatum *result,
                                             int                 row,
                                             int                 column) const
{
    CallFrame frame = recordCall("getValue");
    // Kept in a variable because it is used twice: for the coordinates now and for the value at
    // the end.
    tukp::InstrumentorArguments *arguments = frame.arguments();
    if (arguments) {
        arguments->writer()->writeInt("row", row);
        arguments->writer()->writeInt("column", column);
    }
    checkNotInTransaction();
    // Any nonzero code is reported as out of bounds. The early return also means that the error
    // transformer never sees this error and that no value is recorded.
    if (0 != d_table->getValueChecked(result, row, column)) {
        mefs::MemOutStream text(result->allocator());
        text << "(" << row << ", " << column
             << ") is out of bounds!  this.numRows === " << d_table->numRows()
             << " and this.numColumns === " << d_table->numColumns();
        zuku::CallUtil::setUnspecifiedError(result, text.str());
        return result->datum();
    }
    // Concerns an error stored in the cell as its value. Without a transformer, or with an object
    // that is not a function, the script gets that error unchanged.
    if (result->datum().type() == kemd::Datum::e_ERROR
        && isFunction(d_errorTransformer_p)) {
        const kemd::Datum message = kemd::Datum::copyString(
                  result->datum().theError().message(), result->allocator());
        // Owns the copied message during the call, since the function is given a reference to it
        // and not a copy.
        kemd::ManagedDatum held(result->allocator());
        held.adopt(message);
        kemd::ManagedDatum transformed(result->allocator());
        d_errorTransformer_p->call(scriptObject(), &held.datum(), 1,
                                   &transformed);
        // What the function returned takes the place of the cell's error; the table itself is not
        // changed.
        result->assign(transformed.datum());
    }
    // Written after the transformer has run, so the record shows the value that the script
    // received.
    if (arguments) {
        arguments->writeDatum("value", result->datum());
    }
    return result->datum();
}

const kemd::Datum &TablePartialImp::subsetColumns(kemd::ManagedDatum *result,
                                                  int rowStart,
                                                  int rowLength,
                                                  int colStart,
                                                  int colLength) const
{
    CallFrame frame = recordCall("subsetColumns");
    if (tukp::InstrumentorArguments *arguments = frame.arguments()) {
        arguments->writer()->writeInt("rowStart", rowStart);
        arguments->writer()->writeInt("rowLength", rowLength);
        arguments->writer()->writeInt("colStart", colStart);
        arguments->writer()->writeInt("colLength", colLength);
    }
    checkNotInTransaction();
    // 64 bits wide, because a start and a length from a script can add up to more than an int
    // holds: 1 + 2147483647 would overflow.
    const std::int64_t rows    = d_table->numRows();
    const std::int64_t columns = d_table->numColumns();
    // A start equal to the size is allowed if the length is 0. With 5 rows, (5, 0) passes, (3, 2)
    // passes because 3 + 2 = 5, and (4, 2) is refused because 6 is more than 5.
    const bool inside = 0 <= rowStart && rowStart <= rows && 0 <= rowLength
                        && std::int64_t(rowStart) + rowLength <= rows
                        && 0 <= colStart && colStart <= columns
                        && 0 <= colLength
                        && std::int64_t(colStart) + colLength <= columns;
    if (!inside) {
        mefs::MemOutStream text(result->allocator());
        text << "{Range(" << rowStart << ", " << rowLength << "), Range("
             << colStart << ", " << colLength
             << ")} is out of bounds!  this.numRows === " << rows
             << " and this.numColumns === " << columns;
        zuku::CallUtil::setUnspecifiedError(result, text.str());
        return result->datum();
    }
    mejp::DatumArrayVisitor visitor(rowLength, colLength, result->allocator());
    // For an area without cells the table is not asked at all; the visitor still delivers the
    // result, built for the lengths given above.
    if (rowLength > 0 && colLength > 0) {
        const tukp::CellWindow window{0, rowStart, rowLength,
                                      0, colStart, colLength};
        d_table->visitCellValues(&visitor,
                                 tukt::Span<tukp::CellWindow>(&window, 1));
    }
    // The result holder takes over what the visitor built, so nothing is copied here.
    result->adopt(visitor.release());
    return result->datum();
}

const kemd::Datum &TablePartialImp::columnName(kemd::ManagedDatum *result,
                                               int                 column) const
{
    CallFrame frame = recordCall("columnName");
    if (tukp::InstrumentorArguments *arguments = frame.arguments()) {
        arguments->writer()->writeInt("column", column);
    }
    checkNotInTransaction();
    const int columns = d_table->numColumns();
    // Has to come before columnInfo(), which is given valid indexes only; -1 and the column count
    // itself are both refused.
    if (column < 0 || column >= columns) {
        mefs::MemOutStream text(result->allocator());
        text << "Column " << column
             << " is out of bounds!  this.numColumns === " << columns;
        zuku::CallUtil::setUnspecifiedError(result, text.str());
        return result->datum();
    }
    // Copied into the result's allocator, so the name does not depend on the table's storage.
    result->adopt(kemd::Datum::copyString(d_table->columnInfo(column).name,
                                          result->allocator()));
    return result->datum();
}

int TablePartialImp::columnIndex(std::string_view name) const
{
    CallFrame frame = recordCall("columnIndex");
    if (tukp::InstrumentorArguments *arguments = frame.arguments()) {
        arguments->writer()->writeString("name", name);
    }
    checkNotInTransaction();
    return d_table->columnIndex(name);
}

bool TablePartialImp::columnExists(std::string_view name) const
{
    CallFrame frame = recordCall("columnExists");
    if (tukp::InstrumentorArguments *arguments = frame.arguments()) {
        arguments->writer()->writeString("name", name);
    }
    checkNotInTransaction();
    // A negative index stands for an unknown name, the same answer that columnIndex() passes to
    // the script.
    return d_table->columnIndex(name) >= 0;
}

void TablePartialImp::appendObserver(kemd::ManagedDatum *result,
                                     const zuku::Reader &options,
                                     zukp::ScriptObject *observer)
{
    CallFrame frame = recordCall("appendObserver");
    if (tukp::InstrumentorArguments *arguments = frame.arguments()) {
        mejp::ArgumentWriterUtil::writeScriptValue(arguments, "options",
                                                   options);
    }
    checkNotInTransaction();
    ObserverFlags flags;
    // An option that is absent counts as false, so a caller names only the kinds of change it
    // wants.
    const auto read = [&options](const char *key) {
        const zuku::Reader value = options.property(key);
        return value.type() != zuku::Reader::e_UNDEFINED && value.asBool();
    };
    flags.columnChanges = read("columnChanges");
    flags.rowChanges    = read("rowChanges");
    flags.cellChanges   = read("cellChanges");
    if (!isFunction(observer)) {
        // Index 1 because the function is the script's second argument, after the options.
        const meft::ObjectPath path(1, meft::ObjectPath::argumentsRoot());
        zuku::CallUtil::setTypeError(result,
                                     "<Function>(<Object> eventDelegate)",
                                     objectDatum(observer), &path,
                                     &zuku::CallUtil::scriptTypeName);
        return;
    }
    // An observer without a flag would never be called, so it is refused instead of stored.
    if (!flags.columnChanges && !flags.rowChanges && !flags.cellChanges) {
        zuku::CallUtil::setUnspecifiedError(
            result, "one option must be specified: 'columnChanges', "
                    "'rowChanges', 'cellChanges'");
        return;
    }
    // Placed after the checks, so a refused call does not start observing the table.
    startObserving();
    // Adding the same function again replaces its flags and does not make a second entry; a single
    // removeObserver() is therefore enough to end it.
    if (ObserverEntry *entry = findObserver(observer)) {
        entry->flags = flags;
        return;
    }
    d_observers.push_back(ObserverEntry{observer, flags});
}

void TablePartialImp::removeObserver(kemd::ManagedDatum *result,
                                     zukp::ScriptObject *observer)
{
    CallFrame frame = recordCall("removeObserver");
    checkNotInTransaction();
    const auto it = std::find_if(d_observers.begin(), d_observers.end(),
                                 [observer](const ObserverEntry &entry) {
                                     return entry.function == observer;
                                 });
    // The function has to be the very object that was added; an equal-looking one is not found.
    if (it == d_observers.end()) {
        zuku::CallUtil::setUnspecifiedError(
                             result, "observer never added via appendObserver()");
        return;
    }
    d_observers.erase(it);
    // Called after the erase, as it looks at what is left in the lists.
    stopObservingIfUnused();
}

int TablePartialImp::appendObserverRaw(kemd::ManagedDatum *,
                                       zukp::ScriptObject *pendingFunction,
                                       zukp::ScriptObject *eventFunction)
{
    CallFrame frame = recordCall("appendObserverRaw");
    checkNotInTransaction();
    startObserving();
    // Every call gets a new token, so the same pair of functions added twice is called twice and
    // has to be removed twice.
    const int token = nextRawObserverToken();
    d_rawObservers[token] = RawEntry(pendingFunction, eventFunction);
    return token;
}

void TablePartialImp::removeObserverRaw(kemd::ManagedDatum *result, int token)
{
    CallFrame frame = recordCall("removeObserverRaw");
    if (tukp::InstrumentorArguments *arguments = frame.arguments()) {
        arguments->writer()->writeInt("token", token);
    }
    checkNotInTransaction();
    // Zero entries erased means the token is unknown here, or its observer has been removed
    // already; the observation then stays as it was.
    if (d_rawObservers.erase(token) == 0) {
        zuku::CallUtil::setUnspecifiedError(result, "invalid token");
        return;
    }
    stopObservingIfUnused();
}

bool TablePartialImp::hasContentMatch(std::string_view query) const
{
    CallFrame frame = recordCall("hasContentMatch");
    if (tukp::InstrumentorArguments *arguments = frame.arguments()) {
        arguments->writer()->writeString("query", query);
    }
    checkNotInTransaction();
    // An empty query matches nothing, and containsCaseless() relies on never being given one.
    if (query.empty()) {
        return false;
    }
    kemma::LocalSequentialAllocator<512> arena(allocator());
    std::pmr::string                     lowerQuery(query, &arena);
    // The query is lowered once, the cells byte by byte while comparing: "K1" becomes "k1" and is
    // found in a cell holding "K10".
    for (char &c : lowerQuery) {
        c = char(lower(c));
    }
    // `buffer` and `printed` are reused from cell to cell. `text` can be a view into `printed`, so
    // it is valid for the current cell only.
    kemd::ManagedDatum buffer(allocator());
    std::pmr::string   printed(&arena);
    const int          rows    = d_table->numRows();
    const int          columns = d_table->numColumns();
    // Goes down one column after the other and stops at the first match; a query that occurs
    // nowhere costs a look at every cell.
    for (int column = 0; column < columns; ++column) {
        for (int row = 0; row < rows; ++row) {
            const kemd::Datum *cell = d_table->valuePtr(&buffer, row, column);
            std::string_view   text;
            if (cell->type() == kemd::Datum::e_STRING) {
                text = cell->theString();
            }
            else {
                // A cell that is no string is compared by its printed text; without the clear, the
                // texts of earlier cells could match as well.
                printed.clear();
                tukt::DatumUtil::toString(*cell, &printed);
                text = printed;
            }
            if (containsCaseless(text, lowerQuery)) {
                return true;
            }
        }
    }
    return false;
}

void TablePartialImp::setErrorTransformerFunction(zukp::ScriptObject *function)
{
    CallFrame frame = recordCall("setErrorTransformerFunction");
    checkNotInTransaction();
    // Stored without a check: getValue() uses it only if it is a function, and null switches the
    // transformation off.
    d_errorTransformer_p = function;
}

void TablePartialImp::finalizeInit(zukp::ScriptObject *object)
{
    CallFrame frame = recordCall("finalizeInit");
    // The same field that setErrorTransformerFunction() sets, so the later of the two calls
    // decides.
    d_errorTransformer_p = object;
}

int TablePartialImp::numRows() const
{
    CallFrame frame = recordCall("numRows");
    checkNotInTransaction();
    // A table that has been released, or not been set yet, counts as having no rows.
    const int rows = d_table ? d_table->numRows() : 0;
    if (tukp::InstrumentorArguments *arguments = frame.arguments()) {
        // Written after the count is known: the record holds the result, as the call has no
        // arguments.
        arguments->writer()->writeInt("value", rows);
    }
    return rows;
}

int TablePartialImp::numColumns() const
{
    CallFrame frame = recordCall("numColumns");
    checkNotInTransaction();
    const int columns = d_table ? d_table->numColumns() : 0;
    if (tukp::InstrumentorArguments *arguments = frame.arguments()) {
        arguments->writer()->writeInt("value", columns);
    }
    return columns;
}

const kemd::Datum &TablePartialImp::getGuid(kemd::ManagedDatum *result) const
{
    CallFrame frame = recordCall("getGuid");
    checkNotInTransaction();
    // The guid was fixed at construction, so repeated calls give the same text, also after the
    // table has been replaced.
    const std::pmr::string text =
                       kemb::UuidUtil::toString(d_guid, result->allocator());
    result->adopt(kemd::Datum::copyString(text, result->allocator()));
    return result->datum();
}

const kemd::Datum &TablePartialImp::getTypeName(kemd::ManagedDatum *result) const
{
    CallFrame frame = recordCall("getTypeName");
    checkNotInTransaction();
    result->adopt(kemd::Datum::copyString(d_typeName, result->allocator()));
    return result->datum();
}

const kemd::Datum &TablePartialImp::getModel(kemd::ManagedDatum *result) const
{
    CallFrame frame = recordCall("getModel");
    checkNotInTransaction();
    // Three cases end in the same error: no model was given, the model was cleared by
    // releaseResources(), or it has no script object.
    zukp::ScriptObject *object = d_model_p ? d_model_p->scriptObject() : nullptr;
    if (!object) {
        zuku::CallUtil::setUnspecifiedError(result,
                                            "Table does not have a model");
        return result->datum();
    }
    result->adopt(objectDatum(object));
    return result->datum();
}

bool TablePartialImp::getTransactionActive() const
{
    CallFrame frame = recordCall("getTransactionActive");
    checkNotInTransaction();
    return isTransactionActive();
}

void TablePartialImp::setTransactionActive(bool active)
{
    // Recorded under the method names, so assigning true to the property and calling
    // beginTransaction() leave the same kind of record.
    CallFrame frame = recordCall(
        active ? "beginTransaction" : "endTransaction",
        active ? nyqt::FunctionType::e_TRANSACT_BEGIN
               : nyqt::FunctionType::e_TRANSACT_END);
    checkNotInTransaction();
    if (active) {
        // Passed on even if a transaction is active already; the check below guards the end only.
        d_table->beginTransaction();
        return;
    }
    if (!d_table->isTransactionActive()) {
        // An end without a begin would break the table's pairing.
        KIVL_LOGF_WARN("%.*s: endTransaction without a transaction ignored",
                       int(name().size()), name().data());
        return;
    }
    d_table->endTransaction();
}

void TablePartialImp::beginTransaction()
{
    // Opens no frame of its own, since setTransactionActive() records the call under this name and
    // it would otherwise appear twice.
    setTransactionActive(true);
}

void TablePartialImp::endTransaction()
{
    setTransactionActive(false);
}

}  // namespace mejpi
