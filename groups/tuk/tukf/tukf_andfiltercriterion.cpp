#include <tukf_andfiltercriterion.h>

#include <kyrma_defaultallocator.h>
#include <kyrma_sharedptrutil.h>

#include <typeinfo>

namespace tukf {

AndFilterCriterion::AndFilterCriterion(kyrma::Allocator *basicAllocator)
: d_criteria(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

AndFilterCriterion::AndFilterCriterion(const AndFilterCriterion &original,
                                     kyrma::Allocator *basicAllocator)
: d_criteria(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
    FilterCriterionUtil::cloneAll(&d_criteria, original.d_criteria,
                                  d_allocator_p);
}

AndFilterCriterion::~AndFilterCriterion() = default;

void AndFilterCriterion::addCriterion(
    kyrma::ManagedPtr<FilterCriterion> criterion)
{
    d_criteria.push_back(
        kyrma::SharedPtrUtil::toShared(std::move(criterion), d_allocator_p));
}

void AndFilterCriterion::addCriterion(std::shared_ptr<FilterCriterion> criterion)
{
    d_criteria.push_back(std::move(criterion));
}

void AndFilterCriterion::bind(const tukp::Table &table)
{
    FilterCriterionUtil::bindAll(d_criteria, table);
}

kyrma::ManagedPtr<FilterCriterion>
AndFilterCriterion::clone(kyrma::Allocator *allocator) const
{
    return kyrma::ManagedPtrUtil::make<AndFilterCriterion>(allocator, *this,
                                                          allocator);
}

void AndFilterCriterion::appendDependentColumns(
    std::pmr::vector<int> *columns) const
{
    FilterCriterionUtil::appendAll(d_criteria, columns);
}

bool AndFilterCriterion::evaluate(const tukp::RowRef &row) const
{
    for (const std::shared_ptr<FilterCriterion> &criterion : d_criteria) {
        if (!criterion->evaluate(row)) {
            return false;
        }
    }
    return true;
}

bool AndFilterCriterion::isEqual(const FilterCriterion &other) const
{
    if (typeid(other) != typeid(*this)) {
        return false;
    }
    return FilterCriterionUtil::allEqual(
        d_criteria, static_cast<const AndFilterCriterion &>(other).d_criteria);
}

std::uint32_t AndFilterCriterion::hash() const
{
    return FilterCriterionUtil::hashCombination(std::string_view("AND", 4),
                                                d_criteria);
}

void AndFilterCriterion::toDatum(kemd::ManagedDatum *result) const
{
    FilterCriterionUtil::combinationToDatum(result, "and", d_criteria);
}

}  // namespace tukf
