/*
 * Ties the script class to its transformer: one part builds the transformer over the base table,
 * one publishes the script methods, and an append from script is recorded, checked and then passed
 * on.
 */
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

tuzw::WorksheetViewTableTransformer *
WorksheetView::construct(mejpi::TablePartialImp *view, mejgc::Table *base)
{
    return ViewFrame::constructOverBase<tuzw::WorksheetViewTableTransformer>(
        view, k_TYPE_NAME, base, ViewFrame::k_BASE_TABLE, view->allocator());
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
    // Runs after the call is recorded but before the transformer is touched, so if it throws, no
    // column has been added.
    checkNotInTransaction();
    // With no transformer the append does nothing and reports nothing to the script.
    if (transformer()) {
        transformer()->appendColumn(name, formula);
    }
}

}  // namespace mejx
