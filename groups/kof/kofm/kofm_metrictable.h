#ifndef INCLUDED_KOFM_METRICTABLE
#define INCLUDED_KOFM_METRICTABLE

// The registry of categories and metrics: interned names, categories with
// their enabled flags, one description (the metric's id) per (category,
// name), and user data given per category and per category-name prefix,
// copied into each new metric's description.
//
// Look-ups run under the read lock; a missing entry is added under the
// write lock after a second look.
//
// Thread safety: any thread.
//
//   kofm::MetricTable table;
//   kofm::MetricKey id = table.getId("net", "bytesSent");   // same id each time

#include <kofm_category.h>
#include <kofm_metricdescription.h>

#include <kyrmt_readerwriterlock.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kofm {

class MetricTable {
  public:
    // New categories start enabled when `defaultEnabled`.
    explicit MetricTable(bool defaultEnabled = true);
    MetricTable(const MetricTable &) = delete;
    MetricTable &operator=(const MetricTable &) = delete;

    // The id of (category, name), added with its category when new.
    MetricKey getId(std::string_view categoryName, std::string_view metricName);

    // The category, added when new.
    Category *getCategory(std::string_view categoryName);

    // The category or null.
    Category *findCategory(std::string_view categoryName) const;

    // Every category, in name order.
    std::vector<Category *> categories() const;

    // User data for metrics made from now on: at `key` for the category
    // `categoryName` exactly, or for every category whose name starts
    // with `prefix`.  Exact entries come first, then the prefix entries
    // in prefix order; a later non-null entry overwrites an earlier one.
    void setUserData(std::string_view categoryName, int key, void *value);
    void setPrefixUserData(std::string_view prefix, int key, void *value);

    bool defaultEnabled() const;
    void setDefaultEnabled(bool enabled);

  private:
    typedef std::pair<std::string_view, std::string_view> MetricName;

    const char *intern(std::string_view text);
    Category   *getCategoryLocked(std::string_view categoryName);
    std::vector<void *> userDataFor(std::string_view categoryName) const;
    static void setAt(std::vector<void *> *data, int key, void *value);

    std::set<std::string, std::less<>>                                    d_strings;
    std::map<std::string_view, std::shared_ptr<Category>>                 d_categories;
    std::map<MetricName, std::shared_ptr<MetricDescription>>              d_metrics;
    std::map<std::string, std::vector<void *>, std::less<>>               d_categoryUserData;
    std::map<std::string, std::vector<void *>, std::less<>>               d_prefixUserData;
    bool                                                                  d_defaultEnabled;
    mutable kyrmt::ReaderWriterLock                                       d_lock;
};

}  // namespace kofm

#endif
