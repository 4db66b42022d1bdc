#include <mejx_suspendpermutationview.h>

#include <mejx_viewframe.h>

#include <mejpi_tableadapters.h>

#include <tukx_rowchangebuffertabletransformer.h>

#include <tukp_table.h>

#include <tucp_argumentwriter.h>

#include <zukt_blueprint.h>

#include <kyrma_managedptr.h>

namespace mejx {

SuspendPermutationView::SuspendPermutationView(zukp::Engine     *engine,
                       mejgc::Context   *context,
                       mejgc::Model     *model,
                       std::string_view  name,
                       mejgc::Table     *base,
                       kyrma::Allocator *basicAllocator)
: TablePartialImp(engine, context, model, name, k_TYPE_NAME, basicAllocator)
{
    d_transformer_p = ViewFrame::constructOverBase<tukx::RowChangeBufferTableTransformer>(
        this, k_TYPE_NAME, base, allocator(), ViewFrame::k_BASE_TABLE);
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
    return d_transformer_p && d_transformer_p->isBuffering();
}

void SuspendPermutationView::setSuspending(bool value)
{
    mejpi::CallFrame frame = ViewFrame::call(*this, "setSuspending");
    if (tukp::InstrumentorArguments *arguments = frame.arguments()) {
        arguments->writer()->writeBool("value", value);
    }
    ViewFrame::checkNotInTransaction(*this);
    if (!d_transformer_p) {
        return;
    }
    if (value) {
        d_transformer_p->startBuffering();
    }
    else {
        d_transformer_p->releaseBuffer();
    }
}

void SuspendPermutationView::releaseTable()
{
    d_transformer_p = nullptr;
    TablePartialImp::releaseTable();
}

}  // namespace mejx
