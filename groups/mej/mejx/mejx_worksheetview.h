#ifndef INCLUDED_MEJX_WORKSHEETVIEW
#define INCLUDED_MEJX_WORKSHEETVIEW

// The script class "WorksheetView": a read-only view over one base table
// to which scripts append computed columns with "appendColumn" (a name and
// a formula of the expression language, evaluated per row, that may name
// the view's columns).  The base's columns come first, read through, then
// the appended columns in call order.  The underlying table is a
// `tuzw::WorksheetViewTableTransformer`.  Not the same class as a
// "Worksheet" made over a base, which only carries this type name.
//
// Thread safety: the script thread.
//
//   auto view = kyrma::ManagedPtrUtil::make<mejx::WorksheetView>(
//                  allocator, engine, context, model, "totals", base, allocator);

#include <mejpi_tablepartialimp.h>

#include <string_view>

namespace mejgc {
class Table;
}
namespace tuzw {
class WorksheetViewTableTransformer;
}
namespace zukt {
class Blueprint;
}

namespace mejx {

class WorksheetView : public mejpi::TablePartialImp {
  public:
    static constexpr const char k_TYPE_NAME[] = "WorksheetView";

    WorksheetView(zukp::Engine     *engine,
                  mejgc::Context   *context,
                  mejgc::Model     *model,
                  std::string_view  name,
                  mejgc::Table     *base,
                  kyrma::Allocator *basicAllocator = nullptr);
    ~WorksheetView() override;

    // The common members, the class name, then "appendColumn".
    static void blueprint(zukt::Blueprint *blueprint);

    // "appendColumn": one computed column after the last column.
    void appendColumn(std::string_view name, std::string_view formula);

    tuzw::WorksheetViewTableTransformer *transformer() const { return d_transformer_p; }

    void releaseTable() override;

  private:
    tuzw::WorksheetViewTableTransformer *d_transformer_p = nullptr;
};

}  // namespace mejx

#endif
