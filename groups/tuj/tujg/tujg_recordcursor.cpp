#include <tujg_recordcursor.h>

#include <tujg_recordtemplatetranslator.h>
#include <tujg_recordtemplatetranslatorsection.h>

#include <kyrma_defaultallocator.h>

#include <algorithm>

namespace tujg {

RecordCursor::RecordCursor(const RecordTemplateTranslator *translator,
                           int                             start,
                           int                             length,
                           kyrma::Allocator               *basicAllocator)
: d_translator_p(translator)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_start(start)
, d_length(std::max(length, 0))
, d_arena(d_allocator_p)
{}

RecordCursor::~RecordCursor()
{
    d_iterator.reset();
}

bool RecordCursor::nextSection()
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
        d_walker         = Walker();
        d_walker.section = entry.section;
        d_walker.start   = first - entry.rowOffset;
        d_walker.count   = last - first;
        d_hasWalker      = true;
        return true;
    }
    return false;
}

bool RecordCursor::next()
{
    for (;;) {
        if (d_hasWalker) {
            if (d_iterator && d_iterator->next()) {
                return true;
            }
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
                d_walker.section->markRowRead(row);
                d_iterator.reset();
                d_arena.release();
                const auto &state = *d_walker.section->rows()[std::size_t(row)];
                d_iterator = state.template_p->createTypeIterator(&d_arena);
                // The row is entered once: go on after its last record.
                d_walker.index = std::max(d_walker.index,
                                          state.firstRecord + state.numRecords
                                              - d_walker.start - 1);
                if (d_iterator && d_iterator->next()) {
                    return true;
                }
            }
            d_hasWalker = false;
            d_iterator.reset();
        }
        if (!nextSection()) {
            return false;
        }
    }
}

int RecordCursor::typeIndex() const
{
    return d_iterator ? d_iterator->typeIndex() : -1;
}

}  // namespace tujg
