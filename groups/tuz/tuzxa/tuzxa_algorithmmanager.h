#ifndef INCLUDED_TUZXA_ALGORITHMMANAGER
#define INCLUDED_TUZXA_ALGORITHMMANAGER

// Runs a chain of algorithm stages over named input tables.  Each stage is
// made by the factory its configuration names and hosted by an
// `tuzxa::AlgorithmComponent`; its output is registered under the stage's
// name, so that later stages can depend on it, and the last stage's output
// is shown through the output slot.  Requests of the algorithms are
// carried out by `runPending`, which the listener's owner calls on its own
// thread once told (`onComputeNeeded`).
//
// Failures return 64 with the reason in the error text (nothing is logged
// here: the owner reports the text); a failed stage leaves the earlier
// ones in place.
//
// Thread safety: one thread, the owner's; the components' requests from
// other threads reach only their flags and the listener.
//
//   tuzxa::AlgorithmManager manager(std::move(slot), std::move(resolver));
//   manager.setListener(view);
//   manager.addTable("prices", std::move(prices));
//   std::string error;
//   if (manager.addStage(&error, stage, true) != 0) { report(error); }
//   ...
//   manager.runPending();   // later, on the owner's thread

#include <tukp_nametableresolver.h>

#include <kyrma_managedptr.h>

#include <map>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace tukp {
class Table;
}

namespace tukx {
class SlotTableTransformer;
}

namespace tuzxa {

class AlgorithmComponent;
class AlgorithmConfig;
class AlgorithmEventListener;
class AlgorithmResolver;

class AlgorithmManager : public tukp::NameTableResolver {
  public:
    // Takes over `outputSlot` (whose base the last stage's output becomes)
    // and `resolver` (which finds the factories).  On `basicAllocator`
    // (null: the default allocator).
    AlgorithmManager(kyrma::ManagedPtr<tukx::SlotTableTransformer> outputSlot,
                     kyrma::ManagedPtr<AlgorithmResolver>          resolver,
                     kyrma::Allocator                             *basicAllocator = nullptr);

    AlgorithmManager(const AlgorithmManager &)            = delete;
    AlgorithmManager &operator=(const AlgorithmManager &) = delete;

    // `reset` first, unless done.
    ~AlgorithmManager() override;

    // The listener given to the components made from now on (null allowed).
    void                    setListener(AlgorithmEventListener *listener) { d_listener_p = listener; }
    AlgorithmEventListener *listener() const { return d_listener_p; }

    // Registers `table` under `name`: 0 when inserted or when `name` holds
    // the same table already; -1, the first entry kept, when it holds
    // another.
    int addTable(std::string_view name, kyrma::ManagedPtr<tukp::Table> table);

    // Adds a stage made from `config`; with `isLast` its output becomes the
    // output slot's base.  0, or 64 with `*errorText` set.
    int addStage(std::string *errorText, const AlgorithmConfig &config, bool isLast);

    // A managed pointer sharing the table registered under `name`, or an
    // empty one.
    kyrma::ManagedPtr<tukp::Table> resolveTable(std::string_view name) override;

    // Carries out the requests of the components in stage order: a pending
    // rebind (the pending compute dropped), else a pending compute.  An
    // exception of an algorithm goes on to the caller, its component's run
    // ended and its output updates closed; the later components' requests
    // wait for the next run.
    void runPending();

    // The same run under the name the script view uses.
    void processPendingWork() { runPending(); }

    // Empties the output slot (the null table), detaches and drops every
    // component and forgets the outputs; the input tables stay.
    void reset();

    // The output registered under `name` (a stage name or a storage
    // output's "__OUT_" name); null when none.
    std::shared_ptr<tukp::Table> output(std::string_view name) const;

    tukx::SlotTableTransformer *outputSlot() const { return d_outputSlot.get(); }

    int numComponents() const { return int(d_components.size()); }
    const std::shared_ptr<AlgorithmComponent> &component(int index) const
    {
        return d_components[index];
    }

  private:
    typedef std::pmr::map<std::pmr::string, std::shared_ptr<tukp::Table>, std::less<>> TableMap;

    // `addTable` of a table already shared.
    int addShared(std::string_view name, const std::shared_ptr<tukp::Table> &table);

    kyrma::Allocator                                      *d_allocator_p;
    TableMap                                               d_tables;
    kyrma::ManagedPtr<tukx::SlotTableTransformer>          d_outputSlot;
    kyrma::ManagedPtr<AlgorithmResolver>                   d_resolver;
    TableMap                                               d_outputs;
    std::pmr::vector<std::shared_ptr<AlgorithmComponent>> d_components;
    AlgorithmEventListener                                *d_listener_p;
};

}  // namespace tuzxa

#endif
