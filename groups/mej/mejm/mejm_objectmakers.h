#ifndef INCLUDED_MEJM_OBJECTMAKERS
#define INCLUDED_MEJM_OBJECTMAKERS

// The makers of the context's factory rows for its non-table objects:
// "EnvironmentFactory" (the context's time-zone function and number
// formatter, the zone-info cache of the provider given, the flag), "Model"
// (the environment the factory prepared, the context's RTD service, the
// optional subscription identity, the options or their defaults) and
// "ExpressionTrigger" (model, expression, callback), "DataSource" (model,
// name, the environment the factory prepared) and "DataSourceObserver"
// (the data source, on the allocator of its model).  Each constructs its
// class on the object allocator the factory chose, attaches it to its node
// and wraps it under the row's class key.
//
// The replay and test doubles are no nodes: "RtdReplay" and "RtdTestBroker"
// install their service as the override of the context's real-time data
// service with the context's synchronous dispatcher (made on first use;
// the test service's managers set their timers on the context's timer
// service); "TimerReplay" takes over the context's timers and clocks, then
// makes the replay's dispatch function the real-time data service's
// compute-step callback and copies the replayed clocks into it.
// "MoqTestBroker" installs a test broker in the context's broker service for
// the options given; "MoqTestModel" registers a test model of the
// descriptor and fields read from its options with the broker of the
// "MoqTestBroker" object given, and refuses one that is disposed ("The
// MoqTestBroker object has been disposed", code 1, nothing made).
//
// Thread safety: the script thread.

#include <mejm_contextscriptclass.h>

namespace mejm {

struct ObjectMakers {
    typedef ContextScriptClass::Made Made;

    static Made makeEnvironmentFactory(const ContextFactoryInputs &inputs);
    static Made makeModel(const ContextFactoryInputs &inputs);
    static Made makeExpressionTrigger(const ContextFactoryInputs &inputs);
    static Made makeDataSource(const ContextFactoryInputs &inputs);
    static Made makeDataSourceObserver(const ContextFactoryInputs &inputs);
    static Made makeScriptAlgorithmResolverAdapter(const ContextFactoryInputs &inputs);
    static Made makeSequentialAlgorithmResolverAdapter(const ContextFactoryInputs &inputs);
    static Made makeRtdReplay(const ContextFactoryInputs &inputs);
    static Made makeRtdTestBroker(const ContextFactoryInputs &inputs);
    static Made makeTimerReplay(const ContextFactoryInputs &inputs);
    static Made makeMoqTestBroker(const ContextFactoryInputs &inputs);
    static Made makeMoqTestModel(const ContextFactoryInputs &inputs);
};

}  // namespace mejm

#endif
