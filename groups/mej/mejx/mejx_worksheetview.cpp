#include <mejx_worksheetview.h>

#include <mejx_viewframe.h>

#include <mejpi_tableadapters.h>

#include <tuzw_worksheetviewtabletransformer.h>

#include <tukp_instrumentorarguments.h>
#include <tukp_table.h>

#include <tucp_argumentwriter.h>

#include <zukt_blueprint.h>

#include <kyrma_managedptr.h>

namespace mejx {

WorksheetView::WorksheetView(zukp::Engine     *engine,
                             mejgc::Context   *context,
                             mejgc::Model     *model,
                             std::string_view  name,
                             mejgc::Table     *base,
                             kyrma::Allocator *basicAllocator)
: TablePartialImp(engine, context, model, name, k_TYPE_NAME, basicAllocator)
{
    d_transformer_p = ViewFrame::constructOverBase<tuzw::WorksheetViewTableTransformer>(
        this, k_TYPE_NAME, base, ViewFrame::k_BASE_TABLE, allocator());
}

WorksheetView::~WorksheetView() = default;

void WorksheetView::blueprint(zukt::Blueprint *blueprint)
{
    registerScriptMethods(blueprint);
    blueprint->setName(k_TYPE_NAME);
    blueprint->addMethod("appendColumn",
                         mejpi::TableAdapters::bindMethod(&WorksheetView::appendColumn));
}

void WorksheetView::appendColumn(std::string_view name, std::string_view formula)
{
    mejpi::CallFrame frame = ViewFrame::call(*this, "appendColumn");
    if (tukp::InstrumentorArguments *arguments = frame.arguments()) {
        arguments->writer()->writeString("name", name);
        arguments->writer()->writeString("formula", formula);
    }
    checkNotInTransaction();
    if (d_transformer_p) {
        d_transformer_p->appendColumn(name, formula);
    }
}

void WorksheetView::releaseTable()
{
    d_transformer_p = nullptr;
    TablePartialImp::releaseTable();
}

}  // namespace mejx
