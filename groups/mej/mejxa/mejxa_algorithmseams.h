#ifndef INCLUDED_MEJXA_ALGORITHMSEAMS
#define INCLUDED_MEJXA_ALGORITHMSEAMS

// Stand-ins for the data layer's algorithm protocols until their own
// package gives them: `mejxa::AlgorithmSeam`, one algorithm instance as
// the algorithm manager drives it, and `mejxa::AlgorithmHostSeam`, what a
// bound algorithm may ask of its host.  Slots, names and signatures are
// those of the protocols (`tuzxa::Algorithm`, `tuzxa::AlgorithmHost`), so
// that joining them is a change of base class and of names.
//
// Calling order the host keeps: `getAlgorithmFeature` 0 and 1, `bind`
// phase 0 (PRE_BIND), the dependency and output-column queries, `bind`
// phase 1 (BIND); then batches of `beginUpdate`, `update` per changed
// source table, `endUpdate`; `compute` on request; `unbind` before the
// host releases its tables.
//
// Thread safety: the implementation's (the script thread for script
// algorithms).
//
//   class MyAlgorithm : public mejxa::AlgorithmSeam { ... };
//   if (algorithm->bind(host, mejxa::AlgorithmSeam::e_BIND)) { ... }

#include <kemd_manageddatum.h>

#include <string>
#include <string_view>

namespace tukp {
class Table;
}
namespace tukt {
struct TableEvent;
}
namespace tuzxa {
class PropertyBag;
}

namespace mejxa {

class AlgorithmHostSeam {
  public:
    virtual ~AlgorithmHostSeam();

    // Any table of the host's resolver named `name`, or null.
    virtual tukp::Table *getSchemaTable(std::string_view name) = 0;

    // The bound source table of the dependency `name`, or null.
    virtual tukp::Table *getReaderTable(std::string_view name) = 0;

    // The table the algorithm writes, or null.
    virtual tukp::Table *getOutputTable() = 0;

    virtual void requestCompute() = 0;
    virtual void requestRebind()  = 0;
    virtual void reportError(int code, std::string_view message) = 0;
    virtual void beginOutputUpdate() = 0;
    virtual void endOutputUpdate()   = 0;
};

class AlgorithmSeam {
  public:
    // Phases of `bind`.
    enum Phase { e_PRE_BIND = 0, e_BIND = 1 };

    // Features of `getAlgorithmFeature`.
    enum Feature { e_MANAGING_ROWS = 0, e_DYNAMIC_DEPENDENCY_COLUMNS = 1 };

    virtual ~AlgorithmSeam();

    virtual int  setProperties(const tuzxa::PropertyBag *properties) = 0;
    virtual bool bind(AlgorithmHostSeam *host, int phase) = 0;
    virtual void beginUpdate() = 0;
    virtual void update(tukp::Table *table, const tukt::TableEvent &event) = 0;
    virtual void endUpdate() = 0;
    virtual void unbind()    = 0;
    virtual void compute()   = 0;
    virtual int  numDependencies() = 0;
    virtual std::string getDependency(int index) = 0;
    virtual int  numOutputColumns() = 0;
    virtual std::string getOutputColumnName(int column) = 0;

    // True when the algorithm answers `feature`, its answer in `*value`.
    virtual bool getAlgorithmFeature(kemd::ManagedDatum *value,
                                     int                 feature) = 0;
};

}  // namespace mejxa

#endif
