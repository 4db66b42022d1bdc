/*
 * Runs several second-generation criteria as one sort criterion. addCriterion fixes the layout: it
 * reads the facet and property count of the criterion being added and records where its slice of
 * the row's properties begins. compare walks the entries and hands each one its slice, while the
 * init, update and release calls walk the shorter updater list with the same offsets. Both lists
 * must therefore agree, and criteria have to be added before any row gets properties.
 */
#include <tuks_v2chainsortcriterion.h>

#include <kyrma_defaultallocator.h>

namespace tuks {
namespace v2 {

ChainSortCriterion::ChainSortCriterion(kyrma::Allocator *basicAllocator)
: d_entries(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_updaters(d_entries.get_allocator().resource())
{}

ChainSortCriterion::~ChainSortCriterion()
{
    // The updaters hold raw pointers into criteria that the entries own, so they go first.
    d_updaters.clear();
    d_entries.clear();
}

void ChainSortCriterion::addCriterion(kyrma::ManagedPtr<SortCriterion> criterion)
{
    // The facet has to be fetched here, because release() below empties the managed pointer.
    PropertyUpdater *updater = criterion ? criterion->propertyUpdater()
                                         : nullptr;
    const auto released = criterion.release();
    // The shared pointer keeps the deleter that came with the managed pointer and takes its
    // control block from the chain's own memory resource.
    std::shared_ptr<SortCriterion> shared(
        released.first, released.second,
        std::pmr::polymorphic_allocator<char>(
            d_entries.get_allocator().resource()));
    if (!updater) {
        d_entries.push_back(Entry{std::move(shared), 0, 0});
        return;
    }
    const int count = updater->numProperties();
    // The offset is the total before this facet is counted, so facets of 1, 2 and 1 properties
    // start at 0, 1 and 3 and leave a total of 4.
    d_entries.push_back(Entry{std::move(shared), d_totalProperties, count});
    d_updaters.push_back(Updater{updater, d_totalProperties, count});
    d_totalProperties += count;
    d_affectsOtherRows = d_affectsOtherRows || updater->affectsOtherRows();
}

void ChainSortCriterion::resolve(const tukp::Table &table,
                                 std::pmr::set<int> *columns)
{
    for (const Entry &entry : d_entries) {
        entry.criterion->resolve(table, columns);
    }
}

PropertyUpdater *ChainSortCriterion::propertyUpdater()
{
    // The answer can change from null to this chain as criteria are added, so ask after the last
    // addCriterion.
    return d_updaters.empty() ? nullptr : this;
}

int ChainSortCriterion::compare(const RowView      &rowA,
                                const RowView      &rowB,
                                const PropertySpan &propertiesA,
                                const PropertySpan &propertiesB)
{
    // The first nonzero result is returned unchanged and later criteria are not asked; a tie on
    // every entry, or an empty chain, gives 0.
    for (const Entry &entry : d_entries) {
        if (const int order = entry.criterion->compare(
                rowA, rowB, propertiesA.sub(entry.offset, entry.count),
                propertiesB.sub(entry.offset, entry.count))) {
            return order;
        }
    }
    return 0;
}

void ChainSortCriterion::initProperties(const RowView      &row,
                                        const PropertySpan &properties)
{
    for (const Updater &u : d_updaters) {
        u.updater->initProperties(row, properties.sub(u.offset, u.count));
    }
}

void ChainSortCriterion::updateProperties(const RowView      &row,
                                          const PropertySpan &properties)
{
    for (const Updater &u : d_updaters) {
        u.updater->updateProperties(row, properties.sub(u.offset, u.count));
    }
}

void ChainSortCriterion::releaseProperties(const PropertySpan &properties)
{
    for (const Updater &u : d_updaters) {
        u.updater->releaseProperties(properties.sub(u.offset, u.count));
    }
}

void ChainSortCriterion::collectAffectedRows(tukp::IndexRangeSet *rows)
{
    for (const Updater &u : d_updaters) {
        u.updater->collectAffectedRows(rows);
    }
}

}  // namespace v2
}  // namespace tuks
