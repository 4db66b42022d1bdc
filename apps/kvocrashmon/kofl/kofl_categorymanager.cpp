/*
 * Owns the categories, placed in memory from its allocator, and finds them through an index from
 * name to position in a vector. The vector keeps the order of creation and does not shrink, so
 * positions and pointers stay valid until destruction. Holders are linked to categories under the
 * write lock.
 */
#include <kvocrashmon/kofl/kofl_categorymanager.h>

#include <kvocrashmon/kofl/kofl_categoryslot.h>

#include <kyrma_defaultallocator.h>
#include <kyrmt_lockguard.h>

#include <new>

namespace kvocrashmon {
namespace kofl {
namespace {

typedef kyrmt::ReadLockGuard<kyrmt::ReaderWriterLock>  RegistryReadGuard;
typedef kyrmt::WriteLockGuard<kyrmt::ReaderWriterLock> RegistryWriteGuard;

}  // close unnamed namespace

CategoryManager::CategoryManager(kyrma::Allocator *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_index(d_allocator_p)
, d_categories(d_allocator_p)
{
}

CategoryManager::~CategoryManager()
{
    // Holders point at their category, so they are detached before the categories are destroyed.
    resetCategoryHolders();
    for (Category *category : d_categories) {
        category->~Category();
        d_allocator_p->deallocate(category);
    }
}

Category *CategoryManager::addCategory(CategorySlot           *holder,
                                       std::string_view        name,
                                       const ThresholdLevels &levels)
{
    if (!levels.isValid()) {
        return nullptr;
    }
    RegistryWriteGuard guard(&d_lock);
    if (d_index.find(name) != d_index.end()) {
        return nullptr;
    }
    // Space is reserved first so that the push_back below cannot throw once the name is in the
    // index; otherwise the index could hold a position that the vector lacks.
    d_categories.reserve(d_categories.size() + 1);
    void     *memory   = d_allocator_p->allocate(sizeof(Category));
    Category *category = nullptr;
    try {
        category = ::new (memory) Category(name, levels, d_allocator_p);
        // The stored position is the size before the push: 0 for the first category, 1 for the
        // second.
        d_index.emplace(std::pmr::string(name, d_allocator_p), int(d_categories.size()));
    }
    catch (...) {
        // The pointer is still null if the constructor threw, and then only the raw memory is
        // given back; if the index insertion threw, the finished category is destroyed first.
        if (category) {
            category->~Category();
        }
        d_allocator_p->deallocate(memory);
        throw;
    }
    d_categories.push_back(category);
    if (holder) {
        category->attachHolder(holder);
    }
    return category;
}

Category *CategoryManager::lookupCategory(std::string_view name)
{
    RegistryReadGuard  guard(&d_lock);
    // The transparent comparator std::less<> lets the map search by string_view without building a
    // string.
    const auto found = d_index.find(name);
    return found == d_index.end() ? nullptr : d_categories[found->second];
}

void CategoryManager::attachHolder(CategorySlot *holder, const Category *category)
{
    RegistryWriteGuard guard(&d_lock);
    // Checked under the write lock, so when two threads bring the same holder, the second finds it
    // attached and does not link it twice, which would corrupt the list.
    if (!holder->category()) {
        category->attachHolder(holder);
    }
}

void CategoryManager::setThresholdLevels(Category *category, const ThresholdLevels &levels)
{
    RegistryWriteGuard guard(&d_lock);
    category->setThresholdLevels(levels);
}

void CategoryManager::visitCategories(const std::function<void(Category *)> &visitor)
{
    RegistryWriteGuard guard(&d_lock);
    for (Category *category : d_categories) {
        // An exception from the visitor ends the walk, and the guard releases the lock.
        visitor(category);
    }
}

void CategoryManager::resetCategoryHolders()
{
    RegistryWriteGuard guard(&d_lock);
    for (Category *category : d_categories) {
        category->resetHolders();
    }
}

int CategoryManager::numCategories()
{
    RegistryReadGuard guard(&d_lock);
    return int(d_categories.size());
}

}  // namespace kofl
}  // namespace kvocrashmon
