#ifndef INCLUDED_MEFT_CELLUPDATEBITMAP
#define INCLUDED_MEFT_CELLUPDATEBITMAP

// Which cells of a table changed: one bit per (row, column), kept per
// column in a list of column nodes sorted by column, that follows row and
// column deletions and reports the marked cells as cell-update rectangles
// (the form in which table events name updated cells).  Runs that repeat
// with the same columns on consecutive rows merge into one rectangle.
//
//   meft::CellUpdateBitmap bitmap(allocator);
//   bitmap.markRectangle({0, 1, 0, 2});           // row 0, columns 0-1
//   bitmap.markRectangle({1, 1, 0, 2});           // row 1, columns 0-1
//   std::vector<meft::CellUpdateRectangle> out;
//   bitmap.toRectangles(&out);                    // {0, 2, 0, 2}
//
// Thread safety: none; one thread at a time.  Not copyable (the nodes are
// owned).

#include <meft_indexrange.h>

#include <cstdint>
#include <iosfwd>
#include <vector>

namespace kyrma { class Allocator; }

namespace meft {

struct CellUpdateRectangle {
    int rowStart    = 0;
    int rowCount    = 0;
    int columnStart = 0;
    int columnCount = 0;

    friend bool operator==(const CellUpdateRectangle &,
                           const CellUpdateRectangle &) = default;
};

// Prints "{rowStart, rowCount, columnStart, columnCount}".
std::ostream &operator<<(std::ostream &, const CellUpdateRectangle &);

class CellUpdateBitmap {
  public:
    // An empty bitmap of 0 rows; nodes and bit vectors come from
    // `allocator` (the default when null).
    explicit CellUpdateBitmap(kyrma::Allocator *allocator = nullptr);
    CellUpdateBitmap(const CellUpdateBitmap &)            = delete;
    CellUpdateBitmap &operator=(const CellUpdateBitmap &) = delete;
    ~CellUpdateBitmap();

    // Marks every cell of `rectangle`, raising the row count to its end.
    // A rectangle with a negative field, or one whose end does not fit an
    // int, is ignored (returns -1); 0 otherwise.
    int markRectangle(const CellUpdateRectangle &rectangle);

    // Deletes the rows of `range`; later rows move down.
    void removeRows(const IndexRange &range);

    // Deletes the columns of `range`; later columns move down.
    void removeColumns(const IndexRange &range);

    // Replaces `*result` by the rectangles that cover the marked cells,
    // each cell exactly once, in the order they were opened (by starting
    // row, then by column).
    void toRectangles(std::vector<CellUpdateRectangle> *result) const;

    // Unmarks everything and drops every column (the row count stays).
    void clear();

    // The number of rows covered.
    int rowCount() const { return d_rowCount; }

    // The number of columns with a node.
    int numColumns() const { return d_numNodes; }

  private:
    struct Node {
        Node          *prev;
        Node          *next;
        int            column;
        std::uint32_t *words;
        int            numWords;  // capacity of `words`
        int            numBits;   // rows this column covers
    };

    Node *findOrCreate(int column);
    void  resize(Node *node, int numBits);
    void  freeNode(Node *node);
    bool  isSet(const Node *node, int row) const;

    kyrma::Allocator *d_allocator;
    Node             *d_sentinel;
    int               d_numNodes;
    int               d_rowCount;
};

}  // namespace meft

#endif
