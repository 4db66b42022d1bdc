#ifndef INCLUDED_MEJX_SINGLEBASEVIEW
#define INCLUDED_MEJX_SINGLEBASEVIEW

// The part of a script view over one base that is the same in every such
// view whose one native state is its transformer: the constructor a
// script model calls, the typed pointer to the transformer and its
// clearing on release.  VIEW names the class (`VIEW::k_TYPE_NAME`) and
// makes and installs its transformer in a private static
// `VIEW::construct(view, base)` (usually `ViewFrame::constructOverBase`),
// which is why VIEW befriends this base.  VIEW takes the constructor over
// with a using-declaration.
//
// Thread safety: the script thread.
//
//   class MyView : public mejx::SingleBaseView<MyView, MyTransformer> {
//     public:
//       static constexpr const char k_TYPE_NAME[] = "MyView";
//       using SingleBaseView::SingleBaseView;
//     private:
//       friend SingleBaseView;
//       static MyTransformer *construct(mejpi::TablePartialImp *view,
//                                       mejgc::Table           *base);
//   };

#include <mejpi_tablepartialimp.h>

#include <string_view>

namespace mejx {

template <class VIEW, class TRANSFORMER>
class SingleBaseView : public mejpi::TablePartialImp {
  public:
    // The view named `VIEW::k_TYPE_NAME` over `base` (not null).
    SingleBaseView(zukp::Engine     *engine,
                   mejgc::Context   *context,
                   mejgc::Model     *model,
                   std::string_view  name,
                   mejgc::Table     *base,
                   kyrma::Allocator *basicAllocator = nullptr)
    : TablePartialImp(engine, context, model, name, VIEW::k_TYPE_NAME,
                      basicAllocator)
    {
        d_transformer_p = VIEW::construct(this, base);
    }

    // Clears the typed pointer, then releases.
    void releaseTable() override
    {
        d_transformer_p = nullptr;
        TablePartialImp::releaseTable();
    }

    TRANSFORMER *transformer() const { return d_transformer_p; }

  private:
    TRANSFORMER *d_transformer_p = nullptr;
};

}  // namespace mejx

#endif
