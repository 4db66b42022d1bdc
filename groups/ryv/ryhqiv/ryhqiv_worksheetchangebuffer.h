#ifndef INCLUDED_RYHQIV_WORKSHEETCHANGEBUFFER
#define INCLUDED_RYHQIV_WORKSHEETCHANGEBUFFER

// The changed cells of a worksheet gathered during one batch (a row or
// column removal, a retry of failed compilations) and handed to the
// worksheet's owner as few rectangles.
//
// The buffer keeps, ordered by column, a bit set of changed rows per
// column, and tracks the row count the rectangles reach.  Removing rows
// deletes their bits (later rows move up), removing columns drops their
// entries (later columns move left), so that what is taken is in the
// numbering after the change.  `take` scans the rows from the first, and
// within a row the columns from 0; each run of adjacent changed columns
// becomes {row, 1, first column, width}, merged into the rectangle the
// run's first column last joined when that has the same first column and
// width.  The rectangles cover exactly the changed cells, without overlap.
//
// Thread safety: one thread, the worksheet's.
//
//   ryhqiv::WorksheetChangeBuffer buffer(allocator);
//   buffer.open();
//   buffer.add({3, 2, 1, 2});
//   std::vector<ryhqiv::ChangeRectangle> out;
//   buffer.take(&out);                     // {3, 2, 1, 2}
//   buffer.close();

#include <cstdint>
#include <memory_resource>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace ryhqiv {

// Cells [firstRow, firstRow + rowCount) x [firstColumn, firstColumn +
// columnCount).
struct ChangeRectangle {
    std::int32_t firstRow;
    std::int32_t rowCount;
    std::int32_t firstColumn;
    std::int32_t columnCount;

    friend bool operator==(const ChangeRectangle &, const ChangeRectangle &) = default;
};

class WorksheetChangeBuffer {
  public:
    explicit WorksheetChangeBuffer(kyrma::Allocator *basicAllocator = nullptr);
    WorksheetChangeBuffer(const WorksheetChangeBuffer &)            = delete;
    WorksheetChangeBuffer &operator=(const WorksheetChangeBuffer &) = delete;

    // Starts an empty batch.
    void open();
    bool isOpen() const { return d_open; }

    // Marks the cells of `rectangle` changed (non-negative fields).
    void add(const ChangeRectangle &rectangle);

    // The rows [first, first + count) are gone.
    void rowsRemoved(std::uint32_t first, std::uint32_t count);

    // The columns [first, first + count) are gone.
    void columnsRemoved(std::uint32_t first, std::uint32_t count);

    // Appends the merged rectangles to `*result`.
    template <class VECTOR>
    void take(VECTOR *result) const
    {
        forEachRectangle([result](const ChangeRectangle &r) { result->push_back(r); });
    }

    // Frees every entry; the batch is closed.
    void close();

    std::uint32_t trackedRows() const { return d_rows; }

  private:
    typedef std::vector<bool, std::pmr::polymorphic_allocator<bool>> Bits;
    struct Entry {
        std::uint32_t column;
        Bits          rows;
    };

    // Computes the rectangles into a scratch list and calls `sink` on each.
    template <class SINK>
    void forEachRectangle(SINK sink) const;
    void rectangles(std::pmr::vector<ChangeRectangle> *result) const;

    std::pmr::vector<Entry> d_entries;
    std::uint32_t           d_rows;
    bool                    d_open;
};

template <class SINK>
void WorksheetChangeBuffer::forEachRectangle(SINK sink) const
{
    std::pmr::vector<ChangeRectangle> list(d_entries.get_allocator());
    rectangles(&list);
    for (const ChangeRectangle &r : list) {
        sink(r);
    }
}

}  // namespace ryhqiv

#endif
