#ifndef INCLUDED_TUZG_STANDARDSUMMARYOPERATION
#define INCLUDED_TUZG_STANDARDSUMMARYOPERATION

// The standard summaries of a header or footer cell, chosen by code: the
// code is the position of the name in a fixed table of sixteen ("sum" 0 to
// "group_id" 15).  Results are DOUBLE except INTEGER for "depth",
// "count_unique" and "count_unique_all"; codes 13 and 14 (served by their
// own classes) and unknown codes give "Not Available", an unresolved
// column an error datum with code 0.  Statistics read values as the
// template shows them; "first", "last", the unique counts and "group_id"
// read the base table.
//
// Thread safety: the script thread.

#include <tuzg_summaryoperation.h>

#include <tukp_columnid.h>

#include <string>
#include <string_view>

namespace kyrma {
class Allocator;
}

namespace tuzg {

class StandardSummaryOperation : public SummaryOperation {
  public:
    enum Code {
        e_SUM              = 0,
        e_AVERAGE          = 1,
        e_MIN              = 2,
        e_MAX              = 3,
        e_STDDEV           = 4,
        e_COUNT            = 5,
        e_MEDIAN           = 6,
        e_COUNT_ALL        = 7,
        e_FIRST            = 8,
        e_LAST             = 9,
        e_DEPTH            = 10,
        e_COUNT_UNIQUE     = 11,
        e_COUNT_UNIQUE_ALL = 12,
        e_NODE_COLLAPSED   = 13,
        e_NODE_ID          = 14,
        e_GROUP_ID         = 15,
        k_NUM_CODES        = 16
    };

    // The name of `code`, empty outside the table.
    static std::string_view codeName(int code);

    // The code of `name`, -1 when it is not one of the sixteen.
    static int codeOf(std::string_view name);

    StandardSummaryOperation(int columnIndex, int code, kyrma::Allocator *basicAllocator = nullptr);
    StandardSummaryOperation(std::string_view  columnName,
                             int               code,
                             kyrma::Allocator *basicAllocator = nullptr);

    int code() const { return d_type; }
    int columnIndex() const { return d_columnIndex; }

    void resolveColumns(const tukp::Table &table) override;
    void evaluate(kemd::ManagedDatum *result, Bucket *bucket) override;
    int  numDependentColumns() const override { return d_type == e_DEPTH ? 0 : 1; }
    int  dependentColumn(int k) const override;
    bool dependsOnRowOrder() const override;

  private:
    int            d_type;
    bool           d_isInvalid;
    int            d_columnIndex;
    std::string    d_columnName;
    tukp::ColumnId d_column;
};

}  // namespace tuzg

#endif
