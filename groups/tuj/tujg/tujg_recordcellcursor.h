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
// Thread safety: none; a temporary on the caller's stack.
//
//   tujg::RecordCellCursor cursor(&translator, 0, 6, filter, true);
//   int type, record, column;
//   tujt::PropertyBag *bag;
//   while (cursor.next(&type, &record, &column, &bag)) { show(record, *bag); }

#include <tujg_recordtemplateiterator.h>

#include <kemma_localsequentialallocator.h>
#include <kyrma_managedptr.h>

#include <map>
#include <string>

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
    // call); false at the end.
    bool next(int *typeIndex, int *record, int *column, tujt::PropertyBag **properties);

  private:
    struct Walker {
        RecordTemplateTranslatorSection *section   = nullptr;
        int                              rowOffset = 0;
        int                              start     = 0;
        int                              count     = 0;
        int                              index     = -1;
        int                              lastRow   = -1;
    };

    // The fields of the iterator's current cell.
    struct CurrentCell {
        int                typeIndex  = 0;
        int                row        = -1;
        int                column     = -1;
        tujt::PropertyBag *properties = nullptr;
    };

    bool nextSection();
    bool enterRow(int row);
    // The iterator's next cell into `d_cell`; false at the row's end.
    bool nextCell();
    void produce(int *typeIndex, int *record, int *column, tujt::PropertyBag **properties);

    const RecordTemplateTranslator            *d_translator_p;
    kyrma::Allocator                          *d_allocator_p;
    int                                        d_start;
    int                                        d_length;
    const CellFilter                          &d_filter;
    bool                                       d_changedOnly;
    std::string                                d_filterKey;
    int                                        d_sectionIndex = -1;
    bool                                       d_hasWalker    = false;
    Walker                                     d_walker;
    int                                        d_currentRow   = -1;
    std::map<RecordTemplate *, bool>           d_matches;
    // The row's iterator comes from here, started over for every row
    // whose iterator is created; `d_iteratorTemplate_p` made it.
    kemma::LocalSequentialAllocator<512>       d_iteratorArena;
    kyrma::ManagedPtr<RecordTemplateIterator>  d_iterator;
    RecordTemplate                            *d_iteratorTemplate_p = nullptr;
    CurrentCell                                d_cell;
};

}  // namespace tujg

#endif
