/*
 * Makes a MoqTestModel usable from script: the blueprint maps script names to the adapter's
 * methods, and those forward to a model shared with an optional broker. Keys and record values are
 * checked first, because the script's own objects and undefined must not end up in tables that
 * outlive the call; a refusal is logged and returned as an error datum, with the model untouched.
 * The model is registered with the broker on construction and unregistered by dispose().
 */
#include <mejmoq_testmodeladapter.h>

#include <zukt_blueprint.h>
#include <zukt_callcontext.h>
#include <zukt_conversionexception.h>
#include <zuku_argumentconverter.h>
#include <zuku_callutil.h>
#include <zuku_datumutil.h>
#include <zuku_reader.h>
#include <zuku_typenameutil.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemma_sequentialallocator.h>
#include <kivl_logstream.h>
#include <kyrma_defaultallocator.h>

KIVL_LOG_SET_CATEGORY("MEJMOQ.TESTMODELADAPTER");

namespace mejmoq {
namespace {

typedef MoqTestModelAdapter Adapter;

// The setter of a boolean property that runs `SET` on the adapter.
template <void (Adapter::*SET)(bool)>
zukt::Blueprint::Setter booleanSetter()
{
    // The lambda captures nothing, since SET is a template argument; each property gets its own
    // instantiation.
    return [](zukp::ScriptObject *self, zukt::CallContext *context,
              const kemd::Datum &value) {
        Adapter *adapter = Adapter::resolveAdapter(context, self);
        if (!adapter) {
            // An error already recorded in the context says more than the generic one, so the
            // bad-this error is set only when there is none.
            if (!context->hasError()) {
                zuku::CallUtil::setBadThisError(context,
                                                zuku::TypeNameUtil::name<Adapter>());
            }
            return;
        }
        bool flag = false;
        try {
            // convert() works in raw storage supplied by the caller and returns a pointer. The
            // flag is copied out at once, and a bool needs no destructor call for the storage.
            alignas(bool) unsigned char storage[sizeof(bool)];
            flag = *zuku::ArgumentConverter<bool>::convert(storage, 0, &value,
                                                           context->allocator());
        }
        catch (const zukt::ConversionException &exception) {
            zuku::CallUtil::setConversionError(context, exception);
            // Returning here leaves the adapter's state as it was: a value that can't be converted
            // never counts as false.
            return;
        }
        (adapter->*SET)(flag);
    };
}

// Whether `value` is one of the script's own values, which a table must
// not keep beyond the call.
bool isScriptValue(const kemd::Datum &value)
{
    // Everything else passes, null and plain maps included; publish() applies the same test to the
    // key and to each property value.
    return zuku::DatumUtil::isScriptObject(value) || zuku::DatumUtil::isUndefined(value);
}

}  // close unnamed namespace

// The base is built first, so allocator() can already be used for the model. allocate_shared
// places the model and its reference counts in one block from that allocator, which therefore has
// to outlive every holder of the pointer, the broker included.
MoqTestModelAdapter::MoqTestModelAdapter(zukp::Engine                         *engine,
                                         mejgc::Context                       *context,
                                         const std::shared_ptr<MoqTestBroker> &broker,
                                         const moqit::ModelDescriptor         &descriptor,
                                         const std::vector<std::string>       &fields,
                                         kyrma::Allocator                     *basicAllocator)
: AdaptedObject(engine, nullptr, basicAllocator)
, d_context_p(context)
, d_model(std::allocate_shared<MoqTestModel>(
      std::pmr::polymorphic_allocator<MoqTestModel>(allocator()), descriptor, fields,
      allocator()))
, d_broker(broker)
{
    // The broker may be null; the adapter then works with its model alone.
    if (d_broker) {
        d_broker->registerModel(d_model);
    }
}

MoqTestModelAdapter::~MoqTestModelAdapter() = default;

void MoqTestModelAdapter::dispose()
{
    // A repeated call ends here, so the model is unregistered once and the base is not disposed of
    // twice.
    if (isDisposed()) {
        return;
    }
    if (d_broker) {
        // The broker finds the model by its descriptor, not by pointer. This comes before the
        // base's dispose(), and `d_model` itself stays set.
        d_broker->unregisterModel(d_model->descriptor());
    }
    AdaptedObject::dispose();
}

void MoqTestModelAdapter::registerScriptMethods(zukt::Blueprint *blueprint)
{
    blueprint->setName(k_CLASS_NAME);
    blueprint->addMethod("publish", bindAdapterMethod(&Adapter::publish));
    blueprint->addMethod("erase", bindAdapterMethod(&Adapter::erase));
    blueprint->addMethod("beginTransaction", bindAdapterMethod(&Adapter::beginTransaction));
    blueprint->addMethod("endTransaction", bindAdapterMethod(&Adapter::endTransaction));
    blueprint->addMethod("isTransactionActive",
                         bindAdapterMethod(&Adapter::isTransactionActive));
    // The same state is offered as a method and as a property; assigning true begins a transaction
    // and assigning false ends one.
    blueprint->addAccessorProperty("transactionActive",
                                   bindAdapterGetter(&Adapter::isTransactionActive),
                                   booleanSetter<&Adapter::setTransactionActive>());
    blueprint->addAccessorProperty("connected", bindAdapterGetter(&Adapter::isConnected),
                                   booleanSetter<&Adapter::setConnected>());
    // Registered with a getter only, because the count follows from the subscriptions and has
    // nothing to set.
    blueprint->addAccessorProperty("subscriptionCount",
                                   bindAdapterGetter(&Adapter::subscriptionCount));
    blueprint->addMethod("getSubscription", bindAdapterMethod(&Adapter::getSubscription));
    blueprint->addMethod("addFields", bindAdapterMethod(&Adapter::addFields));
}

// Returns true when the key may be used. On false the error is already in `result`, and the caller
// must return without touching the model.
bool MoqTestModelAdapter::checkKey(kemd::ManagedDatum *result, const kemd::Datum &key)
{
    if (!isScriptValue(key)) {
        return true;
    }
    const char *text =
        zuku::DatumUtil::isUndefined(key) ? k_UNDEFINED_KEY : k_OBJECT_KEY;
    KIVL_LOG_WARN << "test model key refused: " << text;
    zuku::CallUtil::setUnspecifiedError(result, text);
    return false;
}

void MoqTestModelAdapter::publish(kemd::ManagedDatum *result,
                                  const kemd::Datum  &key,
                                  const kemd::Datum  &values)
{
    if (!checkKey(result, key)) {
        return;
    }
    {
        // The values are looked at before the model changes anything; the
        // reader's paths and names live in the arena.
        kemma::SequentialAllocator         arena(allocator());
        // The block closes before the model is called, so the arena and all names read into it are
        // gone by then and nothing may refer to them later.
        zuku::Reader                       reader(&arena, values);
        std::pmr::vector<std::pmr::string> names(&arena);
        try {
            // Throws when `values` has no properties to list; the handler turns that into an error
            // result instead of letting it leave the method.
            reader.propertyNames(&names);
        }
        catch (const zukt::ConversionException &error) {
            // The reader's own text, without the path of a value that is
            // no argument of its own.
            KIVL_LOG_WARN << "test model values refused: " << error.message();
            // The error is created with the result's own allocator, because adopt() hands over
            // ownership and the result later frees it with that allocator.
            result->adopt(kemd::Datum::createError(error.code(), error.message(),
                                                   result->allocator()));
            return;
        }
        // All properties are checked before anything is published, so one bad value refuses the
        // whole record: with bid 1 and ask undefined, bid is not stored either.
        for (const std::pmr::string &name : names) {
            const kemd::Datum &value = reader.property(name).value();
            if (isScriptValue(value)) {
                const char *text = zuku::DatumUtil::isUndefined(value)
                                       ? k_UNDEFINED_VALUE
                                       : k_OBJECT_VALUE;
                KIVL_LOG_WARN << "test model value of '" << name << "' refused: " << text;
                zuku::CallUtil::setUnspecifiedError(result, text);
                return;
            }
        }
    }
    // The model gets the datum as it came in, not what the reader extracted, and does its own
    // matching of names to fields.
    d_model->publish(key, values);
}

void MoqTestModelAdapter::erase(kemd::ManagedDatum *result, const kemd::Datum &key)
{
    // A refused key leaves its error in `result`; otherwise nothing is written there, also when
    // the model has no such record.
    if (checkKey(result, key)) {
        d_model->erase(key);
    }
}

void MoqTestModelAdapter::beginTransaction()
{
    d_model->beginTransaction();
}

void MoqTestModelAdapter::endTransaction()
{
    d_model->endTransaction();
}

bool MoqTestModelAdapter::isTransactionActive()
{
    return d_model->isTransactionActive();
}

void MoqTestModelAdapter::setTransactionActive(bool active)
{
    // The current state is not consulted: assigning true twice calls the model's
    // beginTransaction() twice.
    if (active) {
        d_model->beginTransaction();
    }
    else {
        d_model->endTransaction();
    }
}

bool MoqTestModelAdapter::isConnected()
{
    return d_model->isConnected();
}

void MoqTestModelAdapter::setConnected(bool connected)
{
    // As with the transaction property, each assignment is passed on, even one that repeats the
    // current state.
    if (connected) {
        d_model->connect();
    }
    else {
        d_model->disconnect();
    }
}

int MoqTestModelAdapter::subscriptionCount()
{
    return d_model->subscriptionCount();
}

const kemd::Datum &MoqTestModelAdapter::getSubscription(kemd::ManagedDatum *result,
                                                        int                 index)
{
    // The datum is built with the result's allocator so that the result can own it. The returned
    // reference points into `result` and is valid only as long as that keeps its value. The index
    // goes to the model unchecked; one past the last subscription gives nil.
    result->adopt(d_model->subscription(index, result->allocator()));
    return result->datum();
}

void MoqTestModelAdapter::addFields(const std::pmr::vector<std::pmr::string> &names)
{
    // The names are copied into ordinary strings because the model takes std::string, so it
    // depends on none of the memory behind the call's arguments.
    d_model->addFields(std::vector<std::string>(names.begin(), names.end()));
}

}  // namespace mejmoq
