#ifndef INCLUDED_TUKF_ANDFILTERCRITERION
#define INCLUDED_TUKF_ANDFILTERCRITERION

// The conjunction of child criteria: a row fails at the first child that
// rejects it (later children are not asked); without children every row
// passes.
// The children are held through shared pointers; their order counts for
// evaluation, equality, hashing and the configuration datum.  The hash is
// that of the tag "AND" with its terminating zero, then of each child's hash
// as 4 bytes.
//
// Thread safety: see tukf_filtercriterion.h.
//
//   tukf::AndFilterCriterion combination(allocator);
//   combination.addCriterion(std::move(first));
//   combination.addCriterion(std::move(second));

#include <tukf_filtercriterion.h>
#include <tukf_filtercriterionutil.h>

#include <memory>

namespace tukf {

class AndFilterCriterion : public FilterCriterion {
  public:
    typedef FilterCriterionUtil::Criteria Criteria;

    // No children, on `basicAllocator` (null: the default allocator).
    explicit AndFilterCriterion(kyrma::Allocator *basicAllocator = nullptr);

    // Clones of `original`'s children, in order, made with `basicAllocator`.
    AndFilterCriterion(const AndFilterCriterion &original,
                      kyrma::Allocator *basicAllocator = nullptr);

    AndFilterCriterion &operator=(const AndFilterCriterion &) = delete;

    // Releases the children.
    ~AndFilterCriterion() override;

    // Takes `criterion` over as a shared child (its control block, when
    // one is needed, from this combination's allocator) and appends it.
    void addCriterion(kyrma::ManagedPtr<FilterCriterion> criterion);

    // Appends a shared child.
    void addCriterion(std::shared_ptr<FilterCriterion> criterion);

    const Criteria &criteria() const { return d_criteria; }

    // Every child's, in order.
    void bind(const tukp::Table &table) override;

    kyrma::ManagedPtr<FilterCriterion>
    clone(kyrma::Allocator *allocator) const override;

    void appendDependentColumns(std::pmr::vector<int> *columns) const override;

    // False at the first child that rejects `row`; true when none does.
    bool evaluate(const tukp::RowRef &row) const override;

    // Same class, as many children, each child equal to its counterpart.
    bool isEqual(const FilterCriterion &other) const override;

    std::uint32_t hash() const override;

    // {"type": "and", "criteria": [the children's datums]}.
    void toDatum(kemd::ManagedDatum *result) const override;

  private:
    Criteria          d_criteria;
    kyrma::Allocator *d_allocator_p;
};

}  // namespace tukf

#endif
