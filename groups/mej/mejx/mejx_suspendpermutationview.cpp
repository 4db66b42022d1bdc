/*
 * Backs a script property with the buffering state of the view's transformer. `construct` puts
 * that transformer over the base table, `blueprint` binds "suspending" to the getter and setter,
 * and these two query or switch the transformer. Both open a call frame and run the transaction
 * check before they touch it.
 */
#include <mejx_suspendpermutationview.h>

#include <mejx_viewframe.h>

#include <mejpi_tableadapters.h>

#include <tukx_rowchangebuffertabletransformer.h>

#include <tukp_table.h>

#include <tucp_argumentwriter.h>

#include <zukt_blueprint.h>

#include <kyrma_managedptr.h>

namespace mejx {

tukx::RowChangeBufferTableTransformer *
SuspendPermutationView::construct(mejpi::TablePartialImp *view, mejgc::Table *base)
{
    return ViewFrame::constructOverBase<tukx::RowChangeBufferTableTransformer>(
        view, k_TYPE_NAME, base, view->allocator(), ViewFrame::k_BASE_TABLE);
}

SuspendPermutationView::~SuspendPermutationView() = default;

void SuspendPermutationView::blueprint(zukt::Blueprint *blueprint)
{
    registerScriptMethods(blueprint);
    blueprint->setName(k_TYPE_NAME);
    blueprint->addAccessorProperty(
        "suspending",
        mejpi::TableAdapters::bindGetter(&SuspendPermutationView::getSuspending),
        mejpi::TableAdapters::bindBoolSetter(
            &SuspendPermutationView::setSuspending));
}

bool SuspendPermutationView::getSuspending()
{
    mejpi::CallFrame frame = ViewFrame::call(*this, "getSuspending");
    ViewFrame::checkNotInTransaction(*this);
    // Without a transformer the property reads false, just as a write then returns without effect.
    return transformer() && transformer()->isBuffering();
}

void SuspendPermutationView::setSuspending(bool value)
{
    // The frame lives until the method returns, so the buffer starts or is released inside the
    // recorded call.
    mejpi::CallFrame frame = ViewFrame::call(*this, "setSuspending");
    // Null arguments skip only the recording of the value; the switch below still takes place.
    if (tukp::InstrumentorArguments *arguments = frame.arguments()) {
        arguments->writer()->writeBool("value", value);
    }
    ViewFrame::checkNotInTransaction(*this);
    if (!transformer()) {
        return;
    }
    if (value) {
        transformer()->startBuffering();
    }
    else {
        transformer()->releaseBuffer();
    }
}

}  // namespace mejx
