#ifndef INCLUDED_KOFM_METRICDESCRIPTION
#define INCLUDED_KOFM_METRICDESCRIPTION

// What the registry knows of one metric: its category, its interned name,
// its preferred publication type (0: unspecified) and user data by key.
// A metric's id (`kofm::MetricKey`) is the address of its description;
// null is the invalid id.
//
// Thread safety: any thread; the type and the user data are guarded by
// the description's own lock.
//
//   kofm::MetricKey id = table.getId("net", "bytesSent");
//   id->setPreferredPublicationType(2);

#include <kyrmt_mutex.h>

#include <vector>

namespace kofm {

class Category;

class MetricDescription {
  public:
    // `name` must outlive the description (the registry's interned text).
    MetricDescription(Category *category, const char *name, std::vector<void *> userData);
    MetricDescription(const MetricDescription &) = delete;
    MetricDescription &operator=(const MetricDescription &) = delete;

    Category   *category() const { return d_category_p; }
    const char *name() const { return d_name; }

    int  preferredPublicationType() const;
    void setPreferredPublicationType(int type) const;

    // The user data at `key`; null when none.
    void *userData(int key) const;
    void  setUserData(int key, void *value) const;

  private:
    Category                    *d_category_p;
    const char                  *d_name;
    mutable int                  d_preferredPublicationType;
    mutable std::vector<void *>  d_userData;
    mutable kyrmt::Mutex         d_lock;
};

typedef const MetricDescription *MetricKey;

}  // namespace kofm

#endif
