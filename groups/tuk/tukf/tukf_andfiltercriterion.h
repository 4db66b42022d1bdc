#ifndef INCLUDED_TUKF_ANDFILTERCRITERION
#define INCLUDED_TUKF_ANDFILTERCRITERION

// The conjunction of child criteria: a row fails at the first child that
// rejects it (later children are not asked); without children every row
// passes.
// The children, their order, equality, hash (of the tag "AND" with its
// terminating zero, then each child's hash) and the configuration datum
// {"type": "and", "criteria": [...]} are the combination's
// (tukf_combinationfiltercriterion.h).
//
// Thread safety: see tukf_filtercriterion.h.
//
//   tukf::AndFilterCriterion combination(allocator);
//   combination.addCriterion(std::move(first));
//   combination.addCriterion(std::move(second));

#include <tukf_combinationfiltercriterion.h>

namespace tukf {

class AndFilterCriterion : public CombinationFilterCriterion {
  public:
    // No children, on `basicAllocator` (null: the default allocator).
    explicit AndFilterCriterion(kyrma::Allocator *basicAllocator = nullptr);

    // Clones of `original`'s children, in order, made with `basicAllocator`.
    AndFilterCriterion(const AndFilterCriterion &original,
                      kyrma::Allocator *basicAllocator = nullptr);

    AndFilterCriterion &operator=(const AndFilterCriterion &) = delete;

    kyrma::ManagedPtr<FilterCriterion>
    clone(kyrma::Allocator *allocator) const override;

  private:
    static const Rule s_rule;
};

}  // namespace tukf

#endif
