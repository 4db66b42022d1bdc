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
};

}  // namespace mejm

#endif
