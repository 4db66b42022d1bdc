/*
 * Builds the native object behind each factory call of a script and returns it wrapped for that
 * script. A maker takes prepared inputs, fetches the engine and the services it needs from the
 * context, constructs its class on the allocator given and moves ownership into one of two
 * wrapping calls, depending on whether the object has a context node. The makers keep no state of
 * their own, but the replay and test doubles change services of the context, so what a script
 * makes first affects the models it makes later.
 */
#include <mejm_objectmakers.h>

#include <mejxa_algorithmresolveradapter.h>

#include <mejm_datamodelcontext.h>

#include <mejx_datasource.h>
#include <mejx_datasourceobserver.h>

#include <mejmoq_testbrokeradapter.h>
#include <mejmoq_testmodeladapter.h>

#include <mejrtd_rtdreplayservice.h>
#include <mejrtd_rtdservicemanager.h>
#include <mejrtd_rtdtestservice.h>

#include <mejtm_timerreplay.h>

#include <meji_timerserviceadapter.h>

#include <mejns_environmentfactory.h>
#include <mejns_expressiontrigger.h>
#include <mejns_model.h>

#include <mejp_zoneinfoprovider.h>

#include <koftzo_zoneinfocache.h>

#include <zuku_callutil.h>

#include <kemd_manageddatum.h>
#include <kivl_log.h>

#include <memory>

namespace mejm {
namespace {

KIVL_LOG_SET_CATEGORY("MEJM.OBJECTMAKERS");

// Indexes the factory table with the enumerator itself, so enumerators and rows must keep the same
// order. The index is not range checked.
const char *objectClassKey(int factory)
{
    return ContextScriptClass::factories()[factory].d_className;
}

// The provider's cache as a shared pointer whose last owner releases the
// managed one (and with it the provider's share).
std::shared_ptr<koftzo::ZoneinfoCache> providerZones(mejp::ZoneinfoProvider *provider)
{
    if (!provider) {
        return nullptr;
    }
    // The managed pointer moves to the heap whole, with whatever deleter it carries, so that a
    // shared count can govern it.
    auto owner = std::make_shared<kyrma::ManagedPtr<koftzo::ZoneinfoCache>>(
                                                      provider->zoneinfoCache());
    // Read before `owner` is moved away in the return statement.
    koftzo::ZoneinfoCache *cache = owner->get();
    // An empty managed pointer gives a plain null here, rather than a shared pointer that counts
    // an owner but points nowhere.
    if (!cache) {
        return nullptr;
    }
    // Aliasing constructor: the result points at the cache but counts references to `owner`, so
    // the cache is released when the last copy goes.
    return std::shared_ptr<koftzo::ZoneinfoCache>(std::move(owner), cache);
}

}  // close unnamed namespace

ObjectMakers::Made ObjectMakers::makeEnvironmentFactory(
                                                const ContextFactoryInputs &in)
{
    DatamodelContext *context = in.d_context_p;
    // The allocator appears twice: the first places the object, the last is an argument of the
    // object's constructor.
    kyrma::ManagedPtr<mejns::EnvironmentFactory> object =
        kyrma::ManagedPtrUtil::make<mejns::EnvironmentFactory>(
            in.d_allocator_p, context->engine(), context,
            context->userTimeZoneFunction(), providerZones(in.d_zoneinfoProvider_p),
            context->numberFormatter(), in.d_flag, in.d_allocator_p);
    return ContextScriptClass::createNodeObject(
        context, std::move(object),
        objectClassKey(ContextScriptClass::e_ENVIRONMENT_FACTORY),
        &mejns::EnvironmentFactory::registerScriptMethods);
}

ObjectMakers::Made ObjectMakers::makeModel(const ContextFactoryInputs &in)
{
    DatamodelContext *context = in.d_context_p;
    // Both the pointer and what it points to may be empty, and either way the model gets null.
    // Otherwise the address leads into the caller's inputs, not to a copy.
    const mejt::SubscriptionIdentity *identity =
        in.d_subscriptionIdentity_p && *in.d_subscriptionIdentity_p
            ? &**in.d_subscriptionIdentity_p
            : nullptr;
    // A value of its own: a copy of the options given, or the defaults when either level is empty.
    const mejt::ModelOptions options =
        in.d_modelOptions_p && *in.d_modelOptions_p ? **in.d_modelOptions_p
                                                    : mejt::ModelOptions();
    // The environment comes after the allocator here, whereas `makeDataSource` passes it before.
    kyrma::ManagedPtr<mejns::Model> object =
        kyrma::ManagedPtrUtil::make<mejns::Model>(
            in.d_allocator_p, context->engine(), context,
            context->rtdService(), identity, options, in.d_name,
            in.d_allocator_p, in.d_environment);
    return ContextScriptClass::createNodeObject(
        context, std::move(object), objectClassKey(ContextScriptClass::e_MODEL),
        &mejns::Model::registerScriptMethods);
}

// `d_name` carries the expression text here, for example "input * 10", and `d_object_p` the
// callback.
ObjectMakers::Made ObjectMakers::makeExpressionTrigger(
                                                const ContextFactoryInputs &in)
{
    DatamodelContext *context = in.d_context_p;
    kyrma::ManagedPtr<mejns::ExpressionTrigger> object =
        kyrma::ManagedPtrUtil::make<mejns::ExpressionTrigger>(
            in.d_allocator_p, context->engine(), context, in.d_model_p,
            in.d_name, in.d_object_p, in.d_allocator_p);
    return ContextScriptClass::createNodeObject(
        context, std::move(object),
        objectClassKey(ContextScriptClass::e_EXPRESSION_TRIGGER),
        &mejns::ExpressionTrigger::registerScriptMethods);
}

ObjectMakers::Made ObjectMakers::makeDataSource(const ContextFactoryInputs &in)
{
    DatamodelContext *context = in.d_context_p;
    kyrma::ManagedPtr<mejx::DataSource> object =
        kyrma::ManagedPtrUtil::make<mejx::DataSource>(
            in.d_allocator_p, context->engine(), context, in.d_model_p,
            in.d_name, in.d_environment, in.d_allocator_p);
    return ContextScriptClass::createNodeObject(
        context, std::move(object),
        objectClassKey(ContextScriptClass::e_DATA_SOURCE),
        &mejx::DataSource::blueprint);
}

// The observer is tied to the data source alone; `d_model_p` is not read.
ObjectMakers::Made ObjectMakers::makeDataSourceObserver(
                                                const ContextFactoryInputs &in)
{
    DatamodelContext *context = in.d_context_p;
    kyrma::ManagedPtr<mejx::DataSourceObserver> object =
        kyrma::ManagedPtrUtil::make<mejx::DataSourceObserver>(
            in.d_allocator_p, context->engine(), context, in.d_dataSource_p,
            in.d_allocator_p);
    return ContextScriptClass::createNodeObject(
        context, std::move(object),
        objectClassKey(ContextScriptClass::e_DATA_SOURCE_OBSERVER),
        &mejx::DataSourceObserver::blueprint);
}

// Having no node, the object goes to `createObjectOrAbort`, which takes the engine where
// `createNodeObject` takes the context.
ObjectMakers::Made ObjectMakers::makeScriptAlgorithmResolverAdapter(
                                                const ContextFactoryInputs &in)
{
    DatamodelContext *context = in.d_context_p;
    return ContextScriptClass::createObjectOrAbort(
        context->engine(),
        kyrma::ManagedPtrUtil::make<mejxa::ScriptAlgorithmResolverAdapter>(
            in.d_allocator_p, context->engine(), context, in.d_allocator_p),
        objectClassKey(ContextScriptClass::e_SCRIPT_ALGORITHM_RESOLVER_ADAPTER),
        &mejxa::ScriptAlgorithmResolverAdapter::blueprint);
}

ObjectMakers::Made ObjectMakers::makeSequentialAlgorithmResolverAdapter(
                                                const ContextFactoryInputs &in)
{
    DatamodelContext *context = in.d_context_p;
    // Class, key and blueprint belong together: a key of another row would wrap the object under
    // the wrong class.
    return ContextScriptClass::createObjectOrAbort(
        context->engine(),
        kyrma::ManagedPtrUtil::make<mejxa::SequentialAlgorithmResolverAdapter>(
            in.d_allocator_p, context->engine(), context, in.d_allocator_p),
        objectClassKey(ContextScriptClass::e_SEQUENTIAL_ALGORITHM_RESOLVER_ADAPTER),
        &mejxa::SequentialAlgorithmResolverAdapter::blueprint);
}

ObjectMakers::Made ObjectMakers::makeRtdReplay(const ContextFactoryInputs &in)
{
    DatamodelContext *context = in.d_context_p;
    // A script makes the replay before the models it is to feed, because a model's environment
    // takes its subscription manager while the model is made.
    return ContextScriptClass::createObjectOrAbort(
        context->engine(),
        kyrma::ManagedPtrUtil::make<mejrtd::RtdReplayService>(
            in.d_allocator_p, context->engine(), context,
            context->rtdServiceManager(), context->replayEventDispatcher(),
            in.d_allocator_p),
        objectClassKey(ContextScriptClass::e_RTD_REPLAY),
        &mejrtd::RtdReplayService::registerScriptMethods);
}

ObjectMakers::Made ObjectMakers::makeRtdTestBroker(const ContextFactoryInputs &in)
{
    DatamodelContext *context = in.d_context_p;
    // The timer service goes in as a raw pointer, so the test service gets no share in its
    // ownership.
    return ContextScriptClass::createObjectOrAbort(
        context->engine(),
        kyrma::ManagedPtrUtil::make<mejrtd::RtdTestService>(
            in.d_allocator_p, context->engine(), context,
            context->rtdServiceManager(), context->replayEventDispatcher(),
            context->timerService().get(), in.d_allocator_p),
        objectClassKey(ContextScriptClass::e_RTD_TEST_BROKER),
        &mejrtd::RtdTestService::registerScriptMethods);
}

ObjectMakers::Made ObjectMakers::makeTimerReplay(const ContextFactoryInputs &in)
{
    DatamodelContext                *context = in.d_context_p;
    // A reference to the shared pointer the context returns, so no extra share is taken.
    const std::shared_ptr<meji::TimerServiceAdapter> &timers = context->timerService();
    // Constructed before the clocks are fetched below, because construction takes over the timers;
    // clocks fetched earlier would not be the replayed ones.
    kyrma::ManagedPtr<mejtm::TimerReplayAdapter> replay =
        kyrma::ManagedPtrUtil::make<mejtm::TimerReplayAdapter>(
            in.d_allocator_p, context->engine(), context, timers.get(),
            in.d_allocator_p);
    // Environments made from now on step into the replay call and read the
    // replayed time; those made before keep what they were given.
    mejrtd::RtdServiceManager *rtd = context->rtdServiceManager();
    // Has to happen before `replay` is moved into the wrapper below.
    rtd->setComputeStepCallback(replay->dispatchFunction());
    rtd->setClocks(timers->utcFunction(), timers->currentFunction(),
                   timers->monotonicFunction());
    return ContextScriptClass::createObjectOrAbort(
        context->engine(), std::move(replay),
        objectClassKey(ContextScriptClass::e_TIMER_REPLAY),
        &mejtm::TimerReplayAdapter::registerScriptMethods);
}

ObjectMakers::Made ObjectMakers::makeMoqTestBroker(const ContextFactoryInputs &in)
{
    DatamodelContext *context = in.d_context_p;
    // `d_brokerOptions_p` is dereferenced untested, so the caller must have set it.
    return ContextScriptClass::createObjectOrAbort(
        context->engine(),
        kyrma::ManagedPtrUtil::make<mejmoq::MoqTestBrokerAdapter>(
            in.d_allocator_p, context->engine(), context, context->moqService(),
            *in.d_brokerOptions_p, in.d_allocator_p),
        objectClassKey(ContextScriptClass::e_MOQ_TEST_BROKER),
        &mejmoq::MoqTestBrokerAdapter::registerScriptMethods);
}

ObjectMakers::Made ObjectMakers::makeMoqTestModel(const ContextFactoryInputs &in)
{
    DatamodelContext *context = in.d_context_p;
    // Null once the adapter has been disposed, although a script may still hold its object.
    const std::shared_ptr<mejmoq::MoqTestBroker> &broker = in.d_testBroker_p->testBroker();
    if (!broker) {
        static const char k_DISPOSED[] = "The MoqTestBroker object has been disposed";
        KIVL_LOGF_WARN("MoqTestModel: %s", k_DISPOSED);
        zuku::CallUtil::setUnspecifiedError(in.d_holder_p, k_DISPOSED);
        // The empty result goes with the error set on the holder. No adapter is constructed, so
        // nothing is registered with a broker.
        return Made();
    }
    // Copied into the string type the adapter takes; order and duplicates are kept.
    const std::vector<std::string> fields(in.d_texts_p->begin(), in.d_texts_p->end());
    return ContextScriptClass::createObjectOrAbort(
        context->engine(),
        kyrma::ManagedPtrUtil::make<mejmoq::MoqTestModelAdapter>(
            in.d_allocator_p, context->engine(), context, broker, *in.d_descriptor_p, fields,
            in.d_allocator_p),
        objectClassKey(ContextScriptClass::e_MOQ_TEST_MODEL),
        &mejmoq::MoqTestModelAdapter::registerScriptMethods);
}

}  // namespace mejm
