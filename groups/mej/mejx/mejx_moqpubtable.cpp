/*
 * Gives script code a table fed by a broker subscription and, for mutable rows, edited by key. The
 * script methods read a subscription object into a request and hand it to the broker's manager,
 * which is given either the slot transformer itself or an indexed table that then becomes the
 * slot's base. Later calls choose their path by the shared subscribed flag, keyed pointer and slot
 * pointer. Table events on their way through the slot are recorded for a debug session, except
 * while a script call's own edits suppress it. Teardown must detach observers, cancel the
 * subscription and then let go of broker and slot.
 */
#include <mejx_moqpubtable.h>

#include <mejx_cellvaluecheck.h>
#include <mejx_viewframe.h>

#include <mejpi_callframe.h>
#include <mejpi_mutabletableutil.h>
#include <mejpi_tableadapters.h>

#include <meji_transactionerrorutil.h>

#include <a_moqme_broker.h>
#include <a_moqme_brokeroptions.h>

#include <moxu_symbol.h>

#include <tukb_indexedtable.h>
#include <tukb_nulltable.h>
#include <tukb_transactionguard.h>

#include <tukp_columnid.h>

#include <zuku_callutil.h>
#include <zuku_datumutil.h>
#include <zuku_reader.h>

#include <zukp_scriptobject.h>

#include <zukt_blueprint.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>
#include <zukt_conversionexception.h>
#include <zukt_errorcode.h>

#include <kemd_datumarraybuilder.h>
#include <kemd_datummapowningkeysbuilder.h>
#include <kemd_manageddatum.h>

#include <kivl_log.h>

#include <mejp_tableeventutil.h>

#include <nyqt_functiontype.h>

#include <tukp_cellwindow.h>
#include <tukp_instrumentorarguments.h>
#include <tukp_tableobserver.h>

#include <tukt_tableevent.h>

#include <tucp_argumentwriter.h>
#include <tucp_session.h>

#include <kemma_localsequentialallocator.h>

#include <kyrma_defaultallocator.h>

#include <algorithm>
#include <optional>
#include <utility>

namespace mejx {

namespace {

KIVL_LOG_SET_CATEGORY("MEJX.MOQPUBTABLE");

// The rows of the insert ranges of `event` as the base numbers them after
// the event, in increasing order: the ranges are walked last to first and
// each start is moved by the counts of the ranges already walked.
template <class CALL>
void forEachInsertedRow(const tukt::TableEvent &event, const CALL &call)
{
    // With ranges {5,2} then {3,1}, the walk starts at {3,1} and calls row 3. The total is then 1,
    // so {5,2} starts at 6 and calls rows 6 and 7. Walking first to last would miss the shift that
    // the later entries cause.
    int total = 0;
    for (std::size_t i = event.rowInserts.size(); i > 0; --i) {
        const tukt::IndexRange &range = event.rowInserts[i - 1];
        const int               first = range.position + total;
        for (int row = first; row < first + range.count; ++row) {
            call(row);
        }
        total += range.count;
    }
}

}  // close unnamed namespace

// ---- RowTableVisitor

RowTableVisitor::RowTableVisitor(int               numColumns,
                                 kyrma::Allocator *valueAllocator,
                                 kyrma::Allocator *basicAllocator)
: d_valueAllocator_p(kyrma::DefaultAllocator::orDefault(valueAllocator))
, d_values(std::size_t(std::max(numColumns, 0)), kemd::Datum::createNull(),
           kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

// The values held here belong to the visitor, whether they were handed over or cloned, and go back
// to the allocator they came from. That allocator must therefore outlive the visitor, as must
// nobody keep a reference to `values()` past this point.
RowTableVisitor::~RowTableVisitor()
{
    for (const kemd::Datum &value : d_values) {
        kemd::Datum::destroy(value, d_valueAllocator_p);
    }
}

// Takes ownership of `value` in both outcomes: it is either kept in its column or destroyed on the
// spot. Callers must pass a value allocated from the visitor's value allocator and must not
// destroy it afterwards.
void RowTableVisitor::store(int column, const kemd::Datum &value)
{
    // The negative test comes first because a negative column converted to `std::size_t` would
    // become a huge index. With three columns, 0 to 2 are stored while -1 and 3 are dropped.
    if (column < 0 || std::size_t(column) >= d_values.size()) {
        kemd::Datum::destroy(value, d_valueAllocator_p);
        return;
    }
    // Columns start out as null, and a cell reported twice keeps its last value; the earlier one
    // is destroyed here so that it does not leak.
    kemd::Datum::destroy(d_values[std::size_t(column)], d_valueAllocator_p);
    d_values[std::size_t(column)] = value;
}

void RowTableVisitor::visitOwned(int, int column, const kemd::Datum &value)
{
    store(column, value);
}

// The value still belongs to the caller, so `store` gets a clone; passing it on as it is would
// have it destroyed twice.
void RowTableVisitor::visit(int, int column, const kemd::Datum &value)
{
    store(column, kemd::Datum::clone(value, d_valueAllocator_p));
}

// ---- MOQSlotTableTransformer

MOQSlotTableTransformer::MOQSlotTableTransformer(
                                      kyrma::ManagedPtr<tukp::Table> base,
                                      int                            objectId,
                                      kyrma::Allocator *basicAllocator)
: SlotTableTransformer(std::move(base), basicAllocator)
, d_recordingLevel(0)
, d_objectId(objectId)
, d_updateBegun(false)
, d_observersDetached(false)
, d_recordingSuppressed(false)
, d_observers(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

MOQSlotTableTransformer::~MOQSlotTableTransformer() = default;

void MOQSlotTableTransformer::setRecording(
                                       std::shared_ptr<tucp::Session> session,
                                       int                            level)
{
    // Marks made from now on use this session and level. Event contents and row values need both a
    // session and level 2; with a null session or another level they are left out.
    d_session        = std::move(session);
    d_recordingLevel = level;
}

// Keeps a list of its own next to the base class's, because `detachAllObservers` has to walk the
// observers and take them off one at a time.
void MOQSlotTableTransformer::appendObserver(tukp::TableObserver *observer)
{
    SlotTableTransformer::appendObserver(observer);
    d_observers.push_back(observer);
}

void MOQSlotTableTransformer::removeObserver(tukp::TableObserver *observer)
{
    // After `detachAllObservers` the base class no longer has these observers, so a late removal,
    // such as one from an observer being torn down, does nothing.
    if (d_observersDetached) {
        return;
    }
    // One entry goes per call, so an observer appended twice stays in this list until it is
    // removed twice. An observer that is not in the list is still passed to the base class.
    auto it = std::find(d_observers.begin(), d_observers.end(), observer);
    if (it != d_observers.end()) {
        d_observers.erase(it);
    }
    SlotTableTransformer::removeObserver(observer);
}

void MOQSlotTableTransformer::detachAllObservers()
{
    // The loop runs over a local vector, so a removal that comes back in through `removeObserver`
    // cannot change the sequence being walked. The base class method is called directly, as this
    // class's own list is already empty.
    std::pmr::vector<tukp::TableObserver *> observers(
                                                 std::move(d_observers));
    d_observers.clear();
    for (tukp::TableObserver *observer : observers) {
        SlotTableTransformer::removeObserver(observer);
    }
    d_observersDetached = true;
}

void MOQSlotTableTransformer::recordMark(const char *label, int kind) const
{
    // The frame is opened and closed at once: the mark is the call itself, with no arguments. It
    // still goes through the recording level and session held by the slot.
    mejpi::CallFrame frame(d_recordingLevel, d_session, d_objectId, label,
                           kind, allocator());
}

void MOQSlotTableTransformer::recordRow(const tukp::Table &table,
                                        const char        *label,
                                        int                row,
                                        int                startColumn,
                                        int                count,
                                        bool               withStartColumn) const
{
    // The order of the locals matters. The arena is declared first and so destroyed last, after
    // the frame and the visitor whose values live on it.
    kemma::LocalSequentialAllocator<2048> arena(allocator());
    RowTableVisitor                       visitor(count, &arena, &arena);
    // The window is one row high and `count` columns wide, and the visitor has `count` places to
    // match. For a cell update of columns 2 to 4, `startColumn` is 2 and `count` is 3.
    const tukp::CellWindow window{0, row, 1, 0, startColumn, count};
    table.visitCellValues(&visitor, tukt::Span<tukp::CellWindow>(&window, 1));

    mejpi::CallFrame frame(d_recordingLevel, d_session, d_objectId, label,
                           nyqt::FunctionType::e_FUNCTION, &arena);
    if (tukp::InstrumentorArguments *arguments = frame.arguments()) {
        arguments->writer()->writeInt("row", row);
        // An inserted row is written from column 0 over its full width, so its start column says
        // nothing; an updated row needs it to tell which columns the values belong to.
        if (withStartColumn) {
            arguments->writer()->writeInt("startColumn", startColumn);
        }
        kyrma::ManagedPtr<tukp::InstrumentorArguments> values =
            arguments->beginArray("values");
        for (const kemd::Datum &value : visitor.values()) {
            values->writeDatum("", value);
        }
    }
}

void MOQSlotTableTransformer::recordEventAndRows(
                                        const tukp::Table      &table,
                                        const tukt::TableEvent &event,
                                        bool                    withUpdates) const
{
    {
        // The block closes the event's frame before the first row is recorded, so the rows follow
        // "moqEvent" as calls beside it and are not nested inside it.
        kemma::LocalSequentialAllocator<2048> arena(allocator());
        mejpi::CallFrame frame(d_recordingLevel, d_session, d_objectId,
                               "moqEvent", nyqt::FunctionType::e_FUNCTION,
                               &arena);
        if (tukp::InstrumentorArguments *arguments = frame.arguments()) {
            kemd::Datum map = mejp::TableEventUtil::tableEventToDatum(event,
                                                                      &arena);
            arguments->writeDatum("event", map);
            // The map was built on the arena and is owned here; it can be destroyed once
            // `writeDatum` has written it.
            kemd::Datum::destroy(map, &arena);
        }
    }
    const int numColumns = table.numColumns();
    // Row values are read from the table as it stands after the event, so the row numbers must be
    // the shifted ones that `forEachInsertedRow` works out, not the raw range positions.
    forEachInsertedRow(event, [&](int row) {
        recordRow(table, "moqRowInsert", row, 0, numColumns, false);
    });
    if (!withUpdates) {
        return;
    }
    // An update of 2 rows from row 4 in columns 1 to 3 gives two "moqRowUpdate" calls, for rows 4
    // and 5, each with start column 1 and three values. Ranges with no rows give none.
    for (const tukt::CellRange &cells : event.cellUpdates) {
        for (int row = cells.rowStart; row < cells.rowStart + cells.rowCount;
             ++row) {
            recordRow(table, "moqRowUpdate", row, cells.columnStart,
                      cells.columnCount, true);
        }
    }
}

void MOQSlotTableTransformer::setEventPending(const tukp::Table *table)
{
    // Pending may be announced several times before the event itself arrives. The flag lets just
    // the first announcement write the begin mark, and `processEvent` resets it.
    if (!d_recordingSuppressed && !d_updateBegun) {
        recordMark("moqBeginUpdate", nyqt::FunctionType::e_TRANSACT_BEGIN);
        d_updateBegun = true;
    }
    SlotTableTransformer::setEventPending(table);
}

void MOQSlotTableTransformer::processEvent(const tukp::Table      *table,
                                           const tukt::TableEvent &event)
{
    if (!d_recordingSuppressed) {
        // An event can arrive without a pending announcement, or with one that was made while
        // recording was suppressed. The begin mark is then written here, so that the end mark
        // below has its partner.
        if (!d_updateBegun) {
            recordMark("moqBeginUpdate", nyqt::FunctionType::e_TRANSACT_BEGIN);
        }
        if (d_recordingLevel == 2 && d_session) {
            // The rows are read from the slot's own base table rather than from the `table`
            // argument.
            recordEventAndRows(*baseTable(), event, true);
        }
        recordMark("moqEndUpdate", nyqt::FunctionType::e_TRANSACT_END);
    }
    // Forwarding comes after the end mark, so what the observers do in response is recorded after
    // this update and not in the middle of it. The flag is cleared in the suppressed case as well,
    // which leaves the next update starting afresh.
    SlotTableTransformer::processEvent(table, event);
    d_updateBegun = false;
}

void MOQSlotTableTransformer::onBaseTableChanged(const tukp::Table      *newBase,
                                                 const tukt::TableEvent &event)
{
    // A new base is recorded in full or not at all, so the level and session tests stand before
    // the marks here; in `processEvent` the marks are written at other levels too.
    if (d_recordingSuppressed || d_recordingLevel != 2 || !d_session) {
        return;
    }
    recordMark("moqBeginUpdate", nyqt::FunctionType::e_TRANSACT_BEGIN);
    // Updates are left out: the rows are read from the new base, whose insert ranges already give
    // complete rows with their present values.
    recordEventAndRows(*newBase, event, false);
    recordMark("moqEndUpdate", nyqt::FunctionType::e_TRANSACT_END);
}

// ---- MOQPubTable

namespace {

constexpr const char k_PUB_API_PREFIX[] = "app.@api.";
constexpr const char k_PUB_UNDEFINED[]  = "@undef";

// Whether an optional property was given.
bool pubGiven(const zuku::Reader &value)
{
    // Undefined is the one thing that counts as absent. A null property counts as given and goes
    // on to the conversion that the caller applies.
    return value.type() != zuku::Reader::e_UNDEFINED;
}

// The boolean under `name`, `otherwise` when it is absent.
bool pubReadFlag(const zuku::Reader &object, std::string_view name, bool otherwise)
{
    const zuku::Reader value = object.property(name);
    return pubGiven(value) ? value.asBool() : otherwise;
}

// The function under `name`, null when absent.
zukp::ScriptObject *pubReadFunction(const zuku::Reader &object, std::string_view name)
{
    const zuku::Reader value = object.property(name);
    if (!pubGiven(value)) {
        return nullptr;
    }
    // A property that is present but no function is an error rather than being treated as absent,
    // so a mistyped callback does not pass unnoticed.
    if (value.type() != zuku::Reader::e_FUNCTION) {
        value.throwExpected("Function");
    }
    return value.asScriptObject();
}

// The key test of the keyed edits: a script value or undefined would be
// kept in the native index past its collection.
bool pubCheckKey(kemd::ManagedDatum *result, const kemd::Datum &key)
{
    // The outcome is false with the error already in `*result`, so callers simply return. Lookups
    // such as `indexOfKey` do without this test, since they leave nothing in the index.
    if (zuku::DatumUtil::isScriptObject(key)) {
        zuku::CallUtil::setUnspecifiedError(result, MOQPubTable::k_KEY_TYPE);
        return false;
    }
    if (zuku::DatumUtil::isUndefined(key)) {
        zuku::CallUtil::setUnspecifiedError(result, MOQPubTable::k_KEY_UNDEFINED);
        return false;
    }
    return true;
}

bool pubIsError(const kemd::ManagedDatum &result)
{
    return result.datum().type() == kemd::Datum::e_ERROR;
}

// Writes the call's error as "error" when it failed and arguments are
// recorded.
void pubRecordError(mejpi::CallFrame *frame, const kemd::ManagedDatum &result)
{
    if (pubIsError(result)) {
        if (tukp::InstrumentorArguments *arguments = frame->arguments()) {
            arguments->writer()->writeDatum("error", result.datum());
        }
    }
}

// The arguments of a range write: the line it writes, the offset and the
// values.
void writeRangeArguments(mejpi::CallFrame  *frame,
                         const char        *lineName,
                         int                line,
                         int                offset,
                         const kemd::Datum &values)
{
    if (tukp::InstrumentorArguments *arguments = frame->arguments()) {
        arguments->writer()->writeInt(lineName, line);
        arguments->writer()->writeInt("offset", offset);
        arguments->writeDatum("values", values);
    }
}

// Writes the call's error, if it has one when the method returns, as the
// call's "error" argument.
class PubErrorRecord {
  public:
    // Must be declared after the frame it writes to: locals are destroyed in reverse order, so the
    // error is written while the frame is still open. The result is read in the destructor, which
    // covers early returns and errors set by helpers.
    PubErrorRecord(mejpi::CallFrame *frame, const kemd::ManagedDatum *result)
    : d_frame_p(frame)
    , d_result_p(result)
    {}
    PubErrorRecord(const PubErrorRecord &)            = delete;
    PubErrorRecord &operator=(const PubErrorRecord &) = delete;
    ~PubErrorRecord() { pubRecordError(d_frame_p, *d_result_p); }

  private:
    mejpi::CallFrame         *d_frame_p;
    const kemd::ManagedDatum *d_result_p;
};

void pubFailWithCode(kemd::ManagedDatum *result, int code, std::string_view text)
{
    // A string view need not end in a null character, so its length is passed along with the
    // pointer.
    KIVL_LOGF_DEBUG("refused: %.*s", int(text.size()), text.data());
    result->adopt(kemd::Datum::createError(code, text, result->allocator()));
}

void pubFail(kemd::ManagedDatum *result, std::string_view text)
{
    pubFailWithCode(result, zukt::ErrorCode::e_UNSPECIFIED_ERROR, text);
}

// "<method>: failed " and `reason`.
void pubFailMethod(kemd::ManagedDatum *result, const char *method, std::string_view reason)
{
    // The reason brings its own brackets: "subscribe" with `pubRetText(3)` gives "subscribe:
    // failed (ret = 3)".
    pubFail(result, std::string(method) + ": failed " + std::string(reason));
}

std::string pubRetText(int ret)
{
    return "(ret = " + std::to_string(ret) + ")";
}

// Every call argument as the array "arguments".
void pubRecordArguments(mejpi::CallFrame *frame, const zukt::CallArgs &arguments)
{
    if (tukp::InstrumentorArguments *record = frame->arguments()) {
        kyrma::ManagedPtr<tukp::InstrumentorArguments> array =
            record->beginArray("arguments");
        for (int i = 0; i < arguments.count(); ++i) {
            array->writeDatum("", arguments[i]);
        }
    }
}

// Raises the recording suppression of `slot` for one scope.
class PubSuppression {
  public:
    // The guard holds a raw pointer to the slot, so the slot has to live until the scope ends.
    explicit PubSuppression(MOQSlotTableTransformer *slot)
    : d_slot_p(slot)
    {
        d_slot_p->setRecordingSuppressed(true);
    }
    PubSuppression(const PubSuppression &)            = delete;
    PubSuppression &operator=(const PubSuppression &) = delete;
    // Sets the flag to false instead of restoring an earlier value. Two guards on one slot must
    // not be nested, because the inner one would switch recording back on for the rest of the
    // outer scope.
    ~PubSuppression() { d_slot_p->setRecordingSuppressed(false); }

  private:
    MOQSlotTableTransformer *d_slot_p;
};

// A transaction on `table` for two keys or more.  The edit calls `end`
// once its keys are done, so that what the table's end throws (an
// observer's failure) reaches the caller, as it does from the edit of a
// single key; an edit left by an exception ends the transaction in the
// destructor and keeps that first exception (a destructor that threw would
// end the process).
class PubKeyTransaction {
  public:
    PubKeyTransaction(tukp::Table *table, int count)
    {
        // With no key or one key the optional stays empty and `end` does nothing. From two keys
        // on, the edits are grouped into one transaction.
        if (count >= 2) {
            d_transaction.emplace(table);
        }
    }
    PubKeyTransaction(const PubKeyTransaction &)            = delete;
    PubKeyTransaction &operator=(const PubKeyTransaction &) = delete;

    void end()
    {
        if (d_transaction) {
            d_transaction->end();
        }
    }

  private:
    std::optional<tukb::TransactionGuard> d_transaction;
};

// The script array `keys` in `*array` and its length in `*count`; false
// with the error in `*result` when it is not an array or has no length.
bool pubCountKeys(zukp::ScriptObject **array,
                  int                 *count,
                  kemd::ManagedDatum  *result,
                  const kemd::Datum   &keys)
{
    *array = meji::ArrayArgumentUtil::expectArrayResult(result, keys);
    if (!*array) {
        return false;
    }
    // The length is read with a context of its own, so an error raised by the script array stays
    // out of the caller's context and comes back as a plain error in `*result`.
    zukt::CallContext countContext(result->allocator());
    const kemd::Datum length = (*array)->numberOfElements(&countContext);
    if (countContext.hasError() || length.type() != kemd::Datum::e_INTEGER) {
        pubFail(result, "cannot read the keys");
        return false;
    }
    *count = length.theInteger();
    return true;
}

// Calls `visit(key)` for each of the first `count` keys of `array` while
// it returns true; false as soon as a key cannot be read or is no key
// (the error in `*result`) or `visit` returns false.
template <class VISIT>
bool pubVisitKeys(kemd::ManagedDatum *result,
                  zukp::ScriptObject *array,
                  int                 count,
                  VISIT             &&visit)
{
    for (int i = 0; i < count; ++i) {
        // The arena lasts for one turn of the loop. The key may live on it, so `visit` must not
        // hold on to the key after it returns.
        kemma::LocalSequentialAllocator<256> arena(result->allocator());
        zukt::CallContext                    element(&arena);
        const kemd::Datum                    key = array->getElement(&element, i);
        if (element.hasError()) {
            pubFail(result, "cannot read the keys");
            return false;
        }
        // The key test runs before `visit`, so a bad key is never handed to the table. Keys
        // visited before it have already had their effect, and nothing here takes that back.
        if (!pubCheckKey(result, key) || !visit(key)) {
            return false;
        }
    }
    return true;
}

// Binds members that need the raw argument list, as `subscribe` and `resubscribe` do to record
// their arguments and to count them. The other script methods go through the table adapters, which
// hand them converted arguments.
template <class MEMBER>
zukt::NativeFunction pubBindRaw(MEMBER member)
{
    return [member](zukp::ScriptObject *self, zukt::CallContext *context,
                    const zukt::CallArgs &arguments) {
        return zuku::CallUtil::invokeMethod(
            &mejpi::TableAdapters::resolve<MOQPubTable>, "mejx::MOQPubTable",
            self, context, arguments,
            [member](MOQPubTable *native, zukt::CallContext *callContext,
                     const zukt::CallArgs &args) {
                // A fresh result is made per call on the call's allocator. The member leaves
                // either a value or an error in it, and `releaseResult` passes that on to the
                // script side.
                kemd::ManagedDatum result(callContext->allocator());
                (native->*member)(&result, callContext, args);
                return zuku::CallUtil::releaseResult(callContext, &result,
                                                     result.datum());
            });
    };
}

// Reads the subscription object `arguments[0]` of the member `label` into
// `*request` on `arena` (see `MOQPubTable::readRequest`); false with the
// error in `*result` when it is missing or unreadable.
bool readRequestArgument(MOQPubTable::Request *request,
                         kemd::ManagedDatum   *result,
                         const zukt::CallArgs &arguments,
                         const char           *label,
                         bool                  withRest,
                         kyrma::Allocator     *arena)
{
    // The count is checked before `arguments[0]` is touched. A call without arguments gets an
    // argument count error, whereas a bad object gets a conversion error.
    if (arguments.count() < 1) {
        pubFailWithCode(result, zukt::ErrorCode::e_INVALID_ARG_COUNT,
                        std::string(label) + ": requires subscription object");
        return false;
    }
    // The request may be half filled when the reader throws. Callers leave on false without using
    // it, and they have not yet changed the table's subscription at that point.
    try {
        MOQPubTable::readRequest(request, zuku::Reader(arena, arguments[0]), withRest);
    }
    catch (const zukt::ConversionException &exception) {
        KIVL_LOGF_WARN("%s: unreadable subscription object", label);
        zuku::CallUtil::setConversionErrorDatum(result, exception);
        return false;
    }
    return true;
}

}  // close unnamed namespace

MOQPubTable::MOQPubTable(zukp::Engine                 *engine,
                         mejgc::Context               *context,
                         mejgc::Model                 *model,
                         std::string_view              name,
                         mejp::MoqService             *service,
                         const a_moqme::BrokerOptions &options,
                         kyrma::Allocator             *basicAllocator)
: TablePartialImp(engine, context, model, name, k_CLASS_NAME, basicAllocator)
, d_liveness(std::make_shared<Liveness>(Liveness{this}))
, d_keyed_p(nullptr)
, d_slot_p(nullptr)
, d_metadata_p(nullptr)
, d_data_p(nullptr)
, d_subscribed(false)
, d_windowWrites(true)
{
    // Without a service there is no broker, so `manager` returns null. The table can still be
    // built, but `subscribe` then fails with ret -1.
    if (service) {
        d_broker = service->brokerFor(options);
    }
    initRecording();
    ViewConstructionFrame frame(*this, k_CLASS_NAME);
    if (tukp::InstrumentorArguments *arguments = frame.arguments()) {
        kyrma::ManagedPtr<tukp::InstrumentorArguments> object =
            arguments->beginObject("options");
        object->writer()->writeString("machineOverride", options.machineOverride());
        object->writer()->writeString("zoneId", options.zoneId());
    }
    // The slot starts on an empty table, so the view has a valid table before the first
    // subscription. Later subscriptions work underneath the slot, and the view keeps the same slot
    // throughout.
    kyrma::Allocator *allocator = this->allocator();
    kyrma::ManagedPtr<MOQSlotTableTransformer> slot =
        kyrma::ManagedPtrUtil::make<MOQSlotTableTransformer>(
            allocator, kyrma::ManagedPtrUtil::make<tukb::NullTable>(allocator),
            nodeId(), allocator);
    slot->setRecording(debugSession(), recordingLevel());
    // `d_slot_p` does not own the slot; ownership moves to the base class in the next statement.
    // The pointer must be taken before the move and cleared before the base class releases its
    // table, as `releaseTable` does.
    d_slot_p = slot.get();
    setTable(kyrma::ManagedPtr<tukp::Table>(std::move(slot)));
}

// After `releaseTable` the slot pointer is null and the flag false, so the block is skipped and
// the subscription is not cancelled twice.
MOQPubTable::~MOQPubTable()
{
    // Collected without disposal: the manager must not keep the slot.
    if (d_subscribed && d_slot_p) {
        // Observers go first because cancelling a keyed subscription swaps the slot's base for an
        // empty table, and they should not be told of that during destruction.
        d_slot_p->detachAllObservers();
        cancel(manager());
        d_subscribed = false;
    }
    // The manager may still hold callbacks that share the liveness record. Clearing the pointer
    // turns a late call into a no-op instead of an access to a destroyed table.
    d_liveness->d_table_p = nullptr;
}

void MOQPubTable::blueprint(zukt::Blueprint *blueprint)
{
    using Adapters = mejpi::TableAdapters;
    registerScriptMethods(blueprint);
    blueprint->setName(k_CLASS_NAME);
    blueprint->addMethod("subscribe", pubBindRaw(&MOQPubTable::subscribe));
    blueprint->addMethod("resubscribe", pubBindRaw(&MOQPubTable::resubscribe));
    blueprint->addMethod("unsubscribe", Adapters::bindMethod(&MOQPubTable::unsubscribe));
    blueprint->addAccessorProperty("isSubscribed",
                                   Adapters::bindGetter(&MOQPubTable::getIsSubscribed));
    blueprint->addMethod("addKeys", Adapters::bindMethod(&MOQPubTable::addKeys));
    blueprint->addMethod("removeKeys", Adapters::bindMethod(&MOQPubTable::removeKeys));
    blueprint->addMethod("removeRows", Adapters::bindMethod(&MOQPubTable::removeRows));
    // The script name "setValue" leads to `setKeyedValue`, which checks the subscription and
    // protects the key column before it writes the cell.
    blueprint->addMethod("setValue", Adapters::bindMethod(&MOQPubTable::setKeyedValue));
    blueprint->addMethod("indexOfKey", Adapters::bindMethod(&MOQPubTable::indexOfKey));
    blueprint->addMethod("ensureKey", Adapters::bindMethod(&MOQPubTable::ensureKey));
    blueprint->addMethod("ensureKeys", Adapters::bindMethod(&MOQPubTable::ensureKeys));
    blueprint->addMethod("setRowValuesByName",
                         Adapters::bindMethod(&MOQPubTable::setRowValuesByName));
    blueprint->addMethod("setRowValuesByRange",
                         Adapters::bindMethod(&MOQPubTable::setRowValuesByRange));
    blueprint->addMethod("setColumnValuesByRange",
                         Adapters::bindMethod(&MOQPubTable::setColumnValuesByRange));
}

void MOQPubTable::readModelDescriptor(moqit::ModelDescriptor *descriptor,
                                      const zuku::Reader     &object)
{
    const std::string_view modelName = object.property("modelName").asString();
    const zuku::Reader     useApi    = object.property("useAPI");
    std::string            name;
    if (useApi.type() == zuku::Reader::e_BOOL && useApi.asBool()) {
        name = k_PUB_API_PREFIX;
    }
    name.append(modelName);
    descriptor->name = moxu::Symbol(name);
    // The name is written straight into the descriptor's field, so the hashes the descriptor holds
    // are cleared by hand; they would otherwise belong to the earlier name.
    descriptor->clearHashes();

    const zuku::Reader tags = object.property("tags");
    if (pubGiven(tags)) {
        std::pmr::vector<std::pmr::string> names(object.allocator());
        tags.propertyNames(&names);
        for (const std::pmr::string &tag : names) {
            descriptor->setTag(tag, tags.property(tag).asString());
        }
    }
    const zuku::Reader systemTags = object.property("systemTags");
    if (pubGiven(systemTags)) {
        static const char *const k_SYSTEM[] = {"uuid", "customer", "firm",
                                               "serialNumber"};
        const int count = systemTags.length();
        for (int i = 0; i < count; ++i) {
            const std::string_view tag = systemTags.element(i).asString();
            // A listed name is set as a tag with "@" in front: "uuid" gives the tag "@uuid" with
            // the value "@undef". Names outside the fixed table are skipped without an error.
            for (const char *system : k_SYSTEM) {
                if (tag == system) {
                    descriptor->setTag(std::string("@") + system, k_PUB_UNDEFINED);
                }
            }
        }
    }
}

// Throws a conversion exception when a property has the wrong type; `readRequestArgument` turns
// that into the call's error. With `withRest` false, the row mode, key column and callbacks keep
// their defaults, because a resubscription cannot change them.
void MOQPubTable::readRequest(Request *request, const zuku::Reader &object, bool withRest)
{
    readModelDescriptor(&request->descriptor, object);
    const zuku::Reader columns = object.property("columns");
    const int          count   = columns.length();
    for (int i = 0; i < count; ++i) {
        const zuku::Reader column = columns.element(i);
        // `fields` and `names` run in parallel: entry i of both comes from column i. They must be
        // extended together, as the manager receives them as two separate lists.
        request->fields.emplace_back(column.property("field").asString());
        request->names.emplace_back(column.property("name").asString());
    }
    if (withRest) {
        request->mutableRows = pubReadFlag(object, "mutableRows", false);
        const zuku::Reader key = object.property("keyColumn");
        if (pubGiven(key)) {
            request->keyColumn = key.asString();
        }
    }
    // Both flags default to true when absent, unlike `mutableRows`, and both are read for a
    // resubscription as well.
    request->recapModel        = pubReadFlag(object, "recapModel", true);
    request->clearOnDisconnect = pubReadFlag(object, "clearOnDisconnect", true);
    if (withRest) {
        request->metadataCallback = pubReadFunction(object, "__metadataCallback");
        request->subscriptionDataCallback =
            pubReadFunction(object, "__subscriptionDataCallback");
    }
}

a_moqme::TableSubscriptionManager *MOQPubTable::manager() const
{
    return d_broker ? d_broker->tableSubscriptionManager() : nullptr;
}

MOQPubTable::Callback MOQPubTable::callbackFor(zukp::ScriptObject *function) const
{
    if (!function) {
        return Callback();  // the manager then keeps none
    }
    // The callback captures the shared record and not `this`, so the manager may keep it longer
    // than the table lives. The function is captured as a raw pointer that keeps nothing alive,
    // which is why `onSubscriptionData` compares it with the stored callbacks before calling it.
    std::shared_ptr<Liveness> liveness = d_liveness;
    return [liveness, function](const moqmsg::PropertyMap &properties) {
        if (liveness->d_table_p) {
            liveness->d_table_p->onSubscriptionData(properties, function);
        }
    };
}

// Returns the manager's code, or -1 without a manager. The subscribed flag is left alone, so the
// callers decide what a failure means for it.
int MOQPubTable::cancel(a_moqme::TableSubscriptionManager *manager)
{
    if (!manager) {
        return -1;
    }
    if (d_keyed_p) {
        // The manager has to let go of the keyed table before `showEmptyTable` replaces it as the
        // slot's base. When unsubscribing fails, the keyed table stays in place, since the manager
        // may still be writing to it.
        const int ret = manager->unsubscribe(d_keyed_p);
        if (ret == 0) {
            showEmptyTable();
        }
        return ret;
    }
    // The cast picks the manager's overload for slot transformers; the slot's own class is derived
    // from that type.
    return manager->unsubscribe(static_cast<tukx::SlotTableTransformer *>(d_slot_p));
}

void MOQPubTable::showEmptyTable()
{
    // The pointer is cleared before the base is replaced, so code that runs in response to the
    // swap finds no keyed table instead of one that is going away.
    d_keyed_p = nullptr;
    kyrma::Allocator *allocator = this->allocator();
    d_slot_p->setBaseTable(kyrma::ManagedPtrUtil::make<tukb::NullTable>(allocator));
}

void MOQPubTable::dropCallbacks()
{
    // Once these are null, `onSubscriptionData` refuses both functions and `getReferences` no
    // longer reports them.
    d_metadata_p = nullptr;
    d_data_p     = nullptr;
}

void MOQPubTable::subscribe(kemd::ManagedDatum   *result,
                            zukt::CallContext    *,
                            const zukt::CallArgs &arguments)
{
    mejpi::CallFrame frame = ViewFrame::call(*this, "subscribe");
    pubRecordArguments(&frame, arguments);
    kemma::LocalSequentialAllocator<5120> arena(allocator());
    Request                               request(&arena);
    // A bad request returns before anything has changed, so an existing subscription carries on.
    if (!readRequestArgument(&request, result, arguments, "subscribe", true, &arena)) {
        return;
    }
    // A callback replaces the stored one just when the request has one. Subscribing again without
    // callbacks therefore keeps those of the previous subscription.
    if (request.metadataCallback) {
        d_metadata_p = request.metadataCallback;
    }
    if (request.subscriptionDataCallback) {
        d_data_p = request.subscriptionDataCallback;
    }
    const Callback metadata = callbackFor(d_metadata_p);
    const Callback data     = callbackFor(d_data_p);

    a_moqme::TableSubscriptionManager *manager = this->manager();
    // The old subscription is ended directly and not through `cancel`, which would show an empty
    // table. The old rows thus stay in the slot until new data or a new base takes their place.
    if (d_subscribed) {
        if (d_keyed_p && manager) {
            manager->unsubscribe(d_keyed_p);
        }
        else if (manager) {
            manager->unsubscribe(static_cast<tukx::SlotTableTransformer *>(d_slot_p));
        }
        d_keyed_p = nullptr;  // it stays the slot's base until replaced
    }
    // Set before the manager is called, because `onSubscriptionData` drops data while the flag is
    // false, and the manager may run a callback from inside `subscribe`.
    d_subscribed = true;
    d_keyColumn  = request.keyColumn;
    // Stays -1 when there is no manager, so that case goes through the same failure path as a
    // refusal by the manager.
    int ret = -1;
    kyrma::ManagedPtr<tukb::IndexedTable> keyed;
    if (request.mutableRows) {
        kyrma::Allocator *allocator = this->allocator();
        keyed = kyrma::ManagedPtrUtil::make<tukb::IndexedTable>(
            allocator, tukp::ColumnId(request.keyColumn, allocator), allocator);
        if (manager) {
            ret = manager->subscribe(keyed.get(), request.descriptor, request.fields,
                                     request.names, request.recapModel,
                                     request.clearOnDisconnect, metadata, data);
        }
    }
    else if (manager) {
        ret = manager->subscribe(static_cast<tukx::SlotTableTransformer *>(d_slot_p),
                                 request.descriptor, request.fields, request.names,
                                 request.recapModel, request.clearOnDisconnect,
                                 metadata, data);
    }
    // The previous subscription has already been ended here, so a failure leaves the table with
    // none. A keyed table made for this request is destroyed on return, and the slot keeps the
    // base it had.
    if (ret != 0) {
        d_subscribed = false;
        KIVL_LOGF_WARN("subscribe: failed (ret = %d)", ret);
        pubFailMethod(result, "subscribe", pubRetText(ret));
        return;
    }
    if (keyed) {
        // The pointer is taken before ownership moves to the slot, and it is set before the base
        // changes, so observers that react to the swap already find the new keyed table.
        d_keyed_p = keyed.get();
        d_slot_p->setBaseTable(kyrma::ManagedPtr<tukp::Table>(std::move(keyed)));
    }
}

void MOQPubTable::resubscribe(kemd::ManagedDatum   *result,
                              zukt::CallContext    *,
                              const zukt::CallArgs &arguments)
{
    mejpi::CallFrame frame = ViewFrame::call(*this, "resubscribe");
    pubRecordArguments(&frame, arguments);
    result->clear();
    // Tested before the arguments are read, so an unsubscribed table reports that state even when
    // the subscription object is also bad.
    if (!d_subscribed) {
        pubFailMethod(result, "resubscribe", "(not subscribed)");
        return;
    }
    kemma::LocalSequentialAllocator<5120> arena(allocator());
    Request                               request(&arena);
    if (!readRequestArgument(&request, result, arguments, "resubscribe", false, &arena)) {
        return;
    }
    a_moqme::TableSubscriptionManager *manager = this->manager();
    int ret = -1;
    // A resubscription keeps the kind of the current one: a keyed table stays keyed, and the same
    // table object is used again with the new descriptor and columns.
    if (manager && d_keyed_p) {
        ret = manager->resubscribe(d_keyed_p, request.descriptor, request.fields,
                                   request.names, request.recapModel,
                                   request.clearOnDisconnect);
    }
    else if (manager) {
        ret = manager->resubscribe(static_cast<tukx::SlotTableTransformer *>(d_slot_p),
                                   request.descriptor, request.fields, request.names,
                                   request.recapModel, request.clearOnDisconnect);
    }
    if (ret != 0) {
        KIVL_LOGF_WARN("resubscribe: failed (ret = %d)", ret);
        pubFailMethod(result, "resubscribe",
                   d_subscribed ? pubRetText(ret) : std::string("(not subscribed)"));
    }
}

void MOQPubTable::unsubscribe(kemd::ManagedDatum *result)
{
    mejpi::CallFrame frame = ViewFrame::call(*this, "unsubscribe");
    result->clear();
    if (!d_subscribed) {
        pubFailMethod(result, "unsubscribe", "(not subscribed)");
        return;
    }
    {
        // Cancelling a keyed subscription puts an empty base under the slot; the guard keeps that
        // swap out of the recording.
        PubSuppression quiet(d_slot_p);
        const int   ret = cancel(manager());
        if (ret != 0) {
            KIVL_LOGF_WARN("unsubscribe: failed (ret = %d)", ret);
            pubFailMethod(result, "unsubscribe",
                       d_subscribed ? pubRetText(ret) : std::string("(not subscribed)"));
        }
        else {
            // The flag falls just on success. After a failure the table still counts as
            // subscribed, so the script can call `unsubscribe` again, but the callbacks are
            // dropped in both cases.
            d_subscribed = false;
        }
        dropCallbacks();
    }
}

bool MOQPubTable::getIsSubscribed()
{
    mejpi::CallFrame frame = ViewFrame::call(*this, "getIsSubscribed");
    return d_subscribed;
}

// ---- keyed editing

tukb::IndexedTable *MOQPubTable::keyed(kemd::ManagedDatum *result,
                                       const char         *text) const
{
    // The shared gate of the keyed methods: null means the error is already in `*result`. A
    // subscription without mutable rows has no keyed table and is refused like a missing one.
    if (!d_subscribed || !d_keyed_p) {
        pubFail(result, text);
        return nullptr;
    }
    return d_keyed_p;
}

// Stops at the first bad key and keeps the edits made before it. Adding the keys A, B, A to a
// table with neither adds A and B, then reports that the key already exists.
void MOQPubTable::editKeys(kemd::ManagedDatum *result,
                           const char         *label,
                           const kemd::Datum  &keys,
                           bool                add)
{
    mejpi::CallFrame frame = ViewFrame::call(*this, label);
    if (tukp::InstrumentorArguments *arguments = frame.arguments()) {
        arguments->writeDatum("keys", keys);
    }
    const PubErrorRecord recorded(&frame, result);

    tukb::IndexedTable *table = keyed(result, k_NOT_KEYED);
    zukp::ScriptObject *array = nullptr;
    int                 count = 0;
    if (!table || !pubCountKeys(&array, &count, result, keys)) {
        return;
    }
    // The guard is declared before the transaction, so it is destroyed after it. Events released
    // when the transaction ends, normally or through an exception, still meet suppressed
    // recording.
    PubSuppression    quiet(d_slot_p);
    PubKeyTransaction transaction(d_slot_p, count);
    pubVisitKeys(result, array, count, [&](const kemd::Datum &key) {
        if (add) {
            bool added = false;
            // This call finds the key's row or adds one, and `added` tells which. A false value
            // means the key was there before, which counts as an error here but is accepted by
            // `ensureKey`.
            table->getAddRowNumber(key, &added);
            if (!added) {
                pubFail(result, "the key already exists");
                return false;
            }
            return true;
        }
        // The row is looked up anew for each key because a removal moves the rows after it: a key
        // at row 5 is found at row 4 once row 2 has gone.
        const int row = table->getRowNumber(key);
        if (row < 0) {
            pubFail(result, "the key was not found");
            return false;
        }
        table->removeRows(tukt::IndexRange{row, 1});
        return true;
    });
    // Reached after a failed visit too, so the edits made up to then are completed in the normal
    // way and `*result` keeps the visit's error.
    transaction.end();
}

void MOQPubTable::addKeys(kemd::ManagedDatum *result, const kemd::Datum &keys)
{
    editKeys(result, "addKeys", keys, true);
}

void MOQPubTable::removeKeys(kemd::ManagedDatum *result, const kemd::Datum &keys)
{
    editKeys(result, "removeKeys", keys, false);
}

void MOQPubTable::removeRows(kemd::ManagedDatum *result, int row, int count)
{
    mejpi::CallFrame frame = ViewFrame::call(*this, "removeRows");
    if (tukp::InstrumentorArguments *arguments = frame.arguments()) {
        arguments->writer()->writeInt("row", row);
        arguments->writer()->writeInt("count", count);
    }
    if (tukb::IndexedTable *table =
            keyed(result, "removeRows: failed (not subscribed for mutableRows)")) {
        PubSuppression quiet(d_slot_p);
        // Row and count are passed on as they came, and any error is left in `*result`. The
        // guard's block ends before that error is written to the frame.
        mejpi::MutableTableUtil::removeRows(result, table, row, count);
    }
    pubRecordError(&frame, *result);
}

void MOQPubTable::setKeyedValue(zukt::CallContext *context,
                                int                row,
                                int                column,
                                const kemd::Datum &value)
{
    mejpi::CallFrame frame = ViewFrame::call(*this, "setValue");
    if (tukp::InstrumentorArguments *arguments = frame.arguments()) {
        arguments->writer()->writeInt("row", row);
        arguments->writer()->writeInt("column", column);
        arguments->writeDatum("value", value);
    }
    // Errors of this method go into the call context and not into a result, which is why it makes
    // the test itself instead of calling `keyed`.
    if (!d_subscribed || !d_keyed_p) {
        context->setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR, k_NOT_KEYED);
        return;
    }
    // Column 0 holds the key that the index is built on. Writing it as an ordinary cell would
    // leave the index pointing at the old key.
    if (column == 0) {
        context->setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR, k_KEY_IMMUTABLE);
        return;
    }
    // Written through the slot, which reaches the keyed table.
    PubSuppression quiet(d_slot_p);
    setCellValue(context, row, column, value, false);
}

int MOQPubTable::indexOfKey(kemd::ManagedDatum *result, const kemd::Datum &key)
{
    mejpi::CallFrame frame = ViewFrame::call(*this, "indexOfKey");
    if (tukp::InstrumentorArguments *arguments = frame.arguments()) {
        arguments->writeDatum("key", key);
    }
    tukb::IndexedTable *table = keyed(result, k_NOT_KEYED);
    // Adds nothing to the table. A negative return stands both for a key that is not there and for
    // a table that is not keyed; just the second case leaves an error in `*result`.
    return table ? table->getRowNumber(key) : -1;
}

int MOQPubTable::ensureKey(kemd::ManagedDatum *result, const kemd::Datum &key)
{
    mejpi::CallFrame frame = ViewFrame::call(*this, "ensureKey");
    if (tukp::InstrumentorArguments *arguments = frame.arguments()) {
        arguments->writeDatum("key", key);
    }
    tukb::IndexedTable *table = keyed(result, k_NOT_KEYED);
    if (!table || !pubCheckKey(result, key)) {
        return -1;
    }
    PubSuppression quiet(d_slot_p);
    // Calling this again with the same key returns the existing row and adds none. The -1 above is
    // returned together with an error in `*result`.
    return table->getAddRowNumber(key);
}

const kemd::Datum &MOQPubTable::ensureKeys(kemd::ManagedDatum *result,
                                           const kemd::Datum  &keys)
{
    mejpi::CallFrame frame = ViewFrame::call(*this, "ensureKeys");
    if (tukp::InstrumentorArguments *arguments = frame.arguments()) {
        arguments->writeDatum("keys", keys);
    }
    tukb::IndexedTable *table = keyed(result, k_NOT_KEYED);
    zukp::ScriptObject *array = nullptr;
    int                 count = 0;
    if (!table || !pubCountKeys(&array, &count, result, keys)) {
        return result->datum();
    }
    // The row numbers are gathered apart from `*result`, because `pubVisitKeys` may need `*result`
    // for an error. They are handed over at the end if every key went through.
    kemd::DatumArrayBuilder rows(count, result->allocator());
    {
        PubSuppression    quiet(d_slot_p);
        PubKeyTransaction transaction(d_slot_p, count);
        const bool        visited =
            pubVisitKeys(result, array, count, [&](const kemd::Datum &key) {
                // A key given twice yields the same row number twice, so the returned array lines
                // up with `keys` position by position.
                const kemd::Datum row =
                    kemd::Datum::createInteger(table->getAddRowNumber(key));
                rows.append(&row, 1);
                return true;
            });
        // The transaction is ended before the outcome is looked at, so an exception from an
        // observer reaches the caller even when a key failed. If the visit stopped early, the
        // uncommitted row numbers are dropped and the returned datum is the error.
        transaction.end();
        if (!visited) {
            return result->datum();
        }
    }
    result->adopt(rows.commit());
    return result->datum();
}

void MOQPubTable::setRowValuesByName(kemd::ManagedDatum *result,
                                     int                 row,
                                     const kemd::Datum  &values)
{
    mejpi::CallFrame frame = ViewFrame::call(*this, "setRowValuesByName");
    if (tukp::InstrumentorArguments *arguments = frame.arguments()) {
        arguments->writer()->writeInt("row", row);
        arguments->writeDatum("values", values);
    }
    const PubErrorRecord recorded(&frame, result);
    tukb::IndexedTable *table =
        keyed(result, "setRowValuesByName: failed (not subscribed for mutableRows)");
    if (!table) {
        return;
    }
    zukp::ScriptObject *object = zuku::DatumUtil::isScriptObject(values)
                                     ? zuku::DatumUtil::scriptObject(values)
                                     : nullptr;
    // Arrays are script objects too, so the kind is tested as well; an array has no column names
    // to write by.
    if (!object || object->kind() == zukp::ScriptObject::e_ARRAY) {
        pubFail(result, "expected an object!");
        return;
    }
    zukt::CallContext has(result->allocator());
    // Naming the key column is refused outright, even when the value given equals the present key.
    // The name compared is the one stored by the last `subscribe`.
    const kemd::Datum named = object->hasField(&has, d_keyColumn);
    if (!has.hasError() && named.type() == kemd::Datum::e_BOOLEAN && named.theBoolean()) {
        pubFail(result, k_KEY_IMMUTABLE);
        return;
    }
    PubSuppression quiet(d_slot_p);
    mejpi::MutableTableUtil::setRowValuesByName(result, table, row, values,
                                                result->allocator());
}

void MOQPubTable::setRowValuesByRange(kemd::ManagedDatum *result,
                                      int                 row,
                                      int                 offset,
                                      const kemd::Datum  &values)
{
    writeByRange(result, true, row, offset, values);
}

void MOQPubTable::setColumnValuesByRange(kemd::ManagedDatum *result,
                                         int                 column,
                                         int                 offset,
                                         const kemd::Datum  &values)
{
    writeByRange(result, false, column, offset, values);
}

void MOQPubTable::writeByRange(kemd::ManagedDatum *result,
                               bool                rows,
                               int                 index,
                               int                 offset,
                               const kemd::Datum  &values)
{
    mejpi::CallFrame frame = ViewFrame::call(
        *this, rows ? "setRowValuesByRange" : "setColumnValuesByRange");
    writeRangeArguments(&frame, rows ? "row" : "column", index, offset, values);
    const PubErrorRecord recorded(&frame, result);
    tukb::IndexedTable *table = keyed(
        result, rows ? "setRowValuesByRange: failed (not subscribed for mutableRows)"
                     : "setColumnValuesByRange: failed (not subscribed for "
                       "mutableRows)");
    if (!table) {
        return;
    }
    // The key column is the first: a row range from offset 0 with values,
    // or the whole of column 0, would write it.
    if (rows) {
        // The array is checked here because its length decides whether the key column is touched.
        // A column write does not need that and goes straight to the column test.
        zukp::ScriptObject *array =
            meji::ArrayArgumentUtil::expectArrayResult(result, values);
        if (!array) {
            return;
        }
        // Values [x, y] at offset 1 go to columns 1 and 2 and pass. At offset 0 they would start
        // with the key and are refused, while an empty array at offset 0 writes nothing and
        // passes.
        if (offset == 0) {
            zukt::CallContext countContext(result->allocator());
            const kemd::Datum count = array->numberOfElements(&countContext);
            if (!countContext.hasError() && count.type() == kemd::Datum::e_INTEGER
                && count.theInteger() > 0) {
                pubFail(result, k_KEY_IMMUTABLE);
                return;
            }
        }
    }
    else if (index == 0) {
        pubFail(result, k_KEY_IMMUTABLE);
        return;
    }
    PubSuppression quiet(d_slot_p);
    if (rows) {
        mejpi::MutableTableUtil::setRowValuesByRange(result, table, index, offset,
                                                     values, d_windowWrites,
                                                     result->allocator());
    }
    else {
        mejpi::MutableTableUtil::setColumnValuesByRange(result, table, index, offset,
                                                        values, d_windowWrites,
                                                        result->allocator());
    }
}

// ---- callbacks

kemd::Datum MOQPubTable::propertiesToDatum(const moqmsg::PropertyMap &properties,
                                           kyrma::Allocator          *allocator)
{
    // The builder copies the keys into one block whose size must be known beforehand, with one
    // byte added per key: "a" and "bid" need 2 + 4 = 6.
    int keyBytes = 0;
    for (const auto &entry : properties) {
        keyBytes += int(entry.first.size()) + 1;
    }
    kemd::DatumMapOwningKeysBuilder map(int(properties.size()), keyBytes, allocator);
    for (const auto &[key, value] : properties) {
        kemd::Datum datum = std::visit(
            [allocator](const auto &v) -> kemd::Datum {
                typedef std::decay_t<decltype(v)> T;
                if constexpr (std::is_same_v<T, int>) {
                    return kemd::Datum::createInteger(v);
                }
                else if constexpr (std::is_same_v<T, std::int64_t>) {
                    return kemd::Datum::createInteger64(v, allocator);
                }
                else if constexpr (std::is_same_v<T, double>) {
                    return kemd::Datum::createDouble(v);
                }
                else if constexpr (std::is_same_v<T, kemt::DateTz>) {
                    // The date keeps its local day, whereas times and datetimes below are turned
                    // into UTC. The offset itself is not kept: 10:30 at +02:00 reaches the script
                    // as 08:30.
                    return kemd::Datum::createDate(v.localDate());
                }
                else if constexpr (std::is_same_v<T, kemt::TimeTz>) {
                    return kemd::Datum::createTime(v.utcTime());
                }
                else if constexpr (std::is_same_v<T, kemt::DatetimeTz>) {
                    return kemd::Datum::createDatetime(v.utcDatetime(), allocator);
                }
                else if constexpr (std::is_same_v<T, std::pmr::string>) {
                    return kemd::Datum::copyString(v, allocator);
                }
                else {
                    // The last branch takes whatever type is left as a boolean. A type added to
                    // the property variant needs a branch of its own above, or it may turn into
                    // true or false unnoticed.
                    return kemd::Datum::createBoolean(v);
                }
            },
            value);
        map.pushBack(key, datum);
    }
    // The map belongs to the caller, who must destroy it with the allocator passed in, as
    // `onSubscriptionData` does.
    return map.commit();
}

void MOQPubTable::onSubscriptionData(const moqmsg::PropertyMap &properties,
                                     zukp::ScriptObject        *function)
{
    // A function that is no longer a stored callback may have been
    // collected: only the present subscription's callbacks are called.
    if (!function || !d_subscribed || isObjectDisposed()
        || (function != d_metadata_p && function != d_data_p)) {
        return;
    }
    kemma::LocalSequentialAllocator<5120> arena(allocator());
    const kemd::Datum map = propertiesToDatum(properties, &arena);
    {
        // The function's return value is dropped, as are errors it leaves there. The block ends
        // that value before the map is destroyed, so a result that refers to its argument does not
        // outlive it.
        kemd::ManagedDatum ignored(&arena);
        function->call(scriptObject(), &map, 1, &ignored);
    }
    kemd::Datum::destroy(map, &arena);
}

void MOQPubTable::getReferences(std::pmr::vector<zukp::ScriptObject *> *references)
{
    // The callbacks are held as raw pointers, so reporting them here is what keeps the collector
    // from freeing functions that may still be called.
    if (d_metadata_p) {
        references->push_back(d_metadata_p);
    }
    if (d_data_p) {
        references->push_back(d_data_p);
    }
    TablePartialImp::getReferences(references);
}

void MOQPubTable::releaseTable()
{
    if (d_slot_p) {
        // Detaching comes first so that observers do not hear of the empty table that cancelling
        // may show. Cancelling in turn needs the broker and the slot, so both are let go
        // afterwards.
        d_slot_p->detachAllObservers();
        if (d_subscribed) {
            cancel(manager());
            d_subscribed = false;
        }
    }
    d_keyed_p = nullptr;
    d_broker.reset();
    d_slot_p = nullptr;
    dropCallbacks();
    // From here on, callbacks still held by the manager find no table. The base class comes last
    // because it releases the table that owns the slot.
    d_liveness->d_table_p = nullptr;
    TablePartialImp::releaseTable();
}

}  // namespace mejx
