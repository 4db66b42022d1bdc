#include <tujg_smallbytes.h>

namespace tujg {

// The size a row's slot states use.
template class SmallBytes<32>;

}  // namespace tujg
