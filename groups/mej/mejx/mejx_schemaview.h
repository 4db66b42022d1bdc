#ifndef INCLUDED_MEJX_SCHEMAVIEW
#define INCLUDED_MEJX_SCHEMAVIEW

// The script class "SchemaView": a read-only view that lists the columns of
// one base as rows, in one column named at construction, through a
// `tukx::SchemaTableTransformer` that follows the base's column changes.
// It adds no member of its own; every cell write is refused by the
// transformer.  The construction record holds "modelId", "baseId", "name"
// and "columnName"; the base is checked for an ancestor transaction and is
// the view's one dependency.
//
// Thread safety: the script thread.

#include <mejpi_tablepartialimp.h>

#include <string_view>

namespace tukx {
class SchemaTableTransformer;
}
namespace zukt {
class Blueprint;
}

namespace mejx {

class SchemaView : public mejpi::TablePartialImp {
  public:
    static constexpr const char k_TYPE_NAME[] = "SchemaView";

    // The columns of `base` (not null) under the column `columnName`.
    SchemaView(zukp::Engine     *engine,
               mejgc::Context   *context,
               mejgc::Model     *model,
               std::string_view  name,
               mejgc::Table     *base,
               std::string_view  columnName,
               kyrma::Allocator *basicAllocator = nullptr);
    ~SchemaView() override;

    static void blueprint(zukt::Blueprint *blueprint);

    // Clears the typed pointer, then releases.
    void releaseTable() override;

    tukx::SchemaTableTransformer *transformer() const { return d_schema_p; }

  private:
    tukx::SchemaTableTransformer *d_schema_p;
};

}  // namespace mejx

#endif
