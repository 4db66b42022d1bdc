#ifndef INCLUDED_MEJPI_MUTABLETABLEPARTIALIMP
#define INCLUDED_MEJPI_MUTABLETABLEPARTIALIMP

// The native base of the script tables whose underlying table can be
// edited (basic and index tables, worksheets, adaptors): a table base
// (`mejpi::TablePartialImp`) whose table is a `tukp::MutableTable`, with
// the 17 editing members scripts call, in registration order:
// "insertRows", "moveRow", "moveRows", "removeRows" (row edits,
// `mejpi::MutableTableUtil`), "insertColumn", "moveColumn",
// "moveColumns", "removeColumns" (column edits, tested here with the same
// rules against the column count), "disableWindowWriter", and the eight
// bulk writers ("insertRowsWithValues" ... "setColumnValuesByRangeCoerced",
// `mejpi::MutableTableUtil`).
//
// Each member runs in the call-recording frame: at level 2 it records its
// arguments (by name, "values" as its contents) before they are tested,
// so a refused call is recorded too; at level 3 the bare call.  A refusal
// is an UNSPECIFIED_ERROR in the result holder and changes nothing.
// "disableWindowWriter" switches the bulk writers from the window-writer
// path to the transaction path for good.
//
// Disposal releases the table (`releaseTable` clears the two cached
// pointers first); the members then fail with DISPOSED_OBJECT and never
// reach it.
//
// Thread safety: the script thread.
//
//   class BasicTable : public mejpi::MutableTablePartialImp {
//       BasicTable(...) : MutableTablePartialImp(e, c, m, name, "BasicTable")
//       { setTable(makeStoredTable()); initRecording(); }
//   };

#include <mejpi_tablepartialimp.h>

#include <kyrma_managedptr.h>

#include <string_view>

namespace tukp {
class MutableTable;
}
namespace tukpi {
class MutableTablePartialImp;
}

namespace mejpi {

class MutableTablePartialImp : public TablePartialImp {
  public:
    MutableTablePartialImp(zukp::Engine     *engine,
                           mejgc::Context   *context,
                           mejgc::Model     *model,
                           std::string_view  name,
                           std::string_view  typeName,
                           kyrma::Allocator *basicAllocator = nullptr);
    ~MutableTablePartialImp() override;

    // Adds the common table members, then the 17 editing members.
    static void registerScriptMethods(zukt::Blueprint *blueprint);

    // Takes `table` as the underlying table and keeps its writable side.
    void setTable(kyrma::ManagedPtr<tukp::MutableTable> table);

    // Makes `table` (not owned; kept alive by the underlying table) the
    // target of the editing members in place of the underlying table, for
    // tables that are edited through a store below a view of it; null
    // clears the target.
    void setEditingTarget(tukp::MutableTable *table);

    // Clears the writable side, then releases the table as the base does.
    void releaseTable() override;

    // ---- editing members

    void insertRows(kemd::ManagedDatum *result, int row, int count);
    void moveRow(kemd::ManagedDatum *result, int row, int destination);
    void moveRows(kemd::ManagedDatum *result,
                  int                 destination,
                  int                 source,
                  int                 count);
    void removeRows(kemd::ManagedDatum *result, int row, int count);
    void insertColumn(kemd::ManagedDatum *result,
                      int                 column,
                      std::string_view    name,
                      int                 type);
    void moveColumn(kemd::ManagedDatum *result, int column, int destination);
    void moveColumns(kemd::ManagedDatum *result,
                     int                 destination,
                     int                 source,
                     int                 count);
    void removeColumns(kemd::ManagedDatum *result, int column, int count);
    void disableWindowWriter();
    void insertRowsWithValues(kemd::ManagedDatum *result,
                              int                 row,
                              const kemd::Datum  &values);
    void insertRowsWithValuesCoerced(kemd::ManagedDatum *result,
                                     int                 row,
                                     const kemd::Datum  &values);
    void setRowValuesByName(kemd::ManagedDatum *result,
                            int                 row,
                            const kemd::Datum  &values);
    void setRowValuesByNameCoerced(kemd::ManagedDatum *result,
                                   int                 row,
                                   const kemd::Datum  &values);
    void setRowValuesByRange(kemd::ManagedDatum *result,
                             int                 row,
                             int                 offset,
                             const kemd::Datum  &values);
    void setRowValuesByRangeCoerced(kemd::ManagedDatum *result,
                                    int                 row,
                                    int                 offset,
                                    const kemd::Datum  &values);
    void setColumnValuesByRange(kemd::ManagedDatum *result,
                                int                 column,
                                int                 offset,
                                const kemd::Datum  &values);
    void setColumnValuesByRangeCoerced(kemd::ManagedDatum *result,
                                       int                 column,
                                       int                 offset,
                                       const kemd::Datum  &values);

    // ---- accessors

    tukp::MutableTable *mutableTable() const { return d_mutableTable_p; }
    tukpi::MutableTablePartialImp *mutableTableImp() const
    {
        return d_mutableTableImp_p;
    }
    bool isWindowWriterEnabled() const { return d_windowWriterEnabled; }

  private:
    // The writable table, or null with DISPOSED_OBJECT in `*result` once
    // the table is released.
    tukp::MutableTable *editable(kemd::ManagedDatum *result) const;

    tukp::MutableTable            *d_mutableTable_p;
    tukpi::MutableTablePartialImp *d_mutableTableImp_p;
    bool                           d_windowWriterEnabled;
};

}  // namespace mejpi

#endif
