#ifndef INCLUDED_MEJX_INDEXEDVIEW
#define INCLUDED_MEJX_INDEXEDVIEW

// The script class "IndexedView": one base with its rows and columns, but
// the column named at construction shows each row's id, through a
// `tukx::IndexedTableTransformer`: ids 1..n for the base rows at creation,
// then the next unused number for each row that appears; ids are never
// given twice.  "rowIndex" (standard recording, argument "key") answers the
// first row carrying an id, or -1 without error.  The construction record
// holds "modelId", "baseId", "indexColumn" and "name".
//
// Thread safety: the script thread.

#include <mejpi_tablepartialimp.h>

#include <string_view>
#include <vector>
#include <string>
#include <memory_resource>

namespace kemd {
class Datum;
class ManagedDatum;
}
namespace tukx {
class IndexedTableTransformer;
}
namespace zukt {
class Blueprint;
}

namespace mejx {

class IndexedView : public mejpi::TablePartialImp {
  public:
    static constexpr const char k_TYPE_NAME[] = "IndexedView";

    // `base` (not null) with ids in the column `indexColumn`.
    IndexedView(zukp::Engine     *engine,
                mejgc::Context   *context,
                mejgc::Model     *model,
                std::string_view  name,
                mejgc::Table     *base,
                std::string_view  indexColumn,
                kyrma::Allocator *basicAllocator = nullptr);
    ~IndexedView() override;

    static void blueprint(zukt::Blueprint *blueprint);

    int rowIndex(int key);

    // Clears the typed pointer, then releases.
    void releaseTable() override;

    tukx::IndexedTableTransformer *transformer() const
    {
        return d_transformer_p;
    }

  private:
    tukx::IndexedTableTransformer *d_transformer_p;
};

}  // namespace mejx

#endif
