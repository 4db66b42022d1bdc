/*
 * Runs an ordered list of child criteria under one rule, which a derived class passes in and
 * copies share by pointer. Evaluation is decided here, while the other operations hand the whole
 * list to the shared helpers.
 */
#include <tukf_combinationfiltercriterion.h>

#include <kyrma_defaultallocator.h>
#include <kyrma_sharedptrutil.h>

#include <typeinfo>

namespace tukf {

CombinationFilterCriterion::CombinationFilterCriterion(
    const Rule       &rule,
    kyrma::Allocator *basicAllocator)
: d_rule_p(&rule)
, d_criteria(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

// Children are cloned, not shared: `bind` rewrites column indexes inside a criterion, so a shared
// child would carry one copy's binding into the other.
CombinationFilterCriterion::CombinationFilterCriterion(
    const CombinationFilterCriterion &original,
    kyrma::Allocator                 *basicAllocator)
: d_rule_p(original.d_rule_p)
, d_criteria(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
    FilterCriterionUtil::cloneAll(&d_criteria, original.d_criteria,
                                  d_allocator_p);
}

CombinationFilterCriterion::~CombinationFilterCriterion() = default;

void CombinationFilterCriterion::addCriterion(
    kyrma::ManagedPtr<FilterCriterion> criterion)
{
    d_criteria.push_back(
        kyrma::SharedPtrUtil::toShared(std::move(criterion), d_allocator_p));
}

void CombinationFilterCriterion::addCriterion(
    std::shared_ptr<FilterCriterion> criterion)
{
    // The caller may keep its own pointer to this child, and a `bind` through either holder then
    // changes it for both.
    d_criteria.push_back(std::move(criterion));
}

void CombinationFilterCriterion::bind(const tukp::Table &table)
{
    FilterCriterionUtil::bindAll(d_criteria, table);
}

void CombinationFilterCriterion::appendDependentColumns(
    std::pmr::vector<int> *columns) const
{
    FilterCriterionUtil::appendAll(d_criteria, columns);
}

bool CombinationFilterCriterion::evaluate(const tukp::RowRef &row) const
{
    // With a deciding answer of false and children answering true, false, true, the second child
    // ends the loop and the third is not asked.
    const bool deciding = d_rule_p->decidingAnswer;
    for (const std::shared_ptr<FilterCriterion> &criterion : d_criteria) {
        if (criterion->evaluate(row) == deciding) {
            return deciding;
        }
    }
    // Also reached without children: a deciding answer of false then gives true, and one of true
    // gives false.
    return !deciding;
}

bool CombinationFilterCriterion::isEqual(const FilterCriterion &other) const
{
    // Compares the dynamic types, so an and never equals an or with the same children; the cast
    // below relies on it.
    if (typeid(other) != typeid(*this)) {
        return false;
    }
    return FilterCriterionUtil::allEqual(
        d_criteria,
        static_cast<const CombinationFilterCriterion &>(other).d_criteria);
}

std::uint32_t CombinationFilterCriterion::hash() const
{
    return FilterCriterionUtil::hashCombination(d_rule_p->hashTag, d_criteria);
}

void CombinationFilterCriterion::toDatum(kemd::ManagedDatum *result) const
{
    FilterCriterionUtil::combinationToDatum(result, d_rule_p->type, d_criteria);
}

}  // namespace tukf
