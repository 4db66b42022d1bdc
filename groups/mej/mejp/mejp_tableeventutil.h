#ifndef INCLUDED_MEJP_TABLEEVENTUTIL
#define INCLUDED_MEJP_TABLEEVENTUTIL

// A table event as the datum map that raw script observers receive: seven
// keys, always present and in this order, each an array (empty for an
// empty part):
//   "columnDeletes", "columnMoves", "columnInserts",
//   "rowDeletes", "rowMoves", "rowInserts", "cellUpdates".
// Deletes and inserts hold ranges {"start", "length"}; moves hold
// {"destination", "source": range}; cell updates {"rows": range,
// "columns": range}; every number a 32-bit INTEGER.  Only the triple form
// of moves is converted: an event whose moves come as a new order (range
// form) gives empty move arrays.
//
// Thread safety: reentrant.
//
//   kemd::ManagedDatum datum(allocator);
//   datum.adopt(mejp::TableEventUtil::tableEventToDatum(event, allocator));

namespace kemd {
class Datum;
}
namespace kyrma {
class Allocator;
}
namespace tukt {
struct TableEvent;
}

namespace mejp {

struct TableEventUtil {
    // The map of `event`, made on `allocator` (null: the default), which
    // the caller destroys it with.
    static kemd::Datum tableEventToDatum(const tukt::TableEvent &event,
                                         kyrma::Allocator       *allocator);
};

}  // namespace mejp

#endif
