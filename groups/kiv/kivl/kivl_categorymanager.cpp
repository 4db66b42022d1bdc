/*
 * Owns the categories and indexes them two ways: a vector in creation order and a map from name to
 * position in that vector. Adding takes the write lock, plain reads take the read lock, and a
 * lookup with a holder starts from a reservation that it upgrades only when there is a link to
 * make. The map's keys are views of the names inside the categories, which works because a
 * category keeps its address until the registry is destroyed.
 */
#include <kivl_categorymanager.h>

#include <kivl_category.h>
#include <kivl_categoryholder.h>

#include <kyrma_defaultallocator.h>
#include <kyrmt_lockguard.h>

#include <new>

kivl_CategoryManager::kivl_CategoryManager(kyrma::Allocator *basicAllocator)
: d_names(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_categories(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

kivl_CategoryManager::~kivl_CategoryManager()
{
    // The keys view the categories' names, so the map is emptied before those names are destroyed.
    d_names.clear();
    for (kivl_Category *category : d_categories) {
        category->~kivl_Category();
        d_allocator_p->deallocate(category);
    }
}

kivl_Category *kivl_CategoryManager::addCategory(
                                           kivl_CategoryHolder *holder,
                                           std::string_view     name,
                                           int                  recordLevel,
                                           int                  passLevel,
                                           int                  triggerLevel,
                                           int                  triggerAllLevel)
{
    if (!kivl_Category::areValidLevels(recordLevel, passLevel, triggerLevel,
                                       triggerAllLevel)) {
        return nullptr;
    }
    kyrmt::WriteLockGuard<kyrmt::ReaderWriterLock> guard(&d_lock);
    // Checked under the same write lock as the insertion, so when two threads add one name, the
    // second finds it and gets null.
    if (d_names.find(name) != d_names.end()) {
        return nullptr;
    }
    void *block = d_allocator_p->allocate(sizeof(kivl_Category));
    kivl_Category *category;
    try {
        category = ::new (block) kivl_Category(name, recordLevel, passLevel,
                                               triggerLevel, triggerAllLevel,
                                               d_allocator_p);
        d_categories.push_back(category);
    }
    catch (...) {
        d_allocator_p->deallocate(block);
        throw;
    }
    try {
        // The key views the category's own copy of the name, since the caller's text may be gone
        // after the call. The index is that of the slot just filled: the third category gets 2.
        d_names.emplace(std::string_view(category->categoryName()),
                        static_cast<int>(d_categories.size() - 1));
    }
    catch (...) {
        // Takes the pointer out of the vector before the category is freed, so the registry is
        // left as it was before the call.
        d_categories.pop_back();
        category->~kivl_Category();
        d_allocator_p->deallocate(block);
        throw;
    }
    if (holder) {
        linkHolder(category, holder);
    }
    return category;
}

kivl_Category *kivl_CategoryManager::lookupCategory(std::string_view name) const
{
    kyrmt::ReadLockGuard<kyrmt::ReaderWriterLock> guard(&d_lock);
    NameMap::const_iterator it = d_names.find(name);
    return it == d_names.end() ? nullptr : d_categories[it->second];
}

kivl_Category *kivl_CategoryManager::lookupCategory(
                                               kivl_CategoryHolder *holder,
                                               std::string_view     name)
{
    d_lock.lockReserveWrite();
    NameMap::const_iterator it = d_names.find(name);
    kivl_Category *category =
        it == d_names.end() ? nullptr : d_categories[it->second];
    // A holder that is already linked needs no change, so repeated lookups go no further than the
    // reservation.
    if (category && holder && !holder->category()) {
        d_lock.upgradeToWriteLock();  // -1: the reservation was a write hold
        linkHolder(category, holder);
    }
    d_lock.unlock();
    return category;
}

void kivl_CategoryManager::linkHolder(kivl_Category       *category,
                                      kivl_CategoryHolder *holder)
{
    category->linkHolder(holder);
}

void kivl_CategoryManager::resetCategoryHolders()
{
    // The read lock is enough because the vector does not change here; the holder lists are
    // guarded by the mutex that the categories share.
    kyrmt::ReadLockGuard<kyrmt::ReaderWriterLock> guard(&d_lock);
    for (kivl_Category *category : d_categories) {
        category->resetCategoryHolders();
    }
}

int kivl_CategoryManager::length() const
{
    kyrmt::ReadLockGuard<kyrmt::ReaderWriterLock> guard(&d_lock);
    return static_cast<int>(d_categories.size());
}

kivl_Category *kivl_CategoryManager::categoryAt(int index) const
{
    kyrmt::ReadLockGuard<kyrmt::ReaderWriterLock> guard(&d_lock);
    return d_categories[index];
}
