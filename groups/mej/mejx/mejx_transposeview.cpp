/*
 * Supplies the transposing transformer and the script class name for a view whose remaining
 * behaviour comes from its base class template.
 */
#include <mejx_transposeview.h>

#include <mejx_viewframe.h>

#include <tukx_transposetabletransformer.h>

#include <tukp_table.h>

#include <tucp_argumentwriter.h>

#include <zukt_blueprint.h>

#include <kyrma_managedptr.h>

namespace mejx {
// The base class template reaches this private function through friendship; the transformer uses
// the view's own allocator, and its raw pointer is returned.
tukx::TransposeTableTransformer *
TransposeView::construct(mejpi::TablePartialImp *view, mejgc::Table *base)
{
    return ViewFrame::constructOverBase<tukx::TransposeTableTransformer>(
        view, k_TYPE_NAME, base, ViewFrame::k_BASE_TABLE, view->allocator());
}

TransposeView::~TransposeView() = default;

void TransposeView::blueprint(zukt::Blueprint *blueprint)
{
    registerScriptMethods(blueprint);
    blueprint->setName(k_TYPE_NAME);
}

}  // namespace mejx
