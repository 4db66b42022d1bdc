#include <kemcc_fixedqueue.h>

namespace kemcc {

// Compiled once here so that the template is checked with the library.
template class FixedQueue<int>;

}  // namespace kemcc
