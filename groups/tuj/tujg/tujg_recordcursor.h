#ifndef INCLUDED_TUJG_RECORDCURSOR
#define INCLUDED_TUJG_RECORDCURSOR

// Walks the rows of a translator whose records fall in a range, section by
// section, and yields for each row the types of every cell its template
// can show (from the start of that list, wherever the range starts inside
// the row).  Each row is entered once and marked as read.
//
// Thread safety: none; a temporary on the caller's stack.
//
//   tujg::RecordCursor cursor(&translator, 10, 5);
//   while (cursor.next()) { types.push_back(cursor.typeIndex()); }

#include <tujg_recordtemplatetypeiterator.h>

#include <kemma_localsequentialallocator.h>
#include <kyrma_managedptr.h>

namespace kyrma {
class Allocator;
}

namespace tujg {

class RecordTemplateTranslator;
class RecordTemplateTranslatorSection;

class RecordCursor {
  public:
    RecordCursor(const RecordTemplateTranslator *translator,
                 int                             start,
                 int                             length,
                 kyrma::Allocator               *basicAllocator = nullptr);

    RecordCursor(const RecordCursor &)            = delete;
    RecordCursor &operator=(const RecordCursor &) = delete;

    ~RecordCursor();

    bool next();

    int typeIndex() const;

  private:
    struct Walker {
        RecordTemplateTranslatorSection *section = nullptr;
        int                              start   = 0;
        int                              count   = 0;
        int                              index   = -1;
        int                              lastRow = -1;
    };

    bool nextSection();

    const RecordTemplateTranslator                *d_translator_p;
    kyrma::Allocator                              *d_allocator_p;
    int                                            d_start;
    int                                            d_length;
    int                                            d_sectionIndex = -1;
    bool                                           d_hasWalker    = false;
    Walker                                         d_walker;
    kemma::LocalSequentialAllocator<64>            d_arena;
    kyrma::ManagedPtr<RecordTemplateTypeIterator>  d_iterator;
};

}  // namespace tujg

#endif
