#include <mejx_indexproviderview.h>

#include <mejx_viewframe.h>

#include <tukx_indexprovidertabletransformer.h>

#include <tukp_table.h>

#include <zukt_blueprint.h>

#include <kyrma_managedptr.h>

namespace mejx {

IndexProviderView::IndexProviderView(zukp::Engine     *engine,
                                     mejgc::Context   *context,
                                     mejgc::Model     *model,
                                     std::string_view  name,
                                     mejgc::Table     *base,
                                     kyrma::Allocator *basicAllocator)
: TablePartialImp(engine, context, model, name, k_TYPE_NAME, basicAllocator)
{
    d_provider_p = ViewFrame::constructOverBase<tukx::IndexProviderTableTransformer>(
        this, k_TYPE_NAME, base, ViewFrame::k_BASE_TABLE, allocator());
}

IndexProviderView::~IndexProviderView() = default;

void IndexProviderView::blueprint(zukt::Blueprint *blueprint)
{
    registerScriptMethods(blueprint);
    blueprint->setName(k_TYPE_NAME);
}

void IndexProviderView::releaseTable()
{
    d_provider_p = nullptr;
    TablePartialImp::releaseTable();
}

}  // namespace mejx
