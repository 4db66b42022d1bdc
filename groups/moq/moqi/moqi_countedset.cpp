/*
 * Emits the two instances that the header declares extern.
 */
#include <moqi_countedset.h>

namespace moqi {

template class CountedSet<std::string>;
template class CountedSet<std::int32_t>;

}  // namespace moqi
