#ifndef INCLUDED_TUZXA_ALGORITHM
#define INCLUDED_TUZXA_ALGORITHM

// One algorithm instance as the data layer sees it: it names the source
// tables it depends on ("table.column") and the columns it writes, is bound
// to a host (`tuzxa::AlgorithmHost`) in two phases, receives the changes of
// its sources in batches and computes when asked.  The algorithm itself
// lives outside the data layer (a script object or a native plug-in behind
// an adaptor).
//
// Lifecycle: features asked; `bind` PRE_BIND, the host resolves the
// dependencies, `bind` BIND; one batch with a full insert of every source;
// then batches of changes and `compute` calls; `unbind`, after which the
// host given to `bind` must not be used.
//
// Thread safety: the data layer calls on its own thread; an algorithm may
// ask its host for work from another thread (`requestCompute`,
// `requestRebind` only).
//
//   kemd::ManagedDatum value;
//   if (algorithm->getAlgorithmFeature(&value, tuzxa::Algorithm::e_MANAGING_ROWS)) ...

#include <string>

namespace kemd {
class ManagedDatum;
}

namespace tukp {
class Table;
}

namespace tukt {
struct TableEvent;
}

namespace tuzxa {

class AlgorithmHost;
class PropertyBag;

class Algorithm {
  public:
    // The features an algorithm may answer (`getAlgorithmFeature`).
    enum Feature {
        e_MANAGING_ROWS              = 0,  // "managingRows"
        e_DYNAMIC_DEPENDENCY_COLUMNS = 1   // "dynamicDependencyColumns"
    };

    // The phases of `bind`.
    enum Phase {
        e_PRE_BIND = 0,  // before the host resolves the dependencies
        e_BIND     = 1   // after
    };

    virtual ~Algorithm();

    // Hands the algorithm a property bag.
    virtual int setProperties(const PropertyBag *properties) = 0;

    // One binding phase with `host`; false makes the binding fail.
    virtual bool bind(AlgorithmHost *host, int phase) = 0;

    // A batch of source-table changes follows.
    virtual void beginUpdate() = 0;

    // One change of the source `table` (the table the host observes for
    // it); right after a binding every source comes once as an insert of
    // all its rows.
    virtual void update(tukp::Table *table, const tukt::TableEvent &event) = 0;

    // The batch is complete.
    virtual void endUpdate() = 0;

    // The host drops its source tables; the host must not be used any more.
    virtual void unbind() = 0;

    // Computes now (a computation was requested).
    virtual void compute() = 0;

    // The number of dependencies.
    virtual int numDependencies() = 0;

    // Dependency `index`: "table.column".
    virtual std::string getDependency(int index) = 0;

    // The number of columns the algorithm writes.
    virtual int numOutputColumns() = 0;

    // The name of output column `column`.
    virtual std::string getOutputColumnName(int column) = 0;

    // Whether the algorithm answers `feature`; the answer (a boolean) goes
    // into `*value`.
    virtual bool getAlgorithmFeature(kemd::ManagedDatum *value, int feature) = 0;

    // The same slot under the name the hosting side uses.
    void shutdown() { unbind(); }
};

}  // namespace tuzxa

#endif
