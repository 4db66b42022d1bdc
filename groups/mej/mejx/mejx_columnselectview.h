#ifndef INCLUDED_MEJX_COLUMNSELECTVIEW
#define INCLUDED_MEJX_COLUMNSELECTVIEW

// The script class "ColumnSelectView": the rows of one base with a chosen
// list of its columns, in a chosen order and optionally renamed, through a
// `tukx::ColumnSelectTableTransformer` (at first every base column, in base
// order).  The write-only property "selection" (standard recording, label
// "setSelection", the array as argument "selection") takes an array of
// objects { source: string, alias: string (optional) }: an alias that is
// undefined or empty keeps the source name; a source selected twice gives
// two columns; a source the base lacks gives a column with nothing behind
// it.  Every element is read before the selection changes: an element
// without "source" ("'source' must be specified!"), a "source" or "alias"
// that is not a string, or an element that is not an object fails the
// assignment with the previous selection in force.
//
// Thread safety: the script thread.

#include <mejx_singlebaseview.h>

#include <string_view>

namespace kemd {
class ManagedDatum;
}
namespace tukx {
class ColumnSelectTableTransformer;
}
namespace zuku {
class Reader;
}
namespace zukt {
class Blueprint;
}

namespace mejx {

class ColumnSelectView
: public SingleBaseView<ColumnSelectView, tukx::ColumnSelectTableTransformer> {
  public:
    static constexpr const char k_TYPE_NAME[]       = "ColumnSelectView";
    static constexpr const char k_MISSING_SOURCE[] = "'source' must be specified!";

    // Every column of `base` (not null), in base order.
    using SingleBaseView::SingleBaseView;
    ~ColumnSelectView() override;

    static void blueprint(zukt::Blueprint *blueprint);

    // Replaces the selection by the entries of the array `selection`, or
    // stores the refusal in `*result` (or throws the reader's type error)
    // with nothing changed.
    void setSelection(kemd::ManagedDatum *result, const zuku::Reader &selection);

  private:
    friend SingleBaseView;

    // Makes and installs the transformer of `view` over `base`.
    static tukx::ColumnSelectTableTransformer *construct(
                                mejpi::TablePartialImp *view,
                                mejgc::Table           *base);
};

}  // namespace mejx

#endif
