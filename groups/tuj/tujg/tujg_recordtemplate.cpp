/*
 * Supplies the default answers for the optional parts of a record template, each of which sends
 * the caller down the general path. A template that overrides only `restartIterator` gets a
 * working `restartCells`, since that default calls it and then reads the first cells.
 */
#include <tujg_recordtemplate.h>

namespace tujg {

RecordTemplate::~RecordTemplate() = default;

bool RecordTemplate::restartIterator(RecordTemplateIterator *,
                                     int,
                                     int,
                                     int,
                                     const std::uint32_t *,
                                     int,
                                     std::shared_ptr<ValueCache> *,
                                     const std::shared_ptr<SelectionCache> &,
                                     SlotStates *,
                                     const ColumnSet &,
                                     int,
                                     const CellFilter &,
                                     const std::string &,
                                     bool)
{
    return false;
}

int RecordTemplate::restartCells(RecordTemplateIterator *iterator,
                                 const RowStart         &start,
                                 RecordTemplateCellView *cells,
                                 int                     capacity)
{
    // The selection cache, known columns, filter and filter key are dereferenced, so those
    // pointers in `start` must not be null. The fields `shownColumns`, `shown`, `read`,
    // `recordOffset` and `allChanged` are not used here, which leaves recording the shown columns
    // to the caller.
    if (!restartIterator(iterator, start.firstRecord, start.endRecord, start.row, start.mask,
                         start.maskWords, start.valueCache, *start.selectionCache,
                         start.slotStates, *start.knownColumns, start.logicalRow,
                         *start.filter, *start.filterKey, start.onlyChanged)) {
        // The iterator has not been started over, so no cells are read from it.
        return -2;
    }
    return iterator->nextCells(cells, capacity);
}

bool RecordTemplate::cachesHoldNoMemory()
{
    return false;
}

bool RecordTemplate::selectsNothing() const
{
    return false;
}

}  // namespace tujg
