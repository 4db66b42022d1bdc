/*
 * Gives scripts a table that shows a window of rows of one base table, with the row arithmetic
 * left to a segment transformer handed to the base class as its table. The script methods open a
 * recording frame, write their arguments, run the transaction check and only then validate and
 * forward the call. Both base setters meet in `installBase`, which swaps the dependency and the
 * transformer's base together. The view keeps plain pointers to the transformer and the current
 * base; `releaseTable` clears both, so the methods test for null before using them.
 */
#include <mejx_rowsegmentview.h>

#include <mejx_viewframe.h>

#include <mejpi_tableadapters.h>

#include <tukx_rowsegmenttabletransformer.h>

#include <tukp_table.h>

#include <tucp_argumentwriter.h>

#include <zuku_callutil.h>
#include <zukt_blueprint.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>
#include <kyrma_sharedptrutil.h>

#include <string>

namespace mejx {
namespace {

typedef mejpi::TableAdapters Adapters;

// The two window checks; false with the refusal in `*result`.
bool checkRows(kemd::ManagedDatum *result, int minRows, int maxRows)
{
    // The sign test comes first, so (-1, -5) is reported as a negative minRows. Passing both tests
    // gives 0 <= minRows <= maxRows, which is why maxRows needs no sign test of its own.
    if (minRows < 0) {
        zuku::CallUtil::setUnspecifiedError(
            result, "minRows (" + std::to_string(minRows) + ") must be >= 0!");
        return false;
    }
    // Equal values pass and pin the row count: (4, 4) shows exactly 4 rows, padded if the base has
    // too few.
    if (maxRows < minRows) {
        zuku::CallUtil::setUnspecifiedError(
            result, "minRows (" + std::to_string(minRows) +
                        ") must be <= maxRows (" + std::to_string(maxRows) +
                        ")!");
        return false;
    }
    return true;
}

// Writes the window arguments by name (reverse offset when `reverse`).
void writeWindow(mejpi::CallFrame *frame,
                 int               offset,
                 const int        *reverseOffset,
                 int               minRows,
                 int               maxRows)
{
    // `arguments()` can be null, and then the call goes on with nothing written.
    if (tukp::InstrumentorArguments *arguments = frame->arguments()) {
        tucp::ArgumentWriter *writer = arguments->writer();
        writer->writeInt("offset", offset);
        // A null pointer means the call has no such parameter; a reverse offset of 0 that was
        // passed in is still written.
        if (reverseOffset) {
            writer->writeInt("reverseOffset", *reverseOffset);
        }
        writer->writeInt("minRows", minRows);
        writer->writeInt("maxRows", maxRows);
    }
}

void writeInt(mejpi::CallFrame *frame, const char *name, int value)
{
    if (tukp::InstrumentorArguments *arguments = frame->arguments()) {
        arguments->writer()->writeInt(name, value);
    }
}

}  // namespace

RowSegmentView::RowSegmentView(zukp::Engine     *engine,
                               mejgc::Context   *context,
                               mejgc::Model     *model,
                               std::string_view  name,
                               kyrma::Allocator *basicAllocator)
: TablePartialImp(engine, context, model, name, k_TYPE_NAME, basicAllocator)
, d_segment_p(nullptr)
, d_base_p(nullptr)
{
    // Recording is set up before the frame opens, and the frame stays open to the end of the
    // constructor, so the transformer is installed inside it.
    initRecording();
    ViewConstructionFrame frame(*this, k_TYPE_NAME);
    kyrma::Allocator *allocator = this->allocator();
    kyrma::ManagedPtr<tukx::RowSegmentTableTransformer> segment =
        kyrma::ManagedPtrUtil::make<tukx::RowSegmentTableTransformer>(
            allocator, true, allocator);
    // The raw pointer must be taken before the move below, because `segment` is empty afterwards.
    // It does not own the transformer.
    d_segment_p = segment.get();
    setTable(kyrma::ManagedPtr<tukp::Table>(std::move(segment)));
}

RowSegmentView::~RowSegmentView() = default;

void RowSegmentView::blueprint(zukt::Blueprint *blueprint)
{
    typedef RowSegmentView V;
    registerScriptMethods(blueprint);
    blueprint->setName(k_TYPE_NAME);
    blueprint->addMethod("limitNegativeOffset",
                         Adapters::bindMethod(&V::limitNegativeOffset));
    blueprint->addMethod("setBaseTable", Adapters::bindMethod(&V::setBaseTable));
    blueprint->addMethod("resetBaseTable",
                         Adapters::bindMethod(&V::resetBaseTable));
    blueprint->addMethod("setSegment", Adapters::bindMethod(&V::setSegment));
    blueprint->addMethod("resetSegment", Adapters::bindMethod(&V::resetSegment));
    blueprint->addMethod("isRowInBase", Adapters::bindMethod(&V::isRowInBase));
    blueprint->addMethod("baseToView", Adapters::bindMethod(&V::baseToView));
    blueprint->addMethod("viewToBase", Adapters::bindMethod(&V::viewToBase));
    // Only getters are bound for these three; scripts change the window through the set and reset
    // methods.
    blueprint->addAccessorProperty("offset", Adapters::bindGetter(&V::getOffset));
    blueprint->addAccessorProperty("minRows",
                                   Adapters::bindGetter(&V::getMinRows));
    blueprint->addAccessorProperty("maxRows",
                                   Adapters::bindGetter(&V::getMaxRows));
}

void RowSegmentView::limitNegativeOffset(bool value)
{
    mejpi::CallFrame frame = ViewFrame::call(*this, "limitNegativeOffset");
    if (tukp::InstrumentorArguments *arguments = frame.arguments()) {
        arguments->writer()->writeBool("value", value);
    }
    ViewFrame::checkNotInTransaction(*this);
    // The pointer is null once the table is released, and the call then changes nothing. With 10
    // base rows and offset -12, setting the flag moves the start from -2 to 0.
    if (d_segment_p) {
        d_segment_p->setLimitNegativeOffset(value);
    }
}

void RowSegmentView::setBaseTable(kemd::ManagedDatum *result,
                                  const kemd::Datum  &table,
                                  int                 offset,
                                  int                 minRows,
                                  int                 maxRows)
{
    // The table is read before the frame opens, so a call that yields no table leaves without
    // being recorded.
    mejgc::Table *base = ViewFrame::readTable(result, table);
    if (!base) {
        return;
    }
    mejpi::CallFrame frame = ViewFrame::call(*this, "setBaseTable",
                                             ViewFrame::e_FULL);
    writeInt(&frame, "tableId", base->nodeId());
    writeWindow(&frame, offset, nullptr, minRows, maxRows);
    ViewFrame::checkNotInTransaction(*this, {base});
    // The 0 cuts nothing from the end of the base and replaces a reverse offset left by an earlier
    // `resetBaseTable`.
    installBase(result, base, offset, 0, minRows, maxRows);
}

// Works like `setBaseTable` but passes on the caller's reverse offset. For 10 base rows and offset
// 0, a reverse offset of 2 shows rows 0 to 7, while -4 gives a cut of 6 and shows rows 0 to 3.
void RowSegmentView::resetBaseTable(kemd::ManagedDatum *result,
                                    const kemd::Datum  &table,
                                    int                 offset,
                                    int                 reverseOffset,
                                    int                 minRows,
                                    int                 maxRows)
{
    mejgc::Table *base = ViewFrame::readTable(result, table);
    if (!base) {
        return;
    }
    mejpi::CallFrame frame = ViewFrame::call(*this, "resetBaseTable",
                                             ViewFrame::e_FULL);
    writeInt(&frame, "tableId", base->nodeId());
    writeWindow(&frame, offset, &reverseOffset, minRows, maxRows);
    ViewFrame::checkNotInTransaction(*this, {base});
    installBase(result, base, offset, reverseOffset, minRows, maxRows);
}

void RowSegmentView::installBase(kemd::ManagedDatum *result,
                                 mejgc::Table       *table,
                                 int                 offset,
                                 int                 reverseOffset,
                                 int                 minRows,
                                 int                 maxRows)
{
    // The refusals here and below come before the first change, so a refused call keeps the old
    // base, window and dependency.
    if (!d_segment_p || !checkRows(result, minRows, maxRows)) {
        return;
    }
    std::shared_ptr<tukp::Table> shared = table->table();
    // A base that no longer has a table cannot be windowed; the error is set while the previous
    // base is still in place.
    if (!shared) {
        zuku::CallUtil::setUnspecifiedError(result,
                                            "The base table has already been disposed!");
        return;
    }
    // The old link goes before the new one is added. Setting the same table again therefore
    // removes and re-adds its link instead of adding a second one.
    if (d_base_p) {
        removeDependency(d_base_p);
        d_base_p = nullptr;
    }
    d_segment_p->setBaseTable(offset, reverseOffset, minRows, maxRows,
                              kyrma::SharedPtrUtil::toManaged(shared,
                                                              allocator()));
    // Linked only after the transformer has the new table. From here `d_base_p` names the table
    // whose dependency was added, which is what the next swap has to remove.
    addDependency(table);
    d_base_p = table;
}

// Moves the window over the current base and sets the reverse offset back to 0. The arguments are
// offered to the recording before the check, so that step also happens for a window that is then
// refused.
void RowSegmentView::setSegment(kemd::ManagedDatum *result,
                                int                 offset,
                                int                 minRows,
                                int                 maxRows)
{
    mejpi::CallFrame frame = ViewFrame::call(*this, "setSegment");
    writeWindow(&frame, offset, nullptr, minRows, maxRows);
    ViewFrame::checkNotInTransaction(*this);
    // Without a transformer the window is not checked either, so the call ends with no error set.
    if (d_segment_p && checkRows(result, minRows, maxRows)) {
        d_segment_p->setSegment(offset, 0, minRows, maxRows);
    }
}

// Keeps the current base as `setSegment` does, but takes the reverse offset from the caller.
void RowSegmentView::resetSegment(kemd::ManagedDatum *result,
                                  int                 offset,
                                  int                 reverseOffset,
                                  int                 minRows,
                                  int                 maxRows)
{
    mejpi::CallFrame frame = ViewFrame::call(*this, "resetSegment");
    writeWindow(&frame, offset, &reverseOffset, minRows, maxRows);
    ViewFrame::checkNotInTransaction(*this);
    if (d_segment_p && checkRows(result, minRows, maxRows)) {
        d_segment_p->setSegment(offset, reverseOffset, minRows, maxRows);
    }
}

bool RowSegmentView::isRowInBase(int row)
{
    mejpi::CallFrame frame = ViewFrame::call(*this, "isRowInBase");
    writeInt(&frame, "row", row);
    ViewFrame::checkNotInTransaction(*this);
    // The range is tested first, so a row outside the view answers false instead of raising an
    // error. A padding row is inside the view and also answers false: with 2 base rows and minRows
    // 5, row 3 is false.
    return d_segment_p && row >= 0 && row < d_segment_p->numRows() &&
           d_segment_p->isRowInBase(row);
}

const kemd::Datum &RowSegmentView::baseToView(kemd::ManagedDatum *result,
                                              int                 baseRow)
{
    mejpi::CallFrame frame = ViewFrame::call(*this, "baseToView");
    writeInt(&frame, "baseRow", baseRow);
    ViewFrame::checkNotInTransaction(*this);
    // Stays -1 when there is no base. The transformer also answers -1 for a base row outside the
    // window: with 10 base rows, offset 7 and maxRows 3, base row 8 gives 1 and base row 2 gives
    // -1.
    int answer = -1;
    if (d_segment_p && d_base_p) {
        const int count = d_segment_p->baseRowCount();
        // Valid rows are 0 to count - 1. A refused row returns before `writeResult`, so no answer
        // is recorded for it.
        if (baseRow < 0 || baseRow >= count) {
            ViewFrame::setBoundsError(result, ViewFrame::k_BASE_ROW_PREFIX,
                                      baseRow, count);
            return result->datum();
        }
        answer = d_segment_p->baseToView(baseRow);
    }
    ViewFrame::writeResult(&frame, answer);
    result->adopt(kemd::Datum::createInteger(answer));
    return result->datum();
}

const kemd::Datum &RowSegmentView::viewToBase(kemd::ManagedDatum *result,
                                              int                 viewRow)
{
    mejpi::CallFrame frame = ViewFrame::call(*this, "viewToBase");
    writeInt(&frame, "viewRow", viewRow);
    ViewFrame::checkNotInTransaction(*this);
    // A missing transformer counts as 0 rows, so each row is refused below and the later
    // dereference is reached only with a valid pointer.
    const int count = d_segment_p ? d_segment_p->numRows() : 0;
    if (viewRow < 0 || viewRow >= count) {
        // The final `false` belongs to the message form without a blank before "Bounds", which the
        // tests compare literally.
        ViewFrame::setBoundsError(result, ViewFrame::k_VIEW_ROW_PREFIX, viewRow,
                                  count, false);
        return result->datum();
    }
    // A padding row passes the bounds test and answers -1, so callers must expect -1 for a row
    // that the view does show.
    const int answer = d_segment_p->viewToBase(viewRow);
    ViewFrame::writeResult(&frame, answer);
    result->adopt(kemd::Datum::createInteger(answer));
    return result->datum();
}

int RowSegmentView::getOffset()
{
    mejpi::CallFrame frame = ViewFrame::call(*this, "getOffset");
    ViewFrame::checkNotInTransaction(*this);
    return d_segment_p ? d_segment_p->offset() : 0;
}

int RowSegmentView::getMinRows()
{
    mejpi::CallFrame frame = ViewFrame::call(*this, "getMinRows");
    ViewFrame::checkNotInTransaction(*this);
    return d_segment_p ? d_segment_p->minRows() : 0;
}

int RowSegmentView::getMaxRows()
{
    mejpi::CallFrame frame = ViewFrame::call(*this, "getMaxRows");
    ViewFrame::checkNotInTransaction(*this);
    return d_segment_p ? d_segment_p->maxRows() : 0;
}

void RowSegmentView::releaseTable()
{
    // Both pointers are cleared before the base class lets go of the table, so none is left
    // pointing at a released transformer. Later calls take the null branches, and the getters
    // answer 0.
    d_segment_p = nullptr;
    d_base_p    = nullptr;
    TablePartialImp::releaseTable();
}

}  // namespace mejx
