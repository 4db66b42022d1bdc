#ifndef INCLUDED_TUKB_NULLTABLE
#define INCLUDED_TUKB_NULLTABLE

// The empty table: no rows, no columns, no observers, no statistics.
// Views stand it (or a class derived from it) in for a base they do not
// have yet, so that their code can always call a table.  It counts
// transaction depth and nothing else: observers are ignored (it never
// emits), writes are ignored or refused with -1, reads leave their result
// untouched.  Every column description is one process-wide empty
// description (no name, type UNKNOWN).
//
// Thread safety: one thread at a time; the shared description is made on
// first use.
//
//   tukb::NullTable none;
//   tukp::Table *base = &none;   // until a real base arrives

#include <tukp_table.h>

namespace tukb {

class NullTable : public tukp::Table {
  public:
    NullTable() = default;
    NullTable(const NullTable &)            = delete;
    NullTable &operator=(const NullTable &) = delete;
    ~NullTable() override;

    void beginTransaction() override;
    void endTransaction() override;
    bool isTransactionActive() const override;

    void appendObserver(tukp::TableObserver *observer) override;
    void removeObserver(tukp::TableObserver *observer) override;

    void setValue(int row, int column, const kemd::Datum &value) override;

    // -1; `*error` untouched.
    int setValueChecked(tukp::TableError  *error,
                        int                row,
                        int                column,
                        const kemd::Datum &value) override;

    int numRows() const override;
    int numColumns() const override;

    // Leaves `*result` untouched.
    void getValue(kemd::ManagedDatum *result, int row, int column) const override;

    // -1; `*result` untouched.
    int getValueChecked(kemd::ManagedDatum *result,
                        int                 row,
                        int                 column) const override;

    // The buffer's datum, untouched.
    const kemd::Datum *valuePtr(kemd::ManagedDatum *buffer,
                                int                 row,
                                int                 column) const override;

    // Null.
    const kemd::Datum *valuePtrChecked(kemd::ManagedDatum *buffer,
                                       int                 row,
                                       int column) const override;

    // Visits nothing.
    void visitCellValues(tukp::TableValueVisitor     *visitor,
                         tukt::Span<tukp::CellWindow> windows) const override;

    // The shared empty description, whatever `column`.
    const tukp::ColumnInfo &columnInfo(int column) const override;

    // -1.
    int columnIndex(std::string_view name) const override;

    // Null: the null table keeps no counters.
    const tukp::TableStatistics *statistics() const override;

  private:
    int d_transactionDepth = 0;
};

}  // namespace tukb

#endif
