/*
 * Hands out one lasting Category per name and one MetricDescription per pair of names. Names are
 * first interned in d_strings, and the maps of categories and metrics are keyed by views of that
 * text, so entries do not depend on the caller's strings. Nothing is removed, so the pointers
 * handed out stay good as long as the table. The private helpers take no lock themselves: getId
 * and getCategory call them with the write lock held.
 */
#include <kofm_metrictable.h>

#include <kyrmt_lockguard.h>

namespace kofm {

MetricTable::MetricTable(bool defaultEnabled)
: d_defaultEnabled(defaultEnabled)
{
}

// A std::set does not move its elements on insertion, so the returned pointer stays valid while
// other names are added.
const char *MetricTable::intern(std::string_view text)
{
    auto found = d_strings.find(text);
    if (found == d_strings.end()) {
        found = d_strings.emplace(text).first;
    }
    return found->c_str();
}

// Grows the vector as needed and fills the gap with nulls: key 3 on an empty vector makes four
// slots, the first three null. A negative key is ignored.
void MetricTable::setAt(std::vector<void *> *data, int key, void *value)
{
    if (key < 0) {
        return;
    }
    if (static_cast<std::size_t>(key) >= data->size()) {
        data->resize(key + 1);
    }
    (*data)[key] = value;
}

// For "abc", an exact entry at key 1 is copied first and then replaced by a non-null entry at key
// 1 of prefix "a"; prefix "ab" would in turn override "a".
std::vector<void *> MetricTable::userDataFor(std::string_view categoryName) const
{
    std::vector<void *> result;
    auto copyNonNull = [&result](const std::vector<void *> &entries) {
        for (std::size_t key = 0; key < entries.size(); ++key) {
            // A null must not erase a value that an earlier source has set.
            if (entries[key]) {
                setAt(&result, static_cast<int>(key), entries[key]);
            }
        }
    };
    const auto exact = d_categoryUserData.find(categoryName);
    if (exact != d_categoryUserData.end()) {
        copyNonNull(exact->second);
    }
    for (const auto &prefix : d_prefixUserData) {
        // substr stops at the end of the name, so a name shorter than the prefix compares unequal.
        // An empty prefix matches every name.
        if (categoryName.substr(0, prefix.first.size()) == prefix.first) {
            copyNonNull(prefix.second);
        }
    }
    return result;
}

// Call with the write lock held, because it may add to both the strings and the categories.
Category *MetricTable::getCategoryLocked(std::string_view categoryName)
{
    const auto found = d_categories.find(categoryName);
    if (found != d_categories.end()) {
        return found->second.get();
    }
    // The map key must view the interned text. A view of the argument would dangle once the
    // caller's string is gone.
    const char *name     = intern(categoryName);
    auto        category = std::make_shared<Category>(name, d_defaultEnabled);
    d_categories.emplace(std::string_view(name), category);
    return category.get();
}

MetricKey MetricTable::getId(std::string_view categoryName, std::string_view metricName)
{
    {
        // The usual case, an existing metric, is served under the shared lock and without
        // interning.
        kyrmt::ReadLockGuard<kyrmt::ReaderWriterLock> guard(&d_lock);
        const auto found = d_metrics.find(MetricName(categoryName, metricName));
        if (found != d_metrics.end()) {
            return found->second.get();
        }
    }
    kyrmt::WriteLockGuard<kyrmt::ReaderWriterLock> guard(&d_lock);
    const MetricName key(intern(categoryName), intern(metricName));
    // Another thread may have added the metric between the release of the read lock and the taking
    // of the write lock. Without this second look, a second description would be built for it.
    const auto       found = d_metrics.find(key);
    if (found != d_metrics.end()) {
        return found->second.get();
    }
    // Copied into the description once, so later setUserData calls leave this metric as it is.
    std::vector<void *> userData = userDataFor(categoryName);
    Category           *category = getCategoryLocked(categoryName);
    auto description = std::make_shared<MetricDescription>(category, key.second.data(),
                                                           std::move(userData));
    d_metrics.emplace(key, description);
    return description.get();
}

// The unlocked gap after findCategory is harmless, as getCategoryLocked searches again before it
// adds.
Category *MetricTable::getCategory(std::string_view categoryName)
{
    if (Category *category = findCategory(categoryName)) {
        return category;
    }
    kyrmt::WriteLockGuard<kyrmt::ReaderWriterLock> guard(&d_lock);
    return getCategoryLocked(categoryName);
}

Category *MetricTable::findCategory(std::string_view categoryName) const
{
    kyrmt::ReadLockGuard<kyrmt::ReaderWriterLock> guard(&d_lock);
    const auto found = d_categories.find(categoryName);
    return found == d_categories.end() ? nullptr : found->second.get();
}

std::vector<Category *> MetricTable::categories() const
{
    kyrmt::ReadLockGuard<kyrmt::ReaderWriterLock> guard(&d_lock);
    std::vector<Category *> result;
    for (const auto &entry : d_categories) {
        result.push_back(entry.second.get());
    }
    return result;
}

// The entry is created even if the category does not exist yet, so user data can be set up ahead
// of the first metric.
void MetricTable::setUserData(std::string_view categoryName, int key, void *value)
{
    kyrmt::WriteLockGuard<kyrmt::ReaderWriterLock> guard(&d_lock);
    auto found = d_categoryUserData.find(categoryName);
    if (found == d_categoryUserData.end()) {
        found = d_categoryUserData.emplace(std::string(categoryName), std::vector<void *>())
                    .first;
    }
    setAt(&found->second, key, value);
}

void MetricTable::setPrefixUserData(std::string_view prefix, int key, void *value)
{
    kyrmt::WriteLockGuard<kyrmt::ReaderWriterLock> guard(&d_lock);
    auto found = d_prefixUserData.find(prefix);
    if (found == d_prefixUserData.end()) {
        found = d_prefixUserData.emplace(std::string(prefix), std::vector<void *>()).first;
    }
    setAt(&found->second, key, value);
}

bool MetricTable::defaultEnabled() const
{
    kyrmt::ReadLockGuard<kyrmt::ReaderWriterLock> guard(&d_lock);
    return d_defaultEnabled;
}

// Affects categories added from now on; existing ones keep their own flag.
void MetricTable::setDefaultEnabled(bool enabled)
{
    kyrmt::WriteLockGuard<kyrmt::ReaderWriterLock> guard(&d_lock);
    d_defaultEnabled = enabled;
}

}  // namespace kofm
