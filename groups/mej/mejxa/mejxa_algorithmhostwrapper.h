#ifndef INCLUDED_MEJXA_ALGORITHMHOSTWRAPPER
#define INCLUDED_MEJXA_ALGORITHMHOSTWRAPPER

// The host of a script algorithm as the script's "bind" sees it: the
// script class "AlgorithmHostWrapper" with two methods, valid only until
// the algorithm adaptor marks it invalid (when "bind" returns):
// - "getReaderTable"(name): a new "ReaderSource" reader adaptor over the
//   host's bound source table of that dependency name;
// - "getOutputTable"(): the host's output table, as a "ManagedOutputTable"
//   `mejxa::BasicTableAdaptor` when the algorithm manages its rows (the
//   table must then be a `tukb::BasicTable`, else WRONG_OBJECT_TYPE 'Type
//   "Host wrapper failed to convert output table to mutable" does not
//   support this operation.'), else as a "nonManagedOutputTable"
//   `mejxa::TableAdaptor`.
// On an invalid wrapper both fail with "Table is no longer valid" and do
// not touch the host.  A name that is no bound source table, or a host
// without an output table, gives null: no adaptor over no table.  The
// adaptors handed out stay usable after "bind"; they join the wrapper's
// `mejxa::TableLoan`, which the algorithm adaptor closes when its host
// releases the tables.
//
// Thread safety: the script thread.
//
//   auto wrapper = kyrma::ManagedPtrUtil::make<mejxa::AlgorithmHostWrapper>(
//                      a, engine, context, host, managingRows, loan, a);
//   mejxa::AlgorithmHostWrapper *native = wrapper.get();
//   auto object = zuki::FactoryUtil::create(engine, std::move(wrapper));
//   ...  // the script's "bind"
//   native->invalidate();

#include <mejxa_tableloan.h>

#include <zuki_adaptedobject.h>

#include <kyrma_managedptr.h>

#include <memory>
#include <memory_resource>
#include <string_view>
#include <vector>

namespace kemd {
class ManagedDatum;
}
namespace mejgc {
class Context;
}
namespace zukp {
class Engine;
class ScriptObject;
}
namespace tuzxa {
class AlgorithmHost;
}
namespace zukt {
class Blueprint;
}

namespace mejxa {

class AlgorithmHostWrapper
: public zuki::AdaptedObject<AlgorithmHostWrapper, AlgorithmHostWrapper> {
  public:
    static constexpr const char k_CLASS_NAME[] = "AlgorithmHostWrapper";
    static constexpr const char k_NOT_MUTABLE[] =
                     "Host wrapper failed to convert output table to mutable";

    // A valid wrapper of `host` (not owned) for `engine` and `context`;
    // the adaptors it lends join `loan` (null: none).
    AlgorithmHostWrapper(zukp::Engine               *engine,
                         mejgc::Context             *context,
                         tuzxa::AlgorithmHost          *host,
                         bool                        managingRows,
                         std::shared_ptr<TableLoan>  loan,
                         kyrma::Allocator           *basicAllocator = nullptr);
    ~AlgorithmHostWrapper() override;

    // The class name and the two methods.
    static void registerScriptMethods(zukt::Blueprint *blueprint);
    static void blueprint(zukt::Blueprint *blueprint)
    {
        registerScriptMethods(blueprint);
    }

    // Ends the wrapper's validity for good.
    void invalidate() { d_valid = false; }

    bool isValid() const { return d_valid; }
    bool managingRows() const { return d_managingRows; }

    // ---- script members

    kyrma::ManagedPtr<zukp::ScriptObject> getReaderTable(
                                              kemd::ManagedDatum *result,
                                              std::string_view    name);
    kyrma::ManagedPtr<zukp::ScriptObject> getOutputTable(
                                              kemd::ManagedDatum *result);

    // ---- zukp::GarbageCollectable

    // The context's script object.
    void getReferences(
             std::pmr::vector<zukp::ScriptObject *> *references) override;

  private:
    zukp::Engine               *d_engine_p;
    mejgc::Context             *d_context_p;
    tuzxa::AlgorithmHost          *d_host_p;
    bool                        d_managingRows;
    bool                        d_valid;
    std::shared_ptr<TableLoan>  d_loan;
    kyrma::Allocator           *d_allocator_p;
};

}  // namespace mejxa

#endif
