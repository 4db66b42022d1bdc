/*
 * Presents a base table through a schema transformer built for one column name; the constructor
 * does the wiring, and the typed pointer it keeps is dropped before the base class releases the
 * table.
 */
#include <mejx_schemaview.h>

#include <mejx_viewframe.h>

#include <tukx_schematabletransformer.h>

#include <tukp_table.h>

#include <tucp_argumentwriter.h>

#include <zukt_blueprint.h>

#include <kyrma_managedptr.h>

namespace mejx {

SchemaView::SchemaView(zukp::Engine     *engine,
                       mejgc::Context   *context,
                       mejgc::Model     *model,
                       std::string_view  name,
                       mejgc::Table     *base,
                       std::string_view  columnName,
                       kyrma::Allocator *basicAllocator)
: TablePartialImp(engine, context, model, name, k_TYPE_NAME, basicAllocator)
, d_schema_p(nullptr)
{
    initRecording();
    ViewConstructionFrame frame(*this, k_TYPE_NAME, base);
    if (tukp::InstrumentorArguments *arguments = frame.arguments()) {
        arguments->writer()->writeString("columnName", columnName);
    }
    // The lambda gets the base's table as a managed pointer, which has a single owner and so must
    // be moved into the transformer.
    d_schema_p = ViewFrame::setSingleBaseTable(
        this, base, [&](kyrma::ManagedPtr<tukp::Table> baseTable) {
            kyrma::Allocator *allocator = this->allocator();
            return kyrma::ManagedPtrUtil::make<tukx::SchemaTableTransformer>(
                allocator, columnName, allocator, std::move(baseTable));
        });
}

SchemaView::~SchemaView() = default;

void SchemaView::blueprint(zukt::Blueprint *blueprint)
{
    registerScriptMethods(blueprint);
    blueprint->setName(k_TYPE_NAME);
}

void SchemaView::releaseTable()
{
    // Cleared first, so it never points at a transformer that the base class has released.
    d_schema_p = nullptr;
    TablePartialImp::releaseTable();
}

}  // namespace mejx
