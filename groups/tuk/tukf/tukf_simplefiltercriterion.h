#ifndef INCLUDED_TUKF_SIMPLEFILTERCRITERION
#define INCLUDED_TUKF_SIMPLEFILTERCRITERION

// One comparison between two operands (`tukp::ColumnOrValue`: a constant,
// a column, or nothing), chosen once at construction from the operation and
// the case-sensitivity:
//
// | operation          | case-sensitive          | caseless (both strings) |
// |--------------------|-------------------------|-------------------------|
// | EQUALS             | datum equality          | caseless comparison 0   |
// | NOT_EQUAL          | not equality            | caseless comparison !0  |
// | LESS_THAN          | order decided and less  | caseless < 0            |
// | LESS_THAN_EQUAL    | not decided, or less    | caseless <= 0           |
// | GREATER_THAN       | decided and not less    | caseless > 0            |
// | GREATER_THAN_EQUAL | not decided, or not less| caseless >= 0           |
// | STARTS_WITH        | both strings, right a prefix of left              |
// | ENDS_WITH          | both strings, right a suffix of left              |
// | CONTAINS           | both strings, right (empty, or) inside left       |
//
// The order is the strict datum order, equality datum equality
// (tukt_datumorderingvisitor.h, tukt_datumequalityvisitor.h); the caseless
// comparison folds ASCII A-Z to a-z and compares unsigned bytes, a proper
// prefix first; caseless forms of the ordered operations fall back to the
// case-sensitive ones when the operands are not both strings.  The string
// operations compare bytes (after `tolower` of the "C" locale when
// caseless) and are false unless both operands are strings.  An operation
// number outside the table rejects every row (and has the empty name).
// A missing column or an empty operand reads as nil.
//
// Thread safety: see tukf_filtercriterion.h.
//
//   tukf::SimpleFilterCriterion test(tukf::SimpleFilterCriterion::e_EQUALS,
//                                    column, constant, true, allocator);
//   test.bind(table);  bool passes = test.evaluate(tukp::RowRef{&table, 3});

#include <tukf_filtercriterion.h>

#include <tukp_columnorvalue.h>

#include <cstdint>
#include <string_view>

namespace kemd {
class Datum;
}

namespace tukf {

class SimpleFilterCriterion : public FilterCriterion {
  public:
    enum Operation : std::int32_t {
        e_EQUALS             = 0,
        e_NOT_EQUAL          = 1,
        e_LESS_THAN          = 2,
        e_LESS_THAN_EQUAL    = 3,
        e_GREATER_THAN       = 4,
        e_GREATER_THAN_EQUAL = 5,
        e_STARTS_WITH        = 6,
        e_ENDS_WITH          = 7,
        e_CONTAINS           = 8
    };

    typedef bool (*Function)(const kemd::Datum &lhs, const kemd::Datum &rhs);

    // The name `toDatum` writes for `operation` ("EQUALS" ...), the empty
    // text for a number outside the table.
    static std::string_view operationName(int operation);

    // The comparison of `operation` (see above).
    SimpleFilterCriterion(Operation                  operation,
                          const tukp::ColumnOrValue &lhOperand,
                          const tukp::ColumnOrValue &rhOperand,
                          bool                       caseSensitive,
                          kyrma::Allocator          *basicAllocator = nullptr);

    SimpleFilterCriterion(const SimpleFilterCriterion &original,
                          kyrma::Allocator            *basicAllocator = nullptr);

    SimpleFilterCriterion &operator=(const SimpleFilterCriterion &) = delete;

    ~SimpleFilterCriterion() override;

    void bind(const tukp::Table &table) override;

    kyrma::ManagedPtr<FilterCriterion>
    clone(kyrma::Allocator *allocator) const override;

    // The left operand's resolved column, then the right one's, each when
    // that operand is a column resolved to 0 or more.
    void appendDependentColumns(std::pmr::vector<int> *columns) const override;

    // The function on the two operands' values for `row`; a row for which
    // an operand yields no value at all passes.
    bool evaluate(const tukp::RowRef &row) const override;

    bool isEqual(const FilterCriterion &other) const override;

    std::uint32_t hash() const override;

    // {"type": "simple", "operation": name, "lh_operand": {...},
    //  "rh_operand": {...}, "caseSensitive": flag}; an operand map holds
    // "columnId" (index or name) or "value", or nothing.
    void toDatum(kemd::ManagedDatum *result) const override;

    Operation                  operation() const { return d_operation; }
    bool                       caseSensitive() const { return d_caseSensitive; }
    const tukp::ColumnOrValue &lhOperand() const { return d_lhOperand; }
    const tukp::ColumnOrValue &rhOperand() const { return d_rhOperand; }

  private:
    Operation           d_operation;
    Function            d_function;
    bool                d_caseSensitive;
    tukp::ColumnOrValue d_lhOperand;
    tukp::ColumnOrValue d_rhOperand;
};

}  // namespace tukf

#endif
