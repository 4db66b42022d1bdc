#ifndef INCLUDED_TUZG_LITERALSUMMARYOPERATION
#define INCLUDED_TUZG_LITERALSUMMARYOPERATION

// The "constant" summary: a constant value computed once per bucket, with
// an optional target column (by name or index).  A write into its cell is
// kept (0), or, with the write-down flag set, written into the target
// column of the bucket's subtree (1).
//
// Thread safety: the script thread.

#include <tuzg_summaryoperation.h>

#include <tukp_columnid.h>

#include <kemd_manageddatum.h>

#include <string>

namespace tuzg {

class LiteralSummaryOperation : public SummaryOperation {
  public:
    explicit LiteralSummaryOperation(const kemd::Datum &value,
                                     kyrma::Allocator  *basicAllocator = nullptr);

    void setWriteDown(bool flag) { d_writeDown = flag; }
    bool writeDown() const { return d_writeDown; }
    int  columnIndex() const { return d_columnIndex; }

    void resolveColumns(const tukp::Table &table) override;
    void evaluate(kemd::ManagedDatum *result, Bucket *bucket) override;
    int  writeAction(const kemd::Datum &value) override;
    void setColumnName(std::string_view name) override;
    void setColumnIndex(int index) override;
    int  numDependentColumns() const override { return d_columnIndex >= 0 ? 1 : 0; }
    int  dependentColumn(int) const override { return d_columnIndex; }
    bool isConstant() const override { return true; }
    bool acceptsColumn() const override { return true; }

  private:
    kemd::ManagedDatum d_value;
    bool               d_writeDown;
    int                d_columnIndex;
    std::string        d_columnName;
    tukp::ColumnId     d_column;
};

}  // namespace tuzg

#endif
