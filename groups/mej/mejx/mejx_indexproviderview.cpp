/*
 * Supplies what sets IndexProviderView apart from other views over one base: construct() has the
 * shared frame build its transformer with the view's allocator, and blueprint() registers the
 * common script methods under its type name.
 */
#include <mejx_indexproviderview.h>

#include <mejx_viewframe.h>

#include <tukx_indexprovidertabletransformer.h>

#include <tukp_table.h>

#include <zukt_blueprint.h>

#include <kyrma_managedptr.h>

namespace mejx {

tukx::IndexProviderTableTransformer *
IndexProviderView::construct(mejpi::TablePartialImp *view, mejgc::Table *base)
{
    return ViewFrame::constructOverBase<tukx::IndexProviderTableTransformer>(
        view, k_TYPE_NAME, base, ViewFrame::k_BASE_TABLE, view->allocator());
}

IndexProviderView::~IndexProviderView() = default;

void IndexProviderView::blueprint(zukt::Blueprint *blueprint)
{
    registerScriptMethods(blueprint);
    blueprint->setName(k_TYPE_NAME);
}

}  // namespace mejx
