#ifndef INCLUDED_TUKX_CROSSJOINTABLETRANSFORMER
#define INCLUDED_TUKX_CROSSJOINTABLETRANSFORMER

// The live Cartesian product of two tables: row r pairs left row r / R with
// right row r mod R (R the right's row count), the left's columns come
// first, then the right's.  Nothing is stored: every read and write is one
// call on the base that owns the cell (row -1 when either base is empty,
// so the checked forms answer the base's out-of-range result).
//
// The view observes both bases (once when they are the same table) and
// waits while either of them has announced an event it has not delivered;
// an event that arrives meanwhile is kept, per base, and a second one of
// the same base is folded into it.  When the last announced event
// arrives, both sides are translated into one event of the view
// (`tukx::CrossJoinEventTranslator`).
//
// The view owns both bases; on destruction the right one is released
// before the left.  Thread safety: one thread at a time, the bases'.
//
//   tukx::CrossJoinTableTransformer view(std::move(left), std::move(right),
//                                        allocator);

#include <tukpi_tabletransformerpartialimp.h>

#include <tukt_tableeventbuilder.h>

#include <kyrma_managedptr.h>

#include <optional>
#include <string_view>

namespace kyrma {
class Allocator;
}

namespace tukx {

class CrossJoinTableTransformer : public tukpi::TableTransformerPartialImp {
  public:
    // Takes both bases over (`right` may show the same table as `left`;
    // then one of the two must not delete it) and observes them.  On
    // `basicAllocator` (null: the default allocator).
    CrossJoinTableTransformer(kyrma::ManagedPtr<tukp::Table> left,
                              kyrma::ManagedPtr<tukp::Table> right,
                              kyrma::Allocator *basicAllocator = nullptr);

    // Stops observing, then releases the right base and then the left.
    ~CrossJoinTableTransformer() override;

    const tukp::Table *left() const { return d_left.get(); }
    const tukp::Table *right() const { return d_right.get(); }

    void setValue(int row, int column, const kemd::Datum &value) override;
    int  setValueChecked(tukp::TableError  *error,
                         int                row,
                         int                column,
                         const kemd::Datum &value) override;
    int  numRows() const override;
    int  numColumns() const override;
    void getValue(kemd::ManagedDatum *result, int row, int column) const override;
    int  getValueChecked(kemd::ManagedDatum *result,
                         int                 row,
                         int                 column) const override;
    const kemd::Datum *valuePtr(kemd::ManagedDatum *buffer,
                                int                 row,
                                int                 column) const override;
    const kemd::Datum *valuePtrChecked(kemd::ManagedDatum *buffer,
                                       int                 row,
                                       int column) const override;
    // At most one visit of each base per window (the right one with at
    // most two windows); each visited cell goes to every view row that
    // shows it.
    void visitCellValues(tukp::TableValueVisitor     *visitor,
                         tukt::Span<tukp::CellWindow> windows) const override;
    const tukp::ColumnInfo &columnInfo(int column) const override;
    // The left's column of that name, else the right's behind the left's.
    int columnIndex(std::string_view name) const override;

    // Records which base announced an event; the view announces its own
    // once.
    void setEventPending(const tukp::Table *table) override;

    void processEvent(const tukp::Table      *table,
                      const tukt::TableEvent &event) override;

  private:
    // One base's event kept while the other base's is still due: the
    // events so far folded into one, and the base's counts before the
    // first of them (the starting point of the folding).
    struct Stored {
        tukt::TableEventBuilder event;
        int                     rowsBefore    = 0;
        int                     columnsBefore = 0;

        Stored(int version, kyrma::Allocator *basicAllocator)
        : event(version, basicAllocator)
        {}
    };

    // The base of view column `*column`, which becomes the base's column,
    // and of view row `*row`, which becomes the base's row (-1 when the
    // view has no rows).
    const tukp::Table *locate(int *row, int *column) const;

    // Keeps `event` of `table` (side 0 left, 1 right) for later.
    void store(int side, const tukp::Table &table, const tukt::TableEvent &event);

    kyrma::ManagedPtr<tukp::Table> d_left;
    kyrma::ManagedPtr<tukp::Table> d_right;
    bool                           d_leftPending  = false;
    bool                           d_rightPending = false;
    std::optional<Stored>          d_stored[2];
};

}  // namespace tukx

#endif
