/*
 * Serves script calls and record events from one shared record translator. Script calls take their
 * range through `checkRange`, then walk the translator with a cursor and return ids, or hand cells
 * to a callback whose integer result steers the walk. In the other direction the translator calls
 * `processEvent`, which turns the event into a script object and passes it to the installed
 * function. `stopListening` undoes that installation and is shared by the setter, the release and
 * the destructor. After release the translator and the data source are null, so the helpers test
 * both before use.
 */
#include <mejx_datasourceobserver.h>

#include <mejpi_tableadapters.h>

#include <mejgc_context.h>
#include <mejgc_datasource.h>
#include <mejgc_model.h>

#include <tujg_cellfilter.h>
#include <tujg_recordcellcursor.h>
#include <tujg_recordcursor.h>
#include <tujg_recordevent.h>
#include <tujg_recordtemplatetranslator.h>

#include <tujt_propertybag.h>

#include <tukp_instrumentor.h>
#include <tukp_instrumentorarguments.h>
#include <tukp_instrumentorguard.h>
#include <tukpi_nullinstrumentor.h>

#include <tucp_argumentwriter.h>

#include <mefu_scopehook.h>

#include <zuku_callutil.h>
#include <zuku_datumutil.h>
#include <zuku_reader.h>
#include <zukt_blueprint.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>

#include <meft_objectpath.h>

#include <kemd_datum.h>
#include <kemd_datumarraybuilder.h>
#include <kemd_datummapowningkeysbuilder.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>

#include <cstdint>
#include <string>
#include <vector>

namespace mejx {
namespace {

constexpr const char k_CALLBACK_FORM[] =
    "<Function>(<Integer> record, <Integer> index, <Integer> type, <Object>  propBag)";
constexpr const char k_LISTENER_FORM[] =
    "<Function>(<Object> event, <Object> dataSource)";
constexpr const char k_NESTED_BAG[] =
    "property bags aren't fully supported! contact JVX or YQ to add support";

// Both numbers given to the builder are starting capacities: two entries, and 16 characters for
// the keys, of which "start" and "length" use 11. Position 4 and count 2 become {start: 4, length:
// 2}. The map lives in `allocator`, so that must outlast the value returned.
kemd::Datum spanDatum(const tukt::IndexRange &range, kyrma::Allocator *allocator)
{
    kemd::DatumMapOwningKeysBuilder map(2, 16, allocator);
    map.pushBack("start", kemd::Datum::createInteger(range.position));
    map.pushBack("length", kemd::Datum::createInteger(range.count));
    return map.commit();
}

// An empty list gives an empty array, not null, so a listener can loop over the field without
// testing it first.
kemd::Datum spans(tukt::Span<tukt::IndexRange> list, kyrma::Allocator *allocator)
{
    kemd::DatumArrayBuilder array(int(list.size()), allocator);
    for (const tukt::IndexRange &range : list) {
        const kemd::Datum span = spanDatum(range, allocator);
        array.append(&span, 1);
    }
    return array.commit();
}

// Each move nests its source range: 2 records going from position 5 to 1 become {destination: 1,
// source: {start: 5, length: 2}}. The inner map is built with the same allocator as the outer one,
// because the outer map takes it over and both are released together.
kemd::Datum moves(tukt::Span<tukt::IndexMove> list, kyrma::Allocator *allocator)
{
    kemd::DatumArrayBuilder array(int(list.size()), allocator);
    for (const tukt::IndexMove &move : list) {
        kemd::DatumMapOwningKeysBuilder map(2, 24, allocator);
        map.pushBack("destination", kemd::Datum::createInteger(move.destination));
        map.pushBack("source",
                     spanDatum(tukt::IndexRange{move.position, move.count},
                               allocator));
        const kemd::Datum object = map.commit();
        array.append(&object, 1);
    }
    return array.commit();
}

// Writes the ranges into the call record, separately from the datums that `spans` builds for the
// script. The array writer is a managed pointer local to this function, so it is released before
// the caller begins its next field.
void writeSpans(tukp::InstrumentorArguments *arguments,
                const char                  *name,
                tukt::Span<tukt::IndexRange> list)
{
    kyrma::ManagedPtr<tukp::InstrumentorArguments> array = arguments->beginArray(name);
    for (const tukt::IndexRange &range : list) {
        array->writer()->writeRange("", tucp::ArgumentRange{range.position, range.count});
    }
}

// The value handed to the callback for a property value.
kemd::Datum callbackValue(const kemd::Datum &value, kyrma::Allocator *allocator)
{
    // An ordinary value is cloned into the caller's arena, so the array given to the callback does
    // not point into the property bag. That matters because a callback may read other records, and
    // sections under one template share their bags.
    if (value.type() != kemd::Datum::e_ERROR) {
        return kemd::Datum::clone(value, allocator);
    }
    const kemd::DatumError error = value.theError();
    // Code 3 with the message "bad" gives "#error(3): bad"; without a message it is "#error(3)".
    // The script thus gets a string it can show, and an error in one property does not end the
    // walk.
    std::string text = "#error(" + std::to_string(error.code()) + ")";
    if (!error.message().empty()) {
        text += ": ";
        text += error.message();
    }
    return kemd::Datum::copyString(text, allocator);
}

}  // close unnamed namespace

// A null data source is accepted: the translator stays null, the recorded id is 0 and no links are
// made. The instrumentor begins as the null one, so `sourceInstrumentor` has something to return
// before `setInstrumentor` is called. No listener is installed here; that waits for
// `setEventListener`.
DataSourceObserver::DataSourceObserver(zukp::Engine      *engine,
                                       mejgc::Context    *context,
                                       mejgc::DataSource *dataSource,
                                       kyrma::Allocator  *basicAllocator)
: ObjectPartialImp(engine, context, basicAllocator)
, d_dataSource_p(dataSource)
, d_translator(dataSource ? dataSource->translator() : nullptr)
, d_listener_p(nullptr)
, d_instrumentor(tukpi::NullInstrumentorUtil::makeShared())
{
    initRecording();
    mejpi::CallFrame frame =
        recordCall(k_OBJECT_TYPE, nyqt::FunctionType::e_CONSTRUCTOR);
    if (tukp::InstrumentorArguments *arguments = frame.arguments()) {
        arguments->writer()->writeInt("dataSourceId",
                                      dataSource ? dataSource->nodeId() : 0);
    }
    // `this->` is needed because the parameter `context` hides the inherited method of that name.
    // The observer is linked from the data source and, when there is one, from its model as well.
    if (this->context() && dataSource) {
        if (mejgc::Model *model = dataSource->model()) {
            this->context()->link(model->nodeId(), nodeId());
        }
        this->context()->link(dataSource->nodeId(), nodeId());
    }
}

DataSourceObserver::~DataSourceObserver()
{
    // Release may not have run: the translator must not keep calling us.
    stopListening();
}

// The base members are registered first, then the class's own. `idsForRange`, `propertyName` and
// `rows` have fixed signatures and go through the binding helpers, while `dataForRange` is wrapped
// by hand.
void DataSourceObserver::blueprint(zukt::Blueprint *blueprint)
{
    typedef mejpi::TableAdapters                                  A;
    typedef mejpi::ObjectPartialImp<DataSourceObserver, mejgc::Object> Base;
    A::registerObjectMembers<Base>(blueprint);
    blueprint->setName(k_OBJECT_TYPE);
    // `dataForRange` takes its callback as the last of a varying number of arguments, so it needs
    // the raw argument list and the call context. The lambda supplies the result holder that the
    // method fills with null or an error, and then releases it to the context.
    blueprint->addMethod(
        "dataForRange",
        [](zukp::ScriptObject *self, zukt::CallContext *context,
           const zukt::CallArgs &arguments) {
            return zuku::CallUtil::invokeMethod(
                &A::resolve<DataSourceObserver>, "mejx::DataSourceObserver",
                self, context, arguments,
                [](DataSourceObserver *native, zukt::CallContext *callContext,
                   const zukt::CallArgs &args) {
                    kemd::ManagedDatum result(callContext->allocator());
                    native->dataForRange(&result, callContext, args);
                    return zuku::CallUtil::releaseResult(callContext, &result,
                                                         result.datum());
                });
        });
    blueprint->addMethod("idsForRange",
                         A::bindMethod(&DataSourceObserver::idsForRange));
    blueprint->addMethod("propertyName",
                         A::bindMethod(&DataSourceObserver::propertyName));
    blueprint->addAccessorProperty("rows",
                                   A::bindGetter(&DataSourceObserver::getRows));
    zukt::NativeFunction setter = A::bindMethod(&DataSourceObserver::setEventListener);
    // The getter is left empty, so the property has only a setter. An assignment carries a single
    // value, which is wrapped as a one-element argument list so that the ordinary method binding
    // can handle it.
    blueprint->addAccessorProperty(
        "eventListener", zukt::Blueprint::Getter(),
        [setter](zukp::ScriptObject *self, zukt::CallContext *context,
                 const kemd::Datum &value) {
            setter(self, context, zukt::CallArgs(&value, 1));
        });
}

// All four fields are present in each event object, empty arrays included. The keys take 26 of the
// 40 characters reserved. Nothing here owns the result: the caller adopts it with the allocator it
// passed in, as `processEvent` does.
kemd::Datum DataSourceObserver::eventToDatum(const tujg::RecordEvent &event,
                                             kyrma::Allocator        *allocator)
{
    kemd::DatumMapOwningKeysBuilder map(4, 40, allocator);
    map.pushBack("deletes", spans(event.deletes, allocator));
    map.pushBack("moves", moves(event.moves, allocator));
    map.pushBack("inserts", spans(event.inserts, allocator));
    map.pushBack("updates", spans(event.updates, allocator));
    return map.commit();
}

// ---- tujg::EventListener

void DataSourceObserver::processEvent(const tujg::RecordEvent &event)
{
    tukp::Instrumentor *instrumentor = sourceInstrumentor();
    instrumentor->begin("processEvent");
    tukp::OptionalInstrumentorGuard<> scope(instrumentor);

    // The arena is declared before the holder that uses it, so the holder releases the event
    // object while its memory still exists. The same order holds for `returned` further down.
    kemma::LocalSequentialAllocator<1024> arena(allocator());
    kemd::ManagedDatum                    object(&arena);
    object.adopt(eventToDatum(event, &arena));

    // The hook is called once before the delivery and once after it, with only the second argument
    // changed. Keep the two calls paired when adding a path through this block.
    mefu::ScopeHook::invoke(0, false, true);
    {
        mejpi::CallFrame frame = call("processEventCallback");
        if (tukp::InstrumentorArguments *arguments = frame.arguments()) {
            kyrma::ManagedPtr<tukp::InstrumentorArguments> record =
                arguments->beginObject("event");
            writeSpans(record.get(), "rowDeletes", event.deletes);
            // Only the recorded form depends on `pairForm`: pairs are written as "rowPermutation",
            // moves as "rowMoves". The script object has a `moves` array in either case.
            if (event.pairForm) {
                writeSpans(record.get(), "rowPermutation", event.pairMoves);
            }
            else {
                kyrma::ManagedPtr<tukp::InstrumentorArguments> list =
                    record->beginArray("rowMoves");
                for (const tukt::IndexMove &move : event.moves) {
                    list->writer()->writeMove(
                        "", tucp::ArgumentMove{move.destination,
                                               {move.position, move.count}});
                }
            }
            writeSpans(record.get(), "rowInserts", event.inserts);
            writeSpans(record.get(), "rowUpdates", event.updates);
        }
        // An observer can lose its function while an event is on the way to it, so the pointer is
        // tested here. What the function returns is held in the arena and dropped.
        if (d_listener_p) {
            // A script exception ends this delivery only.
            kemd::ManagedDatum returned(&arena);
            d_listener_p->call(scriptObject(), &object.datum(), 1, &returned);
        }
        mefu::ScopeHook::invoke(0, true, true);
    }
}

// ---- mejp::Instrumentable

std::string_view DataSourceObserver::setInstrumentor(
                       const std::shared_ptr<tukp::Instrumentor> &instrumentor)
{
    // Null is replaced by the null instrumentor, which keeps `d_instrumentor` non-null at all
    // times. `sourceInstrumentor` relies on this, as its callers use the result without a test.
    d_instrumentor =
        instrumentor ? instrumentor : tukpi::NullInstrumentorUtil::makeShared();
    return k_OBJECT_TYPE;
}

void DataSourceObserver::clearInstrumentor()
{
    d_instrumentor = tukpi::NullInstrumentorUtil::makeShared();
}

// ---- zukp::GarbageCollectable

void DataSourceObserver::getReferences(
                          std::pmr::vector<zukp::ScriptObject *> *references)
{
    // The data source and the listener function are held as raw pointers, so reporting them here
    // is how this class tells the collector that they are in use. A new member that points at a
    // script object must be added to this list.
    if (d_dataSource_p && d_dataSource_p->scriptObject()) {
        references->push_back(d_dataSource_p->scriptObject());
    }
    if (d_listener_p) {
        references->push_back(d_listener_p);
    }
    ObjectPartialImp::getReferences(references);
}

void DataSourceObserver::releaseResources()
{
    // This has to come before the translator is dropped, since it is the translator that must
    // forget this observer. With the order reversed, a translator still shared with the data
    // source would keep a pointer to a released listener.
    stopListening();
    d_dataSource_p = nullptr;
    clearInstrumentor();
    d_translator.reset();
}

void DataSourceObserver::stopListening()
{
    // The test keeps a later observer's installation intact: if B replaced A, A's call leaves B as
    // the listener and only forgets A's own function. Calling this twice is harmless, so the
    // destructor can run it after a release.
    if (d_translator && d_translator->eventListener() ==
                            static_cast<tujg::EventListener *>(this)) {
        d_translator->setEventListener(nullptr);
    }
    d_listener_p = nullptr;
}

// ---- helpers

mejpi::CallFrame DataSourceObserver::call(const char *label) const
{
    return recordCall(label);
}

tukp::Instrumentor *DataSourceObserver::sourceInstrumentor() const
{
    // The data source's instrumentor comes first, so the observer's work is reported together with
    // that of its source. The observer's own serves when the source is gone or has none.
    tukp::Instrumentor *instrumentor =
        d_dataSource_p ? d_dataSource_p->instrumentor() : nullptr;
    return instrumentor ? instrumentor : d_instrumentor.get();
}

// Returns false with an error already in `result`, so callers simply return. With 7 records, start
// 7 and length 0 pass as an empty range, start 8 and length 0 fail because 8 > 7, and a length of
// -1 gets the same message as a sum that is too large. Without a translator the count is 0, which
// leaves (0, 0) as the one range accepted.
bool DataSourceObserver::checkRange(kemd::ManagedDatum *result,
                                    std::int64_t        start,
                                    std::int64_t        length) const
{
    if (start < 0) {
        zuku::CallUtil::setUnspecifiedError(result, "'start' must be >= 0");
        return false;
    }
    // 64-bit sum: start + length must not wrap.
    const std::int64_t rows = d_translator ? d_translator->numRows() : 0;
    if (length < 0 || start + length > rows) {
        zuku::CallUtil::setUnspecifiedError(
            result, "'start' + 'length' must be <= DataSource.numRows");
        return false;
    }
    return true;
}

// ---- script members

void DataSourceObserver::dataForRange(kemd::ManagedDatum   *result,
                                      zukt::CallContext    *context,
                                      const zukt::CallArgs &arguments)
{
    tukp::Instrumentor *instrumentor = sourceInstrumentor();
    instrumentor->begin("dataForRange");
    tukp::OptionalInstrumentorGuard<> scope(instrumentor);

    const int n = arguments.count();
    // Three is the shortest form: start, length, callback. From four on, the third argument is the
    // options object and the last one the callback; those between them are not read, so (0, 5, {},
    // 0, f) means the same as (0, 5, {}, f).
    if (n < 3) {
        zuku::CallUtil::setArgumentCountError(result, n, 3);
        return;
    }
    // The readers' errors are raised past this frame: they live in the
    // call's arena, not in a local one.
    kyrma::Allocator *readers = context->allocator();
    kemma::LocalSequentialAllocator<4096> arena(allocator());
    const meft::ObjectPath startPath(0, meft::ObjectPath::argumentsRoot());
    const meft::ObjectPath lengthPath(1, meft::ObjectPath::argumentsRoot());
    const meft::ObjectPath optionsPath(2, meft::ObjectPath::argumentsRoot());
    // The arguments are read before the call is recorded, as the record includes them. A wrong
    // type is raised by the reader with the path of the argument, and so comes before the range
    // and callback checks.
    const int start  = zuku::Reader(readers, arguments[0], &startPath).asInt();
    const int length = zuku::Reader(readers, arguments[1], &lengthPath).asInt();
    // Both default to true, so a plain walk reports just what has changed: walking the same
    // unchanged range a second time calls the callback for nothing. With `dirtyCells` false the
    // unchanged cells come too, but their property arrays are empty unless `dirtyProperties` is
    // also false.
    bool      dirtyCells      = true;
    bool      dirtyProperties = true;
    zukp::ScriptObject *filters = nullptr;
    if (n >= 4) {
        const zuku::Reader options(readers, arguments[2], &optionsPath);
        if (options.type() != zuku::Reader::e_MAP) {
            options.throwExpected("object");
        }
        if (options.hasProperty("dirtyCells")) {
            dirtyCells = options.property("dirtyCells").asBool();
        }
        if (options.hasProperty("dirtyProperties")) {
            dirtyProperties = options.property("dirtyProperties").asBool();
        }
        if (options.hasProperty("filterCells")) {
            const zuku::Reader list = options.property("filterCells");
            // A `filterCells` that is not an array is ignored without an error, and the walk is
            // then unfiltered.
            if (list.type() == zuku::Reader::e_ARRAY) {
                filters = list.asScriptObject();
            }
        }
    }

    mejpi::CallFrame frame = call("dataForRange");
    if (tukp::InstrumentorArguments *record = frame.arguments()) {
        record->writer()->writeInt("start", start);
        record->writer()->writeInt("length", length);
        record->writer()->writeBool("dirtyCells", dirtyCells);
        record->writer()->writeBool("dirtyProps", dirtyProperties);
        if (filters) {
            record->writeDatum("filters", zuku::DatumUtil::createScriptObject(filters));
        }
    }
    // The range is checked before the callback, so a call that has both wrong reports the range.
    if (!checkRange(result, start, length)) {
        return;
    }
    // Taking the last argument is what lets the options be left out: with three arguments it is
    // arguments[2], with five arguments[4]. The value must be a script object and also a function.
    const kemd::Datum  &last     = arguments[n - 1];
    zukp::ScriptObject *callback = zuku::DatumUtil::isScriptObject(last)
                                       ? zuku::DatumUtil::scriptObject(last)
                                       : nullptr;
    if (!callback || callback->kind() != zukp::ScriptObject::e_FUNCTION) {
        zuku::CallUtil::setTypeError(result, k_CALLBACK_FORM, last);
        return;
    }

    // Names that are registered restrict the cells; others are skipped.
    tujg::CellFilter filter;
    if (filters) {
        kemd::ManagedDatum count(&arena);
        const kemd::Datum &size = filters->numberOfElements(&count);
        // An array whose size does not come back as an integer counts as empty.
        const int          numFilters =
            size.type() == kemd::Datum::e_INTEGER ? size.theInteger() : 0;
        for (int i = 0; i < numFilters; ++i) {
            kemd::ManagedDatum element(&arena);
            const kemd::Datum &name = filters->getElement(i, &element);
            if (name.type() != kemd::Datum::e_STRING) {
                continue;
            }
            const std::pair<int, bool> id = d_translator->propertyId(name.theString());
            // The second member is true when the name is unknown. Skipping such names means that a
            // list of only unknown ones leaves the filter empty, and an empty filter lets all
            // cells through.
            if (!id.second) {
                filter.add(id.first, {});
            }
        }
    }

    tujg::RecordCellCursor cursor(d_translator.get(), start, length, filter,
                                  dirtyCells, &arena);
    int                type = 0, record = 0, cellIndex = 0;
    tujt::PropertyBag *bag       = nullptr;
    // The records whose rest the callback skips: those of one row from
    // its first up to the one it was called for, by id, as the callback
    // may renumber the records.
    bool               skipping  = false;
    std::uint64_t      skipFirst = 0;
    std::uint64_t      skipLast  = 0;
    while (cursor.next(&type, &record, &cellIndex, &bag)) {
        std::uint64_t       rowFirst = 0;
        // The id is read before the callback runs, while `record` still names the cell just
        // reached. `rowFirst` receives the id of the first record of the same row, which is the
        // lower bound should this callback ask to skip.
        const std::uint64_t id       = cursor.recordId(record, &rowFirst);
        // If the callback returns 1 for cell 0 of record 0, cell 1 of that record has the same id,
        // lies within the bounds and is passed over, while record 1 has another id and is shown.
        // The bounds stay set until another callback returns 1.
        if (skipping && id >= skipFirst && id <= skipLast) {
            continue;
        }
        // The arenas are made anew for each cell, so a long walk does not pile up the values of
        // earlier cells. They stand ahead of the builders and holders, which must be destroyed
        // before the memory they use.
        kemma::LocalSequentialAllocator<1024> idArena(allocator());
        kemma::LocalSequentialAllocator<1024> valueArena(allocator());
        kemd::DatumArrayBuilder ids(20, &idArena);
        kemd::DatumArrayBuilder values(20, &valueArena);
        kemd::ManagedDatum      idsHolder(&idArena);
        kemd::ManagedDatum      valuesHolder(&valueArena);
        if (bag) {
            tujt::PropertyBag::Iterator properties(*bag, dirtyProperties);
            while (tujt::Property *property = properties.next()) {
                if (property->isBag()) {
                    // A nested bag ends the whole call with an error, though the callback has
                    // already had the cells before this one. The half-built arrays are committed
                    // into their holders so that they are released on the way out.
                    zuku::CallUtil::setUnspecifiedError(result, k_NESTED_BAG);
                    idsHolder.adopt(ids.commit());
                    valuesHolder.adopt(values.commit());
                    return;
                }
                const kemd::Datum id = kemd::Datum::createInteger(property->nameIndex());
                const kemd::Datum value = callbackValue(property->value(), &valueArena);
                ids.append(&id, 1);
                values.append(&value, 1);
            }
        }
        // A cell without a bag arrives here with nothing appended, so the callback still runs for
        // it and gets two empty arrays. Otherwise ids and values run in parallel: values[i]
        // belongs to the name id ids[i].
        idsHolder.adopt(ids.commit());
        valuesHolder.adopt(values.commit());

        mefu::ScopeHook::invoke(0, false, true);
        kemd::ManagedDatum returned(&valueArena);
        {
            mejpi::CallFrame callbackFrame = call("dataForRangeCallback");
            if (tukp::InstrumentorArguments *args = callbackFrame.arguments()) {
                args->writer()->writeInt("row", record);
                args->writer()->writeInt("cellIndex", cellIndex);
                args->writer()->writeInt("type", type);
                args->writeDatum("ids", idsHolder.datum());
                args->writeDatum("valueArray", valuesHolder.datum());
            }
            const kemd::Datum argv[5] = {kemd::Datum::createInteger(record),
                                         kemd::Datum::createInteger(cellIndex),
                                         kemd::Datum::createInteger(type),
                                         idsHolder.datum(), valuesHolder.datum()};
            callback->call(nullptr, argv, 5, &returned);
            mefu::ScopeHook::invoke(0, true, true);
        }
        const kemd::Datum &steer = returned.datum();
        // Only the integers 1 and 2 steer the walk. A callback that returns nothing, or that
        // throws, leaves some other value here and the walk goes on to the next cell.
        if (steer.type() == kemd::Datum::e_INTEGER) {
            if (steer.theInteger() == 2) {
                break;
            }
            // The bounds are ids taken before the callback ran, so they still fit the right
            // records if it inserted or removed rows and shifted the record numbers.
            if (steer.theInteger() == 1) {
                skipping  = true;
                skipFirst = rowFirst;
                skipLast  = id;
            }
        }
    }
    // Null is the result of a finished walk and of one stopped by a 2 alike; the script cannot
    // tell them apart from the return value.
    result->adopt(kemd::Datum::createNull());
}

const kemd::Datum &DataSourceObserver::idsForRange(kemd::ManagedDatum *result,
                                                   int                 start,
                                                   int                 length)
{
    tukp::Instrumentor *instrumentor = sourceInstrumentor();
    instrumentor->begin("idsForRange");
    tukp::OptionalInstrumentorGuard<> scope(instrumentor);

    mejpi::CallFrame frame = call("idsForRange");
    if (tukp::InstrumentorArguments *arguments = frame.arguments()) {
        arguments->writer()->writeInt("start", start);
        arguments->writer()->writeInt("length", length);
    }
    if (!checkRange(result, start, length)) {
        return result->datum();
    }
    // Built with the result's own allocator, so that the finished array can be moved into `result`
    // at the end without a copy.
    kemd::DatumArrayBuilder array(length, result->allocator());
    int                     written = 0;
    {
        tujg::RecordCursor cursor(d_translator.get(), start, length);
        while (cursor.next()) {
            // Tested before the append, so the array never holds more than the `length` ids it was
            // sized for. The ids gathered so far go into a holder that frees them, and `result`
            // carries the error alone.
            if (written == length) {
                kemd::ManagedDatum dropped(result->allocator());
                dropped.adopt(array.commit());
                zuku::CallUtil::setUnspecifiedError(
                    result, "Internal error! " + std::to_string(length) +
                                " rows expected but more were found!");
                return result->datum();
            }
            const kemd::Datum id = kemd::Datum::createInteger(cursor.typeIndex());
            array.append(&id, 1);
            ++written;
        }
    }
    kemd::ManagedDatum ids(result->allocator());
    ids.adopt(array.commit());
    // A shorter count means that the cursor passed over records in the range, which is reported as
    // a missing template. Returning the short array instead would break the rule that element i
    // belongs to record start + i. For length 0 both counts are 0 and the result is an empty
    // array.
    if (written < length) {
        zuku::CallUtil::setUnspecifiedError(
            result,
            "One or more rows name a template that does not exist! Ensure that "
            "each row selects an existing template or add a default template "
            "for your sections.");
        return result->datum();
    }
    *result = std::move(ids);
    return result->datum();
}

const kemd::Datum &DataSourceObserver::propertyName(kemd::ManagedDatum *result,
                                                    int                 id)
{
    mejpi::CallFrame frame = call("propertyName");
    if (tukp::InstrumentorArguments *arguments = frame.arguments()) {
        arguments->writer()->writeInt("id", id);
    }
    // The second member is true when there is no name for the id, and the fallback pair sets it as
    // well. An unknown id and a released observer therefore both give null, not an error.
    const std::pair<std::string_view, bool> name =
        d_translator ? d_translator->propertyName(id)
                     : std::make_pair(std::string_view(), true);
    if (name.second) {
        result->adopt(kemd::Datum::createNull());
    }
    else {
        result->adopt(kemd::Datum::copyString(name.first, result->allocator()));
    }
    return result->datum();
}

int DataSourceObserver::getRows()
{
    mejpi::CallFrame frame = call("numRows");
    return d_translator ? d_translator->numRows() : 0;
}

void DataSourceObserver::setEventListener(kemd::ManagedDatum *result,
                                          const kemd::Datum  &value)
{
    // Null uninstalls the function, and doing so with none installed has no effect. Undefined is
    // not accepted as null: it falls through to the type error below.
    if (value.type() == kemd::Datum::e_NIL) {
        if (d_listener_p) {
            stopListening();
        }
        return;
    }
    zukp::ScriptObject *function = zuku::DatumUtil::isScriptObject(value)
                                       ? zuku::DatumUtil::scriptObject(value)
                                       : nullptr;
    // On a wrong value the method returns before it touches any state, so a function installed
    // earlier stays in place.
    if (!function || function->kind() != zukp::ScriptObject::e_FUNCTION) {
        zuku::CallUtil::setTypeError(result, k_LISTENER_FORM, value);
        return;
    }
    // The function is stored first, so that it is there when the translator makes its first call.
    // Setting the translator's listener replaces whichever was there, another observer's included,
    // and an observer that was replaced takes its place back by setting a function again.
    d_listener_p = function;
    if (d_translator) {
        d_translator->setEventListener(this);
    }
}

}  // namespace mejx
