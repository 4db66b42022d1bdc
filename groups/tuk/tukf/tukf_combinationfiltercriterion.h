#ifndef INCLUDED_TUKF_COMBINATIONFILTERCRITERION
#define INCLUDED_TUKF_COMBINATIONFILTERCRITERION

// What the and and or criteria share: an ordered list of child criteria,
// held through shared pointers, whose order counts for evaluation,
// equality, hashing and the configuration datum.  A row is decided by the
// first child whose answer is the combination's deciding answer (false
// for and, true for or); later children are not asked, and when no child
// decides, the answer is the other one.  The hash is that of the
// combination's tag with its terminating zero, then of each child's hash
// as 4 bytes.
//
// Thread safety: see tukf_filtercriterion.h.
//
//   tukf::AndFilterCriterion combination(allocator);   // or Or
//   combination.addCriterion(std::move(first));
//   combination.addCriterion(std::move(second));

#include <tukf_filtercriterion.h>
#include <tukf_filtercriterionutil.h>

#include <memory>
#include <string_view>

namespace tukf {

class CombinationFilterCriterion : public FilterCriterion {
  public:
    typedef FilterCriterionUtil::Criteria Criteria;

    CombinationFilterCriterion &operator=(const CombinationFilterCriterion &) =
                                                                        delete;

    // Releases the children.
    ~CombinationFilterCriterion() override;

    // Takes `criterion` over as a shared child (its control block, when
    // one is needed, from this combination's allocator) and appends it.
    void addCriterion(kyrma::ManagedPtr<FilterCriterion> criterion);

    // Appends a shared child.
    void addCriterion(std::shared_ptr<FilterCriterion> criterion);

    const Criteria &criteria() const { return d_criteria; }

    // Every child's, in order.
    void bind(const tukp::Table &table) override;

    void appendDependentColumns(std::pmr::vector<int> *columns) const override;

    // The deciding answer at the first child that gives it; the other
    // answer when none does.
    bool evaluate(const tukp::RowRef &row) const override;

    // Same class, as many children, each child equal to its counterpart.
    bool isEqual(const FilterCriterion &other) const override;

    std::uint32_t hash() const override;

    // {"type": the combination's type, "criteria": [the children's datums]}.
    void toDatum(kemd::ManagedDatum *result) const override;

  protected:
    // How a combination decides and names itself; lives as long as the
    // program.
    struct Rule {
        bool             decidingAnswer;
        std::string_view hashTag;   // with its terminating zero
        const char      *type;      // the datum's "type"
    };

    // No children, on `basicAllocator` (null: the default allocator).
    CombinationFilterCriterion(const Rule &rule, kyrma::Allocator *basicAllocator);

    // Clones of `original`'s children, in order, made with `basicAllocator`.
    CombinationFilterCriterion(const CombinationFilterCriterion &original,
                               kyrma::Allocator *basicAllocator);

  private:
    const Rule       *d_rule_p;
    Criteria          d_criteria;
    kyrma::Allocator *d_allocator_p;
};

}  // namespace tukf

#endif
