#include <ephm_filterobserver.h>

namespace ephm {

FilterObserver::FilterObserver(kivl_Observer *downstream, kyrma::Allocator *)
: d_downstream_p(downstream)
{
}

void FilterObserver::setFilter(const Filter &filter)
{
    d_filter = filter;
}

void FilterObserver::publish(const kivl_RecordHandle &record,
                             const kivl_Context      &context)
{
    if (d_filter && !d_filter(*record)) {
        return;
    }
    d_downstream_p->publish(record, context);
}

void FilterObserver::publish(const kivl_Record  &record,
                             const kivl_Context &context)
{
    if (d_filter && !d_filter(record)) {
        return;
    }
    d_downstream_p->publish(record, context);
}

}  // namespace ephm
