/*
 * Sets up a view whose table is a transformer over two base tables. The constructor records the
 * call, checks the bases, builds the transformer and hands it to the base class as the view's
 * table, then registers both bases. Ownership goes with the table; the class itself keeps a raw
 * pointer to the transformer, which must be cleared when the table is released.
 */
#include <mejx_crossjoinview.h>

#include <mejx_viewframe.h>

#include <tukx_crossjointabletransformer.h>

#include <tukp_table.h>

#include <tucp_argumentwriter.h>

#include <zukt_blueprint.h>

#include <kyrma_managedptr.h>

namespace mejx {
CrossJoinView::CrossJoinView(zukp::Engine     *engine,
                             mejgc::Context   *context,
                             mejgc::Model     *model,
                             std::string_view  name,
                             mejgc::Table     *left,
                             mejgc::Table     *right,
                             kyrma::Allocator *basicAllocator)
: TablePartialImp(engine, context, model, name, k_TYPE_NAME, basicAllocator)
, d_transformer_p(nullptr)
{
    initRecording();
    typedef ViewConstructionFrame::Argument Argument;
    ViewConstructionFrame frame(
        *this, k_TYPE_NAME,
        {Argument::integer("leftId", left ? left->nodeId() : 0),
         Argument::integer("rightId", right ? right->nodeId() : 0)});
    ViewFrame::checkBases(*this, {left, right});
    kyrma::Allocator *allocator = this->allocator();
    kyrma::ManagedPtr<tukx::CrossJoinTableTransformer> transformer =
        kyrma::ManagedPtrUtil::make<tukx::CrossJoinTableTransformer>(
            allocator, ViewFrame::baseTable(left, allocator), ViewFrame::baseTable(right, allocator),
            allocator);
    // The pointer has to be taken before the move below, which leaves `transformer` empty.
    d_transformer_p = transformer.get();
    setTable(kyrma::ManagedPtr<tukp::Table>(std::move(transformer)));
    ViewFrame::addBases(this, {left, right});
}

CrossJoinView::~CrossJoinView() = default;

void CrossJoinView::blueprint(zukt::Blueprint *blueprint)
{
    registerScriptMethods(blueprint);
    blueprint->setName(k_TYPE_NAME);
}

void CrossJoinView::releaseTable()
{
    d_transformer_p = nullptr;
    TablePartialImp::releaseTable();
}

}  // namespace mejx
