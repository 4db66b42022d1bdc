#ifndef INCLUDED_MEJX_V2WORKSHEET
#define INCLUDED_MEJX_V2WORKSHEET

// The script class "Worksheet2": a writable table whose columns are all
// formula columns.  Rows live in a `tukb::BasicTable` that the editing
// members of writable tables work on; over it sits a
// `tuzw::WorksheetViewTableTransformer`, the underlying table that every
// read, observer and statistic sees, which adds the formula columns and
// computes them per row.  Columns come only from "appendColumn" and
// "insertColumn"; "moveColumn", "moveColumns" and "removeColumns" answer
// "function not yet implemented" and change nothing.  "setColumnFormula"
// with a column outside the table is ignored (logged at WARN): it has no
// error channel.
//
// Thread safety: the script thread.
//
//   auto sheet = kyrma::ManagedPtrUtil::make<mejx::v2::Worksheet>(
//                   allocator, engine, context, model, "calc", allocator);

#include <mejpi_mutabletablepartialimp.h>

#include <string_view>

namespace tukb {
class BasicTable;
}
namespace tuzw {
class WorksheetViewTableTransformer;
}
namespace zukt {
class Blueprint;
class CallContext;
}

namespace mejx {
namespace v2 {

class Worksheet : public mejpi::MutableTablePartialImp {
  public:
    static constexpr const char k_TYPE_NAME[] = "Worksheet2";

    Worksheet(zukp::Engine     *engine,
              mejgc::Context   *context,
              mejgc::Model     *model,
              std::string_view  name,
              kyrma::Allocator *basicAllocator = nullptr);
    ~Worksheet() override;

    // The common and editing members, the class name, then the six
    // methods of the class (four of them replace editing members).
    static void blueprint(zukt::Blueprint *blueprint);

    void setColumnFormula(int column, std::string_view formula);
    void appendColumn(std::string_view columnName, std::string_view formula);
    void insertColumn(zukt::CallContext *context, int column, std::string_view name,
                      int type);
    void moveColumn(zukt::CallContext *context, int column, int destination);
    void moveColumns(zukt::CallContext *context, int destination, int source, int count);
    void removeColumns(zukt::CallContext *context, int column, int count);

    tukb::BasicTable                    *basicTable() const { return d_basic_p; }
    tuzw::WorksheetViewTableTransformer *worksheetView() const { return d_view_p; }

    void releaseTable() override;

  private:
    tukb::BasicTable                    *d_basic_p;
    tuzw::WorksheetViewTableTransformer *d_view_p;
};

}  // namespace v2
}  // namespace mejx

#endif
