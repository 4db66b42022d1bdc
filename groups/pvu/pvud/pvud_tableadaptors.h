#ifndef INCLUDED_PVUD_TABLEADAPTORS
#define INCLUDED_PVUD_TABLEADAPTORS

// The tables a native algorithm reads and writes, offered through COM:
// - `pvud::TableReaderComAdaptor`: `ITableReader` over a `tukp::Table`;
// - `pvud::TableWriterComAdaptor`: the reader with `ITableWriter` and
//   `IMutableTableView`, for the output table;
// - `pvud::TableSchemaReaderComAdaptor`: `ITableSchemaReader`, the column
//   names of any named table.
// Each is a COM object with one plain reference count (vibm_comobject.h),
// made in and freed through the allocator it is given, and refers to its
// table without owning it (the table must outlive the use).
//
// Reader and writer record their construction (CONSTRUCTOR under the
// class name given, with the argument "name") and their calls on the
// context's session as the script table adaptors do, so a recorded session
// reads the same for native and script algorithms: "numRows",
// "numColumns" (result "value"), "columnName" ("column"), "columnIndex"
// ("name"), "getValue" ("row", "column", result "value"), "setValue"
// ("row", "column", "value") and the shape operations under their own
// names.  `getColumnValues` records each cell as a "getValue".
//
// Results: `columnName` out of range S_FALSE (out untouched); `getValue`
// and `getColumnValues` out of range E_INVALIDARG (a count beyond the rows
// too; a negative count reads to the end); `columnIndex` compares
// case-sensitively and answers E_FAIL when no column matches; `setValue`
// writes null for a VARIANT without a datum form and always answers S_OK
// with the table's status in `*status`; a shape operation on a table that
// cannot change its shape, or with ranges outside the table, E_FAIL or
// E_INVALIDARG (logged).  Column names cross as UTF-8 (this platform's
// thread code page), so non-ASCII names round-trip.
//
// Thread safety: the script thread only (the counts are not atomic).
//
//   ITableReader *reader = vibm::ComObjectUtil::create<pvud::TableReaderComAdaptor>(
//       allocator, &table, "AlgorithmReaderTableAdaptor", "ReaderSource", context);
//   reader->AddRef();
//   LONG rows = 0;
//   reader->numRows(&rows);

#include <pvud_imutabletableview.h>
#include <pvud_itablereader.h>
#include <pvud_itableschemareader.h>
#include <pvud_itablewriter.h>

#include <vibm_comobject.h>

#include <memory>

namespace pvudp {
class Context;
}
namespace tukp {
class MutableTable;
class Table;
}
namespace tuzxa {
class AlgorithmHost;
}

namespace pvud {

class TableReaderComAdaptor : public vibm::ComObject<ITableReader> {
  public:
    // Over `table`; takes a node id from `context` and records the
    // construction as `className` with the argument "name" `name`
    // (literals: they are kept).
    TableReaderComAdaptor(std::shared_ptr<kyrma::Allocator> allocator,
                          tukp::Table                      *table,
                          const char                       *className,
                          const char                       *name,
                          std::shared_ptr<pvudp::Context>   context);

    ~TableReaderComAdaptor() override;

    HRESULT numRows(LONG *count) override;
    HRESULT numColumns(LONG *count) override;
    HRESULT columnName(BSTR *name, LONG column) override;
    HRESULT columnIndex(BSTR name, LONG *column) override;
    HRESULT getValue(VARIANT *value, LONG row, LONG column) override;
    HRESULT getColumnValues(VARIANT *values, LONG column, LONG startRow, LONG count) override;

    tukp::Table *table() const { return d_table_p; }
    int          objectId() const { return d_objectId; }

  protected:
    const std::shared_ptr<pvudp::Context> &context() const { return d_context; }

  private:
    tukp::Table                    *d_table_p;
    std::shared_ptr<pvudp::Context> d_context;
    int                             d_objectId;
};

class TableWriterComAdaptor
: public vibm::ComObject<TableReaderComAdaptor, ITableWriter, IMutableTableView> {
  public:
    // As the reader; `host` (may be null) carries the write transactions.
    TableWriterComAdaptor(std::shared_ptr<kyrma::Allocator> allocator,
                          tukp::Table                      *table,
                          const char                       *className,
                          const char                       *name,
                          tuzxa::AlgorithmHost             *host,
                          std::shared_ptr<pvudp::Context>   context);

    ~TableWriterComAdaptor() override;

    // The reader's operations, on both reader interfaces.
    HRESULT numRows(LONG *count) override;
    HRESULT numColumns(LONG *count) override;
    HRESULT columnName(BSTR *name, LONG column) override;
    HRESULT columnIndex(BSTR name, LONG *column) override;
    HRESULT getValue(VARIANT *value, LONG row, LONG column) override;
    HRESULT getColumnValues(VARIANT *values, LONG column, LONG startRow, LONG count) override;

    HRESULT beginTransaction() override;
    HRESULT setValue(LONG *status, LONG row, LONG column, VARIANT *value) override;
    HRESULT endTransaction() override;

    HRESULT removeColumns(LONG column, LONG count) override;
    HRESULT moveColumns(LONG column, LONG count, LONG destination) override;
    HRESULT insertColumns(LONG column, const ColumnHeaderRecord *headers, LONG count) override;
    HRESULT removeRows(LONG row, LONG count) override;
    HRESULT moveRows(LONG row, LONG count, LONG destination) override;
    HRESULT insertRows(LONG row, LONG count) override;

    // The table as a mutable one, or null.
    tukp::MutableTable *mutableTable() const { return d_mutable_p; }

  private:
    tukp::MutableTable   *d_mutable_p;
    tuzxa::AlgorithmHost *d_host_p;
};

class TableSchemaReaderComAdaptor : public vibm::ComObject<ITableSchemaReader> {
  public:
    // Over `table`; nothing is recorded.
    TableSchemaReaderComAdaptor(std::shared_ptr<kyrma::Allocator> allocator,
                                tukp::Table                      *table);

    HRESULT numColumns(LONG *count) override;
    HRESULT columnName(BSTR *name, LONG column) override;

    tukp::Table *table() const { return d_table_p; }

  private:
    tukp::Table *d_table_p;
};

}  // namespace pvud

#endif
