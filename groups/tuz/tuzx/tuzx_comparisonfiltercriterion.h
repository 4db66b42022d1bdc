#ifndef INCLUDED_TUZX_COMPARISONFILTERCRITERION
#define INCLUDED_TUZX_COMPARISONFILTERCRITERION

// A row filter criterion that keeps a row when two operands (a column of
// the row or a constant) compare true under one comparison of the
// expression language (`jatx::ValueCompare`, texts without regard to
// letter case): the native form of simple equations, which tests rows
// without running the expression language.
//
// Operation codes and the names the configuration datum writes:
// -1 "LESS_THAN", 0 "EQUALS", 1 "GREATER_THAN", 2 "LESS_THAN_EQUAL",
// 3 "GREATER_THAN_EQUAL", 4 "NOT_EQUAL", any other "UNKNOWN" (which no row
// passes).  Columns named by the operands are found at `bind` regardless
// of ASCII letter case ("Price" finds "price" or "PRICE"); a column the
// table lacks stays unresolved, which rejects every row and reports no
// column.  An empty operand, or an ERROR value on either side, rejects the
// row too.
//
// The configuration datum is {"type": "comparison", "lh_operand": {...},
// "rh_operand": {...}, "operation": name}, an operand as {"columnId":
// index or name}, {"value": constant} or {} when empty.  The hash is the
// seeded SpookyHash of the left operand, the right operand, then the
// operation code as a 4-byte word.  Copies are deep.
//
// Thread safety: see tukf_filtercriterion.h.
//
//   tuzx::ComparisonFilterCriterion lessThanFive(
//       tukp::ColumnOrValue(tukp::ColumnId("price", a), a), five,
//       tuzx::ComparisonFilterCriterion::e_LESS_THAN, a);
//   lessThanFive.bind(table);

#include <tukf_filtercriterion.h>

#include <tukp_columnorvalue.h>

#include <string_view>

namespace tuzx {

class ComparisonFilterCriterion : public tukf::FilterCriterion {
  public:
    enum Operation {
        e_LESS_THAN          = -1,
        e_EQUALS             = 0,
        e_GREATER_THAN       = 1,
        e_LESS_THAN_EQUAL    = 2,
        e_GREATER_THAN_EQUAL = 3,
        e_NOT_EQUAL          = 4
    };

    // The name of `operation` in the configuration datum.
    static std::string_view operationName(int operation);

    // Copies of the operands, unresolved until `bind`.
    ComparisonFilterCriterion(const tukp::ColumnOrValue &lhOperand,
                              const tukp::ColumnOrValue &rhOperand,
                              int                        operation,
                              kyrma::Allocator *basicAllocator = nullptr);

    ComparisonFilterCriterion(const ComparisonFilterCriterion &original,
                              kyrma::Allocator *basicAllocator = nullptr);

    ComparisonFilterCriterion &operator=(const ComparisonFilterCriterion &) =
                                                                      delete;
    ~ComparisonFilterCriterion() override;

    // Resolves each column operand against `table`, names without regard
    // to ASCII case.
    void bind(const tukp::Table &table) override;

    kyrma::ManagedPtr<tukf::FilterCriterion>
    clone(kyrma::Allocator *allocator) const override;

    // The left operand's resolved column, then the right one's, each only
    // when that operand is a column resolved to 0 or more.
    void appendDependentColumns(std::pmr::vector<int> *columns) const override;

    bool evaluate(const tukp::RowRef &row) const override;

    // Same class, equal operands, same operation.
    bool isEqual(const tukf::FilterCriterion &other) const override;

    std::uint32_t hash() const override;

    void toDatum(kemd::ManagedDatum *result) const override;

    const tukp::ColumnOrValue &lhOperand() const { return d_lhOperand; }
    const tukp::ColumnOrValue &rhOperand() const { return d_rhOperand; }
    int                        operation() const { return d_operation; }

  private:
    tukp::ColumnOrValue d_lhOperand;
    tukp::ColumnOrValue d_rhOperand;
    int                 d_operation;
};

}  // namespace tuzx

#endif
