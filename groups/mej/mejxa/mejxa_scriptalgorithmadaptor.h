#ifndef INCLUDED_MEJXA_SCRIPTALGORITHMADAPTOR
#define INCLUDED_MEJXA_SCRIPTALGORITHMADAPTOR

// An algorithm written in script, run as a native algorithm:
// `mejxa::AlgorithmAdaptor` turns each operation of the algorithm protocol
// into a call of the script object's method of the same name, with the
// object as 'this' ("bind", "beginUpdate", "update", "endUpdate",
// "compute", "numDependencies", "getDependency", "numOutputColumns",
// "getOutputColumnName") or a read of its boolean properties
// "managingRows" and "dynamicDependencyColumns".
// - `bind` phase 0 answers true without asking the script; phase 1 lends
//   an "AlgorithmHostWrapper" to "bind" and invalidates it when "bind"
//   returns, whatever the outcome; only the boolean true binds (1 or
//   "true" do not).
// - `update` lends a "reader" `mejxa::ReaderTableAdaptor` over the table
//   with the event as the data-model context's event map, invalidated
//   when "update" returns.
// - `unbind` (the host is about to release its tables) withdraws every
//   table adaptor the host wrapper lent; so does the adaptor's
//   destruction.
// - A missing or non-function method, a non-object algorithm, or a
//   property of the wrong type throws the binding layer's conversion error
//   (UNEXPECTED_TYPE, "object" or "bool" expected); an exception of the
//   script comes back as an error datum, logged, and counts as false for
//   "bind" and as no answer (0, or an empty text) for the queries.
// - Recording (node id from the context): construction CONSTRUCTOR
//   "AlgorithmAdaptor"; the five queries `numDependencies` to
//   `getAlgorithmFeature` at level 2 as FUNCTION calls with their
//   arguments ("index", "column", "id") and result ("value", while the
//   level is still 2), at level 3 as bare PROFILER calls, always inside
//   the scope hook and always ended; disposal SHUTDOWN "shutdown", after
//   which nothing is recorded.  The other operations are not recorded.
//
// Requires: the context outlives the adaptor.  Thread safety: the script
// thread.
//
//   auto native = kyrma::ManagedPtrUtil::make<mejxa::AlgorithmAdaptor>(
//                     a, a, engine, context, scriptAlgorithm);
//   mejxa::AlgorithmAdaptor *algorithm = native.get();
//   auto object = zuki::FactoryUtil::create(engine, std::move(native));
//   if (algorithm->bind(host, tuzxa::Algorithm::e_BIND)) { ... }

#include <tuzxa_algorithm.h>
#include <tuzxa_algorithmhost.h>
#include <mejxa_tableloan.h>

#include <zuki_adaptedobject.h>

#include <memory>
#include <memory_resource>
#include <string>
#include <vector>

namespace mejgc {
class Context;
}
namespace tucp {
class Session;
}
namespace zukp {
class Engine;
class ScriptObject;
}
namespace zukt {
class Blueprint;
}

namespace mejxa {

class AlgorithmAdaptor
: public zuki::AdaptedObject<AlgorithmAdaptor, AlgorithmAdaptor>,
  public tuzxa::Algorithm {
  public:
    typedef zuki::AdaptedObject<AlgorithmAdaptor, AlgorithmAdaptor> Binding;

    static constexpr const char k_CLASS_NAME[] = "AlgorithmAdaptor";
    static constexpr const char k_NO_DYNAMIC_COLUMNS[] =
        "AlgorithmAdaptor::getAlgorithmFeature does not support dynamic "
        "column dependencies at this time";

    // The adaptor of the script object `object` (kept alive through the
    // collector) of `context`; memory from `basicAllocator` (null: the
    // default).
    AlgorithmAdaptor(kyrma::Allocator   *basicAllocator,
                     zukp::Engine       *engine,
                     mejgc::Context     *context,
                     zukp::ScriptObject *object);
    ~AlgorithmAdaptor() override;

    // The class name only: scripts call nothing on the adaptor.
    static void blueprint(zukt::Blueprint *blueprint);

    // ---- tuzxa::Algorithm

    int  setProperties(const tuzxa::PropertyBag *properties) override;
    bool bind(tuzxa::AlgorithmHost *host, int phase) override;
    void beginUpdate() override;
    void update(tukp::Table *table, const tukt::TableEvent &event) override;
    void endUpdate() override;
    void unbind() override;
    void compute() override;
    int  numDependencies() override;
    std::string getDependency(int index) override;
    int  numOutputColumns() override;
    std::string getOutputColumnName(int column) override;
    bool getAlgorithmFeature(kemd::ManagedDatum *value, int feature) override;

    // ---- zukp::GarbageCollectable and zukp::Disposable

    // The context's script object and the algorithm object.
    void getReferences(
             std::pmr::vector<zukp::ScriptObject *> *references) override;

    // Records "shutdown", stops recording, then disposes the binding.
    void dispose() override;

    // ---- accessors

    int objectId() const { return d_objectId; }
    int recordingLevel() const { return d_recordingLevel; }

    // The loan the current binding's table adaptors join.
    const std::shared_ptr<TableLoan> &loan() const { return d_loan; }

  private:
    // Calls the method `name` with `numArguments` datums at `arguments`;
    // its result (an ERROR datum when the script threw, logged) is left in
    // `*result` and returned.
    const kemd::Datum &callMethod(const char         *name,
                                  const kemd::Datum  *arguments,
                                  int                 numArguments,
                                  kemd::ManagedDatum *result);

    // The integer answer of the method `name` called with `arguments`.
    int callForInt(const char         *name,
                   const kemd::Datum  *arguments,
                   int                 numArguments);

    // The text answer of the method `name` called with `index`.
    std::string callForString(const char *name, int index);

    // A recorded query without argument: `numDependencies` and
    // `numOutputColumns`.
    int recordedCount(const char *name);

    // A recorded query of one index: `getDependency` and
    // `getOutputColumnName`.
    std::string recordedName(const char *name,
                             const char *argumentName,
                             int         index);

    // Reads the boolean property `name`: false without it, the value in
    // `*value` when present; throws the conversion error naming "bool"
    // otherwise.
    bool readFlag(const char *name, bool *value);

    kyrma::Allocator               *d_allocator_p;
    zukp::Engine                   *d_engine_p;
    mejgc::Context                 *d_context_p;
    zukp::ScriptObject             *d_object_p;
    std::shared_ptr<tucp::Session>  d_session;
    int                             d_recordingLevel;
    int                             d_objectId;
    std::shared_ptr<TableLoan>      d_loan;
};

}  // namespace mejxa

#endif
