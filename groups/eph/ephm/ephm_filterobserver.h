#ifndef INCLUDED_EPHM_FILTEROBSERVER
#define INCLUDED_EPHM_FILTEROBSERVER

// A log observer that passes a record on to one downstream observer only
// when its filter accepts it; with no filter it passes every record.
//
// Thread safety: `publish` from any thread; no lock is taken, so the filter
// is set before the observer is registered anywhere, and the downstream
// observer serialises itself.
//
//   ephm::FilterObserver onlyWyb(&routingFile);
//   onlyWyb.setFilter([](const kivl_Record &r) { return isWyb(r); });
//   fanOut.registerObserver(&onlyWyb);

#include <kivl_observer.h>

#include <functional>

namespace kyrma { class Allocator; }

namespace ephm {

class FilterObserver : public kivl_Observer {
  public:
    typedef std::function<bool(const kivl_Record &)> Filter;

    // Forwards to `downstream` (not owned; it must outlive this observer).
    explicit FilterObserver(kivl_Observer    *downstream,
                            kyrma::Allocator *basicAllocator = nullptr);

    // Replaces the filter (empty: accept everything).  Not while records
    // may arrive.
    void setFilter(const Filter &filter);

    void publish(const kivl_RecordHandle &record,
                 const kivl_Context      &context) override;
    void publish(const kivl_Record &record, const kivl_Context &context) override;

  private:
    kivl_Observer *d_downstream_p;
    Filter         d_filter;
};

}  // namespace ephm

#endif
