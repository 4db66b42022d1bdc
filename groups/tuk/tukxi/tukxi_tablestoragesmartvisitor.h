#ifndef INCLUDED_TUKXI_TABLESTORAGESMARTVISITOR
#define INCLUDED_TUKXI_TABLESTORAGESMARTVISITOR

// Copies visited cells of a table into a row store, but writes and reports
// only the cells whose value changed: a cell whose stored value equals the
// visited one (datum equality) is left alone and sets `sawEqual`; any other
// is stored and its one-cell rectangle added to a cell-update set.  The
// storage view turns a base event's cell updates into its own, smaller ones
// with it.
//
// STORE is the row store type (`tukb::RowStore`): `cell`(row, column),
// `cellToWrite`(row, column) the same cell to write in place,
// `set`(row, column, value) storing a clone, `adopt`(row, column, value)
// storing the value as it is, and `allocator`.  It is a parameter because
// the row stores live in a package built on this one.
//
// Requires: the visited coordinates lie inside the store; the store and the
// set outlive the visitor.  Thread safety: the store's thread.
//
//   tukxi::TableStorageSmartVisitor<tukb::RowStore> visitor(&store, &cells);
//   base.visitCellValues(&visitor, windows);
//   if (visitor.sawEqual()) { ... }

#include <tukxi_cellupdateset.h>
#include <tukxi_cellupdateutil.h>

#include <tukp_tablevaluevisitor.h>

#include <tukt_cellrange.h>
#include <tukt_datumequalityvisitor.h>

#include <kemd_datum.h>

#include <memory_resource>
#include <vector>

namespace tukxi {

template <class STORE>
class TableStorageSmartVisitor final : public tukp::TableValueVisitor {
  public:
    // Writes into `*store` and reports into `*cells` (neither owned; a
    // null `cells` reports nothing, for a caller that reads `sawEqual`
    // alone).
    TableStorageSmartVisitor(STORE *store, CellUpdateSet *cells)
    : d_store_p(store)
    , d_cells_p(cells)
    , d_list_p(nullptr)
    , d_sawEqual(false)
    , d_keptOther(false)
    {}

    // Writes into `*store` and appends each changed cell to `*cells`, in
    // the order visited.
    TableStorageSmartVisitor(STORE *store, std::pmr::vector<tukt::CellRange> *cells)
    : d_store_p(store)
    , d_cells_p(nullptr)
    , d_list_p(cells)
    , d_sawEqual(false)
    , d_keptOther(false)
    {}

    // `value` (made with `allocator()`) is destroyed when the cell already
    // holds an equal value, else stored as it is.
    void visitOwned(int row, int column, const kemd::Datum &value) override
    {
        const kemd::Datum &cell = d_store_p->cell(row, column);
        if (tukt::DatumEqualityVisitor::areEqual(cell, value)) {
            noteEqual(cell, value);
            kemd::Datum::destroy(value, d_store_p->allocator());
            return;
        }
        report(row, column);
        d_store_p->adopt(row, column, value);
    }

    // A clone of `value` is stored unless the cell already holds an equal
    // value.  A number over a number (the usual cell) is compared and
    // stored in place, the cell found once; the rest apart.
    void visit(int row, int column, const kemd::Datum &value) override
    {
        kemd::Datum &cell = d_store_p->cellToWrite(row, column);
        if (!value.isOwnCopy() || cell.pointer()) {
            visitOther(row, column, value);
            return;
        }
        if (tukt::DatumEqualityVisitor::areEqual(cell, value)) {
            noteEqual(cell, value);
            return;
        }
        report(row, column);
        // What `set` stores for a value that is its own copy over a cell
        // that holds no block.
        cell = kemd::Datum::fromRepresentation(value.word());
    }

    // What `visit` of a visitor that reports nothing does to `*store`,
    // without the visitor: a clone of `value` stored at (`row`, `column`)
    // unless the cell already holds an equal value, and whether it did.
    // For a caller that compares one cell: no visitor is made or destroyed.
    // Flattened: the compare of two numbers stays in line.
    [[gnu::flatten]] static bool storeUnlessEqual(STORE             *store,
                                                  int                row,
                                                  int                column,
                                                  const kemd::Datum &value)
    {
        kemd::Datum &cell = store->cellToWrite(row, column);
        if (!value.isOwnCopy() || cell.pointer()) {
            return storeOtherUnlessEqual(store, row, column, value);
        }
        if (tukt::DatumEqualityVisitor::areEqual(cell, value)) {
            return true;
        }
        cell = kemd::Datum::fromRepresentation(value.word());
        return false;
    }

    // The store's allocator.
    kyrma::Allocator *allocator() const override
    {
        return d_store_p->allocator();
    }

    // Whether a visited value equalled the stored one since the last
    // `clearSawEqual`.
    bool sawEqual() const { return d_sawEqual; }
    void clearSawEqual() { d_sawEqual = false; }

    // Whether a cell kept as equal since construction holds another datum
    // than the one visited (an equal number of another type, a zero of
    // the other sign, another member of a decimal cohort): the store then
    // shows a value its source no longer holds in that form.
    bool keptOtherDatum() const { return d_keptOther; }

    // Whether `kept`, a cell found equal to `offered`, shows `offered` as it
    // is: the same word, or two values with blocks of one type (equal
    // bytes).
    static bool showsSame(const kemd::Datum &kept, const kemd::Datum &offered)
    {
        return kept.word() == offered.word()
               || (kept.pointer() && offered.pointer() && kept.type() == offered.type());
    }

  private:
    // `visit` of any other value or cell.
    [[gnu::noinline]] void visitOther(int row, int column, const kemd::Datum &value)
    {
        const kemd::Datum &cell = d_store_p->cell(row, column);
        if (tukt::DatumEqualityVisitor::areEqual(cell, value)) {
            noteEqual(cell, value);
            return;
        }
        report(row, column);
        d_store_p->set(row, column, value);
    }

    // `storeUnlessEqual` of any other value or cell.
    [[gnu::noinline]] static bool storeOtherUnlessEqual(STORE             *store,
                                                        int                row,
                                                        int                column,
                                                        const kemd::Datum &value)
    {
        if (tukt::DatumEqualityVisitor::areEqual(store->cell(row, column), value)) {
            return true;
        }
        store->set(row, column, value);
        return false;
    }

    void noteEqual(const kemd::Datum &cell, const kemd::Datum &value)
    {
        d_sawEqual = true;
        d_keptOther |= !showsSame(cell, value);
    }

    void report(int row, int column)
    {
        if (d_cells_p) {
            d_cells_p->add(tukt::CellRange{row, 1, column, 1});
        }
        if (d_list_p) {
            CellUpdateUtil::append(d_list_p, row, 1, column, 1);
        }
    }

    STORE                             *d_store_p;
    CellUpdateSet                     *d_cells_p;
    std::pmr::vector<tukt::CellRange> *d_list_p;
    bool                               d_sawEqual;
    bool                               d_keptOther;
};

}  // namespace tukxi

#endif
