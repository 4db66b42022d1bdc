/*
 * Builds a view that holds an empty table of its own whatever its base contains. The constructor
 * opens a recording, sets that table and only then links the base as a dependency; `config` goes
 * no further than the recorded arguments.
 */
#include <mejx_pivotview.h>

#include <mejx_viewframe.h>

#include <tukb_nulltable.h>

#include <tukp_table.h>

#include <tucp_argumentwriter.h>

#include <zukt_blueprint.h>

#include <kyrma_managedptr.h>
#include <tukp_instrumentorarguments.h>

namespace mejx {
PivotView::PivotView(zukp::Engine       *engine,
                     mejgc::Context     *context,
                     mejgc::Model       *model,
                     std::string_view    name,
                     mejgc::Table       *base,
                     zukp::ScriptObject *config,
                     kyrma::Allocator   *basicAllocator)
: TablePartialImp(engine, context, model, name, k_TYPE_NAME, basicAllocator)
, d_transformer_p(nullptr)
{
    initRecording();
    ViewConstructionFrame frame(*this, k_TYPE_NAME, base);
    // `arguments()` may return null, and then `config` is not written anywhere and construction
    // carries on as usual.
    if (tukp::InstrumentorArguments *arguments = frame.arguments()) {
        arguments->writeScriptObject("config", config);
    }
    ViewFrame::checkBases(*this, {base});
    // The view's own empty table: nothing else may observe or share it.
    setTable(kyrma::ManagedPtr<tukp::Table>(
        kyrma::ManagedPtrUtil::make<tukb::NullTable>(allocator())));
    ViewFrame::addBases(this, {base});
}

PivotView::~PivotView() = default;

void PivotView::blueprint(zukt::Blueprint *blueprint)
{
    registerScriptMethods(blueprint);
    blueprint->setName(k_TYPE_NAME);
}

void PivotView::releaseTable()
{
    // Cleared before the base class lets the table go, so `transformer()` cannot return a pointer
    // that outlived it.
    d_transformer_p = nullptr;
    TablePartialImp::releaseTable();
}

}  // namespace mejx
