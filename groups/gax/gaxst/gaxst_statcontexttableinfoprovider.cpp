/*
 * Lets scripts configure and fill a native statistics table. Script calls add columns, a filter
 * and a comparator; an update then walks the context tree and printing formats the cells, and both
 * call back into the script functions. An Activity spans such work, and mayChange refuses changes
 * to the table until it ends. Weak lifetimes of the root context and of the rows tell when the
 * native table would point at contexts that are gone. Script functions are held as bare pointers,
 * so getReferences has to report them to the engine.
 */
#include <gaxst_statcontexttableinfoprovider.h>

#include <gaxst_statcontextadapter.h>
#include <gaxst_tablestockfunctions.h>

#include <moxst_statcontext.h>
#include <moxst_statvalue.h>
#include <moxst_statsnapshotutil.h>
#include <moxu_tableutil.h>

#include <meft_scriptvalueutil.h>

#include <mefma_taggedallocatorutil.h>
#include <mefs_memoutstream.h>

#include <zuki_factoryutil.h>
#include <zuki_objectfactory.h>
#include <zukp_scriptobject.h>
#include <zukt_blueprint.h>
#include <zukt_callcontext.h>
#include <zukt_conversionexception.h>
#include <zukt_errorcode.h>
#include <zuku_callutil.h>
#include <zuku_datumutil.h>
#include <zuku_reader.h>

#include <kivl_log.h>
#include <kivl_logstream.h>

#include <kemd_datumconvertutil.h>
#include <kemd_datummapbuilder.h>
#include <kemma_localsequentialallocator.h>
#include <kyrma_defaultallocator.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>

KIVL_LOG_SET_CATEGORY("GAXST.STATCONTEXTTABLEINFOPROVIDER");

namespace gaxst {
namespace {

typedef StatContextTableInfoProvider Provider;

const std::int64_t k_MAX = std::numeric_limits<std::int64_t>::max();
const std::int64_t k_MIN = std::numeric_limits<std::int64_t>::min();

// Logs a script failure the table swallows.
void logUncaught(const kemd::DatumError &error)
{
    // The text goes to the log because these calls come from inside the native table, where no
    // script is waiting for an exception.
    std::ostringstream text;
    error.print(text, 0, -1);
    KIVL_LOG_ERROR << "Uncaught application error: " << text.str();
}

// Prints `value` on one line into `out` with the number format of
// `stream` (so constants follow the table's precision).
void printOneLine(std::ostream &out, const std::ostream &stream, const kemd::Datum &value)
{
    out.precision(stream.precision());
    // The mask replaces the fixed or scientific setting and leaves the other flags of out alone.
    // The field width is not copied, since it belongs to the finished cell.
    out.setf(stream.flags() & std::ios_base::floatfield, std::ios_base::floatfield);
    value.print(out, 0, -1);
}

// The column-function call: the script function at `position` of
// `functions` applied to the value record of `value`; -1 when there is no
// function any more, the call fails or its result is not a number.
double callColumnFunction(const moxst::StatValue       &value,
                          const Provider::FunctionVector &functions,
                          std::size_t                   position,
                          kyrma::Allocator             *allocator,
                          bool                         *isNumber)
{
    *isNumber = false;
    // The native columns can outlive the functions: scriptObjectCollected empties the shared
    // vector, and a position from before then lies past its end.
    if (position >= functions.size()) {
        return -1;
    }
    // The buffer on the stack serves small records and the allocator takes over for larger ones.
    // The arena is declared first because the record, the call and the result all use its memory
    // and must be gone before it.
    kemma::LocalSequentialAllocator<1024> arena(allocator);
    kemd::ManagedDatum                    record(&arena);
    moxst::StatSnapshotUtil::historyToDatum(&record, value);
    zukt::CallContext call(&arena);
    const kemd::Datum result = zuku::CallUtil::callFunction(
                     functions[position], 1, &call, &record.datum(), &arena);
    // A failing function costs its own cell and not the table: the error is logged, the cell shows
    // -1 and the other rows go on.
    if (call.hasError()) {
        logUncaught(call.pendingError());
        return -1;
    }
    double number = 0;
    if (kemd::DatumConvertUtil::toDouble(&number, result) != 0) {
        return -1;
    }
    *isNumber = true;
    return number;
}

std::int64_t toIntegerCell(double number)
{
    // The infinities become the extremes, which print "N/A"; so do NaN and
    // numbers beyond 64 bits, which have no integer to truncate to.
    if (std::isnan(number)) {
        return k_MIN;
    }
    // The limit is 2^63, written out because the largest 64-bit integer has no exact double and
    // would round up to it. Converting a number of that size or more to an integer is undefined in
    // C++.
    if (number >= 9223372036854775808.0) {
        return k_MAX;
    }
    // -2^63 itself is exact and fits, so the comparison leaves it to the conversion below.
    if (number < -9223372036854775808.0) {
        return k_MIN;
    }
    // Both 2.9 and -2.9 lose their fraction, giving 2 and -2.
    return std::int64_t(number);  // toward zero
}

// Whether `location` lies inside the history of `value`.
bool inHistory(const moxst::StatValue &value, const Provider::Location &location)
{
    // The level is checked first, so levelSize is never asked about a level that does not exist.
    // With 3 slots on level 0, the indexes 0 to 2 pass and 3 does not.
    return location.level >= 0 && location.level < value.numLevels()
        && location.index >= 0 && location.index < value.levelSize(location.level);
}

// The arguments of a callback as script values.
kemd::Datum objectArgument(const kyrma::ManagedPtr<zukp::ScriptObject> &object)
{
    // The datum refers to the object without owning it, so the managed pointer must stay alive
    // until the script call has returned. An empty pointer becomes null for the script.
    return object ? zuku::DatumUtil::createScriptObject(object.get())
                  : kemd::Datum::createNull();
}

}  // close unnamed namespace

// ---- Activity

class StatContextTableInfoProvider::Activity {
  public:
    // Marks a stretch of work in which script functions may run or rows are read. It raises the
    // provider's own count, which mayChange looks at, and a count shared through
    // StatContextAdapter. d_hold keeps an owned context in memory even if a callback disposes its
    // adapter; for a view the lock gives nothing to hold.
    explicit Activity(StatContextTableInfoProvider *provider)
    : d_provider_p(provider)
    , d_hold(provider->d_owner.lock())
    {
        ++d_provider_p->d_activity;
        ++StatContextAdapter::tablesInUse();
    }

    // A copy would lower both counts twice after raising them once.
    Activity(const Activity &)            = delete;
    Activity &operator=(const Activity &) = delete;

    // The body runs before d_hold is released, so the counts are already down when the last
    // reference to the context may go.
    ~Activity()
    {
        --StatContextAdapter::tablesInUse();
        --d_provider_p->d_activity;
    }

  private:
    StatContextTableInfoProvider       *d_provider_p;
    std::shared_ptr<moxst::StatContext> d_hold;  // the context stays
};

// ---- ConstantColumn

StatContextTableInfoProvider::ConstantColumn::ConstantColumn(
                                                const kemd::Datum &value,
                                                kyrma::Allocator  *allocator)
: d_constant(allocator)
{
    // The column keeps its own clone, since the value passed in belongs to the call that adds the
    // column while cells are printed much later.
    meft::ScriptValueUtil::clone(&d_constant, nullptr, value);  // "<root>"
}

int StatContextTableInfoProvider::ConstantColumn::width(
                                     int, const moxst::StatContext &, int) const
{
    std::ostringstream out;
    d_constant.datum().print(out, 0, -1);
    return int(out.str().size());
}

void StatContextTableInfoProvider::ConstantColumn::print(
                                          std::ostream             &stream,
                                          int,
                                          const moxst::StatContext &,
                                          int) const
{
    // An array or map is written in several pieces, and a field width set on the stream would pad
    // just the first of them. Building the text apart gives the stream a single string to pad.
    std::ostringstream out;
    printOneLine(out, stream, d_constant.datum());
    stream << out.str();
}

// ---- CustomColumn

StatContextTableInfoProvider::CustomColumn::CustomColumn(
                                          kyrma::Allocator    *allocator,
                                          zuki::ObjectFactory *objectFactory,
                                          zukp::ScriptObject  *function)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
, d_objectFactory_p(objectFactory)
, d_function_p(function)
{
}

// Calls the script function with the level, a view of the row's context and the kind, in that
// order. The filter gets the same three with the view first and the level last.
void StatContextTableInfoProvider::CustomColumn::printCell(
                                          std::ostream             &stream,
                                          int                       level,
                                          const moxst::StatContext &context,
                                          int                       kind) const
{
    // The cast gives createView the type it wants; the script still gets a view, through which the
    // context cannot be changed.
    kyrma::ManagedPtr<zukp::ScriptObject> view = StatContextAdapter::createView(
                   d_objectFactory_p, const_cast<moxst::StatContext *>(&context));
    kemma::LocalSequentialAllocator<256> arena(d_allocator_p);
    zukt::CallContext                    call(&arena);
    const kemd::Datum arguments[] = {kemd::Datum::createInteger(level),
                                     objectArgument(view),
                                     kemd::Datum::createInteger(kind)};
    const kemd::Datum result = zuku::CallUtil::callFunction(
                                   d_function_p, 3, &call, arguments, &arena);
    // Here the error text becomes the cell, so a faulty column function shows up in the table
    // itself and is not logged.
    if (call.hasError()) {
        call.pendingError().print(stream, 0, -1);
        return;
    }
    result.print(stream, 0, -1);
}

// The width is measured by running the script function and counting the characters. print runs it
// again for the same cell, so a function with side effects has them both times.
int StatContextTableInfoProvider::CustomColumn::width(
                                          int                       level,
                                          const moxst::StatContext &context,
                                          int                       kind) const
{
    kemma::LocalSequentialAllocator<128> arena(d_allocator_p);
    mefs::MemOutStream                   out(&arena);
    printCell(out, level, context, kind);
    return int(out.str().size());
}

void StatContextTableInfoProvider::CustomColumn::print(
                                          std::ostream             &stream,
                                          int                       level,
                                          const moxst::StatContext &context,
                                          int                       kind) const
{
    kemma::LocalSequentialAllocator<128> arena(d_allocator_p);
    mefs::MemOutStream                   out(&arena);
    // The number format is copied first, so a number the function returns follows the table's
    // precision.
    out.precision(stream.precision());
    out.setf(stream.flags() & std::ios_base::floatfield,
             std::ios_base::floatfield);
    printCell(out, level, context, kind);
    stream << out.str();  // one output: the printer's field width applies
}

// ---- StatContextTableInfoProvider

StatContextTableInfoProvider::StatContextTableInfoProvider(
            zukp::Engine                                         *engine,
            kyrma::ManagedPtr<moxst::StatContextTableInfoProvider> native,
            zuki::ObjectFactory                                  *objectFactory,
            StatContextAdapter                                   *contextAdapter,
            zukp::ScriptObject                                   *contextScriptObject,
            zukp::DisposablesRegistry                            *registry,
            kyrma::Allocator                                     *allocator)
: AdaptedObject(engine, registry, allocator)
, d_comparator_p(nullptr)
, d_constantColumns(mefma::TaggedAllocatorUtil::allocatorFor(
                                    this->allocator(), "d_constantColumns"))
, d_contextAdapter_p(contextAdapter)
, d_contextScriptObject_p(contextScriptObject)
, d_customColumns(mefma::TaggedAllocatorUtil::allocatorFor(this->allocator(),
                                                           "d_customColumns"))
, d_filter_p(nullptr)
, d_objectFactory_p(objectFactory)
, d_activity(0)
{
    // The vector of column functions gets its own tag, so its memory can be told apart when tagged
    // allocation is on.
    kyrma::Allocator *functions = mefma::TaggedAllocatorUtil::allocatorFor(
                                      this->allocator(), "d_columnFunctions");
    // The vector is shared because the native column functions capture it as well. When
    // scriptObjectCollected clears it, they all see it empty.
    d_columnFunctions = std::allocate_shared<FunctionVector>(
        std::pmr::polymorphic_allocator<FunctionVector>(functions));
    setNative(std::move(native));
    // The adapter must not be null here. A null context is tolerated: d_lifetime then stays empty,
    // which reads as expired, and later calls report a disposed context.
    moxst::StatContext *context = contextAdapter->liveContext();
    this->native()->setContext(context);
    // The owner is kept weakly, so a table does not keep the context alive between calls; an
    // Activity takes a real hold for as long as it needs one.
    d_owner = contextAdapter->ownedContext();
    if (context) {
        d_lifetime = context->lifetime();
    }
}

StatContextTableInfoProvider::~StatContextTableInfoProvider()
{
    // Collection does not dispose the provider (the native provider stays
    // until now), so it may still be registered: a registry must not keep
    // a destroyed object.
    if (!isDisposed() && registry()) {
        registry()->remove(this);
    }
    // The native provider points at the columns below: it goes first.
    setNative(kyrma::ManagedPtr<moxst::StatContextTableInfoProvider>());
}

// These names are the interface scripts see. print and readRows are left out, as they take a C++
// stream or callback and are called from C++.
void StatContextTableInfoProvider::blueprint(zukt::Blueprint *blueprint)
{
    typedef StatContextTableInfoProvider P;
    blueprint->setName("StatContextTableInfoProvider");
    blueprint->addMethod("setFilter", bindAdapterMethod(&P::setFilter));
    blueprint->addMethod("setComparator", bindAdapterMethod(&P::setComparator));
    blueprint->addMethod("setStockFilter", bindAdapterMethod(&P::setStockFilter));
    blueprint->addMethod("setStockComparator",
                         bindAdapterMethod(&P::setStockComparator));
    blueprint->addMethod("addIntColumn", bindAdapterMethod(&P::addIntColumn));
    blueprint->addMethod("addDoubleColumn", bindAdapterMethod(&P::addDoubleColumn));
    blueprint->addMethod("addStockIntColumn",
                         bindAdapterMethod(&P::addStockIntColumn));
    blueprint->addMethod("addStockDoubleColumn",
                         bindAdapterMethod(&P::addStockDoubleColumn));
    blueprint->addMethod("addConstantColumn",
                         bindAdapterMethod(&P::addConstantColumn));
    blueprint->addMethod("addCustomColumn", bindAdapterMethod(&P::addCustomColumn));
    blueprint->addMethod("update", bindAdapterMethod(&P::update));
    blueprint->addMethod("setPrecision", bindAdapterMethod(&P::setPrecision));
    blueprint->addMethod("considerChildrenOfFilteredContexts",
                         bindAdapterMethod(&P::considerChildrenOfFilteredContexts));
    blueprint->addMethod("printIntsWithSeparator",
                         bindAdapterMethod(&P::printIntsWithSeparator));
    blueprint->addMethod("setColumnGroup", bindAdapterMethod(&P::setColumnGroup));
    blueprint->addMethod("addDefaultIdColumn",
                         bindAdapterMethod(&P::addDefaultIdColumn));
}

void StatContextTableInfoProvider::printTypes(kemd::ManagedDatum *result)
{
    // The builder must use the result's own allocator, because adopt takes over the finished map
    // and later frees it through that allocator.
    kemd::DatumMapBuilder map(2, kyrma::DefaultAllocator::orDefault(
                                     result->allocator()));
    map.pushBack("INT_VALUE", kemd::Datum::createInteger(INT_VALUE));
    map.pushBack("NS_INTERVAL_VALUE",
                 kemd::Datum::createInteger(NS_INTERVAL_VALUE));
    result->adopt(map.commit());
}

// Checks the context, builds the native table and the provider around it, then wraps the provider
// for the engine. On failure the returned pointer is null and the reason is in result, so a caller
// has to look at both.
kyrma::ManagedPtr<zukp::ScriptObject> StatContextTableInfoProvider::create(
                                 kemd::ManagedDatum        *result,
                                 zukp::Engine              *engine,
                                 kyrma::Allocator          *allocator,
                                 zuki::ObjectFactory       *objectFactory,
                                 zukp::DisposablesRegistry *registry,
                                 const zuku::Reader        &context)
{
    StatContextAdapter *adapter = context.toNative<StatContextAdapter>();
    // A disposed adapter is not asked for its context. It leads to the same error as an adapter
    // whose context no longer exists.
    moxst::StatContext *shown   =
                       adapter->isDisposed() ? nullptr : adapter->liveContext();
    if (!shown) {
        zuku::CallUtil::setUnspecifiedError(result, k_CONTEXT_DISPOSED);
        return nullptr;
    }
    // Just contexts made with isTable can be the root of a table, and refusing others here means
    // the rest of the class need not ask again.
    if (!shown->isTable()) {
        zuku::CallUtil::setUnspecifiedError(result, k_NOT_A_TABLE);
        return nullptr;
    }
    kyrma::Allocator *chosen = mefma::TaggedAllocatorUtil::allocatorFor(
                                   kyrma::DefaultAllocator::orDefault(allocator),
                                   "statContextTableInfoProvider");
    // The allocator appears twice: the first supplies the memory of the object, the second is the
    // constructor's argument.
    kyrma::ManagedPtr<moxst::StatContextTableInfoProvider> native =
        kyrma::ManagedPtrUtil::make<moxst::StatContextTableInfoProvider>(
            chosen, chosen);
    // The context's script object is passed along with the bare adapter pointer. getReferences
    // reports it, which keeps the adapter from being collected while the table can still be
    // reached.
    kyrma::ManagedPtr<StatContextTableInfoProvider> provider =
        kyrma::ManagedPtrUtil::make<StatContextTableInfoProvider>(
            chosen, engine, std::move(native), objectFactory, adapter,
            context.asScriptObject(), registry, chosen);
    return zuki::FactoryUtil::create(engine, std::move(provider));
}

// Accepts a map such as { index: 1, level: 1 } or a bare number such as 1, which sets the index
// and leaves the level at its default. Wrong types raise the reader's own conversion error, and
// the range is left for addStockColumn to check.
StatContextTableInfoProvider::Location
StatContextTableInfoProvider::readLocation(const zuku::Reader &reader)
{
    Location location;
    if (reader.type() == zuku::Reader::e_MAP) {
        location.index = reader.property("index").toInt();
        location.level = reader.property("level").toInt();
    }
    else {
        location.index = reader.toInt();
    }
    return location;
}

// True while the root and every row taken at the last update still exist. The native table keeps
// plain pointers to its rows, so one expired lifetime makes the whole set unusable. Before the
// first update there are no rows and the root alone decides.
bool StatContextTableInfoProvider::rowsAreCurrent() const
{
    if (d_lifetime.expired()) {
        return false;
    }
    for (const std::weak_ptr<const void> &row : d_rowLifetimes) {
        if (row.expired()) {
            return false;
        }
    }
    return true;
}

// Refreshes the native rows and records the lifetime of each row's context. Callers first make
// sure that the root exists and hold an Activity, because the native update runs the filter and
// the comparator.
void StatContextTableInfoProvider::updateRows()
{
    moxst::StatContextTableInfoProvider *table = native();
    table->update();
    // The old lifetimes belong to the previous rows. Keeping them would make rowsAreCurrent fail
    // over contexts the table no longer shows.
    d_rowLifetimes.clear();
    d_rowLifetimes.reserve(std::size_t(table->rowCount()));
    for (int r = 0; r < table->rowCount(); ++r) {
        d_rowLifetimes.push_back(table->row(r).context->lifetime());
    }
}

// With refresh the table is updated and then written; without it the rows of the last update are
// written as they are. Returns 0 on success, or 1 with the error in result and nothing written.
int StatContextTableInfoProvider::print(std::ostream       &stream,
                                        Format              format,
                                        bool                refresh,
                                        kemd::ManagedDatum *result)
{
    // Shared by both branches: readRows takes it as its callback, the refreshing branch calls it
    // directly.
    auto write = [&](const moxst::StatContextTableInfoProvider &table) {
        if (format == e_CSV) {
            moxu::TableUtil::printCsv(stream, table);
        }
        else {
            moxu::TableUtil::printTable(stream, table);
        }
    };
    if (!refresh) {
        return readRows(result, write);
    }
    // Disposal comes first so that a disposed table says so and does not blame its context.
    if (isDisposed()) {
        zuku::CallUtil::setDisposedErrorDatum(result);
        return 1;
    }
    if (!mayChange(result)) {
        return 1;
    }
    // Checking the root is enough here, since updateRows is about to replace the rows. The branch
    // without refresh has to check the rows as well.
    if (d_lifetime.expired()) {
        zuku::CallUtil::setUnspecifiedError(result, k_CONTEXT_DISPOSED);
        return 1;
    }
    // One Activity covers both steps, because writing the cells runs script column functions just
    // as updating runs the filter.
    Activity activity(this);
    updateRows();
    write(*native());
    return 0;
}

// Lets reader look at the native table as it stood at the last update. The table is valid for it
// during the call alone: once the Activity ends, scripts may change the table or release its rows.
int StatContextTableInfoProvider::readRows(
        kemd::ManagedDatum                                                     *result,
        const std::function<void(const moxst::StatContextTableInfoProvider &)> &reader)
{
    if (isDisposed()) {
        zuku::CallUtil::setDisposedErrorDatum(result);
        return 1;
    }
    if (!mayChange(result)) {
        return 1;
    }
    // Rows may have been removed from the context since the last update. The caller gets an error
    // then, and an update makes the table readable again as long as the root exists.
    if (!rowsAreCurrent()) {
        zuku::CallUtil::setUnspecifiedError(result, k_CONTEXT_DISPOSED);
        return 1;
    }
    Activity activity(this);
    reader(*native());
    return 0;
}

// Stops a callback from changing the table that is calling it. For example, a filter that calls
// addIntColumn or update on its own table gets the busy error, and the native table keeps its
// columns and rows while it walks them.
bool StatContextTableInfoProvider::mayChange(kemd::ManagedDatum *result) const
{
    if (d_activity > 0) {
        zuku::CallUtil::setUnspecifiedError(result, k_BUSY);
        return false;
    }
    return true;
}

bool StatContextTableInfoProvider::callFilter(const moxst::StatContext *context,
                                              int                       kind,
                                              int                       level)
{
    // With no function in the slot the filter lets every row through.
    zukp::ScriptObject *filter = d_filter_p;
    if (!filter) {
        return true;
    }
    // A new view is made for each call and must outlive it, since the arguments refer to it.
    kyrma::ManagedPtr<zukp::ScriptObject> view = StatContextAdapter::createView(
                  d_objectFactory_p, const_cast<moxst::StatContext *>(context));
    kemma::LocalSequentialAllocator<256> arena(allocator());
    zukt::CallContext                    call(&arena);
    const kemd::Datum arguments[] = {objectArgument(view),
                                     kemd::Datum::createInteger(kind),
                                     kemd::Datum::createInteger(level)};
    const kemd::Datum answer =
            zuku::CallUtil::callFunction(filter, 3, &call, arguments, &arena);
    if (call.hasError()) {
        logUncaught(call.pendingError());
        // A filter that fails keeps the row, so a script error shows too many rows and does not
        // hide data.
        return true;
    }
    // Only a real false drops the row. Answers such as undefined, null, 0 or an empty string keep
    // it, so a filter that forgets to return a value filters nothing.
    return !(answer.type() == kemd::Datum::e_BOOLEAN && !answer.theBoolean());
}

bool StatContextTableInfoProvider::callComparator(const moxst::StatContext *a,
                                                  const moxst::StatContext *b)
{
    zukp::ScriptObject *comparator = d_comparator_p;
    if (!comparator) {
        // Without a comparator neither context comes before the other.
        return false;
    }
    kyrma::ManagedPtr<zukp::ScriptObject> first = StatContextAdapter::createView(
                        d_objectFactory_p, const_cast<moxst::StatContext *>(a));
    // Both views are held until the function returns, like the filter's single one.
    kyrma::ManagedPtr<zukp::ScriptObject> second = StatContextAdapter::createView(
                        d_objectFactory_p, const_cast<moxst::StatContext *>(b));
    kemma::LocalSequentialAllocator<256> arena(allocator());
    zukt::CallContext                    call(&arena);
    const kemd::Datum arguments[] = {objectArgument(first), objectArgument(second)};
    const kemd::Datum answer =
        zuku::CallUtil::callFunction(comparator, 2, &call, arguments, &arena);
    if (call.hasError()) {
        logUncaught(call.pendingError());
        return true;
    }
    // The answer is read like the filter's: just a boolean false means that a does not come first.
    // Numbers count as true, even 0 and -1, so a comparator in the style of JavaScript's sort does
    // not work here.
    return !(answer.type() == kemd::Datum::e_BOOLEAN && !answer.theBoolean());
}

// Puts a script function into slot, or clears it for undefined and null. isFilter says which
// native hook belongs to the slot, so the two arguments have to match.
void StatContextTableInfoProvider::installScriptFunction(
                                             zukp::ScriptObject **slot,
                                             const zuku::Reader  &value,
                                             bool                 isFilter)
{
    moxst::StatContextTableInfoProvider *table = native();
    const int type = value.type();
    if (type != zuku::Reader::e_UNDEFINED && type != zuku::Reader::e_NULL) {
        zukp::ScriptObject *function = value.asScriptObject();
        // An object that cannot be called is refused before anything changes, so the former
        // function stays in place. The error carries the path of the argument.
        if (function->kind() != zukp::ScriptObject::e_FUNCTION) {
            zukt::ConversionException::raise(value.path(),
                                             zukt::ErrorCode::e_UNEXPECTED_TYPE,
                                             "function", value.allocator());
        }
        if (!*slot) {
            if (isFilter) {
                // The lambda goes through callFilter, which reads the slot at the time of the call
                // and not when the hook is installed.
                table->setFilter([this](const moxst::StatContext *c, int k, int l) {
                    return callFilter(c, k, l);
                });
            }
            else {
                table->setComparator(
                    [this](const moxst::StatContext *a, const moxst::StatContext *b) {
                        return callComparator(a, b);
                    });
            }
        }
        *slot = function;
        return;
    }
    if (*slot) {
        if (isFilter) {
            table->setFilter(moxst::StatContextTableInfoProvider::Filter());
        }
        else {
            table->setComparator(moxst::StatContextTableInfoProvider::Comparator());
        }
    }
    *slot = nullptr;
}

void StatContextTableInfoProvider::setFilter(kemd::ManagedDatum *result,
                                             const zuku::Reader &value)
{
    if (mayChange(result)) {
        installScriptFunction(&d_filter_p, value, true);
    }
}

void StatContextTableInfoProvider::setComparator(kemd::ManagedDatum *result,
                                                 const zuku::Reader &value)
{
    if (mayChange(result)) {
        installScriptFunction(&d_comparator_p, value, false);
    }
}

void StatContextTableInfoProvider::setStockFilter(kemd::ManagedDatum *result,
                                                  int                 index)
{
    if (!mayChange(result)) {
        return;
    }
    // The index comes straight from a script and selects an entry of a fixed array, so both ends
    // are checked before the array is read.
    if (index < 0 || index >= TableStockFunctions::k_NUM_FILTERS) {
        zuku::CallUtil::setUnspecifiedError(result, k_INDEX_OUT_OF_RANGE);
        return;
    }
    native()->setFilter(TableStockFunctions::filters[index].function);
}

void StatContextTableInfoProvider::setStockComparator(kemd::ManagedDatum *result,
                                                      int                 index)
{
    if (!mayChange(result)) {
        return;
    }
    // Zero is the one index accepted, matching the single entry read below.
    if (index != 0) {
        zuku::CallUtil::setUnspecifiedError(result, k_INDEX_OUT_OF_RANGE);
        return;
    }
    native()->setComparator(TableStockFunctions::sortFunctions[0].function);
}

// Common to the integer and double columns that a script function computes. The arguments are
// checked first and the function is stored last, so a refused call leaves neither a column nor an
// entry in d_columnFunctions.
void StatContextTableInfoProvider::addValueColumn(kemd::ManagedDatum *result,
                                                  std::string_view    name,
                                                  int                 valueIndex,
                                                  int                 printType,
                                                  zukp::ScriptObject *function,
                                                  bool                isDouble)
{
    if (!mayChange(result)) {
        return;
    }
    if (printType != INT_VALUE && printType != NS_INTERVAL_VALUE) {
        zuku::CallUtil::setUnspecifiedError(result, k_NOT_A_PRINT_TYPE);
        return;
    }
    // The binding already guarantees an object; whether it can be called is checked here, and the
    // error names the type that was passed.
    if (function->kind() != zukp::ScriptObject::e_FUNCTION) {
        zuku::CallUtil::setTypeError(result, "function",
                                     zuku::DatumUtil::createScriptObject(function),
                                     nullptr, &zuku::CallUtil::scriptTypeName);
        return;
    }
    // The native table's pointer to the context is followed just below, so the lifetime has to be
    // checked first.
    if (d_lifetime.expired()) {
        zuku::CallUtil::setUnspecifiedError(result, k_CONTEXT_DISPOSED);
        return;
    }
    // The upper limit comes from the root's definitions, which its rows share.
    if (valueIndex < 0 || valueIndex >= native()->context()->numValues()) {
        zuku::CallUtil::setUnspecifiedError(result, k_INVALID_VALUE_INDEX);
        return;
    }
    d_columnFunctions->push_back(function);
    // The lambdas remember a position and not the function's pointer. An entry that has gone can
    // then be noticed by comparing the position with the size; for the first column the position
    // is 0.
    const std::size_t                     position  = d_columnFunctions->size() - 1;
    // The lambda captures this copy of the shared pointer, so the vector exists for as long as the
    // native column does, and this is not needed in the lambda.
    const std::shared_ptr<FunctionVector> functions = d_columnFunctions;
    // Despite its name this is the provider's allocator; callColumnFunction builds its own arena
    // on top of it for each cell.
    kyrma::Allocator                     *arena     = allocator();
    if (isDouble) {
        native()->addDoubleColumn(
            name, valueIndex, printType,
            [functions, position, arena](const moxst::StatValue &value) {
                bool isNumber;
                return callColumnFunction(value, *functions, position, arena,
                                          &isNumber);
            });
        return;
    }
    native()->addIntColumn(
        name, valueIndex, printType,
        [functions, position, arena](const moxst::StatValue &value) {
            // A failed call or an answer that is no number gives -1, whereas NaN is a number here
            // and goes through toIntegerCell to the lowest integer.
            bool         isNumber;
            const double number = callColumnFunction(value, *functions,
                                                     position, arena, &isNumber);
            return isNumber ? toIntegerCell(number) : std::int64_t(-1);
        });
}

void StatContextTableInfoProvider::addIntColumn(kemd::ManagedDatum *result,
                                                std::string_view    name,
                                                int                 valueIndex,
                                                int                 printType,
                                                zukp::ScriptObject *function)
{
    addValueColumn(result, name, valueIndex, printType, function, false);
}

void StatContextTableInfoProvider::addDoubleColumn(kemd::ManagedDatum *result,
                                                   std::string_view    name,
                                                   int                 valueIndex,
                                                   int                 printType,
                                                   zukp::ScriptObject *function)
{
    addValueColumn(result, name, valueIndex, printType, function, true);
}

// Adds a column computed by a built-in function, so no script runs for its cells. The checks go
// from cheap to specific: function index, context, value index, kind of value, then the locations
// the function needs.
void StatContextTableInfoProvider::addStockColumn(kemd::ManagedDatum *result,
                                                  std::string_view    name,
                                                  int                 valueIndex,
                                                  int                 functionIndex,
                                                  const zuku::Reader &first,
                                                  const zuku::Reader &second,
                                                  bool                isDouble)
{
    if (!mayChange(result)) {
        return;
    }
    // Integer and double functions sit in separate arrays of their own length, so the limit has to
    // match the array read below.
    const int count = isDouble ? TableStockFunctions::k_NUM_DOUBLE_FUNCTIONS
                               : TableStockFunctions::k_NUM_INTEGER_FUNCTIONS;
    if (functionIndex < 0 || functionIndex >= count) {
        zuku::CallUtil::setUnspecifiedError(result, k_INVALID_FUNCTION_INDEX);
        return;
    }
    if (d_lifetime.expired()) {
        zuku::CallUtil::setUnspecifiedError(result, k_CONTEXT_DISPOSED);
        return;
    }
    const moxst::StatContext *context = native()->context();
    if (valueIndex < 0 || valueIndex >= context->numValues()) {
        zuku::CallUtil::setUnspecifiedError(result, k_INVALID_VALUE_INDEX);
        return;
    }
    const TableStockFunctions::Entry &entry =
                            isDouble ? TableStockFunctions::doubleFunctions[functionIndex]
                                     : TableStockFunctions::integerFunctions[functionIndex];
    // The root's direct value stands in for the rows: its type and the sizes of its levels show
    // whether the function and the locations fit.
    const moxst::StatValue &shape =
                  context->value(moxst::StatContext::e_DIRECT_VALUE, valueIndex);
    // Some functions accept either kind of value, and for those the type is not compared.
    if (!entry.anyValueType && shape.type() != entry.valueType) {
        zuku::CallUtil::setUnspecifiedError(result, k_INVALID_VALUE_TYPE);
        return;
    }
    // A function uses no location, one or two. Unused arguments are not read at all, so a script
    // can leave them out.
    const int numLocations = entry.numLocations();
    Location  a, b;
    if (numLocations >= 1) {
        a = readLocation(first);
    }
    if (numLocations == 2) {
        b = readLocation(second);
        // Two locations must lie on one level: index 0 and index 2 of level 0 can be paired, index
        // 0 of level 0 and index 0 of level 1 cannot.
        if (a.level != b.level) {
            zuku::CallUtil::setUnspecifiedError(result, k_LEVELS_DIFFER);
            return;
        }
    }
    // Both locations are tested before the column is added, so a mistake shows when the table is
    // set up and not as odd cells later.
    if ((numLocations >= 1 && !inHistory(shape, a))
        || (numLocations == 2 && !inHistory(shape, b))) {
        zuku::CallUtil::setUnspecifiedError(result, k_LOCATION_OUTSIDE_HISTORY);
        return;
    }
    // Every row of a table shares the definitions, so the check above holds
    // for all of them; the cells check again rather than read outside a
    // ring of a context made some other way.
    if (isDouble) {
        // The function pointer is copied out of the entry, so the lambda needs neither the entry
        // nor the provider.
        const TableStockFunctions::DoubleFunction function = entry.doubleFunction;
        native()->addDoubleColumn(
            name, valueIndex, INT_VALUE,
            [function, a, b, numLocations](const moxst::StatValue &value) {
                if ((numLocations >= 1 && !inHistory(value, a))
                    || (numLocations == 2 && !inHistory(value, b))) {
                    // NaN marks the cell as having no value; it cannot be confused with a result
                    // such as 0.
                    return std::numeric_limits<double>::quiet_NaN();
                }
                return function(value, a, b);
            });
        return;
    }
    const TableStockFunctions::IntFunction function = entry.intFunction;
    native()->addIntColumn(
        name, valueIndex, INT_VALUE,
        [function, a, b, numLocations](const moxst::StatValue &value) {
            if ((numLocations >= 1 && !inHistory(value, a))
                || (numLocations == 2 && !inHistory(value, b))) {
                // An integer has no NaN, so the largest value takes its place and is printed as
                // "N/A". The lambda has no declared return type, so this and the function's result
                // must be the same 64-bit type.
                return k_MAX;
            }
            return function(value, a, b);
        });
}

void StatContextTableInfoProvider::addStockIntColumn(kemd::ManagedDatum *result,
                                                     std::string_view    name,
                                                     int                 valueIndex,
                                                     int                 functionIndex,
                                                     const zuku::Reader &first,
                                                     const zuku::Reader &second)
{
    addStockColumn(result, name, valueIndex, functionIndex, first, second, false);
}

void StatContextTableInfoProvider::addStockDoubleColumn(
                                             kemd::ManagedDatum *result,
                                             std::string_view    name,
                                             int                 valueIndex,
                                             int                 functionIndex,
                                             const zuku::Reader &first,
                                             const zuku::Reader &second)
{
    addStockColumn(result, name, valueIndex, functionIndex, first, second, true);
}

void StatContextTableInfoProvider::addConstantColumn(kemd::ManagedDatum *result,
                                                     std::string_view    name,
                                                     const kemd::Datum  &constant)
{
    if (!mayChange(result)) {
        return;
    }
    d_constantColumns.emplace_back(constant, allocator());
    // The native table keeps a pointer to this element, so the container has to leave its elements
    // in place as it grows. The same holds for the custom columns.
    native()->addCustomColumn(name, &d_constantColumns.back());
}

void StatContextTableInfoProvider::addCustomColumn(kemd::ManagedDatum *result,
                                                   std::string_view    name,
                                                   const zuku::Reader &function)
{
    if (!mayChange(result)) {
        return;
    }
    // The argument arrives as a reader so that the error can name its path; nothing has been added
    // when this throws.
    if (function.type() != zuku::Reader::e_FUNCTION) {
        function.throwExpected("function");
    }
    zukp::ScriptObject *object = function.asScriptObject();
    // The column stores the bare function pointer, and getReferences is what keeps the function
    // from being collected.
    d_customColumns.emplace_back(allocator(), d_objectFactory_p, object);
    native()->addCustomColumn(name, &d_customColumns.back());
}

void StatContextTableInfoProvider::update(kemd::ManagedDatum *result)
{
    if (!mayChange(result)) {
        return;
    }
    // The native update starts from the root, so the root must still exist. Old rows may be gone,
    // since they are replaced without being read here.
    if (d_lifetime.expired()) {
        zuku::CallUtil::setUnspecifiedError(result, k_CONTEXT_DISPOSED);
        return;
    }
    // Held while the filter and comparator run, so that a callback can neither change the table
    // nor free its context.
    Activity activity(this);
    updateRows();
}

void StatContextTableInfoProvider::setPrecision(int precision)
{
    native()->setPrecision(precision);
}

void StatContextTableInfoProvider::considerChildrenOfFilteredContexts(bool value)
{
    native()->considerChildrenOfFilteredContexts(value);
}

void StatContextTableInfoProvider::printIntsWithSeparator(bool value)
{
    native()->printIntsWithSeparator(value);
}

void StatContextTableInfoProvider::setColumnGroup(kemd::ManagedDatum *result,
                                                  std::string_view    name)
{
    if (mayChange(result)) {
        native()->setColumnGroup(name);
    }
}

void StatContextTableInfoProvider::addDefaultIdColumn(kemd::ManagedDatum *result,
                                                      std::string_view    name,
                                                      int                 maxWidth)
{
    if (mayChange(result)) {
        native()->addDefaultIdColumn(name, maxWidth);
    }
}

// Tells the engine which script objects must live as long as this one. Every script object kept as
// a bare pointer has to be listed, so a new member of that kind needs a line here; without it the
// engine could collect a function the table still calls.
void StatContextTableInfoProvider::getReferences(
                           std::pmr::vector<zukp::ScriptObject *> *references)
{
    for (zukp::ScriptObject *function : *d_columnFunctions) {
        references->push_back(function);
    }
    if (d_comparator_p) {
        references->push_back(d_comparator_p);
    }
    // This entry protects the adapter behind d_contextAdapter_p, which is not a script object
    // pointer and cannot be listed itself.
    if (d_contextScriptObject_p) {
        references->push_back(d_contextScriptObject_p);
    }
    if (d_filter_p) {
        references->push_back(d_filter_p);
    }
    for (const CustomColumn &column : d_customColumns) {
        references->push_back(column.function());
    }
}

// Once the script object is collected its references are no longer reported, so the functions may
// go at any time. The filter and comparator hooks are removed and the pointers dropped before
// anything can call them.
void StatContextTableInfoProvider::scriptObjectCollected()
{
    // The native table may already have been released, and then there are no hooks to remove.
    if (moxst::StatContextTableInfoProvider *table = native()) {
        table->setFilter(moxst::StatContextTableInfoProvider::Filter());
        table->setComparator(moxst::StatContextTableInfoProvider::Comparator());
    }
    d_filter_p     = nullptr;
    d_comparator_p = nullptr;
    // The vector is emptied and not replaced, because the native columns share it. Their cells
    // then show -1 in place of calling a function that may be gone.
    d_columnFunctions->clear();
}

}  // namespace gaxst
