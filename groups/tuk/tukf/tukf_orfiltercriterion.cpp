#include <tukf_orfiltercriterion.h>

#include <kyrma_defaultallocator.h>
#include <kyrma_sharedptrutil.h>

#include <typeinfo>

namespace tukf {

OrFilterCriterion::OrFilterCriterion(kyrma::Allocator *basicAllocator)
: d_criteria(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

OrFilterCriterion::OrFilterCriterion(const OrFilterCriterion &original,
                                     kyrma::Allocator *basicAllocator)
: d_criteria(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
    FilterCriterionUtil::cloneAll(&d_criteria, original.d_criteria,
                                  d_allocator_p);
}

OrFilterCriterion::~OrFilterCriterion() = default;

void OrFilterCriterion::addCriterion(
    kyrma::ManagedPtr<FilterCriterion> criterion)
{
    d_criteria.push_back(
        kyrma::SharedPtrUtil::toShared(std::move(criterion), d_allocator_p));
}

void OrFilterCriterion::addCriterion(std::shared_ptr<FilterCriterion> criterion)
{
    d_criteria.push_back(std::move(criterion));
}

void OrFilterCriterion::bind(const tukp::Table &table)
{
    FilterCriterionUtil::bindAll(d_criteria, table);
}

kyrma::ManagedPtr<FilterCriterion>
OrFilterCriterion::clone(kyrma::Allocator *allocator) const
{
    return kyrma::ManagedPtrUtil::make<OrFilterCriterion>(allocator, *this,
                                                          allocator);
}

void OrFilterCriterion::appendDependentColumns(
    std::pmr::vector<int> *columns) const
{
    FilterCriterionUtil::appendAll(d_criteria, columns);
}

bool OrFilterCriterion::evaluate(const tukp::RowRef &row) const
{
    for (const std::shared_ptr<FilterCriterion> &criterion : d_criteria) {
        if (criterion->evaluate(row)) {
            return true;
        }
    }
    return false;
}

bool OrFilterCriterion::isEqual(const FilterCriterion &other) const
{
    if (typeid(other) != typeid(*this)) {
        return false;
    }
    return FilterCriterionUtil::allEqual(
        d_criteria, static_cast<const OrFilterCriterion &>(other).d_criteria);
}

std::uint32_t OrFilterCriterion::hash() const
{
    return FilterCriterionUtil::hashCombination(std::string_view("OR", 3),
                                                d_criteria);
}

void OrFilterCriterion::toDatum(kemd::ManagedDatum *result) const
{
    FilterCriterionUtil::combinationToDatum(result, "or", d_criteria);
}

}  // namespace tukf
