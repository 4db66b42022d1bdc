#include <mejx_transposeview.h>

#include <mejx_viewframe.h>

#include <tukx_transposetabletransformer.h>

#include <tukp_table.h>

#include <tucp_argumentwriter.h>

#include <zukt_blueprint.h>

#include <kyrma_managedptr.h>

namespace mejx {
TransposeView::TransposeView(zukp::Engine     *engine,
                       mejgc::Context   *context,
                       mejgc::Model     *model,
                       std::string_view  name,
                       mejgc::Table     *base,
                       kyrma::Allocator *basicAllocator)
: TablePartialImp(engine, context, model, name, k_TYPE_NAME, basicAllocator)
{
    d_transformer_p = ViewFrame::constructOverBase<tukx::TransposeTableTransformer>(
        this, k_TYPE_NAME, base, ViewFrame::k_BASE_TABLE, allocator());
}

TransposeView::~TransposeView() = default;

void TransposeView::blueprint(zukt::Blueprint *blueprint)
{
    registerScriptMethods(blueprint);
    blueprint->setName(k_TYPE_NAME);
}

void TransposeView::releaseTable()
{
    d_transformer_p = nullptr;
    TablePartialImp::releaseTable();
}

}  // namespace mejx
