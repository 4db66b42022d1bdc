/*
 * Builds a view that passes one base table through a transformer keeping one row per distinct key.
 * The constructor records its arguments, installs the transformer and keeps a raw pointer to it,
 * which releaseTable clears again. The class adds no script methods of its own.
 */
#include <mejx_uniqueview.h>

#include <mejx_viewframe.h>

#include <tukp_instrumentorarguments.h>

#include <tukx_uniquetabletransformer.h>

#include <tukp_table.h>

#include <tucp_argumentwriter.h>

#include <zukt_blueprint.h>

#include <kyrma_managedptr.h>

namespace mejx {
// `selectMode` goes to the record and the transformer unchecked, so the caller must already have
// limited it to 0 or 1.
UniqueView::UniqueView(zukp::Engine     *engine,
                       mejgc::Context   *context,
                       mejgc::Model     *model,
                       std::string_view  name,
                       mejgc::Table     *base,
                       int               selectMode,
                       const std::pmr::vector<std::pmr::string> &keyColumns,
                       kyrma::Allocator *basicAllocator)
: TablePartialImp(engine, context, model, name, k_TYPE_NAME, basicAllocator)
, d_transformer_p(nullptr)
{
    initRecording();
    {
        // The inner block ends the frame as soon as the transformer is installed.
        ViewConstructionFrame frame(*this, k_TYPE_NAME, base);
        if (tukp::InstrumentorArguments *arguments = frame.arguments()) {
            arguments->writeStringArray("columns", keyColumns);
            arguments->writer()->writeInt("type", selectMode);
        }
        d_transformer_p = ViewFrame::setSingleBaseTable(
            this, base, [&](kyrma::ManagedPtr<tukp::Table> baseTable) {
                kyrma::Allocator *allocator = this->allocator();
                // The keys arrive as pmr strings, a different type from std::string, so they are
                // copied one by one, with order and repetitions kept.
                const std::vector<std::string> names(keyColumns.begin(),
                                                     keyColumns.end());
                return kyrma::ManagedPtrUtil::make<tukx::UniqueTableTransformer>(
                    allocator, selectMode, names, allocator,
                    std::move(baseTable));
            });
    }
}

UniqueView::~UniqueView() = default;

void UniqueView::blueprint(zukt::Blueprint *blueprint)
{
    registerScriptMethods(blueprint);
    blueprint->setName(k_TYPE_NAME);
}

void UniqueView::releaseTable()
{
    // Cleared first, so that transformer() gives null instead of a pointer to a table the base
    // class has released.
    d_transformer_p = nullptr;
    TablePartialImp::releaseTable();
}

}  // namespace mejx
