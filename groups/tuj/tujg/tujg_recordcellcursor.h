#ifndef INCLUDED_TUJG_RECORDCELLCURSOR
#define INCLUDED_TUJG_RECORDCELLCURSOR

// Walks the cells of a range of a translator's records, section by section
// and row by row: all of them, or (changed-only) those changed since the
// row was last read and those whose column the reader has not been shown;
// with a non-empty cell filter only matching cells, rows whose template
// has no matching active cell being skipped whole.  Each row is entered
// once and marked as read; every cell produced marks its column as known
// for the row.
//
// The reader may change the translator between two calls (a script's
// callback does).  Every section is shown at most once, its records in the
// numbering that holds as each is shown; the walk goes on where it was:
// - a section removed shows no more cells (the one being walked lets go of
//   its row), and the walk goes on with the section after it;
// - a section inserted before the one being walked (at its index or
//   lower), or before the place between two sections where the walk
//   stands (its section removed), is not walked; one inserted after the
//   section being walked, or at or after that place, is walked when the
//   walk comes to it;
// - records inserted or removed before the section being walked renumber
//   its cells still to come.  The records of a section that the range
//   takes are chosen as the walk enters it, in the numbering then;
// - in the section being walked its rows keep what they had: a row passed
//   (shown, or before the range) stays passed and one still to come is
//   walked, wherever it is moved and whatever template or switch choices
//   it takes; a row removed shows no more cells; the row being shown lets
//   go of its cells when it is removed, takes another template or has its
//   records made anew (its switch choices changed), as they are of records
//   gone; a row inserted is walked when the row after it is still to
//   come, or, at the section's end, when the range goes on past the
//   section's end (rows appended while the walk is in the section are
//   walked), and not when the row after it was passed.  The records still
//   to come are walked in the numbering that holds then.
// Answers kept of a template (whether it has a matching cell) are kept a
// template and the row's switch choices, as the row's choices say which
// of its cells are active; they go when a template or section goes, so
// that a template made later where it lay is asked its own.
//
// Thread safety: none; a temporary on the caller's stack.
//
//   tujg::RecordCellCursor cursor(&translator, 0, 6, filter, true);
//   int type, record, column;
//   tujt::PropertyBag *bag;
//   while (cursor.next(&type, &record, &column, &bag)) { show(record, *bag); }
//
// or a row's cells at once:
//
//   const tujg::RecordTemplateCellView *cells;
//   while (int count = cursor.nextCells(&cells)) { showAll(cells, count); }

#include <tujg_recordtemplateiterator.h>
#include <tujg_recordtemplatetranslatorsection.h>

#include <tukt_indexrange.h>

#include <kemma_localsequentialallocator.h>
#include <kyrma_managedptr.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace tujt {
class PropertyBag;
}

namespace tujg {

class CellFilter;
class RecordTemplate;
class RecordTemplateTranslator;
class RecordTemplateTranslatorSection;

class RecordCellCursor {
  public:
    // `filter` is read for as long as the cursor lives (its matches are
    // kept a template), so it stays as it is until then.
    RecordCellCursor(const RecordTemplateTranslator *translator,
                     int                             start,
                     int                             length,
                     const CellFilter               &filter,
                     bool                            changedOnly,
                     kyrma::Allocator               *basicAllocator = nullptr);

    RecordCellCursor(const RecordCellCursor &)            = delete;
    RecordCellCursor &operator=(const RecordCellCursor &) = delete;

    ~RecordCellCursor();

    // The next cell: its type, its record (translator numbering), its
    // column and its properties (the template's, valid until the next
    // call); false at the end.  Inline for the cells of a row entered
    // already: the row's iterator writes them straight into the caller's
    // fields, one call a cell.
    bool next(int *typeIndex, int *record, int *column, tujt::PropertyBag **properties)
    {
        if (d_iterator && d_iterator->nextCell(typeIndex, record, column, properties)) {
            produce(record, *column);
            return true;
        }
        return nextRow(typeIndex, record, column, properties);
    }

    // The id of the record of the cell `next` gave last (`record` as it
    // gave it), and in `*rowFirstId` that of its row's first record: what
    // a reader keeps of a record across its calls is keyed by them, as the
    // reader may renumber the records in between.  The ids of a row's
    // records run on from its first, and no id is given twice.
    std::uint64_t recordId(int record, std::uint64_t *rowFirstId) const
    {
        const RecordTemplateTranslatorSection::RowState &state = *d_currentState_p;
        *rowFirstId = state.firstRecordId;
        return state.firstRecordId
               + std::uint64_t(record - state.firstRecord - d_walker.rowOffset);
    }

    // The most cells one `nextCells` gives.
    enum { k_MAX_CELLS = 16 };

    // The cells `next` would give from here on, as many at once as the
    // row's template lends together (every cell left of the row for a
    // basic template, up to `k_MAX_CELLS`, else one), into `*cells`: their
    // number, 0 at the end.  The cells and their bags are valid until the
    // next call of either; a read nested in between may change the bags,
    // so a reader is done with them before it reads again.  A reader that
    // may stop or read again within a row keeps to `next`.
    int nextCells(const RecordTemplateCellView **cells);

  private:
    friend class RecordTemplateTranslator;

    struct Walker {
        RecordTemplateTranslatorSection *section   = nullptr;
        int                              rowOffset = 0;
        int                              start     = 0;
        int                              count     = 0;
        int                              index     = -1;
        int                              lastRow   = -1;
        // Whether the range goes on past the section's end (the records
        // added there while the walk is in it are then walked too).
        bool                             pastEnd   = false;
    };

    bool nextSection();
    // Section `index` of the translator, `section`, is being removed (by
    // the reader, between two calls; the translator's list and offsets no
    // longer hold it): a walk in it lets go of its row and goes on with the
    // section after it, which now has that index.
    void sectionRemoved(int index, const RecordTemplateTranslatorSection *section);
    // A section was inserted at `index` (its records not yet counted).
    void sectionInserted(int index);
    // The sections' offsets changed: the section being walked takes its
    // own.
    void sectionsRenumbered();
    // The section being walked is about to delete, move, insert or
    // retemplate rows: the walk notes what each row has still to come.
    void rowsChanging(const RecordTemplateTranslatorSection *section);
    // The section being walked reported a change: where it changed rows,
    // its records still to come are found again from what `rowsChanging`
    // noted, and the row being shown takes its new index.
    void sectionRecordsChanged();
    // `state`, a row of `section`, is about to go (`removed`), to take
    // another template or to have its records made anew (its switch
    // choices changed): a walk showing its cells lets go of it first.
    void rowGoing(const RecordTemplateTranslatorSection *section,
                  const void                            *state,
                  bool                                   removed);
    // Ends the row's iterator and shows no more of the row.
    void letGoOfRow();
    // Takes the next of `d_laterRuns` as the walker's run.
    void takeLaterRun();
    // A template went, or may have: no kept answer of one outlives it.
    void templatesChanged()
    {
        d_matches.clear();
        d_choiceMatches.clear();
    }
    // Whether the template of `state` has a matching active cell for the
    // row: a kept answer where there is one.
    bool rowMatches(const RecordTemplateTranslatorSection::RowState &state);
    // Enters `row`: false when its template has no matching cell or gives
    // no iterator, else its iterator ready in `d_iterator`; for a reader
    // taking the row at once (`takesRow`), its first `nextCells` answer
    // in `d_rowCells` when the iterator's start gave it.
    bool enterRow(int row, bool takesRow);
    // `restartIterator` of `t` over the row of `start`.
    bool restartWith(RecordTemplate *t, const RecordTemplate::RowStart &start);
    // Enters the next row of the range that can show a cell, past the
    // current one (the rows and sections after it); false at the end.
    bool advance(bool takesRows);
    // `next` past the row's last cell: the rows and sections after it.
    bool nextRow(int *typeIndex, int *record, int *column, tujt::PropertyBag **properties);
    // The first `count` (> 0) of `d_cells` given as `nextCells`' answer
    // for the current row.
    int giveRow(int count)
    {
        d_rowGiven = count < k_MAX_CELLS;
        // The template's pass may have given them as taken.
        if (!d_rowProduced) {
            produceAll(count);
        }
        d_rowProduced = false;
        return count;
    }
    // The first `count` of `d_cells` given their records and known to the
    // reader.
    void produceAll(int count);
    // `produceAll`'s inserts of the columns past the set's inline word
    // (negative ones ignored, as `insert` ignores them).
    [[gnu::noinline]] void produceOther(ColumnSet *known, int count) const;

    // The record of the cell whose row in its template `*record` holds, in
    // translator numbering; its column known to the reader for the row.
    void produce(int *record, int column)
    {
        RecordTemplateTranslatorSection::RowState &state =
            *d_walker.section->rows()[std::size_t(d_currentRow)];
        *record += state.firstRecord + d_walker.rowOffset;
        state.knownColumns.insert(column);
    }

    const RecordTemplateTranslator            *d_translator_p;
    RecordCellCursor                          *d_nextCursor_p = nullptr;  // the translator's list
    kyrma::Allocator                          *d_allocator_p;
    int                                        d_start;
    int                                        d_length;
    const CellFilter                          &d_filter;
    bool                                       d_changedOnly;
    std::string                                d_filterKey;
    // The section being walked (`d_hasWalker`), else the last one passed
    // (-1 before the first): the next to walk is the one after it.
    int                                        d_sectionIndex = -1;
    bool                                       d_hasWalker    = false;
    Walker                                     d_walker;
    int                                        d_currentRow   = -1;
    // The state of the row being shown, while its iterator lives (by
    // address only: what the section says goes is matched against it).
    const RecordTemplateTranslatorSection::RowState *d_currentState_p = nullptr;
    // The walked section's records still to come after the walker's run,
    // ascending, in its numbering: the runs a change in the section split
    // them into (mostly none).
    std::vector<tukt::IndexRange>              d_laterRuns;
    // What each row of the walked section had still to come as a change
    // of its rows began, its records [from, to) (none: from == to), while
    // `d_hasRowParts`: rows keep their parts though they take another
    // template, and new rows are told apart.
    struct RowPart {
        int from;
        int to;
    };
    std::unordered_map<const RecordTemplateTranslatorSection::RowState *, RowPart> d_rowParts;
    bool                                       d_hasRowParts = false;
    // Kept answers of `hasMatchingCell`.  A switch cell's active
    // alternative is the row's own choice (its selection cache), so the
    // answer is one a template for rows choosing nothing (an empty
    // selection cache), and one a template and set of choices else.
    struct ChoiceKey {
        RecordTemplate                 *template_p;
        const unsigned char            *choices;
        std::size_t                     numChoices;
    };
    struct ChoiceLess {
        using is_transparent = void;
        template <class A, class B>
        bool operator()(const A &a, const B &b) const
        {
            return less(key(a), key(b));
        }
        static ChoiceKey key(const ChoiceKey &k) { return k; }
        static ChoiceKey key(const std::pair<RecordTemplate *, std::vector<unsigned char>> &k)
        {
            return {k.first, k.second.data(), k.second.size()};
        }
        static bool less(const ChoiceKey &a, const ChoiceKey &b);
    };
    std::map<RecordTemplate *, bool>           d_matches;
    std::map<std::pair<RecordTemplate *, std::vector<unsigned char>>, bool, ChoiceLess>
                                               d_choiceMatches;
    // The start handed to a row's template, the same object row after row:
    // the read's fields (filter, key, where a template says it produced
    // the cells, the read itself, mask words, changed-only) are set once,
    // and the row's are written as each row is entered.
    RecordTemplate::RowStart                   d_rowStart;
    // The row's iterator comes from here, started over for every row
    // whose iterator is created; `d_iteratorTemplate_p` made it, and
    // `d_iteratorShare` keeps it alive while the iterator lives: the
    // reader may replace or remove the template between two calls, and
    // the iterator still reads it and ends with a call into it.
    kemma::LocalSequentialAllocator<512>       d_iteratorArena;
    std::shared_ptr<const void>                d_iteratorShare;
    kyrma::ManagedPtr<RecordTemplateIterator>  d_iterator;
    RecordTemplate                            *d_iteratorTemplate_p = nullptr;
    // Whether `nextCells` was given every cell left of the current row
    // (its iterator gave fewer than it had room for).
    bool                                       d_rowGiven = false;
    // The first `nextCells` answer of the row entered when its start
    // gave it (`k_NOT_SHOWN`: not asked yet).
    enum { k_NOT_SHOWN = -3 };
    int                                        d_rowCells = k_NOT_SHOWN;
    // Whether the template gave that answer's cells produced (their
    // records and columns as `produceAll` makes them).
    bool                                       d_rowProduced = false;
    // What `nextCells` gave last: room for the rows of most templates, a
    // larger row coming in parts.
    RecordTemplateCellView                     d_cells[k_MAX_CELLS];
};

}  // namespace tujg

#endif
