#include <tujg_recordcellcursor.h>

#include <tujg_cellfilter.h>
#include <tujg_recordtemplate.h>
#include <tujg_recordtemplatetranslator.h>
#include <tujg_recordtemplatetranslatorsection.h>

#include <kyrma_defaultallocator.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

namespace tujg {

RecordCellCursor::RecordCellCursor(const RecordTemplateTranslator *translator,
                                   int                             start,
                                   int                             length,
                                   const CellFilter               &filter,
                                   bool                            changedOnly,
                                   kyrma::Allocator               *basicAllocator)
: d_translator_p(translator)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_start(start)
, d_length(std::max(length, 0))
, d_filter(filter)
, d_changedOnly(changedOnly)
, d_filterKey(filter.key())
, d_rowStart{.mask           = nullptr,
             .valueCache     = nullptr,
             .selectionCache = nullptr,
             .slotStates     = nullptr,
             .knownColumns   = nullptr,
             .filter         = &d_filter,
             .filterKey      = &d_filterKey,
             .shownColumns   = nullptr,
             .shown          = &d_rowProduced,
             .read           = this,
             .recordOffset   = 0,
             .firstRecord    = 0,
             .endRecord      = 0,
             .row            = 0,
             .maskWords      = RecordTemplateTranslatorSection::k_MASK_WORDS,
             .logicalRow     = 0,
             .onlyChanged    = changedOnly,
             .allChanged     = false}
, d_iteratorArena(d_allocator_p)
{
    d_translator_p->attachCursor(this);
}

RecordCellCursor::~RecordCellCursor()
{
    d_iterator.reset();
    d_translator_p->detachCursor(this);
}

void RecordCellCursor::sectionRemoved(int index, const RecordTemplateTranslatorSection *section)
{
    // The section's templates go with it, and one made later may take the
    // address of one of them.
    templatesChanged();
    if (index > d_sectionIndex) {
        return;  // not reached yet
    }
    // The sections from the removed one on move down by one.
    --d_sectionIndex;
    if (!d_hasWalker) {
        return;
    }
    if (d_walker.section != section) {
        sectionsRenumbered();
        return;
    }
    // The row's iterator ends while its template still lives (it gives its
    // bag back), and no cell of the section is shown after.
    letGoOfRow();
    d_hasWalker  = false;
    d_walker     = Walker();
    d_currentRow = -1;
    d_laterRuns.clear();
    d_rowParts.clear();
    d_hasRowParts = false;
}

void RecordCellCursor::letGoOfRow()
{
    d_iterator.reset();
    d_iteratorShare.reset();
    d_iteratorTemplate_p = nullptr;
    d_currentState_p     = nullptr;
    d_rowGiven           = false;
    d_rowCells           = k_NOT_SHOWN;
    d_rowProduced        = false;
}

void RecordCellCursor::rowGoing(const RecordTemplateTranslatorSection *section,
                                const void                            *state,
                                bool                                   removed)
{
    if (!d_hasWalker || d_walker.section != section) {
        return;
    }
    rowsChanging(section);
    if (removed) {
        // A row made later may take its address.
        d_rowParts.erase(static_cast<const RecordTemplateTranslatorSection::RowState *>(state));
    }
    if (d_iterator && d_currentState_p == state) {
        letGoOfRow();
    }
}

void RecordCellCursor::rowsChanging(const RecordTemplateTranslatorSection *section)
{
    if (!d_hasWalker || d_walker.section != section || d_hasRowParts) {
        return;
    }
    // Each row's part still to come: of the walker's run from its next
    // record, then of the later runs (ascending, one row in one run at
    // most: a run begins and ends at a row's edge or at the range's).
    std::vector<tukt::IndexRange> runs;
    const int next = d_walker.start + d_walker.index + 1;
    if (next < d_walker.start + d_walker.count) {
        runs.push_back(tukt::IndexRange{next, d_walker.start + d_walker.count - next});
    }
    runs.insert(runs.end(), d_laterRuns.begin(), d_laterRuns.end());
    std::size_t k = 0;
    for (const RecordTemplateTranslatorSection::RowState *state : section->rows()) {
        if (!state) {
            continue;  // being placed
        }
        const int first = state->firstRecord;
        const int end   = first + int(state->numRecords);
        while (k < runs.size() && runs[k].position + runs[k].count <= first) {
            ++k;
        }
        RowPart part{0, 0};
        if (k < runs.size() && runs[k].position < end && first < end) {
            part.from = std::max(runs[k].position, first) - first;
            part.to   = std::min(runs[k].position + runs[k].count, end) - first;
        }
        d_rowParts[state] = part;
    }
    d_hasRowParts = true;
}

void RecordCellCursor::sectionRecordsChanged()
{
    if (!d_hasWalker || !d_hasRowParts) {
        return;
    }
    // The rows known as the change began keep what they had still to
    // come; a new row is to come when the known row after it is, or, at
    // the end, when the range goes on past the section's end.
    const auto &rows = d_walker.section->rows();
    std::vector<signed char> toCome(rows.size(), 0);
    bool after = d_walker.pastEnd;
    for (std::size_t r = rows.size(); r-- > 0;) {
        const auto found = d_rowParts.find(rows[r]);
        if (found != d_rowParts.end()) {
            after     = found->second.from < found->second.to;
            toCome[r] = after ? 1 : 0;
        }
        else {
            toCome[r] = after ? 2 : 0;
        }
    }
    d_laterRuns.clear();
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (!toCome[r]) {
            continue;
        }
        const RecordTemplateTranslatorSection::RowState &state = *rows[r];
        int from = 0;
        int to   = int(state.numRecords);
        if (toCome[r] == 1) {
            const RowPart &part = d_rowParts.find(&state)->second;
            from = std::min(part.from, to);
            to   = std::min(part.to, to);
        }
        if (from >= to) {
            continue;
        }
        const tukt::IndexRange run{state.firstRecord + from, to - from};
        if (!d_laterRuns.empty()
            && d_laterRuns.back().position + d_laterRuns.back().count == run.position) {
            d_laterRuns.back().count += run.count;
        }
        else {
            d_laterRuns.push_back(run);
        }
    }
    d_rowParts.clear();
    d_hasRowParts = false;
    // The row being shown, where it stays, has its place in the new order.
    d_walker.lastRow = -1;
    if (d_iterator && d_currentState_p) {
        d_currentRow     = d_walker.section->rowIndexOfRecord(d_currentState_p->firstRecord);
        d_walker.lastRow = d_currentRow;
    }
    d_walker.start = 0;
    d_walker.count = 0;
    d_walker.index = -1;
    if (!d_laterRuns.empty()) {
        takeLaterRun();
    }
}

void RecordCellCursor::takeLaterRun()
{
    d_walker.start = d_laterRuns.front().position;
    d_walker.count = d_laterRuns.front().count;
    d_walker.index = -1;
    d_laterRuns.erase(d_laterRuns.begin());
}

void RecordCellCursor::sectionInserted(int index)
{
    // Before the walk's place: passed already, as the sections before it.
    if (index <= d_sectionIndex) {
        ++d_sectionIndex;
    }
}

void RecordCellCursor::sectionsRenumbered()
{
    if (d_hasWalker) {
        d_walker.rowOffset = d_translator_p->sections()[std::size_t(d_sectionIndex)]->rowOffset;
    }
}

bool RecordCellCursor::nextSection()
{
    const auto &sections = d_translator_p->sections();
    const int   end      = d_start + d_length;
    while (++d_sectionIndex < int(sections.size())) {
        const RecordTemplateTranslator::SectionEntry &entry =
            *sections[std::size_t(d_sectionIndex)];
        if (entry.rowOffset >= end) {
            continue;
        }
        const int first = std::max(d_start, entry.rowOffset);
        const int last  = std::min(end, entry.rowOffset + entry.section->numRecords());
        if (last <= first) {
            continue;
        }
        d_walker           = Walker();
        d_walker.section   = entry.section;
        d_walker.rowOffset = entry.rowOffset;
        d_walker.start     = first - entry.rowOffset;
        d_walker.count     = last - first;
        d_walker.pastEnd     = end > entry.rowOffset + entry.section->numRecords();
        d_hasWalker        = true;
        return true;
    }
    return false;
}

bool RecordCellCursor::ChoiceLess::less(const ChoiceKey &a, const ChoiceKey &b)
{
    if (a.template_p != b.template_p) {
        return std::less<RecordTemplate *>()(a.template_p, b.template_p);
    }
    return std::lexicographical_compare(a.choices, a.choices + a.numChoices, b.choices,
                                        b.choices + b.numChoices);
}

bool RecordCellCursor::rowMatches(const RecordTemplateTranslatorSection::RowState &state)
{
    RecordTemplate *t = state.template_p;
    const RecordTemplate::SelectionCache *choices = state.selectionCache.get();
    if (!choices || choices->empty()) {
        auto cached = d_matches.find(t);
        if (cached == d_matches.end()) {
            cached = d_matches.emplace(t, t->hasMatchingCell(d_filter, state.selectionCache))
                         .first;
        }
        return cached->second;
    }
    const ChoiceKey probe{t, choices->data(), choices->size()};
    auto            cached = d_choiceMatches.find(probe);
    if (cached == d_choiceMatches.end()) {
        cached = d_choiceMatches
                     .emplace(std::make_pair(t, std::vector<unsigned char>(choices->begin(),
                                                                           choices->end())),
                              t->hasMatchingCell(d_filter, state.selectionCache))
                     .first;
    }
    return cached->second;
}

[[gnu::always_inline]] inline bool RecordCellCursor::enterRow(int row, bool takesRow)
{
    auto &state = *d_walker.section->rows()[std::size_t(row)];
    d_walker.section->markRowRead(row);
    if (!d_filter.empty() && !rowMatches(state)) {
        return false;
    }
    // The row's own fields of the start; the read's were set once (see
    // `d_rowStart`).
    RecordTemplate::RowStart &start = d_rowStart;
    start.mask           = state.dirtyColumns();
    start.valueCache     = &state.valueCache;
    start.selectionCache = &state.selectionCache;
    start.slotStates     = &state.slotStates;
    start.knownColumns   = &state.knownColumns;
    start.shownColumns   = &state.knownColumns;
    start.recordOffset   = state.firstRecord + d_walker.rowOffset;
    start.firstRecord    = d_walker.start + d_walker.index - state.firstRecord;
    start.endRecord      = std::min(d_walker.start + d_walker.count - state.firstRecord,
                                    int(state.numRecords));
    start.row            = row;
    start.logicalRow     = 1 + d_walker.rowOffset + state.firstLogicalRow;
    start.allChanged     = state.allDirty();
    d_currentRow     = row;
    d_currentState_p = &state;
    d_rowGiven       = false;
    d_rowCells   = k_NOT_SHOWN;
    d_rowProduced = false;
    // The row before's iterator, when its template made it, is started
    // over in place: one iterator a run of rows of one template, and for
    // a reader of rows at once one call a row that starts it and gives
    // its cells.
    if (d_iterator && d_iteratorTemplate_p == state.template_p) {
        if (takesRow) {
            d_rowCells = state.template_p->restartCells(d_iterator.get(), start, d_cells,
                                                        k_MAX_CELLS);
            if (d_rowCells != -2) {
                return true;
            }
            d_rowCells = k_NOT_SHOWN;
        }
        else if (restartWith(state.template_p, start)) {
            return true;
        }
    }
    d_iterator.reset();
    d_iteratorArena.rewind();
    d_iteratorShare = d_walker.section->shareTemplate(state.template_p);
    d_iterator = state.template_p->createIterator(
        start.firstRecord, start.endRecord, row, start.mask, start.maskWords, start.valueCache,
        state.selectionCache, start.slotStates, state.knownColumns, start.logicalRow, d_filter,
        d_filterKey, d_changedOnly, &d_iteratorArena);
    d_iteratorTemplate_p = state.template_p;
    return bool(d_iterator);
}

bool RecordCellCursor::restartWith(RecordTemplate *t, const RecordTemplate::RowStart &start)
{
    return t->restartIterator(d_iterator.get(), start.firstRecord, start.endRecord, start.row,
                              start.mask, start.maskWords, start.valueCache,
                              *start.selectionCache, start.slotStates, *start.knownColumns,
                              start.logicalRow, *start.filter, *start.filterKey,
                              start.onlyChanged);
}

// Inline in its two callers: a reader of rows at once makes one call a
// row, and its frame here would be a second.
[[gnu::always_inline]] inline bool RecordCellCursor::advance(bool takesRows)
{
    for (;;) {
        if (d_hasWalker) {
            while (++d_walker.index < d_walker.count) {
                const int row =
                    d_walker.section->rowIndexOfRecord(d_walker.start + d_walker.index,
                                                       d_walker.lastRow);
                if (row < 0) {
                    break;
                }
                if (row == d_walker.lastRow) {
                    continue;
                }
                d_walker.lastRow = row;
                const auto &state = *d_walker.section->rows()[std::size_t(row)];
                const int   rowEnd = state.firstRecord + state.numRecords - d_walker.start - 1;
                const bool  entered = enterRow(row, takesRows);
                // The row is entered once: go on after its last record.
                d_walker.index = std::max(d_walker.index, rowEnd);
                if (entered) {
                    return true;
                }
            }
            // Records a change in the section set apart are still to come.
            if (__builtin_expect(!d_laterRuns.empty(), 0)) {
                takeLaterRun();
                continue;
            }
            d_hasWalker = false;
            d_iterator.reset();
            d_iteratorShare.reset();
        }
        if (!nextSection()) {
            return false;
        }
    }
}

bool RecordCellCursor::nextRow(int                *typeIndex,
                               int                *record,
                               int                *column,
                               tujt::PropertyBag **properties)
{
    while (advance(false)) {
        if (d_iterator->nextCell(typeIndex, record, column, properties)) {
            produce(record, *column);
            return true;
        }
    }
    return false;
}

int RecordCellCursor::nextCells(const RecordTemplateCellView **cells)
{
    *cells = d_cells;
    for (;;) {
        // A row its iterator gave whole is done: its bags go back as the
        // next row starts (or its iterator ends), before anything else.
        if (d_iterator && !d_rowGiven) {
            // The row's first answer came with its start, or is asked now.
            int count = d_rowCells;
            d_rowCells = k_NOT_SHOWN;
            if (count == k_NOT_SHOWN) {
                count = d_iterator->nextCells(d_cells, k_MAX_CELLS);
            }
            if (count > 0) {
                return giveRow(count);
            }
            if (count < 0) {
                RecordTemplateCellView &one = d_cells[0];
                if (d_iterator->nextCell(&one.typeIndex, &one.record, &one.column,
                                         &one.properties)) {
                    produceAll(1);
                    return 1;
                }
            }
        }
        if (!advance(true)) {
            return 0;
        }
        // A row its start showed (the next row of a run, mostly) is given
        // at once, not from the top of the loop.
        if (d_rowCells > 0) {
            const int count = d_rowCells;
            d_rowCells      = k_NOT_SHOWN;
            return giveRow(count);
        }
    }
}

void RecordCellCursor::produceAll(int count)
{
    RecordTemplateTranslatorSection::RowState &state =
        *d_walker.section->rows()[std::size_t(d_currentRow)];
    const int offset = state.firstRecord + d_walker.rowOffset;
    // The columns of the set's inline word gathered and added at once:
    // one write of the set, not a chain of them; the others (mostly none)
    // after, in their order.
    std::uint64_t low   = 0;
    bool          other = false;
    for (int i = 0; i < count; ++i) {
        d_cells[i].record += offset;
        const int column = d_cells[i].column;
        if (__builtin_expect(unsigned(column) < unsigned(ColumnSet::k_INLINE_COLUMNS), 1)) {
            low |= std::uint64_t(1) << column;
        }
        else {
            other = true;
        }
    }
    state.knownColumns.insertInline(low);
    if (__builtin_expect(other, 0)) {
        produceOther(&state.knownColumns, count);
    }
}

void RecordCellCursor::produceOther(ColumnSet *known, int count) const
{
    for (int i = 0; i < count; ++i) {
        const int column = d_cells[i].column;
        if (unsigned(column) >= unsigned(ColumnSet::k_INLINE_COLUMNS)) {
            known->insert(column);
        }
    }
}

}  // namespace tujg
