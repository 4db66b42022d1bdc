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

#include <mejx_singlebaseview.h>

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

class WorksheetView
: public SingleBaseView<WorksheetView, tuzw::WorksheetViewTableTransformer> {
  public:
    static constexpr const char k_TYPE_NAME[] = "WorksheetView";

    using SingleBaseView::SingleBaseView;
    ~WorksheetView() override;

    // The common members, the class name, then "appendColumn".
    static void blueprint(zukt::Blueprint *blueprint);

    // "appendColumn": one computed column after the last column.
    void appendColumn(std::string_view name, std::string_view formula);

  private:
    friend SingleBaseView;

    // Makes and installs the transformer of `view` over `base`.
    static tuzw::WorksheetViewTableTransformer *construct(
                                mejpi::TablePartialImp *view,
                                mejgc::Table           *base);
};

}  // namespace mejx

#endif
