#ifndef INCLUDED_TUKX_COLUMNSELECTIONTRANSFORMER
#define INCLUDED_TUKX_COLUMNSELECTIONTRANSFORMER

// A live view with the base table's rows and a list of chosen columns, each
// bound to a base column by name and shown under a view name of its own.
// A chosen column the base does not have (yet) is missing: it reads nil,
// ignores writes (the checked write succeeds with 0, so that callers may
// bind columns before the base has them) and comes alive, reported as an
// update of the whole view column, when a base column insert makes its
// name resolve.  A column that loses its base column the same way reads
// nil again and is reported once as a whole-column update.  The view never
// emits column changes: its columns are the selection, only ever added.
// Over a basic table, or a table showing a storage view's columns (a
// `tukx::StorageHolder`), a column bound to a stored cell is read and
// written in place, as the base's index of the column was resolved at the
// last column change the view was told of; the storage view then counts
// those writes for this view too, and the reads in place are tallied once
// for both views (their counters add them up when read).  Reads down a
// column the storage keeps per row take the cells from their array, and
// the next cells of a pass of writes the storage holds back are written
// by this view itself, until the storage drops either; reads down a basic
// base's column take its index as bound until the next event.
//
// This is not `tukx::ColumnSelectTableTransformer`, whose selection can be
// replaced and whose column changes are reported as such.
//
// The view owns its base and observes it for its whole life.  Thread
// safety: one thread at a time, the base's.
//
//   tukx::ColumnSelectionTransformer view(std::move(base), allocator);
//   view.addColumn("price", "p");      // view column 0
//   view.addColumn("later", "later");  // reads nil until the base has it

#include <tukx_storagetabletransformer.h>

#include <tukpi_tabletransformerpartialimp.h>

#include <tukp_columnid.h>
#include <tukp_columninfo.h>

#include <kemd_datum.h>
#include <kyrma_managedptr.h>

#include <cstddef>
#include <functional>
#include <memory_resource>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace tukb {
class BasicTable;
}

namespace tukx {


// One view column: the base column reference, the view column's
// description and whether the reference failed to resolve.
struct ColumnSelectionTransformer_Entry {
    tukp::ColumnId   reference;
    tukp::ColumnInfo info;
    bool             missing = true;
    // The own column of the base's storage view that the resolved base
    // column is (see `tukx::StorageHolder`), null when it is none.
    StorageTableTransformer_Column *ownColumn = nullptr;

    explicit ColumnSelectionTransformer_Entry(kyrma::Allocator *basicAllocator =
                                                  nullptr);
    ColumnSelectionTransformer_Entry(
        const ColumnSelectionTransformer_Entry &original,
        kyrma::Allocator                       *basicAllocator = nullptr);
    ColumnSelectionTransformer_Entry &
    operator=(const ColumnSelectionTransformer_Entry &) = default;

    // The resolved base column, -1 when missing.
    int baseColumn() const { return missing ? -1 : reference.resolvedIndex(); }
};

class ColumnSelectionTransformer : public tukpi::TableTransformerPartialImp {
  public:
    typedef ColumnSelectionTransformer_Entry Entry;

    // No columns yet; takes `base` over and observes it.  On
    // `basicAllocator` (null: the default allocator).
    explicit ColumnSelectionTransformer(kyrma::ManagedPtr<tukp::Table> base,
                                        kyrma::Allocator *basicAllocator =
                                            nullptr);

    // Stops observing the base and releases it.
    ~ColumnSelectionTransformer() override;

    // Appends a view column named `viewColumnName` showing the base column
    // named `baseColumnName` (missing while the base has none).  No event.
    void addColumn(std::string_view baseColumnName,
                   std::string_view viewColumnName);

    const Entry &entry(int column) const { return d_entries[column]; }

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
    const tukp::ColumnInfo &columnInfo(int column) const override;
    int columnIndex(std::string_view name) const override;

    // The counters, the writes and reads in place a storage base still
    // holds counted.
    const tukp::TableStatistics *statistics() const override;

    // Passes the base's row changes on; base column changes re-bind the
    // view columns and show as whole-column updates where a column's
    // cells changed; base cell updates go to every view column bound to
    // the updated base columns.
    void processEvent(const tukp::Table      *table,
                      const tukt::TableEvent &event) override;

  private:
    bool isInRange(int row, int column) const;

    // Re-binds every entry after a change of the base's columns and adds
    // a whole-column update for each entry whose cells changed.
    void rebind(const tukt::TableEvent            &event,
                std::pmr::vector<tukt::CellRange> *updates,
                kyrma::Allocator                  *scratch);

    // Appends to `*updates` a column of each view column bound to a base
    // column `event` updates cells of, those cells' rows.
    void addViewCellUpdates(const tukt::TableEvent            &event,
                            std::pmr::vector<tukt::CellRange> *updates) const;

    struct NameHash {
        typedef void is_transparent;
        std::size_t operator()(std::string_view name) const
        {
            return std::hash<std::string_view>()(name);
        }
    };
    typedef std::pmr::unordered_map<std::pmr::string, int, NameHash,
                                    std::equal_to<>>
        NameIndex;

    // `valuePtr` of a column not read in place last.
    const kemd::Datum *valuePtrOf(kemd::ManagedDatum *buffer, int row, int column) const;

    // Binds `*entry`'s resolved base column to the storage's own column
    // it shows, if any.
    void bindInPlace(Entry *entry) const;

    kyrma::ManagedPtr<tukp::Table> d_base;
    // Where the base's cells are reached in place: a chain of stages over
    // stages would otherwise pass every read and write down the chain.
    // The storage view the base shows (null: none), and the base itself
    // when it is a plain basic table (null otherwise).
    StorageTableTransformer       *d_storage_p;
    const tukb::BasicTable        *d_basic_p;
    // The reads in place not yet counted and the column read in place
    // (registered with the storage), and the pass of writes the storage
    // holds for this view.
    mutable StorageTableTransformer_ReadTally d_readTally;
    StorageTableTransformer_WriteCursor       d_writeCursor;
    // The column read from a plain basic base last and its index there,
    // kept until the next event (-1: none).
    mutable int                               d_basicColumn = -1;
    mutable int                               d_basicIndex  = -1;
    std::pmr::vector<Entry>        d_entries;
    NameIndex                      d_nameIndex;
    kemd::Datum                    d_nil;
};

}  // namespace tukx

#endif
