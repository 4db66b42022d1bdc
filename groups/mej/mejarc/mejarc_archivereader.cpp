/*
 * Loads an event archive into two in-memory tables and per-event lists, then rebuilds whole events
 * from the same archive on request. The constructor starts run(), on a worker thread unless the
 * load is synchronous; there Loader keeps a stack of open calls and stores a table row, an archive
 * position and a child list for each finished top-level call or transaction. Progress goes through
 * the dispatcher to notifyProgress(), which joins the worker at 100 and opens the script getters;
 * until then the tables belong to the loading thread. getEvent() seeks to a stored position and
 * lets EventBuilder read the calls again recursively.
 */
#include <mejarc_archivereader.h>

#include <mejarc_archiveopener.h>

#include <mejgc_context.h>
#include <mejgc_model.h>

#include <mefm_managedeventdispatcher.h>

#include <tukb_basictable.h>
#include <tukb_indexedtable.h>
#include <tukp_columnid.h>
#include <tukp_columninfo.h>
#include <tukp_columntype.h>

#include <tucp_archivereader.h>

#include <nyqt_archiveitem.h>
#include <nyqt_functiontype.h>
#include <nyqt_value.h>

#include <mejpi_indexedtableadapter.h>
#include <mejpi_tableadapter.h>

#include <nyqt_datumutil.h>

#include <zuki_factoryutil.h>
#include <zukt_blueprint.h>
#include <zukt_callcontext.h>
#include <zuku_callutil.h>

#include <kemd_datumarraybuilder.h>
#include <kemd_datummapowningkeysbuilder.h>
#include <kemd_manageddatum.h>

#include <kemd_datum.h>
#include <kemma_multipoolallocator.h>
#include <kivl_log.h>
#include <kyrma_defaultallocator.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace mejarc {
namespace {

KIVL_LOG_SET_CATEGORY("MEJARC.ARCHIVEREADER");

// Column indexes of d_objects, passed directly to setValueWithoutEvent(), so their order has to
// match objectColumns in the constructor.
enum ObjectColumn {
    e_INSTANCE_COOKIE, e_TYPE_COOKIE, e_CREATED, e_DESTROYED, e_NAME,
    e_MODEL_COOKIE
};

// Caps the reserve() in run(), so that a large archive with a small first item does not claim a
// huge block up front. The vector can still grow past it.
const std::int64_t k_MAX_RESERVED_POSITIONS = 100000;

// Tick differences wrap instead of overflowing.
std::int64_t ticksBetween(std::int64_t from, std::int64_t to)
{
    // Signed overflow is undefined in C++, whereas unsigned subtraction wraps modulo 2^64. From
    // INT64_MAX to INT64_MIN this gives 1.
    return std::int64_t(std::uint64_t(to) - std::uint64_t(from));
}

}  // close unnamed namespace

// A call start reduced to what the loader needs after the item buffer is reused. onCall() fills it
// by position, so the order of the fields matters.
struct ArchiveReader_CallRecord {
    std::int64_t timestamp = 0;
    int          instance  = 0;
    int          function  = 0;
};
typedef ArchiveReader_CallRecord CallRecord;

// ---- ChildRecord

std::int64_t ArchiveReader::ChildRecord::duration() const
{
    // Joins the 32 low and 16 high bits into a 48-bit number and extends its sign. A stored -1
    // reads back as 0x0000FFFFFFFFFFFF; bit 47 is set, so the upper 16 bits are filled with ones
    // and the result is -1 again.
    std::uint64_t bits = (std::uint64_t(durationHigh) << 32) | durationLow;
    if (bits & (std::uint64_t(1) << 47)) {
        bits |= ~((std::uint64_t(1) << 48) - 1);
    }
    return std::int64_t(bits);
}

void ArchiveReader::ChildRecord::setDuration(std::int64_t ticks)
{
    // Keeps the low 48 bits only, so values from -2^47 to 2^47 - 1 survive the round trip through
    // duration(); larger ones lose their upper bits.
    const std::uint64_t bits = std::uint64_t(ticks);
    durationLow  = std::uint32_t(bits);
    durationHigh = std::uint16_t(bits >> 32);
}

// ---- Loader: the loading thread's state and item handling

struct ArchiveReader::Loader {
    ArchiveReader                 *d_reader_p;
    kyrma::Allocator              *d_allocator_p;
    // Stack of the calls started but not yet returned. A return item is matched to the call on
    // top, by nesting alone.
    std::pmr::vector<CallRecord>   d_calls;
    // Stack of positions in d_children whose duration is still open. It differs from d_calls
    // around transactions: the begin call's entry stays here after that call has returned, until
    // the matching end returns.
    std::pmr::vector<std::size_t>  d_indexes;
    // Records of the event being read, in the order the calls started. Moved to the reader once
    // d_indexes is empty.
    ChildList                      d_children;
    // Arguments kept from a top-level call for the setName handling in onData(); record() empties
    // it.
    std::pmr::vector<nyqt::Argument> d_keptArguments;
    // The latest call that started with no other call open; record() turns it into the event row.
    CallRecord                     d_top;
    std::int64_t                   d_topPosition = 0;
    // Number of transactions open at top level. While it is above zero, returning calls write no
    // event row.
    int                            d_transactionDepth = 0;
    // Begin call of the outermost transaction, set aside because the calls inside the transaction
    // overwrite d_top.
    CallRecord                     d_savedTop;
    std::int64_t                   d_savedPosition = 0;
    // The call started last, which stays set after its return. Argument data is booked against it.
    CallRecord                     d_recent;
    bool                           d_dataLayer      = false;
    // Both cookies start at -1, meaning not registered yet. They are filled in only while
    // d_dataLayer is set, so the header has to come before the registrations.
    int                            d_setNameCookie  = -1;
    int                            d_nameArgument   = -1;

    Loader(ArchiveReader *reader, kyrma::Allocator *allocator)
    : d_reader_p(reader)
    , d_allocator_p(allocator)
    , d_calls(allocator)
    , d_indexes(allocator)
    , d_children(allocator)
    , d_keptArguments(allocator)
    {
    }

    // Zero point for stored times. It comes from the header item, which therefore has to be
    // handled before the first call.
    std::int64_t base() const { return d_reader_p->d_header.startTimestamp(); }

    // Returns null for an instance that has no recorded constructor call. The pointer leads into
    // d_objectRows, so don't keep it across a removal there.
    const Object *object(int instance) const
    {
        auto found = d_reader_p->d_objectRows.find(instance);
        return found == d_reader_p->d_objectRows.end() ? nullptr : &found->second;
    }

    // 0, or non-zero for an archive error.
    int handle(const nyqt::ArchiveItem &item, std::int64_t position)
    {
        // Items of other kinds are passed over with 0, so they don't stop the load.
        switch (item.selectionId()) {
          case nyqt::ArchiveItem::e_SELECTION_ID_ARCHIVE_HEADER:
            return onHeader(item.archiveHeader());
          case nyqt::ArchiveItem::e_SELECTION_ID_FUNCTION_REGISTRATION:
            return onFunctionRegistration(item.functionRegistration());
          case nyqt::ArchiveItem::e_SELECTION_ID_ARGUMENT_REGISTRATION:
            onArgumentRegistration(item.argumentRegistration());
            return 0;
          case nyqt::ArchiveItem::e_SELECTION_ID_FUNCTION_CALL:
            onCall(item.functionCall(), position);
            return 0;
          case nyqt::ArchiveItem::e_SELECTION_ID_FUNCTION_DATA:
            onData(item.functionData());
            return 0;
          case nyqt::ArchiveItem::e_SELECTION_ID_FUNCTION_RETURN:
            return onReturn(item.functionReturn());
          default:
            return 0;
        }
    }

    int onHeader(const nyqt::ArchiveHeader &header)
    {
        d_reader_p->d_header = header;
        const std::string_view version(header.version());
        // Needs at least one character after the prefix: "MER1" sets the flag, "MER" alone does
        // not.
        d_dataLayer = version.size() >= 4 && version.substr(0, 3) == "MER";
        return 0;
    }

    int onFunctionRegistration(const nyqt::FunctionRegistration &r)
    {
        int kind = 0;
        // An unknown kind fails the load, because the call and transaction bookkeeping depends on
        // the kind of each function.
        if (0 != nyqt::FunctionType::fromString(&kind, r.functionType().data(),
                                                int(r.functionType().size()))) {
            KIVL_LOGF_WARN("unknown function kind '%s'",
                           std::string(r.functionType()).c_str());
            return -1;
        }
        // A constructor's function cookie doubles as the cookie of the type it creates.
        // Registering it again keeps the existing entry, along with the functions already
        // collected in it.
        if (kind == nyqt::FunctionType::e_CONSTRUCTOR
            && !d_reader_p->d_types.count(r.functionCookie())) {
            d_reader_p->d_types.emplace(
                r.functionCookie(),
                nyqt::TypeEntry(r.functionName(), d_reader_p->allocator()));
        }
        d_reader_p->d_functions.add(r.functionCookie(), r.functionName(), kind);
        if (d_dataLayer && r.functionName() == "setName"
            && r.functionType() == "FUNCTION") {
            d_setNameCookie = r.functionCookie();
        }
        return 0;
    }

    void onArgumentRegistration(const nyqt::ArgumentRegistration &r)
    {
        d_reader_p->d_argumentNames.setName(r.cookie(), r.name());
        // The first argument registered as "name" wins; later ones leave the cookie alone.
        if (d_dataLayer && d_nameArgument < 0 && r.name() == "name") {
            d_nameArgument = r.cookie();
        }
    }

    // Opens a call: pushes it on the stack, adds its child record, updates the object tables and,
    // if no other call is open, remembers it as the start of an event.
    void onCall(const nyqt::FunctionCall &call, std::int64_t position)
    {
        const CallRecord record{call.startTimestamp(), call.instanceCookie(),
                                call.functionCookie()};
        d_calls.push_back(record);
        d_recent = record;
        // Looked up before bookObject() runs, so the constructor of a new instance is found
        // through the general registry, as the instance has no row yet.
        const int kind = d_reader_p->functionKind(record.instance, record.function);
        // A transaction end gets no record of its own. Its return closes the record of the
        // matching begin, which is still on d_indexes.
        if (kind != nyqt::FunctionType::e_TRANSACT_END) {
            // The level is the number of records open at this point: 0 for the event itself, 1 for
            // a call inside it, and also 1 for a call between a top-level transaction's begin and
            // end. It is clamped to fit 16 bits.
            ChildRecord child{record.instance, record.function,
                              ticksBetween(base(), record.timestamp), 0, 0,
                              std::int16_t(std::min<std::size_t>(d_indexes.size(),
                                                                 INT16_MAX))};
            // The index is taken before the push, so it names the record about to be added.
            // Indexes stay valid when the vector reallocates; pointers would not.
            d_indexes.push_back(d_children.size());
            d_children.push_back(child);
        }
        bookObject(record);
        // The call was pushed above, so a size of 1 means that nothing else is open.
        if (d_calls.size() == 1) {
            d_top         = record;
            d_topPosition = position;
        }
    }

    // Keeps the instance's row and its type's registry up to date.
    void bookObject(const CallRecord &call)
    {
        const nyqt::FunctionEntry *entry =
                             d_reader_p->d_functions.findByCookie(call.function);
        if (!entry) {
            return;
        }
        tukb::IndexedTable &objects = *d_reader_p->d_objects;
        if (entry->type() == nyqt::FunctionType::e_CONSTRUCTOR) {
            // The first constructor recorded for an instance decides its type. A further
            // constructor call on the same instance changes neither the row nor the type's
            // functions.
            if (object(call.instance)) {
                return;
            }
            const int row = objects.getAddRowNumber(
                                     kemd::Datum::createInteger(call.instance));
            // The map entry has to exist before registerWithType() below, which finds the type
            // through it.
            d_reader_p->d_objectRows.emplace(call.instance,
                                             Object{row, call.function});
            objects.setValueWithoutEvent(row, e_TYPE_COOKIE,
                                         kemd::Datum::createInteger(call.function));
            setInt64(row, e_CREATED, ticksBetween(base(), call.timestamp));
        }
        else if (entry->type() == nyqt::FunctionType::e_SHUTDOWN) {
            const Object *found = object(call.instance);
            if (!found) {
                return;
            }
            // Relative to the archive start, like the created column. Repeated shutdown calls
            // overwrite the value, so the last one counts.
            setInt64(found->row, e_DESTROYED, ticksBetween(base(), call.timestamp));
        }
        // Reached for ordinary functions too, so a type gathers the functions that were called on
        // its instances.
        registerWithType(call, *entry);
    }

    // Adds the function to the registry of the instance's type unless its cookie is already there.
    // An unknown instance or type is skipped quietly; record() is where an unknown instance
    // becomes an error.
    void registerWithType(const CallRecord &call, const nyqt::FunctionEntry &entry)
    {
        const Object *found = object(call.instance);
        if (!found) {
            return;
        }
        auto type = d_reader_p->d_types.find(found->typeCookie);
        if (type == d_reader_p->d_types.end()
            || type->second.functions().findByCookie(call.function)) {
            return;
        }
        type->second.functions().add(entry.cookie(), entry.name(), entry.type());
    }

    // Creates the value with the loader's allocator and destroys it with the same one. The integer
    // columns need no such step, as createInteger() takes no allocator.
    void setInt64(int row, int column, std::int64_t value)
    {
        kemd::Datum datum = kemd::Datum::createInteger64(value, d_allocator_p);
        d_reader_p->d_objects->setValueWithoutEvent(row, column, datum);
        kemd::Datum::destroy(datum, d_allocator_p);
    }

    void setString(int row, int column, std::string_view text)
    {
        kemd::Datum datum = kemd::Datum::copyString(text.data(), int(text.size()),
                                                    d_allocator_p);
        d_reader_p->d_objects->setValueWithoutEvent(row, column, datum);
        kemd::Datum::destroy(datum, d_allocator_p);
    }

    static bool isString(const nyqt::Argument &argument)
    {
        // The null test has to come first, because the inner value() is read only when a value is
        // present.
        return !argument.value().isNull()
               && argument.value().value().selectionId()
                      == nyqt::Value::e_SELECTION_ID_STRING;
    }

    // Books constructor arguments first, then looks for a setName call, so a later setName
    // replaces the name given to the constructor.
    void onData(const nyqt::FunctionData &data)
    {
        bookArguments(data);
        // Holds for data that arrives while exactly one call is open, and only if nothing is kept
        // yet. Data of deeper calls is not kept.
        if (d_calls.size() == 1 && d_keptArguments.empty()) {
            d_keptArguments.assign(data.args().begin(), data.args().end());
        }
        // Takes effect for a single string argument with the "name" cookie. Any other shape leaves
        // the name column as it is.
        if (d_dataLayer && d_recent.function == d_setNameCookie
            && d_keptArguments.size() == 1
            && d_keptArguments[0].cookie() == d_nameArgument
            && isString(d_keptArguments[0])) {
            if (const Object *found = object(d_recent.instance)) {
                setString(found->row, e_NAME,
                          d_keptArguments[0].value().value().string());
            }
        }
    }

    void bookArguments(const nyqt::FunctionData &data)
    {
        const nyqt::FunctionEntry *entry =
                          d_reader_p->d_functions.findByCookie(d_recent.function);
        if (!entry) {
            return;
        }
        // Only constructor arguments feed the object row: "name" if it is a string and "modelId"
        // if it is an integer. Other arguments and other value types are skipped without an error.
        if (entry->type() == nyqt::FunctionType::e_CONSTRUCTOR) {
            const Object *found = object(d_recent.instance);
            if (!found) {
                return;
            }
            for (const nyqt::Argument &argument : data.args()) {
                // An unregistered cookie has no name to compare, so it is tested before name() is
                // called. EventBuilder::addArguments() is stricter and fails on such a cookie.
                if (argument.value().isNull()
                    || !d_reader_p->d_argumentNames.contains(argument.cookie())) {
                    continue;
                }
                const std::string_view name =
                               d_reader_p->d_argumentNames.name(argument.cookie());
                const nyqt::Value &value = argument.value().value();
                if (name == "name" && isString(argument)) {
                    setString(found->row, e_NAME, value.string());
                }
                else if (name == "modelId"
                         && value.selectionId()
                                == nyqt::Value::e_SELECTION_ID_INTEGER) {
                    d_reader_p->d_objects->setValueWithoutEvent(
                        found->row, e_MODEL_COOKIE,
                        kemd::Datum::createInteger(value.integer()));
                }
            }
        }
        registerWithType(d_recent, *entry);
    }

    // Closes the innermost open call. If that leaves no call open, it may also finish an event,
    // whose child list is then handed to the reader.
    int onReturn(const nyqt::FunctionReturn &item)
    {
        if (d_calls.empty()) {
            KIVL_LOGF_WARN("%s", "a return without an open call");
            return -1;
        }
        const std::int64_t timestamp = item.finishTimestamp();
        const CallRecord   call      = d_calls.back();
        // The call was booked when it started, so this lookup can find the function in the
        // registry of the instance's own type.
        const int kind = d_reader_p->functionKind(call.instance, call.function);
        d_calls.pop_back();
        // A transaction's record must cover everything up to its end, so the return of the begin
        // call leaves the index in place. With begin at 100-110, a call at 120-150 and end at
        // 160-170, the begin record gets duration 70 at level 0 and the inner call 30 at level 1.
        if (kind != nyqt::FunctionType::e_TRANSACT_BEGIN) {
            // Happens, for example, when a transaction end returns without an earlier begin, since
            // onCall() pushed no index for it.
            if (d_indexes.empty()) {
                KIVL_LOGF_WARN("%s", "a return that closes no recorded call");
                return -1;
            }
            ChildRecord &child = d_children[d_indexes.back()];
            d_indexes.pop_back();
            // child.start is already relative to the archive start, so the return time is made
            // relative as well before the two are subtracted.
            child.setDuration(
                      ticksBetween(child.start, ticksBetween(base(), timestamp)));
        }
        // Outer calls are still open, so the event goes on.
        if (!d_calls.empty()) {
            return 0;
        }
        // The row is written before the child list is pushed. Both happen for the same return,
        // which keeps row n of d_events and entry n of d_childLists on the same event.
        if (0 != topLevelReturn(kind, timestamp)) {
            return -1;
        }
        // Inside a top-level transaction the begin's index is still open here, so the list keeps
        // growing until the end returns.
        if (d_indexes.empty()) {
            d_reader_p->d_childLists.push_back(std::move(d_children));
            // A moved-from list has unspecified content. The next event needs an empty one,
            // because the indexes in d_indexes count from its start.
            d_children = ChildList(d_allocator_p);
        }
        return 0;
    }

    // Decides whether a top-level return completes an event. Outside transactions each one does; a
    // transaction yields a single event, written when its outermost end returns.
    int topLevelReturn(int kind, std::int64_t timestamp)
    {
        if (kind == nyqt::FunctionType::e_TRANSACT_BEGIN) {
            // Only the outermost begin is saved; nested begins just raise the depth.
            if (0 == d_transactionDepth++) {
                d_savedTop      = d_top;
                d_savedPosition = d_topPosition;
            }
            return 0;
        }
        if (kind == nyqt::FunctionType::e_TRANSACT_END) {
            if (d_transactionDepth == 0) {
                KIVL_LOGF_WARN("%s", "a transaction end without a transaction");
                return -1;
            }
            // An inner transaction has ended and the outer one is still open.
            if (0 != --d_transactionDepth) {
                return 0;
            }
            // Brings back the begin call, so the row shows the begin's function and start time,
            // and getEvent() later starts reading at the begin item.
            d_top         = d_savedTop;
            d_topPosition = d_savedPosition;
            return record(timestamp);
        }
        return d_transactionDepth == 0 ? record(timestamp) : 0;
    }

    // Appends the event in d_top to the table, with the time from its start to the given finish as
    // duration.
    int record(std::int64_t timestamp)
    {
        // The row needs the type cookie, which is known only for instances whose constructor was
        // recorded. Without it the load fails.
        const Object *found = object(d_top.instance);
        if (!found) {
            KIVL_LOGF_WARN("an event of the unknown object %d", d_top.instance);
            return -1;
        }
        tukb::BasicTable &events   = *d_reader_p->d_events;
        // Read before the append, so it is the index of the new row.
        const int         row      = events.numRows();
        const std::int64_t duration = ticksBetween(d_top.timestamp, timestamp);
        events.appendRows(1);
        kemd::Datum start = kemd::Datum::createInteger64(
                           ticksBetween(base(), d_top.timestamp), d_allocator_p);
        kemd::Datum length = kemd::Datum::createInteger64(duration, d_allocator_p);
        // Columns 0 to 4 follow the order of eventColumns in the constructor.
        events.setValue(row, 0, kemd::Datum::createInteger(found->typeCookie));
        events.setValue(row, 1, kemd::Datum::createInteger(d_top.instance));
        events.setValue(row, 2, kemd::Datum::createInteger(d_top.function));
        events.setValue(row, 3, start);
        events.setValue(row, 4, length);
        kemd::Datum::destroy(start, d_allocator_p);
        kemd::Datum::destroy(length, d_allocator_p);
        // Starts from 0, so a negative duration never becomes the maximum.
        d_reader_p->d_maxEventDuration =
                             std::max(d_reader_p->d_maxEventDuration, duration);
        // Pushed once per row, so an event index is valid for both the table and this list.
        d_reader_p->d_eventPositions.push_back(d_topPosition);
        d_keptArguments.clear();
        return 0;
    }
};

// ---- ArchiveReader

ArchiveReader::ArchiveReader(zukp::Engine          *engine,
                             mejgc::Context        *context,
                             std::string_view       archiveName,
                             mejgc::Model          *model,
                             mefp::EventDispatcher *dispatcher,
                             zukp::ScriptObject    *callback,
                             kyrma::Allocator      *basicAllocator)
: ArchiveReader(engine, context, archiveName, model, dispatcher, callback,
                e_THREAD, basicAllocator)
{
}

ArchiveReader::ArchiveReader(zukp::Engine          *engine,
                             mejgc::Context        *context,
                             std::string_view       archiveName,
                             mejgc::Model          *model,
                             mefp::EventDispatcher *dispatcher,
                             zukp::ScriptObject    *callback,
                             LoadMode               mode,
                             kyrma::Allocator      *basicAllocator)
: AdaptedObject(engine, nullptr, basicAllocator)
, d_context_p(context)
, d_model_p(model)
, d_callback_p(callback)
, d_header(allocator())
, d_types(allocator())
, d_functions(allocator())
, d_argumentNames(allocator())
, d_objectRows(allocator())
, d_childLists(allocator())
, d_eventPositions(allocator())
, d_maxEventDuration(0)
, d_archiveName(archiveName, allocator())
, d_stop(false)
, d_current(0)
, d_end(0)
, d_loaded(false)
, d_progress(allocator())
{
    // The tables and lists live in the reader's allocator, as they have to outlast the temporary
    // pool that run() uses.
    kyrma::Allocator *a = allocator();
    d_objects = std::allocate_shared<tukb::IndexedTable>(
        std::pmr::polymorphic_allocator<tukb::IndexedTable>(a),
        tukp::ColumnId("instanceCookie", a), a);
    // Same order as ObjectColumn. The instanceCookie column is also the key the table is indexed
    // by.
    const tukp::ColumnInfo objectColumns[] = {
        {"instanceCookie", tukp::ColumnType::e_INT},
        {"typeCookie", tukp::ColumnType::e_INT},
        {"created", tukp::ColumnType::e_INT64},
        {"destroyed", tukp::ColumnType::e_INT64},
        {"name", tukp::ColumnType::e_STRING},
        {"modelCookie", tukp::ColumnType::e_INT}};
    d_objects->insertCols(0, objectColumns, 6);
    d_events = std::allocate_shared<tukb::BasicTable>(
        std::pmr::polymorphic_allocator<tukb::BasicTable>(a), a);
    const tukp::ColumnInfo eventColumns[] = {
        {"typeCookie", tukp::ColumnType::e_INT},
        {"instanceCookie", tukp::ColumnType::e_INT},
        {"functionCookie", tukp::ColumnType::e_ANY},
        {"timestamp", tukp::ColumnType::e_INT64},
        {"duration", tukp::ColumnType::e_INT64}};
    d_events->insertCols(0, eventColumns, 5);
    // Without a dispatcher, post() drops its notifications.
    if (dispatcher) {
        d_dispatcher = std::allocate_shared<mefm::ManagedEventDispatcher>(
            std::pmr::polymorphic_allocator<mefm::ManagedEventDispatcher>(a),
            dispatcher, a);
    }
    // Has to stay last: the worker uses the tables, the dispatcher and the other members from the
    // moment it starts.
    start(mode);
}

ArchiveReader::~ArchiveReader()
{
    // Notifications still queued must not reach a destroyed reader.
    if (d_dispatcher) {
        mefm::ManagedEventDispatcher::detach(d_dispatcher->data().get());
    }
    // Destroying a std::thread that is still joinable ends the program, and the worker writes to
    // members that are about to go away.
    stopWorker();
}

void ArchiveReader::start(LoadMode mode)
{
    // Runs the whole load on the calling thread, so it has finished or failed by the time the
    // constructor returns.
    if (mode == e_SYNCHRONOUS) {
        run();
        return;
    }
    try {
        d_worker = std::thread([this] { run(); });
    }
    catch (const std::system_error &error) {
        // std::thread throws std::system_error when no thread can be created. The reader then
        // stays constructed but not loaded.
        KIVL_LOGF_ERROR("cannot start the archive loading thread: %s",
                        error.what());
        d_stop = true;
    }
}

void ArchiveReader::stopWorker()
{
    // The flag is set before the join, as run() tests it once per item; otherwise the join would
    // wait for the whole archive. A second call finds no joinable thread and does nothing more.
    d_stop = true;
    if (d_worker.joinable()) {
        d_worker.join();
    }
}

void ArchiveReader::post(int progress)
{
    if (!d_dispatcher) {
        return;
    }
    // The lambda holds a plain pointer to the reader, which is why the destructor and dispose()
    // detach the dispatcher before they release anything.
    d_dispatcher->dispatch([this, progress] { notifyProgress(progress); });
}

void ArchiveReader::run()
{
    // Declared before the loader and the item, so it is destroyed after them; both take their
    // memory from it.
    kemma::MultipoolAllocator temporaries(allocator());
    Loader loader(this, &temporaries);

    // Uses the reader's allocator instead of the temporary pool, because the archive is moved to
    // d_archive and kept after this function ends.
    kyrma::ManagedPtr<tucp::ArchiveReader> archive =
                                openArchiveReader(d_archiveName, allocator());
    if (!archive) {
        KIVL_LOGF_WARN("%s", "cannot open the archive");
        post(-1);
        return;
    }
    // Seeking to the end gives the archive's length; seeking back must then yield 0, as the loop
    // takes its position from there.
    const std::int64_t end     = archive->seek(0, tucp::ArchiveReader::e_END);
    std::int64_t       current = archive->seek(0, tucp::ArchiveReader::e_BEGINNING);
    if (end < 0 || current != 0) {
        post(-1);
        return;
    }
    int               notified = 0;
    nyqt::ArchiveItem item(&temporaries);
    while (!d_stop.load() && current != end) {
        const std::int64_t next = archive->read(&item);
        // Each read returns the position after the item. One that does not advance is an error and
        // would otherwise keep the loop from ending.
        if (next <= current) {
            KIVL_LOGF_WARN("cannot read the archive item at %lld",
                           static_cast<long long>(current));
            post(-1);
            return;
        }
        if (current == 0) {
            // Estimates the number of items from the size of the first. With 1,000,000 bytes and a
            // first item of 200 this reserves 5,000 places. next is above 0 here, so the division
            // is defined.
            d_eventPositions.reserve(std::size_t(
                std::min(end / next, k_MAX_RESERVED_POSITIONS)));
        }
        // Receives the position where the item starts, not where it ends, since getEvent() has to
        // read the call item itself again.
        if (0 != loader.handle(item, current)) {
            post(-1);
            return;
        }
        current = next;
        if (current == end) {
            // The archive and positions are handed over before the post, because the receiver uses
            // them as soon as it has joined the thread.
            d_archive = std::move(archive);
            d_current = current;
            d_end     = end;
            post(100);  // the last thing the thread does with the reader
            return;
        }
        // Rounded down, so it stays under 100 while current is below end: 1999 of 2000 gives 99.
        // The value 100 is left for the completed load.
        const int percent = int(current * 100 / end);
        // Posts only when the whole percentage changes, so that an archive with many items does
        // not flood the dispatcher.
        if (percent != notified) {
            notified = percent;
            post(percent);
        }
    }
}

// Receiving end of post(). Takes -1 for a failed load, 1 to 99 for progress and 100 for
// completion, records the value and passes it to the script callback.
void ArchiveReader::notifyProgress(int progress)
{
    if (d_stop.load() || isDisposed()) {
        return;
    }
    if (progress == 100) {
        // The join also makes everything the worker wrote visible to this thread, so the tables
        // can be read without a lock afterwards. After a synchronous load there is no thread to
        // join.
        if (d_worker.joinable()) {
            d_worker.join();  // it posted this as its last step
        }
        // Opens the getters guarded by checkReadable(). A failed load never gets here, so they
        // keep reporting that the archive is not loaded.
        d_loaded = true;
        if (d_archive) {
            // The worker left the archive at its end. Rewinding brings d_current back in step with
            // the real position, which getEvent() relies on to decide whether to seek.
            d_end     = d_archive->seek(0, tucp::ArchiveReader::e_END);
            d_current = d_archive->seek(0, tucp::ArchiveReader::e_BEGINNING);
        }
    }
    d_progress.push_back(progress);
    // Called after all state is updated, so the script can already read events from within the
    // callback for 100.
    if (d_callback_p) {
        zuku::CallUtil::callWithArgument(d_callback_p,
                                         kemd::Datum::createInteger(progress));
    }
}

// Looks in the registry of the instance's own type first, then among all functions.
int ArchiveReader::functionKind(int instance, int function) const
{
    auto object = d_objectRows.find(instance);
    if (object != d_objectRows.end()) {
        auto type = d_types.find(object->second.typeCookie);
        if (type != d_types.end()) {
            if (const nyqt::FunctionEntry *entry =
                                  type->second.functions().findByCookie(function)) {
                return entry->type();
            }
        }
    }
    const nyqt::FunctionEntry *entry = d_functions.findByCookie(function);
    // An unregistered function counts as an ordinary one, so its call and return are still paired
    // during the load.
    return entry ? entry->type() : nyqt::FunctionType::e_FUNCTION;
}

// Reports the script objects held through plain pointers. dispose() sets these pointers to null,
// after which nothing is reported.
void ArchiveReader::getReferences(std::pmr::vector<zukp::ScriptObject *> *references)
{
    if (d_model_p && d_model_p->scriptObject()) {
        references->push_back(d_model_p->scriptObject());
    }
    if (d_context_p && d_context_p->scriptHandle()) {
        references->push_back(d_context_p->scriptHandle());
    }
    if (d_callback_p) {
        references->push_back(d_callback_p);
    }
}

void ArchiveReader::dispose()
{
    // Detached first, so that no queued notification runs on a reader that is being taken apart.
    if (d_dispatcher) {
        mefm::ManagedEventDispatcher::detach(d_dispatcher->data().get());
    }
    // The worker must have ended before the resets below, as it writes to d_events and posts
    // through d_dispatcher.
    stopWorker();
    // Also closes the getters: d_loaded stays true, but checkReadable() and numEvents() test this
    // pointer as well.
    d_events.reset();
    d_dispatcher.reset();
    d_archive.reset();
    d_model_p   = nullptr;
    d_context_p = nullptr;
    d_callback_p = nullptr;
    AdaptedObject::dispose();
}

// ---- script members

namespace {

const char k_NOT_LOADED[] = "the archive is not loaded";

// Script form of one registered function. The strings are copied with the result's allocator, so
// the map does not depend on the reader's registry.
kemd::Datum functionMap(const nyqt::FunctionEntry &entry, kyrma::Allocator *a)
{
    kemd::DatumMapOwningKeysBuilder map(3, 32, a);
    map.pushBack("id", kemd::Datum::createInteger(entry.cookie()));
    map.pushBack("name", kemd::Datum::copyString(entry.name().data(),
                                                 int(entry.name().size()), a));
    const char *kind = nyqt::FunctionType::toString(entry.type());
    map.pushBack("type", kemd::Datum::copyString(kind, int(std::strlen(kind)), a));
    return map.commit();
}

// Hands ownership of the value to the result. Callers build the value with result->allocator(),
// which has to match because the result frees it later.
const kemd::Datum &adopt(kemd::ManagedDatum *result, const kemd::Datum &value)
{
    result->adopt(value);
    return result->datum();
}

}  // close unnamed namespace

// Guard at the start of the getters that fill a result. Returns false with the error already set,
// so the caller just returns result->datum().
bool ArchiveReader::checkReadable(kemd::ManagedDatum *result) const
{
    if (isDisposed() || !d_loaded || !d_events) {
        zuku::CallUtil::setUnspecifiedError(result, k_NOT_LOADED);
        return false;
    }
    return true;
}

// The same guard for methods that return an object; the error goes to the call context instead.
bool ArchiveReader::checkReadable(zukt::CallContext *context) const
{
    if (isDisposed() || !d_loaded || !d_events) {
        context->setError(1, k_NOT_LOADED);
        return false;
    }
    return true;
}

const kemd::Datum &ArchiveReader::getHeader(kemd::ManagedDatum *result) const
{
    if (!checkReadable(result)) {
        return result->datum();
    }
    return adopt(result, nyqt::DatumUtil::fromHeader(d_header, result->allocator()));
}

const kemd::Datum &ArchiveReader::getTypes(kemd::ManagedDatum *result) const
{
    if (!checkReadable(result)) {
        return result->datum();
    }
    kyrma::Allocator       *a = result->allocator();
    kemd::DatumArrayBuilder array(int(d_types.size()), a);
    // The map key is the type cookie, that is, the cookie of the type's constructor function.
    for (const auto &type : d_types) {
        const kemd::Datum value =
                      nyqt::DatumUtil::fromTypeEntry(type.second, type.first, a);
        array.append(&value, 1);
    }
    return adopt(result, array.commit());
}

const kemd::Datum &ArchiveReader::getFunctions(kemd::ManagedDatum *result) const
{
    if (!checkReadable(result)) {
        return result->datum();
    }
    kyrma::Allocator       *a = result->allocator();
    kemd::DatumArrayBuilder array(int(d_functions.entries().size()), a);
    for (const nyqt::FunctionEntry &entry : d_functions.entries()) {
        const kemd::Datum value = functionMap(entry, a);
        array.append(&value, 1);
    }
    return adopt(result, array.commit());
}

const kemd::Datum &ArchiveReader::getStats(kemd::ManagedDatum *result) const
{
    if (!checkReadable(result)) {
        return result->datum();
    }
    kyrma::Allocator               *a = result->allocator();
    kemd::DatumMapOwningKeysBuilder map(1, 24, a);
    // In ticks, as computed by Loader::record(); 0 if the archive holds no events.
    map.pushBack("maxEventDuration",
                 kemd::Datum::createInteger64(d_maxEventDuration, a));
    return adopt(result, map.commit());
}

// Returns the calls of one event as a flat array, taken from the lists made during the load
// without reading the archive. The first entry is the event itself at level 0, and a call's parent
// is the nearest earlier entry one level up.
const kemd::Datum &ArchiveReader::getChildEvents(kemd::ManagedDatum *result,
                                                 int                 index) const
{
    if (!checkReadable(result)) {
        return result->datum();
    }
    // The index is tested for a negative value first, because the cast to std::size_t would turn
    // -1 into a huge number.
    if (index < 0 || index >= numEvents()
        || std::size_t(index) >= d_childLists.size()) {
        zuku::CallUtil::setUnspecifiedError(
            result, "event index " + std::to_string(index) + " is out of bounds");
        return result->datum();
    }
    kyrma::Allocator       *a        = result->allocator();
    const ChildList        &children = d_childLists[index];
    kemd::DatumArrayBuilder array(int(children.size()), a);
    for (const ChildRecord &child : children) {
        kemd::DatumMapOwningKeysBuilder map(5, 40, a);
        map.pushBack("instance", kemd::Datum::createInteger(child.instance));
        map.pushBack("function", kemd::Datum::createInteger(child.function));
        // Relative to the start of the archive, unlike the raw timestamps in the items.
        map.pushBack("start", kemd::Datum::createInteger64(child.start, a));
        map.pushBack("duration", kemd::Datum::createInteger64(child.duration(), a));
        map.pushBack("level", kemd::Datum::createInteger(child.level));
        const kemd::Datum value = map.commit();
        array.append(&value, 1);
    }
    return adopt(result, array.commit());
}

kyrma::ManagedPtr<zukp::ScriptObject> ArchiveReader::getObjects(
                                                    zukt::CallContext *context)
{
    if (!checkReadable(context)) {
        return kyrma::ManagedPtr<zukp::ScriptObject>();
    }
    // The adapter gets a share of the table, so the table lives on as long as the adapter needs
    // it.
    auto adapter = kyrma::ManagedPtrUtil::make<mejpi::IndexedTableAdapter>(
        allocator(), engine(), d_context_p, d_model_p,
        kyrma::ManagedPtrUtil::share(d_objects, allocator()), "instances",
        allocator());
    return zuki::FactoryUtil::create(engine(), std::move(adapter),
                                     &mejpi::IndexedTableAdapter::registerScriptMethods);
}

kyrma::ManagedPtr<zukp::ScriptObject> ArchiveReader::getArchive(
                                                    zukt::CallContext *context)
{
    if (!checkReadable(context)) {
        return kyrma::ManagedPtr<zukp::ScriptObject>();
    }
    // Wraps the event table, with one row per top-level event. The extra conversion turns the
    // pointer to the basic table into one to the general table interface the adapter takes.
    auto adapter = kyrma::ManagedPtrUtil::make<mejpi::TableAdapter>(
        allocator(), engine(), d_context_p, d_model_p,
        kyrma::ManagedPtr<tukp::Table>(kyrma::ManagedPtrUtil::share(d_events, allocator())),
        "archive",
        allocator());
    return zuki::FactoryUtil::create(engine(), std::move(adapter),
                                     &mejpi::TableAdapter::registerScriptMethods);
}

// Rebuilds one event from the open archive.
struct ArchiveReader::EventBuilder {
    ArchiveReader     *d_reader_p;
    kyrma::Allocator  *d_allocator_p;   // of the result
    kyrma::Allocator  *d_scratch_p;     // of the items
    // Set where a step fails; getEvent() reports it after the false return has passed up through
    // all levels.
    std::string        d_error;

    // Reads the next item; false (with the error) when it cannot be read.
    bool read(nyqt::ArchiveItem *item)
    {
        // Returns the position after the item, so a value of 0 or less cannot come from a
        // successful read.
        const std::int64_t next = d_reader_p->d_archive->read(item);
        if (next <= 0) {
            d_error = "cannot read archive";
            return false;
        }
        // Keeps the reader's idea of the position in step, so the next getEvent() can tell whether
        // it has to seek.
        d_reader_p->d_current = next;
        return true;
    }

    std::int64_t relative(std::int64_t timestamp) const
    {
        return ticksBetween(d_reader_p->d_header.startTimestamp(), timestamp);
    }

    // The event of `call` into `*event`; `*kind` and `*returned` receive
    // the call's kind and return time.  False with the error otherwise.
    bool build(kemd::Datum             *event,
               int                     *kind,
               std::int64_t            *returned,
               const nyqt::FunctionCall &call,
               int                      depth)
    {
        // Nested calls recurse through this function, so the limit keeps a deeply nested archive
        // from exhausting the stack.
        if (depth > k_MAX_EVENT_DEPTH) {
            d_error = "archive nesting is too deep";
            return false;
        }
        auto object = d_reader_p->d_objectRows.find(call.instanceCookie());
        if (object == d_reader_p->d_objectRows.end()) {
            d_error = "unknown object id, id = "
                      + std::to_string(call.instanceCookie())
                      + ", fn = " + std::to_string(call.functionCookie());
            return false;
        }
        auto type = d_reader_p->d_types.find(object->second.typeCookie);
        if (type == d_reader_p->d_types.end()) {
            d_error = "unknown type id";
            return false;
        }
        // Same lookup order as functionKind(), but an unknown function is an error here instead of
        // counting as an ordinary one.
        const nyqt::FunctionEntry *entry =
                     type->second.functions().findByCookie(call.functionCookie());
        if (!entry) {
            entry = d_reader_p->d_functions.findByCookie(call.functionCookie());
        }
        if (!entry) {
            d_error = "unknown function id";
            return false;
        }
        *kind = entry->type();
        // Both branches consume the archive up to the end of their call, so the caller continues
        // with the item after it.
        return entry->type() == nyqt::FunctionType::e_TRANSACT_BEGIN
                   ? transaction(event, returned, call, depth)
                   : ordinary(event, returned, call, *entry, depth);
    }

    // Builds a call from its start item to its return, reading from the archive as it goes. The
    // event is assigned only at the end, so on failure it stays as the caller passed it.
    bool ordinary(kemd::Datum              *event,
                  std::int64_t             *returned,
                  const nyqt::FunctionCall &call,
                  const nyqt::FunctionEntry &entry,
                  int                       depth)
    {
        kemd::DatumMapOwningKeysBuilder map(6, 64, d_allocator_p);
        map.pushBack("instance", kemd::Datum::createInteger(call.instanceCookie()));
        map.pushBack("key", kemd::Datum::createInteger(entry.cookie()));
        map.pushBack("start", kemd::Datum::createInteger64(
                                   relative(call.startTimestamp()), d_allocator_p));
        kemd::DatumMapOwningKeysBuilder arguments(4, 64, d_allocator_p);
        kemd::DatumArrayBuilder         calls(0, d_allocator_p);
        int                             numCalls = 0;
        nyqt::ArchiveItem               item(d_scratch_p);
        for (;;) {
            if (!read(&item)) {
                return false;
            }
            const int selection = item.selectionId();
            // Nested calls consume their own returns inside build(), so the first return seen in
            // this loop belongs to this call.
            if (selection == nyqt::ArchiveItem::e_SELECTION_ID_FUNCTION_RETURN) {
                *returned = item.functionReturn().finishTimestamp();
                break;
            }
            if (selection == nyqt::ArchiveItem::e_SELECTION_ID_FUNCTION_CALL) {
                const nyqt::FunctionCall nested(item.functionCall(), d_scratch_p);
                kemd::Datum  child;
                int          kind = 0;
                std::int64_t end  = 0;
                // The nested call's kind and end time are not needed here; only transaction() uses
                // them.
                if (!build(&child, &kind, &end, nested, depth + 1)) {
                    return false;
                }
                calls.append(&child, 1);
                ++numCalls;
            }
            else if (selection == nyqt::ArchiveItem::e_SELECTION_ID_FUNCTION_DATA) {
                // A call may have several data items; their arguments all go into the same map.
                if (!addArguments(&arguments, item.functionData())) {
                    return false;
                }
            }
        }
        // Added after the loop, because the finish time is known only once the return has been
        // read.
        map.pushBack("duration", kemd::Datum::createInteger64(
                        ticksBetween(call.startTimestamp(), *returned), d_allocator_p));
        // "args" and "calls" are left out when empty, so scripts have to expect them to be
        // missing.
        if (arguments.size() > 0) {
            map.pushBack("args", arguments.commit());
        }
        if (numCalls > 0) {
            map.pushBack("calls", calls.commit());
        }
        *event = map.commit();
        return true;
    }

    bool addArguments(kemd::DatumMapOwningKeysBuilder *arguments,
                      const nyqt::FunctionData        &data)
    {
        const nyqt::SimpleDictionary &names = d_reader_p->d_argumentNames;
        for (const nyqt::Argument &argument : data.args()) {
            if (!names.contains(argument.cookie())) {
                d_error = "unknown argument id " + std::to_string(argument.cookie());
                return false;
            }
            kemd::Datum value;
            // On failure the value may hold an error datum. Its message is copied into d_error
            // before the value is destroyed.
            if (0 != nyqt::DatumUtil::fromArgumentValue(&value, argument, names,
                                                        d_allocator_p)) {
                d_error = value.type() == kemd::Datum::e_ERROR
                              ? std::string(value.theError().message())
                              : std::string("cannot convert an argument");
                kemd::Datum::destroy(value, d_allocator_p);
                return false;
            }
            arguments->pushBack(names.name(argument.cookie()), value);
        }
        return true;
    }

    // Joins a begin call, the calls after it and the matching end into one event. With begin at
    // 100-110, a call at 120-150 and end at 160-170, "calls" has three entries and the duration is
    // 70. The list from getChildEvents() differs: it has no entry for the end.
    bool transaction(kemd::Datum              *event,
                     std::int64_t             *returned,
                     const nyqt::FunctionCall &call,
                     int                       depth)
    {
        kemd::DatumMapOwningKeysBuilder map(5, 48, d_allocator_p);
        map.pushBack("instance", kemd::Datum::createInteger(call.instanceCookie()));
        // A transaction has the string "tx" as its key, where an ordinary call has its integer
        // function cookie.
        map.pushBack("key", kemd::Datum::copyString("tx", 2, d_allocator_p));
        map.pushBack("start", kemd::Datum::createInteger64(
                                   relative(call.startTimestamp()), d_allocator_p));
        kemd::DatumArrayBuilder calls(0, d_allocator_p);
        {
            const nyqt::FunctionEntry *begin =
                          d_reader_p->d_functions.findByCookie(call.functionCookie());
            auto object = d_reader_p->d_objectRows.find(call.instanceCookie());
            // at() finds the type because build() has already checked the object and its type. It
            // also found the function in one of the two registries, so at least one of begin and
            // own is set.
            const nyqt::FunctionEntry *own =
                d_reader_p->d_types.at(object->second.typeCookie)
                    .functions().findByCookie(call.functionCookie());
            kemd::Datum  first;
            std::int64_t end = 0;
            // Calls ordinary() directly, since build() would see a begin call and come back here
            // without end. The begin's own finish time is dropped.
            if (!ordinary(&first, &end, call, own ? *own : *begin, depth + 1)) {
                return false;
            }
            calls.append(&first, 1);
        }
        nyqt::ArchiveItem item(d_scratch_p);
        for (;;) {
            if (!read(&item)) {
                return false;
            }
            const int selection = item.selectionId();
            // Functions may be registered between the calls of a transaction. Any other item that
            // is not a call fails the event.
            if (selection == nyqt::ArchiveItem::e_SELECTION_ID_FUNCTION_REGISTRATION) {
                continue;
            }
            if (selection != nyqt::ArchiveItem::e_SELECTION_ID_FUNCTION_CALL) {
                d_error = "expected func start";
                return false;
            }
            const nyqt::FunctionCall nested(item.functionCall(), d_scratch_p);
            kemd::Datum  child;
            int          kind = 0;
            // Writes to *returned for every call, so after the loop it holds the finish time of
            // the transaction's end.
            if (!build(&child, &kind, returned, nested, depth + 1)) {
                return false;
            }
            calls.append(&child, 1);
            // A nested transaction comes back from build() with the begin kind, its own end
            // already consumed, so it does not close this one.
            if (kind == nyqt::FunctionType::e_TRANSACT_END) {
                break;
            }
        }
        map.pushBack("duration", kemd::Datum::createInteger64(
                        ticksBetween(call.startTimestamp(), *returned), d_allocator_p));
        map.pushBack("calls", calls.commit());
        *event = map.commit();
        return true;
    }
};

// Rebuilds one event with its arguments and nested calls by reading the archive again. Not const,
// since it moves the archive's position.
const kemd::Datum &ArchiveReader::getEvent(kemd::ManagedDatum *result, int index)
{
    if (!checkReadable(result)) {
        return result->datum();
    }
    if (index < 0 || std::size_t(index) >= d_eventPositions.size()) {
        zuku::CallUtil::setUnspecifiedError(
            result, "event index " + std::to_string(index) + " is out of bounds");
        return result->datum();
    }
    if (!d_archive) {
        zuku::CallUtil::setUnspecifiedError(result, "cannot read archive");
        return result->datum();
    }
    const std::int64_t position = d_eventPositions[index];
    // Skips the seek if the archive already stands at the event, as when events that directly
    // follow each other are read in order.
    if (d_current != position) {
        d_current = d_archive->seekPosition(position);
    }
    // Holds the items while they are read and is released on return; the event itself is built
    // with the result's allocator.
    kemma::MultipoolAllocator scratch(allocator());
    EventBuilder builder{this, result->allocator(), &scratch, std::string()};
    nyqt::ArchiveItem item(&scratch);
    kemd::Datum       event;
    int               kind     = 0;
    std::int64_t      returned = 0;
    // A seek that ended elsewhere is caught here, before anything is read from the wrong place.
    if (d_current != position || !builder.read(&item)) {
        builder.d_error = "cannot read archive";
    }
    else if (item.selectionId() != nyqt::ArchiveItem::e_SELECTION_ID_FUNCTION_CALL) {
        builder.d_error = "expected function start";
    }
    else if (builder.build(&event, &kind, &returned, item.functionCall(), 0)) {
        result->adopt(event);
        return result->datum();
    }
    zuku::CallUtil::setUnspecifiedError(result, builder.d_error);
    return result->datum();
}

int ArchiveReader::numEvents() const
{
    // Gives 0 while the load is running, so the table is not read while the worker appends rows,
    // and 0 after dispose(), when the table pointer is null.
    return d_events && (d_loaded || d_stop.load()) ? d_events->numRows() : 0;
}

void ArchiveReader::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("ArchiveReader");
    blueprint->addMethod("getHeader", bindAdapterMethod(&ArchiveReader::getHeader));
    blueprint->addMethod("getTypes", bindAdapterMethod(&ArchiveReader::getTypes));
    blueprint->addMethod("getFunctions",
                         bindAdapterMethod(&ArchiveReader::getFunctions));
    blueprint->addMethod("getObjects", bindAdapterMethod(&ArchiveReader::getObjects));
    blueprint->addMethod("getArchive", bindAdapterMethod(&ArchiveReader::getArchive));
    blueprint->addMethod("getStats", bindAdapterMethod(&ArchiveReader::getStats));
    blueprint->addMethod("getEvent", bindAdapterMethod(&ArchiveReader::getEvent));
    blueprint->addMethod("getChildEvents",
                         bindAdapterMethod(&ArchiveReader::getChildEvents));
    // The two properties are bound as getters, so scripts read them without a call, unlike the
    // methods above.
    blueprint->addAccessorProperty("numEvents",
                                   bindAdapterGetter(&ArchiveReader::numEvents));
    blueprint->addAccessorProperty("version",
                                   bindAdapterGetter(&ArchiveReader::version));
}

}  // namespace mejarc
