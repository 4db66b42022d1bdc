/*
 * Builds a view that replaces one column of its base with row ids, and answers which row carries
 * an id. The constructor hands the base's table to an indexed transformer and keeps a plain typed
 * pointer to it; `rowIndex` asks that pointer until `releaseTable` clears it.
 */
#include <mejx_indexedview.h>

#include <mejx_viewframe.h>

#include <mejpi_tableadapters.h>

#include <tukx_indexedtabletransformer.h>

#include <tukp_table.h>

#include <tucp_argumentwriter.h>

#include <zukt_blueprint.h>

#include <kyrma_managedptr.h>

namespace mejx {
IndexedView::IndexedView(zukp::Engine     *engine,
                       mejgc::Context   *context,
                       mejgc::Model     *model,
                       std::string_view  name,
                       mejgc::Table     *base,
                       std::string_view  indexColumn,
                       kyrma::Allocator *basicAllocator)
: TablePartialImp(engine, context, model, name, k_TYPE_NAME, basicAllocator)
, d_transformer_p(nullptr)
{
    initRecording();
    typedef ViewConstructionFrame::Argument Argument;
    // Opened after recording is initialised and before the transformer is built; a null base is
    // recorded as id 0.
    ViewConstructionFrame frame(
        *this, k_TYPE_NAME,
        {Argument::integer("baseId", base ? base->nodeId() : 0),
         Argument::text("indexColumn", indexColumn)});
    d_transformer_p = ViewFrame::setSingleBaseTable(
        this, base, [&](kyrma::ManagedPtr<tukp::Table> baseTable) {
            kyrma::Allocator *allocator = this->allocator();
            return kyrma::ManagedPtrUtil::make<tukx::IndexedTableTransformer>(
                allocator, indexColumn, std::move(baseTable), allocator);
        });
}

IndexedView::~IndexedView() = default;

void IndexedView::blueprint(zukt::Blueprint *blueprint)
{
    registerScriptMethods(blueprint);
    blueprint->setName(k_TYPE_NAME);
    blueprint->addMethod("rowIndex",
                         mejpi::TableAdapters::bindMethod(&IndexedView::rowIndex));
}

int IndexedView::rowIndex(int key)
{
    mejpi::CallFrame frame = ViewFrame::call(*this, "rowIndex");
    // Arguments are null when nothing is to be recorded. The key is written before the transaction
    // check, so a refused call still has it on record.
    if (tukp::InstrumentorArguments *arguments = frame.arguments()) {
        arguments->writer()->writeInt("key", key);
    }
    ViewFrame::checkNotInTransaction(*this);
    return d_transformer_p ? d_transformer_p->rowIndex(key) : -1;
}

void IndexedView::releaseTable()
{
    // Cleared before the base class releases the table, so a later `rowIndex` finds null and
    // answers -1.
    d_transformer_p = nullptr;
    TablePartialImp::releaseTable();
}

}  // namespace mejx
