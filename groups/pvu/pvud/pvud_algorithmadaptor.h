#ifndef INCLUDED_PVUD_ALGORITHMADAPTOR
#define INCLUDED_PVUD_ALGORITHMADAPTOR

// `pvud::AlgorithmAdaptor`: a native algorithm (`IAlgorithm`) as the data
// layer's `tuzxa::Algorithm`.  Each operation forwards to the algorithm:
// - `bind` makes a new `pvud::AlgorithmHostComAdaptor` at phase 0, or when
//   the host differs from the last one, and keeps it at phase 1 for the
//   same host; it binds exactly when the algorithm's `bind` succeeds;
// - `update` passes the reader the algorithm obtained for that table (null
//   when it asked for none) and the event as a `TableEventRecord` (empty
//   spans null; only the three-field moves);
// - `unbind` detaches the host adaptor first, so later `requestCompute`
//   and `reportError` calls of the plug-in answer S_FALSE;
// - `setProperties` shows the bag for the call only and returns -1;
// - the queries give 0, an empty name or false when the plug-in fails;
//   `getAlgorithmFeature` 0 remembers the answer as managingRows.
// Without an algorithm every operation does nothing and gives its neutral
// result.  Recording (node id from the context): construction
// "AlgorithmAdaptor"; the five queries "numDependencies",
// "getDependency" ("index"), "numOutputColumns", "getOutputColumnName"
// ("column") and "getAlgorithmFeature" ("id"), each with the result
// "value" while the level is still 2.
//
// Thread safety: the script thread.
//
//   pvud::AlgorithmAdaptor adaptor(plugInAlgorithm, context, allocatorHolder);
//   kemd::ManagedDatum managing;
//   adaptor.getAlgorithmFeature(&managing, 0);
//   adaptor.bind(host, 0);

#include <pvud_ialgorithm.h>

#include <tuzxa_algorithm.h>

#include <memory>
#include <string>

namespace kyrma {
class Allocator;
}
namespace pvudp {
class Context;
}

namespace pvud {

class AlgorithmHostComAdaptor;

class AlgorithmAdaptor : public tuzxa::Algorithm {
  public:
    // Takes one reference on `algorithm` (may be null); takes a node id
    // from `context` and records the construction.
    AlgorithmAdaptor(IAlgorithm                        *algorithm,
                     std::shared_ptr<pvudp::Context>    context,
                     std::shared_ptr<kyrma::Allocator>  allocator);

    AlgorithmAdaptor(const AlgorithmAdaptor &)            = delete;
    AlgorithmAdaptor &operator=(const AlgorithmAdaptor &) = delete;

    // Releases the host adaptor, the context, the algorithm and the
    // allocator holder.
    ~AlgorithmAdaptor() override;

    int         setProperties(const tuzxa::PropertyBag *properties) override;
    bool        bind(tuzxa::AlgorithmHost *host, int phase) override;
    void        beginUpdate() override;
    void        update(tukp::Table *table, const tukt::TableEvent &event) override;
    void        endUpdate() override;
    void        unbind() override;
    void        compute() override;
    int         numDependencies() override;
    std::string getDependency(int index) override;
    int         numOutputColumns() override;
    std::string getOutputColumnName(int column) override;
    bool        getAlgorithmFeature(kemd::ManagedDatum *value, int feature) override;

    IAlgorithm              *algorithm() const { return d_algorithm_p; }
    AlgorithmHostComAdaptor *hostAdaptor() const { return d_hostAdaptor_p; }
    bool                     managingRows() const { return d_managingRows; }
    int                      objectId() const { return d_objectId; }

  private:
    kyrma::Allocator *allocator() const;

    // `numDependencies` and `numOutputColumns`.
    int recordedCount(const char *name, HRESULT (IAlgorithm::*method)(LONG *));

    // `getDependency` and `getOutputColumnName`.
    std::string recordedName(const char *name,
                             const char *argumentName,
                             int         index,
                             HRESULT (IAlgorithm::*method)(LONG, BSTR *));

    std::shared_ptr<kyrma::Allocator> d_allocator;
    IAlgorithm                       *d_algorithm_p;    // one reference held
    tuzxa::AlgorithmHost             *d_host_p;         // of the last binding
    bool                              d_managingRows;
    AlgorithmHostComAdaptor          *d_hostAdaptor_p;  // one reference held
    std::shared_ptr<pvudp::Context>   d_context;
    int                               d_objectId;
};

}  // namespace pvud

#endif
