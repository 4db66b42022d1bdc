/*
 * Gives scripts a handle on one statistics context, either as its owner, which may change it, or
 * as a view that only reads. For a new context, the script's configuration object is read in full
 * first, then an adapter is fetched from the object factory, and only then is the context made and
 * attached by `setContext`; views are attached by `setView`. Apart from the two disposal methods,
 * script calls pass through `readable` or `modifiable`, which turn a disposed adapter, a vanished
 * context or a forbidden change into an error in `*result`.
 */
#include <gaxst_statcontextadapter.h>

#include <gaxst_statcontextmanager.h>

#include <moxst_statcontext.h>
#include <moxst_statsnapshotutil.h>
#include <moxst_statvalue.h>

#include <meft_objectpath.h>

#include <mefma_taggedallocatorutil.h>

#include <zuki_objectfactory.h>
#include <zukp_scriptobject.h>
#include <zukt_blueprint.h>
#include <zukt_callcontext.h>
#include <zukt_conversionexception.h>
#include <zukt_errorcode.h>
#include <zuku_callutil.h>
#include <zuku_datumutil.h>
#include <zuku_reader.h>
#include <zuku_typenameutil.h>

#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kyrma_defaultallocator.h>
#include <kyrs_highresolutiontimer.h>

#include <memory_resource>
#include <utility>

namespace gaxst {
namespace {

// Fails the reading at `reader` with `message` (UNEXPECTED_TYPE and the
// reader's path).
[[noreturn]] void refuse(const zuku::Reader &reader, const char *message)
{
    // The path in the error is that of `reader`, so callers pass the reader of the offending
    // element, not of its parent. Nothing after a call to this function runs, which is why the
    // callers need no return of their own.
    zukt::ConversionException::raise(reader.path(),
                                     zukt::ErrorCode::e_UNEXPECTED_TYPE,
                                     message, reader.allocator());
}

// A history size read at `reader`, refused outside [1, k_MAX_HISTORY_SIZE].
int historySize(const zuku::Reader &reader)
{
    const int size = reader.toInt();
    // Both ends are allowed: 1 and 1000000 pass, 0 and 1000001 are refused. The upper bound also
    // keeps the running sum in `readValueDefinition` within an int.
    if (size < 1 || size > StatContextAdapter::k_MAX_HISTORY_SIZE) {
        refuse(reader, StatContextAdapter::k_INVALID_HISTORY_SIZE);
    }
    return size;
}

// `reader`'s value as the object it must be ("object" otherwise: its
// property reads would name a "map").
const zuku::Reader &asObject(const zuku::Reader &reader)
{
    // The argument itself comes back, so that the check can stand inside a larger expression. A
    // temporary reader passed in lives to the end of that expression, so the returned reference
    // must not be kept beyond it.
    if (reader.type() != zuku::Reader::e_MAP) {
        reader.throwExpected("object");
    }
    return reader;
}

// The same for an array (a plain object would be asked for its length).
const zuku::Reader &asArray(const zuku::Reader &reader)
{
    if (reader.type() != zuku::Reader::e_ARRAY) {
        reader.throwExpected("array");
    }
    return reader;
}

// A new adapter from `factory`'s creator for this class, called with a
// context on `allocator`, its object in `*object`; null when the creator
// made none or another class.
StatContextAdapter *newAdapter(kyrma::ManagedPtr<zukp::ScriptObject> *object,
                               const zuki::ObjectFactory             *factory,
                               kyrma::Allocator *allocator)
{
    zukt::CallContext argument(allocator);
    factory->create(object, &argument,
                    zuku::TypeNameUtil::name<StatContextAdapter>());
    // A creator registered under this type name may still host another class, hence the checked
    // cast. The pointer returned is borrowed from `*object` and is good only while that is held.
    // After a null return `*object` may still hold the foreign object, which callers let go by
    // returning.
    return *object ? dynamic_cast<StatContextAdapter *>(
                         (*object)->hostedObject())
                   : nullptr;
}

}  // close unnamed namespace

// Until `setContext` or `setView` is called the adapter is not disposed but has no context:
// reading methods fail with `k_CONTEXT_GONE`, changing ones with `k_NOT_MODIFIABLE`. The tagged
// allocator is looked up from `this->allocator()`, since the parameter of the same name may be
// null.
StatContextAdapter::StatContextAdapter(zukp::Engine              *engine,
                                       zuki::ObjectFactory       *objectFactory,
                                       zukp::DisposablesRegistry *registry,
                                       kyrma::Allocator          *allocator)
: AdaptedObject(engine, registry, allocator)
, d_contextView_p(nullptr)
, d_objectFactory_p(objectFactory)
, d_statContextAllocator_p(mefma::TaggedAllocatorUtil::allocatorFor(
                               this->allocator(), "d_statContextAllocator_p"))
{
}

StatContextAdapter::~StatContextAdapter() = default;

void StatContextAdapter::blueprint(zukt::Blueprint *blueprint)
{
    typedef StatContextAdapter A;
    blueprint->setName("StatContextAdapter");
    // The strings are what scripts call, so renaming one breaks scripts even though the C++ still
    // compiles. "dispose" and "isDisposed" are bound to separate methods that take a `result`,
    // because the native functions of those names cannot report an error to the script.
    blueprint->addMethod("addSubcontext", bindAdapterMethod(&A::addSubcontext));
    blueprint->addMethod("adjustValue", bindAdapterMethod(&A::adjustValue));
    blueprint->addMethod("setValue", bindAdapterMethod(&A::setValue));
    blueprint->addMethod("reportValue", bindAdapterMethod(&A::reportValue));
    blueprint->addMethod("snapshot", bindAdapterMethod(&A::snapshot));
    blueprint->addMethod("cleanup", bindAdapterMethod(&A::cleanup));
    blueprint->addMethod("clearValues", bindAdapterMethod(&A::clearValues));
    blueprint->addMethod("dispose", bindAdapterMethod(&A::disposeMethod));
    blueprint->addMethod("isDisposed", bindAdapterMethod(&A::isDisposedMethod));
    blueprint->addMethod("isTable", bindAdapterMethod(&A::isTable));
    blueprint->addMethod("isDeleted", bindAdapterMethod(&A::isDeleted));
    blueprint->addMethod("getSubcontext", bindAdapterMethod(&A::getSubcontext));
    blueprint->addMethod("hasExpiredValues",
                         bindAdapterMethod(&A::hasExpiredValues));
    blueprint->addMethod("numSubcontexts", bindAdapterMethod(&A::numSubcontexts));
    blueprint->addMethod("numValues", bindAdapterMethod(&A::numValues));
    blueprint->addMethod("valueName", bindAdapterMethod(&A::valueName));
    blueprint->addMethod("valueIndex", bindAdapterMethod(&A::valueIndex));
    blueprint->addMethod("value", bindAdapterMethod(&A::value));
    blueprint->addAccessorProperty("name", bindAdapterGetter(&A::name));
    blueprint->addAccessorProperty("id", bindAdapterGetter(&A::id));
}

void StatContextAdapter::valueTypes(kemd::ManagedDatum *result)
{
    kemd::DatumMapBuilder map(4, kyrma::DefaultAllocator::orDefault(
                                     result->allocator()));
    // The number stored under each name is the one that `value` takes as its `kind`, so the keys
    // and that range check both follow `k_NUM_VALUE_TYPES`.
    for (int kind = 0; kind < moxst::StatContext::k_NUM_VALUE_TYPES; ++kind) {
        map.pushBack(moxst::StatContext::valueTypeName(kind),
                     kemd::Datum::createInteger(kind));
    }
    result->adopt(map.commit());
}

kyrma::ManagedPtr<zukp::ScriptObject> StatContextAdapter::create(
                                       kemd::ManagedDatum  *result,
                                       StatContextManager  *manager,
                                       zuki::ObjectFactory *objectFactory,
                                       kyrma::Allocator    *allocator,
                                       const kemd::Datum   &configuration)
{
    std::optional<moxst::StatContextConfiguration> config;
    // The order of the steps matters: a configuration that does not read, or a factory that yields
    // no adapter, ends the call before the manager is asked for a context, so neither failure
    // leaves an unused root behind.
    if (readConfiguration(&config, result, configuration, allocator) != 0) {
        return nullptr;
    }
    kyrma::ManagedPtr<zukp::ScriptObject> object;
    StatContextAdapter *adapter = newAdapter(&object, objectFactory, allocator);
    if (!adapter) {
        zuku::CallUtil::setUnspecifiedError(result,
                                            "No StatContextAdapter was made.");
        return nullptr;
    }
    // `adapter` points into `object`, which keeps it alive here; the adapter takes over the
    // context that the manager returns.
    adapter->setContext(manager->createContext(*config));
    return object;
}

int StatContextAdapter::readConfiguration(
                 std::optional<moxst::StatContextConfiguration> *configuration,
                 kemd::ManagedDatum                             *result,
                 const kemd::Datum                              &value,
                 kyrma::Allocator                               *allocator)
{
    configuration->reset();
    // Declared outside the try block so that it outlives the handler: the exception is raised with
    // the reader's allocator, and the error must be copied into `*result` before that memory goes.
    // The configuration is built with `allocator` instead, since it has to survive this call.
    kemma::LocalSequentialAllocator<1024> arena(allocator);
    try {
        const zuku::Reader root(&arena, value);  // paths from "<root>"
        asObject(root);
        const zuku::Reader id        = root.property("id");
        const zuku::Reader name      = root.property("name");
        const zuku::Reader values    = root.property("values");
        const zuku::Reader isTable   = root.property("isTable");
        const zuku::Reader storeExpired =
                                root.property("storeExpiredSubcontextValues");
        // Only the type of "name" decides. With {"name": "a", "id": 7} the id is never converted;
        // with {"name": 5, "id": 7} the name is passed over and the context is identified by 7.
        if (name.type() == zuku::Reader::e_STRING) {
            configuration->emplace(name.asString(), allocator);
        }
        else {
            configuration->emplace(id.toInt64(), allocator);
        }
        if (values.type() != zuku::Reader::e_UNDEFINED) {
            // An absent "values" leaves the context without value definitions, while any other
            // value that is not an array is refused. The definitions are appended in array order.
            const int length = asArray(values).length();
            for (int i = 0; i < length; ++i) {
                readValueDefinition(&**configuration,
                                    asObject(values.element(i)));
            }
        }
        if (isTable.type() != zuku::Reader::e_UNDEFINED) {
            (*configuration)->isTable(isTable.asBool());
        }
        if (storeExpired.type() != zuku::Reader::e_UNDEFINED) {
            (*configuration)->storeExpiredSubcontextValues(
                                                       storeExpired.asBool());
        }
    }
    catch (const zukt::ConversionException &exception) {
        // Values read before the failure are already in the configuration, so it is emptied rather
        // than left half filled. Only conversion errors are handled here; other exceptions pass on
        // to the caller.
        configuration->reset();
        zuku::CallUtil::setConversionErrorDatum(result, exception);
        return 1;
    }
    return 0;
}

void StatContextAdapter::readValueDefinition(
                               moxst::StatContextConfiguration *configuration,
                               const zuku::Reader              &reader)
{
    const std::string_view name = reader.property("name").asString();
    const int              size = historySize(reader.property("historySize"));
    // Continuous is the default when "type" is absent. The choice decides later which updates a
    // value accepts: `adjustValue` and `setValue` for continuous ones, `reportValue` for discrete
    // ones.
    int                    type = moxst::StatValue::e_CONTINUOUS;
    const zuku::Reader     typeReader = reader.property("type");
    if (typeReader.type() != zuku::Reader::e_UNDEFINED) {
        type = typeReader.toInt();
        if (type != moxst::StatValue::e_CONTINUOUS
            && type != moxst::StatValue::e_DISCRETE) {
            refuse(typeReader, k_INVALID_STAT_VALUE_TYPE);
        }
    }
    // The definition is added before its extra levels are looked at, because `level` below extends
    // the value added last. A level that is refused therefore leaves this value in place, and the
    // caller must discard the configuration, as `readConfiguration` does.
    configuration->value(name, type, size);
    const zuku::Reader levels = reader.property("additionalLevels");
    if (levels.type() == zuku::Reader::e_UNDEFINED) {
        return;
    }
    // The base history counts towards the limit. With a "historySize" of 600000, one level of
    // 400000 brings the total to exactly 1000000 and is accepted; a further level of 1 makes
    // 1000001 and is refused, the error naming that element.
    int       total  = size;
    const int length = asArray(levels).length();
    for (int i = 0; i < length; ++i) {
        const zuku::Reader element = levels.element(i);
        const int          level   = historySize(element);
        total += level;  // both at most k_MAX_HISTORY_SIZE: no overflow
        if (total > k_MAX_HISTORY_SIZE) {
            refuse(element, k_INVALID_HISTORY_SIZE);
        }
        configuration->level(level);
    }
}

int &StatContextAdapter::tablesInUse()
{
    // The count is per thread, so a table worked on by one thread does not block "cleanup" on
    // another. It is handed out by reference: whoever raises it must lower it again on every way
    // out, errors included, or "cleanup" stays refused on that thread.
    thread_local int count = 0;
    return count;
}

kyrma::ManagedPtr<zukp::ScriptObject> StatContextAdapter::createView(
                                         zuki::ObjectFactory *objectFactory,
                                         moxst::StatContext  *context)
{
    kyrma::ManagedPtr<zukp::ScriptObject> object;
    StatContextAdapter                   *adapter =
                   newAdapter(&object, objectFactory, objectFactory->allocator());
    // There is no `result` here, so the empty pointer is the only sign of failure and the caller
    // has to store an error itself, as `getSubcontext` does.
    if (!adapter) {
        return nullptr;
    }
    adapter->setView(context);
    return object;
}

void StatContextAdapter::setContext(kyrma::ManagedPtr<moxst::StatContext> context)
{
    // The pair of calls makes a pooled adapter usable again whatever its state. If it still holds
    // a context, `dispose` releases it; if a script has disposed it already, `dispose` does
    // nothing. `reuse` must follow, since it clears the mark that `dispose` sets.
    dispose();
    reuse();
    // Leaves an adapter that is usable but has no context, as after construction.
    if (!context) {
        return;
    }
    moxst::StatContext *raw = context.get();
    std::pair<moxst::StatContext *, kyrma::ManagedPtrDeleter> released =
                                                            context.release();
    // Ownership moves to a shared pointer that keeps the original deleter, so the context goes
    // back to where it came from when the last holder lets go, which may be someone who copied
    // `ownedContext`. The allocator given here serves the shared pointer's own bookkeeping, not
    // the context. Should that allocation throw, the shared pointer's constructor runs the
    // deleter, so nothing leaks.
    d_context = std::shared_ptr<moxst::StatContext>(
        released.first, released.second,
        std::pmr::polymorphic_allocator<moxst::StatContext>(
            mefma::TaggedAllocatorUtil::allocatorFor(allocator(),
                                                     "d_context")));
    // An owner fills the view pointer and the token too, so the reading methods work the same way
    // for owners and views.
    d_contextView_p = raw;
    d_lifetime      = raw->lifetime();
}

void StatContextAdapter::setView(moxst::StatContext *context)
{
    dispose();
    reuse();
    // `d_context` stays empty after `dispose`, and that emptiness is what makes `modifiable`
    // refuse changes through a view. A null `context` gives an empty token, which counts as
    // expired.
    d_contextView_p = context;
    d_lifetime      = context ? context->lifetime() : std::weak_ptr<const void>();
}

void StatContextAdapter::dispose()
{
    if (isDisposed()) {
        return;
    }
    // Dropping the last share destroys the context, after which views on it find their token
    // expired. The raw pointer is cleared along with it so that it never outlasts the ownership,
    // and the base class comes last to set the disposed mark tested above.
    d_context.reset();
    d_contextView_p = nullptr;
    d_lifetime.reset();
    AdaptedObject::dispose();
}

moxst::StatContext *StatContextAdapter::liveContext() const
{
    // The token is tested before the pointer is handed out, since the pointer alone cannot tell
    // whether its context still exists. The answer holds only for the moment: anything that may
    // destroy contexts calls for asking again.
    if (!d_contextView_p || d_lifetime.expired()) {
        return nullptr;
    }
    return d_contextView_p;
}

moxst::StatContext *StatContextAdapter::readable(kemd::ManagedDatum *result) const
{
    // Tested first because a disposed adapter has no context either and would otherwise be
    // reported as `k_CONTEXT_GONE`.
    if (isDisposed()) {
        zuku::CallUtil::setDisposedErrorDatum(result);
        return nullptr;
    }
    moxst::StatContext *context = liveContext();
    if (!context) {
        zuku::CallUtil::setUnspecifiedError(result, k_CONTEXT_GONE);
    }
    return context;
}

moxst::StatContext *StatContextAdapter::modifiable(kemd::ManagedDatum *result) const
{
    if (isDisposed()) {
        zuku::CallUtil::setDisposedErrorDatum(result);
        return nullptr;
    }
    // Ownership alone decides here. No token is needed, as the shared pointer itself keeps the
    // context in existence.
    if (!d_context) {
        zuku::CallUtil::setUnspecifiedError(result, k_NOT_MODIFIABLE);
        return nullptr;
    }
    return d_context.get();
}

kyrma::ManagedPtr<zukp::ScriptObject> StatContextAdapter::addSubcontext(
                                             kemd::ManagedDatum *result,
                                             const kemd::Datum  &configuration)
{
    moxst::StatContext *context = modifiable(result);
    if (!context) {
        return nullptr;
    }
    // As in `create`, the parent is touched last: a bad configuration or a missing adapter leaves
    // its set of subcontexts unchanged. The configuration uses the adapter's own allocator, the
    // new adapter's creator the tagged one.
    std::optional<moxst::StatContextConfiguration> config;
    if (readConfiguration(&config, result, configuration, allocator()) != 0) {
        return nullptr;
    }
    kyrma::ManagedPtr<zukp::ScriptObject> object;
    StatContextAdapter                   *adapter =
             newAdapter(&object, d_objectFactory_p, d_statContextAllocator_p);
    if (!adapter) {
        zuku::CallUtil::setUnspecifiedError(result,
                                            "No StatContextAdapter was made.");
        return nullptr;
    }
    adapter->setContext(context->addSubcontext(*config));
    return object;
}

void StatContextAdapter::update(kemd::ManagedDatum *result,
                                Update              kind,
                                int                 index,
                                const zuku::Reader &value)
{
    moxst::StatContext *context = modifiable(result);
    if (!context) {
        return;
    }
    // With three values the indices 0 to 2 pass. The check has to come before `value` is called on
    // the context with this index.
    if (index < 0 || index >= context->numValues()) {
        zuku::CallUtil::setUnspecifiedError(result, k_INDEX_OUT_OF_RANGE);
        return;
    }
    moxst::StatValue &direct =
                   context->value(moxst::StatContext::e_DIRECT_VALUE, index);
    // Reporting needs a discrete value, adjusting and setting a continuous one. Calling `setValue`
    // on a discrete value thus stores `k_MUST_BE_CONTINUOUS`, and `reportValue` on a continuous
    // one `k_MUST_BE_DISCRETE`.
    if (kind == e_REPORT ? !direct.isDiscrete() : direct.isDiscrete()) {
        zuku::CallUtil::setUnspecifiedError(
                 result, kind == e_REPORT ? k_MUST_BE_DISCRETE : k_MUST_BE_CONTINUOUS);
        return;
    }
    // Converted only after the other checks, so a wrong index or kind of value is reported ahead
    // of a number that does not read. A conversion error thrown here is not caught in this class,
    // and the statistic is still unchanged at that point.
    const std::int64_t number = value.toInt64();
    switch (kind) {
      case e_ADJUST: direct.adjustValue(number); break;
      case e_SET:    direct.setValue(number);    break;
      case e_REPORT: direct.reportValue(number); break;
    }
}

void StatContextAdapter::adjustValue(kemd::ManagedDatum *result,
                                     int                 index,
                                     const zuku::Reader &value)
{
    update(result, e_ADJUST, index, value);
}

void StatContextAdapter::setValue(kemd::ManagedDatum *result,
                                  int                 index,
                                  const zuku::Reader &value)
{
    update(result, e_SET, index, value);
}

void StatContextAdapter::reportValue(kemd::ManagedDatum *result,
                                     int                 index,
                                     const zuku::Reader &value)
{
    update(result, e_REPORT, index, value);
}

void StatContextAdapter::snapshot(kemd::ManagedDatum *result)
{
    if (moxst::StatContext *context = modifiable(result)) {
        // The snapshot is stamped with the high resolution timer's nanoseconds, which serve for
        // measuring intervals and are not a time of day.
        context->snapshot(kyrs::HighResolutionTimer::nanoseconds());
    }
}

void StatContextAdapter::cleanup(kemd::ManagedDatum *result)
{
    moxst::StatContext *context = modifiable(result);
    if (!context) {
        return;
    }
    // Ownership is checked first, so a view gets `k_NOT_MODIFIABLE` even while a table is in use.
    // Refusing here keeps contexts from being destroyed under a provider that is still walking
    // them.
    if (tablesInUse() > 0) {
        zuku::CallUtil::setUnspecifiedError(result, k_TABLE_IN_USE);
        return;
    }
    context->cleanup();
}

void StatContextAdapter::clearValues(kemd::ManagedDatum *result)
{
    if (moxst::StatContext *context = modifiable(result)) {
        context->clearValues();
    }
}

void StatContextAdapter::disposeMethod(kemd::ManagedDatum *result)
{
    // `dispose` silently ignores a second call, which suits `setContext` and `setView`; a script
    // that disposes twice is told so by this check.
    if (isDisposed()) {
        zuku::CallUtil::setDisposedErrorDatum(result);
        return;
    }
    dispose();
}

bool StatContextAdapter::isDisposedMethod(kemd::ManagedDatum *result)
{
    if (isDisposed()) {
        zuku::CallUtil::setDisposedErrorDatum(result);
    }
    return false;
}

bool StatContextAdapter::isTable(kemd::ManagedDatum *result)
{
    const moxst::StatContext *context = readable(result);
    // False also comes back when the context could not be read; only the error in `*result` tells
    // the two apart. `isDeleted` and `hasExpiredValues` behave alike, and the two counting methods
    // return 0 in that case.
    return context && context->isTable();
}

bool StatContextAdapter::isDeleted(kemd::ManagedDatum *result)
{
    const moxst::StatContext *context = readable(result);
    return context && context->isDeleted();
}

kemd::Datum StatContextAdapter::getSubcontext(kemd::ManagedDatum *result,
                                              const zuku::Reader &key)
{
    const moxst::StatContext *context = readable(result);
    if (!context) {
        return kemd::Datum::createNull();
    }
    // A string key looks up by name and anything else is converted to an integer id, so the string
    // "7" and the number 7 are different keys.
    moxst::StatContext *found =
        key.type() == zuku::Reader::e_STRING
            ? context->getSubcontext(key.asString())
            : context->getSubcontext(key.toInt64());
    // A missing subcontext is an ordinary answer, undefined without an error, whereas the null
    // returned elsewhere in this method comes with one.
    if (!found) {
        return zuku::DatumUtil::undefined();
    }
    kyrma::ManagedPtr<zukp::ScriptObject> view =
                                       createView(d_objectFactory_p, found);
    if (!view) {
        zuku::CallUtil::setUnspecifiedError(result,
                                            "No StatContextAdapter was made.");
        return kemd::Datum::createNull();
    }
    // The wrapper lives as long as its script object, which the engine
    // holds while it converts the result.
    return zuku::DatumUtil::createScriptObject(view.get());
}

bool StatContextAdapter::hasExpiredValues(kemd::ManagedDatum *result)
{
    const moxst::StatContext *context = readable(result);
    return context && context->hasExpiredValues();
}

int StatContextAdapter::numSubcontexts(kemd::ManagedDatum *result)
{
    const moxst::StatContext *context = readable(result);
    return context ? context->numSubcontexts() : 0;
}

int StatContextAdapter::numValues(kemd::ManagedDatum *result)
{
    const moxst::StatContext *context = readable(result);
    return context ? context->numValues() : 0;
}

kemd::Datum StatContextAdapter::valueName(kemd::ManagedDatum *result, int index)
{
    const moxst::StatContext *context = readable(result);
    if (!context) {
        return kemd::Datum::createNull();
    }
    if (index < 0 || index >= context->numValues()) {
        zuku::CallUtil::setUnspecifiedError(result, k_INDEX_OUT_OF_RANGE);
        return kemd::Datum::createNull();
    }
    // The name is copied, as the context may be gone by the time the script's result is used.
    // `*result` owns the copy, and the datum returned refers to that same copy.
    result->adopt(kemd::Datum::copyString(
        context->valueName(index),
        kyrma::DefaultAllocator::orDefault(result->allocator())));
    return result->datum();
}

int StatContextAdapter::valueIndex(kemd::ManagedDatum *result,
                                   std::string_view    name)
{
    const moxst::StatContext *context = readable(result);
    // An adapter that cannot be read gives -1 as well, with the error stored in `*result`.
    return context ? context->valueIndex(name) : -1;
}

kemd::Datum StatContextAdapter::value(kemd::ManagedDatum *result,
                                      int                 kind,
                                      int                 index)
{
    const moxst::StatContext *context = readable(result);
    if (!context) {
        return kemd::Datum::createNull();
    }
    // The kind comes straight from the script and is checked before it is used to ask the context
    // anything. With the four kinds of `valueTypes`, 0 to 3 pass and 4 is refused.
    if (kind < 0 || kind >= moxst::StatContext::k_NUM_VALUE_TYPES) {
        zuku::CallUtil::setUnspecifiedError(result, k_NOT_A_VALUE_TYPE);
        return kemd::Datum::createNull();
    }
    if (index < 0 || index >= context->numValues()) {
        zuku::CallUtil::setUnspecifiedError(result, k_INDEX_OUT_OF_RANGE);
        return kemd::Datum::createNull();
    }
    // TOTAL_VALUE reads the direct values while there are no totals; the
    // other two kinds exist only once the context has made them.
    if (kind != moxst::StatContext::e_TOTAL_VALUE && !context->hasValues(kind)) {
        zuku::CallUtil::setUnspecifiedError(result, k_NO_VALUES_OF_KIND);
        return kemd::Datum::createNull();
    }
    // `historyToDatum` leaves its record in `*result`, which the next line hands back.
    moxst::StatSnapshotUtil::historyToDatum(result, context->value(kind, index));
    return result->datum();
}

kemd::Datum StatContextAdapter::name(kemd::ManagedDatum *result)
{
    const moxst::StatContext *context = readable(result);
    if (!context) {
        return kemd::Datum::createNull();
    }
    // A context has either a name or an integer id, so on a readable one exactly one of the two
    // accessors is defined. `hasName` is the test that keeps `name` and `id` from asking for the
    // identifier that is not there.
    if (!context->hasName()) {
        return zuku::DatumUtil::undefined();
    }
    result->adopt(kemd::Datum::copyString(
        context->name(),
        kyrma::DefaultAllocator::orDefault(result->allocator())));
    return result->datum();
}

kemd::Datum StatContextAdapter::id(kemd::ManagedDatum *result)
{
    const moxst::StatContext *context = readable(result);
    if (!context) {
        return kemd::Datum::createNull();
    }
    if (context->hasName()) {
        return zuku::DatumUtil::undefined();
    }
    // Made as a 64-bit integer to match the `toInt64` with which the id was read, so large ids are
    // not cut down to an int.
    result->adopt(kemd::Datum::createInteger64(
        context->integerId(),
        kyrma::DefaultAllocator::orDefault(result->allocator())));
    return result->datum();
}

}  // namespace gaxst
