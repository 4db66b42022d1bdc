#ifndef INCLUDED_GAXNET_STATUSUTIL
#define INCLUDED_GAXNET_STATUSUTIL

// The status object that script channels and channel factories hand to
// scripts: a map with exactly "sourceId" (integer), "category" (the
// category's name, "(* UNKNOWN *)" for a value outside the known ones) and
// "message" (the empty string when the status has none), in that order.
//
// Thread safety: stateless.
//
//   kemd::Datum value = gaxnet::StatusUtil::toDatum(status, allocator);

#include <kemd_datum.h>

namespace kyrma {
class Allocator;
}
namespace moxsc {
struct Status;
}

namespace gaxnet {

struct StatusUtil {
    // The status object of `status`, allocated from `allocator` (null: the
    // default); the caller owns it.
    static kemd::Datum toDatum(const moxsc::Status &status,
                               kyrma::Allocator    *allocator);
};

}  // namespace gaxnet

#endif
