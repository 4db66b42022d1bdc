#ifndef INCLUDED_TUKF_TRUTHYFILTERCRITERION
#define INCLUDED_TUKF_TRUTHYFILTERCRITERION

// The truth value of one operand (`tukt::DatumUtil::truthValue`): a row
// passes when the operand's value for it is true; an undetermined truth
// value (a text without a number, a date, nil) rejects it.  A constant
// operand is reduced to a BOOLEAN at construction (false when
// undetermined), so that it answers every row alike.  An empty operand, or
// a column that does not resolve, reads as nil and rejects.
//
// Its configuration datum is flat: {"type": "truthy"} followed by "index"
// (a column by index), "name" (by name) or "value" (the constant boolean),
// or nothing more.  Its hash is that of its operand alone.
//
// Thread safety: see tukf_filtercriterion.h.
//
//   tukf::TruthyFilterCriterion flag(tukp::ColumnOrValue(
//                                  tukp::ColumnId("active", a), a), a);

#include <tukf_filtercriterion.h>

#include <tukp_columnorvalue.h>

namespace tukf {

class TruthyFilterCriterion : public FilterCriterion {
  public:
    // A copy of `operand`, a constant replaced by its truth value.
    explicit TruthyFilterCriterion(const tukp::ColumnOrValue &operand,
                                   kyrma::Allocator *basicAllocator = nullptr);

    // The operand of `original` as it is.
    TruthyFilterCriterion(const TruthyFilterCriterion &original,
                          kyrma::Allocator            *basicAllocator = nullptr);

    TruthyFilterCriterion &operator=(const TruthyFilterCriterion &) = delete;

    ~TruthyFilterCriterion() override;

    void bind(const tukp::Table &table) override;

    kyrma::ManagedPtr<FilterCriterion>
    clone(kyrma::Allocator *allocator) const override;

    void appendDependentColumns(std::pmr::vector<int> *columns) const override;

    bool evaluate(const tukp::RowRef &row) const override;

    bool isEqual(const FilterCriterion &other) const override;

    std::uint32_t hash() const override;

    void toDatum(kemd::ManagedDatum *result) const override;

    const tukp::ColumnOrValue &operand() const { return d_operand; }

  private:
    tukp::ColumnOrValue d_operand;
};

}  // namespace tukf

#endif
