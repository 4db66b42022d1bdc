#include <mefp_taggedallocatorstore.h>

namespace mefp {

TaggedAllocatorStore::~TaggedAllocatorStore() = default;

}  // namespace mefp
