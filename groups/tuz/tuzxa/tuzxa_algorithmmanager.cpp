/*
 * Builds a chain of algorithm stages in which each new stage can read the tables registered before
 * it. `addStage` resolves a factory, makes an algorithm, wraps it in a component and publishes the
 * component's output under the stage name, where `resolveTable` finds it for later stages.
 * `runPending` then carries out what the components have marked, in the order they were added. The
 * output slot only borrows the last stage's table, so `reset` empties the slot before it lets go
 * of components and outputs.
 */
#include <tuzxa_algorithmmanager.h>

#include <tuzxa_algorithm.h>
#include <tuzxa_algorithmcomponent.h>
#include <tuzxa_algorithmconfig.h>
#include <tuzxa_algorithmfactory.h>
#include <tuzxa_algorithmresolver.h>

#include <tukx_slottabletransformer.h>

#include <tukp_table.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_sharedptrutil.h>

namespace tuzxa {
namespace {

// A managed pointer to `table` that owns nothing.
kyrma::ManagedPtr<tukp::Table> lendTable(tukp::Table *table)
{
    return kyrma::ManagedPtr<tukp::Table>(table, nullptr, nullptr);
}

// Ends a component's run on every path out of its scope.
struct RunningEnd {
    AlgorithmComponent *component;
    ~RunningEnd() { component->setRunning(false); }
};

// Returns 64 so that a caller can report and leave in one statement; a null `errorText` drops the
// text.
int failStage(std::string *errorText, std::string_view text)
{
    if (errorText) {
        errorText->assign(text);
    }
    return 64;
}

}  // namespace

AlgorithmManager::AlgorithmManager(kyrma::ManagedPtr<tukx::SlotTableTransformer> outputSlot,
                                   kyrma::ManagedPtr<AlgorithmResolver>          resolver,
                                   kyrma::Allocator                             *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_tables(d_allocator_p)
, d_outputSlot(std::move(outputSlot))
, d_resolver(std::move(resolver))
, d_outputs(d_allocator_p)
, d_components(d_allocator_p)
, d_listener_p(nullptr)
{}

AlgorithmManager::~AlgorithmManager()
{
    // Members alone would be destroyed in reverse order, components and outputs before the slot
    // that borrows from them.
    reset();
}

int AlgorithmManager::addTable(std::string_view name, kyrma::ManagedPtr<tukp::Table> table)
{
    TableMap::iterator found = d_tables.find(name);
    if (found != d_tables.end()) {
        // The same object again is no change; the managed pointer given
        // releases what it holds as usual.
        return found->second.get() == table.get() ? 0 : -1;
    }
    // Ownership is converted only for a new name; a refused table stays in the parameter and is
    // released on return.
    return addShared(name, kyrma::SharedPtrUtil::toShared(std::move(table), d_allocator_p));
}

int AlgorithmManager::addShared(std::string_view name, const std::shared_ptr<tukp::Table> &table)
{
    TableMap::iterator found = d_tables.find(name);
    if (found != d_tables.end()) {
        return found->second.get() == table.get() ? 0 : -1;
    }
    d_tables.emplace(std::pmr::string(name, d_allocator_p), table);
    return 0;
}

int AlgorithmManager::addStage(std::string *errorText, const AlgorithmConfig &config, bool isLast)
{
    std::shared_ptr<AlgorithmFactory> factory;
    // An empty resolver ends in the same failure as an unknown factory name.
    if (d_resolver) {
        factory = d_resolver->resolve(config.d_factory);
    }
    if (!factory) {
        return failStage(errorText, "Failed to create algorithm factory!");
    }
    std::shared_ptr<AlgorithmFactory::Configs> stages =
        factory->compositeStages(config.d_parameters);
    if (stages && !stages->empty()) {
        return failStage(errorText, "Sorry. Composite algorithm is not supported yet!");
    }
    std::shared_ptr<Algorithm> algorithm = factory->createAlgorithm(config.d_parameters);
    if (!algorithm) {
        return failStage(errorText, "Failed to create algorithm instance!");
    }

    std::shared_ptr<AlgorithmComponent> component = std::allocate_shared<AlgorithmComponent>(
        std::pmr::polymorphic_allocator<AlgorithmComponent>(d_allocator_p), this, this,
        d_listener_p, std::move(algorithm), d_allocator_p);
    std::string componentError;
    if (component->initialize(&componentError) != 0) {
        // Nothing is registered yet, so detaching this component is all the undoing needed.
        component->detach();
        return failStage(errorText, componentError);
    }

    const std::shared_ptr<tukp::Table> &output = component->outputTable();
    if (output) {
        addShared(config.d_name, output);
        // `emplace` keeps an existing entry. If "one" and "two" both read "prices", they share one
        // storage table: "one" adds "one" and "__OUT_prices", while "two" has an empty output name
        // and adds only "two".
        d_outputs.emplace(std::pmr::string(config.d_name, d_allocator_p), output);
        if (!component->outputName().empty()) {
            d_outputs.emplace(std::pmr::string(component->outputName(), d_allocator_p), output);
        }
    }
    d_components.push_back(component);
    if (isLast && output && d_outputSlot) {
        d_outputSlot->setBaseTable(lendTable(output.get()));
    }
    return 0;
}

kyrma::ManagedPtr<tukp::Table> AlgorithmManager::resolveTable(std::string_view name)
{
    TableMap::iterator found = d_tables.find(name);
    if (found == d_tables.end()) {
        return kyrma::ManagedPtr<tukp::Table>();
    }
    // The result shares ownership, so the table outlives its map entry while a caller holds the
    // pointer.
    return kyrma::SharedPtrUtil::toManaged(found->second, d_allocator_p);
}

void AlgorithmManager::runPending()
{
    // By index: a component's work may not add stages, but stays safe if
    // the list grows meanwhile.
    for (std::size_t i = 0; i < d_components.size(); ++i) {
        // This copy keeps the component alive through its work; declared before `end`, it is also
        // destroyed after it.
        std::shared_ptr<AlgorithmComponent> component = d_components[i];
        component->setRunning(true);
        // A run left by an exception is over all the same: a later request
        // is marked for the next run, not carried out at once.
        const RunningEnd end{component.get()};
        if (component->isRebindPending()) {
            // With the run flag set, `requestRebind` binds at once, and the pending compute is
            // dropped in its favour.
            component->clearComputePending();
            component->requestRebind();
        }
        else if (component->isComputePending()) {
            // Cleared before the call, so that this clearing cannot wipe out a request made during
            // the computation.
            component->clearComputePending();
            component->compute();
        }
    }
}

void AlgorithmManager::reset()
{
    if (d_outputSlot) {
        d_outputSlot->setBaseTable(lendTable(d_outputSlot->nullSlotTable()));
    }
    for (const std::shared_ptr<AlgorithmComponent> &component : d_components) {
        // `component()` hands out shared pointers, so clearing the vector might not end a
        // component; detaching does not depend on that.
        component->detach();
    }
    d_components.clear();
    d_outputs.clear();
}

std::shared_ptr<tukp::Table> AlgorithmManager::output(std::string_view name) const
{
    // Searches stage outputs only: an input name such as "prices" gives null unless a stage also
    // uses it.
    TableMap::const_iterator found = d_outputs.find(name);
    return found == d_outputs.end() ? nullptr : found->second;
}

}  // namespace tuzxa
