#ifndef INCLUDED_TUKF_ORFILTERCRITERION
#define INCLUDED_TUKF_ORFILTERCRITERION

// The disjunction of child criteria: a row passes at the first child that
// accepts it (later children are not asked); no child accepts, and without
// children every row is rejected.
// The children, their order, equality, hash (of the tag "OR" with its
// terminating zero, then each child's hash) and the configuration datum
// {"type": "or", "criteria": [...]} are the combination's
// (tukf_combinationfiltercriterion.h).
//
// Thread safety: see tukf_filtercriterion.h.
//
//   tukf::OrFilterCriterion combination(allocator);
//   combination.addCriterion(std::move(first));
//   combination.addCriterion(std::move(second));

#include <tukf_combinationfiltercriterion.h>

namespace tukf {

class OrFilterCriterion : public CombinationFilterCriterion {
  public:
    // No children, on `basicAllocator` (null: the default allocator).
    explicit OrFilterCriterion(kyrma::Allocator *basicAllocator = nullptr);

    // Clones of `original`'s children, in order, made with `basicAllocator`.
    OrFilterCriterion(const OrFilterCriterion &original,
                      kyrma::Allocator *basicAllocator = nullptr);

    OrFilterCriterion &operator=(const OrFilterCriterion &) = delete;

    kyrma::ManagedPtr<FilterCriterion>
    clone(kyrma::Allocator *allocator) const override;

  private:
    static const Rule s_rule;
};

}  // namespace tukf

#endif
