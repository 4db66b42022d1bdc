#include <kemcc_timequeue.h>

namespace kemcc {

// The queue is a template; the instances of the schedulers are made where
// they are used.
template class TimeQueue<int>;

}  // namespace kemcc
