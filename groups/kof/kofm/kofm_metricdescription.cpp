/*
 * Holds a metric's fixed identity beside a few settings that can change. Setters are const because
 * ids are pointers to const descriptions; the mutable fields and lock make that work.
 */
#include <kofm_metricdescription.h>

#include <kyrmt_lockguard.h>

#include <utility>

namespace kofm {

MetricDescription::MetricDescription(Category           *category,
                                     const char         *name,
                                     std::vector<void *> userData)
: d_category_p(category)
, d_name(name)
, d_preferredPublicationType(0)
, d_userData(std::move(userData))
{
}

int MetricDescription::preferredPublicationType() const
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    return d_preferredPublicationType;
}

void MetricDescription::setPreferredPublicationType(int type) const
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    d_preferredPublicationType = type;
}

void *MetricDescription::userData(int key) const
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    // The sign is tested before the cast, since a negative key would turn into a huge unsigned
    // index.
    return key >= 0 && static_cast<std::size_t>(key) < d_userData.size() ? d_userData[key]
                                                                          : nullptr;
}

void MetricDescription::setUserData(int key, void *value) const
{
    if (key < 0) {
        return;
    }
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    if (static_cast<std::size_t>(key) >= d_userData.size()) {
        // New slots are null: storing at key 3 in an empty vector makes four entries, with 0 to 2
        // reading as null.
        d_userData.resize(key + 1);
    }
    d_userData[key] = value;
}

}  // namespace kofm
