/*
 * Implements a script-visible table view over an ordered list of base tables, backed by a
 * CompositeRowTableTransformer. Three records describe the same list and must change together: the
 * transformer's segments, d_segments with the matching script-level tables at the same indexes,
 * and the view's dependencies. Script calls open a call frame and check for a transaction before
 * they change anything. After releaseTable the transformer pointer is null, and calls that would
 * use it do nothing or return 0.
 */
#include <mejx_rowcompositeview.h>

#include <mejx_viewframe.h>

#include <mejpi_tableadapters.h>

#include <tukx_compositerowtabletransformer.h>

#include <tukp_instrumentorarguments.h>
#include <tukp_table.h>

#include <tucp_argumentwriter.h>

#include <zuku_callutil.h>
#include <zuku_reader.h>
#include <zukt_blueprint.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kyrma_managedptr.h>

#include <memory>
#include <utility>

namespace mejx {
namespace {

const char k_DISPOSED_SEGMENT[] = "The base table has already been disposed!";

}  // namespace

RowCompositeView::RowCompositeView(zukp::Engine     *engine,
                                   mejgc::Context   *context,
                                   mejgc::Model     *model,
                                   std::string_view  name,
                                   kyrma::Allocator *basicAllocator)
: TablePartialImp(engine, context, model, name, k_TYPE_NAME, basicAllocator)
, d_transformer_p(nullptr)
, d_segments(allocator())
{
    initRecording();
    ViewConstructionFrame frame(*this, k_TYPE_NAME);
    kyrma::Allocator *allocator = this->allocator();
    kyrma::ManagedPtr<tukx::CompositeRowTableTransformer> transformer =
        kyrma::ManagedPtrUtil::make<tukx::CompositeRowTableTransformer>(
            allocator, allocator);
    // Taken before the move, which leaves `transformer` empty. The table set below owns the
    // object, so this pointer is good only until releaseTable.
    d_transformer_p = transformer.get();
    setTable(kyrma::ManagedPtr<tukp::Table>(std::move(transformer)));
}

RowCompositeView::~RowCompositeView() = default;

void RowCompositeView::blueprint(zukt::Blueprint *blueprint)
{
    typedef RowCompositeView  V;
    typedef mejpi::TableAdapters Adapters;
    registerScriptMethods(blueprint);
    blueprint->setName(k_TYPE_NAME);
    blueprint->addMethod("appendSegment", Adapters::bindMethod(&V::appendSegment));
    blueprint->addMethod("removeSegment", Adapters::bindMethod(&V::removeSegment));
    blueprint->addMethod("clear", Adapters::bindMethod(&V::clear));
    blueprint->addMethod("disableHeaderCorrection",
                         Adapters::bindMethod(&V::disableHeaderCorrection));
    blueprint->addMethod("setBases", Adapters::bindMethod(&V::setBases));
    // Scripts read `segments` as a number, the count of segments, not as a list.
    blueprint->addAccessorProperty("segments",
                                   Adapters::bindGetter(&V::getSegments));
}

void RowCompositeView::appendSegment(kemd::ManagedDatum *result,
                                     const kemd::Datum  &table)
{
    mejgc::Table *segment = ViewFrame::readTable(result, table);
    // Without a table the call ends before a frame is opened, so nothing is recorded or changed.
    if (!segment) {
        return;
    }
    mejpi::CallFrame frame = ViewFrame::call(*this, "appendSegment",
                                             ViewFrame::e_FULL);
    // The frame may have no arguments object, so its result is tested before anything is written.
    if (tukp::InstrumentorArguments *arguments = frame.arguments()) {
        arguments->writer()->writeInt("tableId", segment->nodeId());
    }
    ViewFrame::checkNotInTransaction(*this, {segment});
    if (!d_transformer_p) {
        return;
    }
    std::shared_ptr<tukp::Table> shared = segment->table();
    if (!shared) {
        // The transformer would skip it and the list would no longer
        // mirror the segments.
        zuku::CallUtil::setUnspecifiedError(result, k_DISPOSED_SEGMENT);
        return;
    }
    d_transformer_p->appendSegment(std::move(shared));
    // One dependency is added per entry, even when the same table is appended twice, and
    // removeSegment takes one away per entry.
    addDependency(segment);
    d_segments.push_back(segment);
}

void RowCompositeView::removeSegment(int index)
{
    mejpi::CallFrame frame = ViewFrame::call(*this, "removeSegment",
                                             ViewFrame::e_FULL);
    if (tukp::InstrumentorArguments *arguments = frame.arguments()) {
        arguments->writer()->writeInt("index", index);
    }
    ViewFrame::checkNotInTransaction(*this);
    // An index out of range is ignored without an error: with 3 segments, -1 and 3 do nothing and
    // 2 removes the last.
    if (!d_transformer_p || index < 0 ||
        index >= d_transformer_p->numSegments()) {
        return;
    }
    d_transformer_p->removeSegment(index);
    // Read before the erase, which moves later entries down: after removing index 1 from A, B, C,
    // that index names C.
    mejgc::Table *segment = d_segments[index];
    d_segments.erase(d_segments.begin() + index);
    removeDependency(segment);
}

void RowCompositeView::clear()
{
    mejpi::CallFrame frame = ViewFrame::call(*this, "clear", ViewFrame::e_FULL);
    ViewFrame::checkNotInTransaction(*this);
    // The list is moved aside so that d_segments is already empty while the dependencies are
    // removed; the clear() below gives the moved-from vector a definite state.
    std::pmr::vector<mejgc::Table *> old(std::move(d_segments), allocator());
    d_segments.clear();
    for (mejgc::Table *segment : old) {
        removeDependency(segment);
    }
    if (d_transformer_p) {
        d_transformer_p->clear();
    }
}

void RowCompositeView::disableHeaderCorrection()
{
    mejpi::CallFrame frame = ViewFrame::call(*this, "disableHeaderCorrection",
                                             ViewFrame::e_FULL);
    ViewFrame::checkNotInTransaction(*this);
    if (d_transformer_p) {
        d_transformer_p->disableHeaderCorrection();
    }
}

void RowCompositeView::setBases(kemd::ManagedDatum *result,
                                const zuku::Reader &tables)
{
    // Every element is read before anything is recorded or changed: a bad
    // one fails the call with the view as it was.
    kemma::LocalSequentialAllocator<2048> arena(allocator());
    std::pmr::vector<mejgc::Table *>       given(&arena);
    const int                              count = tables.length();
    given.reserve(count);
    for (int i = 0; i < count; ++i) {
        given.push_back(tables.element(i).toNative<mejgc::Table>());
    }
    mejpi::CallFrame frame = ViewFrame::call(*this, "setBases",
                                             ViewFrame::e_FULL);
    if (tukp::InstrumentorArguments *arguments = frame.arguments()) {
        kyrma::ManagedPtr<tukp::InstrumentorArguments> ids =
            arguments->beginArray("tableIds");
        for (mejgc::Table *table : given) {
            ids->writer()->writeInt("", table->nodeId());
        }
    }
    ViewFrame::checkNotInTransaction(*this);
    // Every table is checked before the first change below, so a check that ends the call leaves
    // the old segments in place.
    for (mejgc::Table *table : given) {
        ViewFrame::checkBases(*this, {table});
    }
    if (!d_transformer_p) {
        return;
    }
    std::pmr::vector<std::shared_ptr<tukp::Table>> underlying(&arena);
    underlying.reserve(count);
    for (mejgc::Table *table : given) {
        underlying.push_back(table->table());
        // A disposed base ends the call here, while the transformer, d_segments and the
        // dependencies are still untouched.
        if (!underlying.back()) {
            zuku::CallUtil::setUnspecifiedError(result, k_DISPOSED_SEGMENT);
            return;
        }
    }
    // The old dependencies must go while d_segments still lists them. Going from A, B to B, C
    // removes A and B and then adds B and C, so B is dropped and taken up again.
    for (mejgc::Table *segment : d_segments) {
        removeDependency(segment);
    }
    d_segments.assign(given.begin(), given.end());
    // Both lists are replaced whole and in the same order, which keeps index i naming the same
    // table in each, as removeSegment needs. An empty input leaves the view with no segments.
    d_transformer_p->setSegments(
        tukt::Span<std::shared_ptr<tukp::Table>>(underlying.data(),
                                                 underlying.size()));
    for (mejgc::Table *segment : d_segments) {
        addDependency(segment);
    }
}

int RowCompositeView::getSegments()
{
    mejpi::CallFrame frame = ViewFrame::call(*this, "numSegments");
    ViewFrame::checkNotInTransaction(*this);
    return d_transformer_p ? d_transformer_p->numSegments() : 0;
}

void RowCompositeView::releaseTable()
{
    // Cleared before the base class releases the table that owns the transformer, so the null
    // tests in the other methods keep them from using a destroyed object.
    d_transformer_p = nullptr;
    d_segments.clear();
    TablePartialImp::releaseTable();
}

}  // namespace mejx
