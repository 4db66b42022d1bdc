#ifndef INCLUDED_TUKF_ORFILTERCRITERION
#define INCLUDED_TUKF_ORFILTERCRITERION

// The disjunction of child criteria: a row passes at the first child that
// accepts it (later children are not asked); no child accepts, and without
// children every row is rejected.
// The children are held through shared pointers; their order counts for
// evaluation, equality, hashing and the configuration datum.  The hash is
// that of the tag "OR" with its terminating zero, then of each child's hash
// as 4 bytes.
//
// Thread safety: see tukf_filtercriterion.h.
//
//   tukf::OrFilterCriterion combination(allocator);
//   combination.addCriterion(std::move(first));
//   combination.addCriterion(std::move(second));

#include <tukf_filtercriterion.h>
#include <tukf_filtercriterionutil.h>

#include <memory>

namespace tukf {

class OrFilterCriterion : public FilterCriterion {
  public:
    typedef FilterCriterionUtil::Criteria Criteria;

    // No children, on `basicAllocator` (null: the default allocator).
    explicit OrFilterCriterion(kyrma::Allocator *basicAllocator = nullptr);

    // Clones of `original`'s children, in order, made with `basicAllocator`.
    OrFilterCriterion(const OrFilterCriterion &original,
                      kyrma::Allocator *basicAllocator = nullptr);

    OrFilterCriterion &operator=(const OrFilterCriterion &) = delete;

    // Releases the children.
    ~OrFilterCriterion() override;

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

    // True at the first child that accepts `row`; false when none does.
    bool evaluate(const tukp::RowRef &row) const override;

    // Same class, as many children, each child equal to its counterpart.
    bool isEqual(const FilterCriterion &other) const override;

    std::uint32_t hash() const override;

    // {"type": "or", "criteria": [the children's datums]}.
    void toDatum(kemd::ManagedDatum *result) const override;

  private:
    Criteria          d_criteria;
    kyrma::Allocator *d_allocator_p;
};

}  // namespace tukf

#endif
