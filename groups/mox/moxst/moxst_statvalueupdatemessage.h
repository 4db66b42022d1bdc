#ifndef INCLUDED_MOXST_STATVALUEUPDATEMESSAGE
#define INCLUDED_MOXST_STATVALUEUPDATEMESSAGE

// The change of one statistic value as it travels from a producing tree of
// statistics to a mirror of it: a mask of the value fields present and
// their values, one per set bit, in increasing bit order.  Bits (and the
// fields of `moxst::StatValue` they carry): 0 absoluteMin, 1 absoluteMax,
// 2 min, 3 max, 4 events, 5 sum, 6 value, 7 increments, 8 decrements.
//
// A plain value type; one thread at a time.
//
//   moxst::StatValueUpdateMessage update(allocator);
//   value.makeUpdate(&update, moxst::StatValueUpdateMessage::k_ALL, true);

#include <cstdint>
#include <memory_resource>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace moxst {

class StatValueUpdateMessage {
  public:
    enum Field {
        e_ABSOLUTE_MIN = 0,
        e_ABSOLUTE_MAX = 1,
        e_MIN          = 2,
        e_MAX          = 3,
        e_EVENTS       = 4,
        e_SUM          = 5,
        e_VALUE        = 6,
        e_INCREMENTS   = 7,
        e_DECREMENTS   = 8
    };
    static const int           k_NUM_FIELDS = 9;
    static const std::uint32_t k_ALL        = (1u << k_NUM_FIELDS) - 1;

    explicit StatValueUpdateMessage(kyrma::Allocator *allocator = nullptr);
    StatValueUpdateMessage(const StatValueUpdateMessage &original,
                           kyrma::Allocator             *allocator = nullptr);
    StatValueUpdateMessage &operator=(const StatValueUpdateMessage &) = default;

    std::uint32_t  fieldMask() const { return d_fieldMask; }
    std::uint32_t &fieldMask() { return d_fieldMask; }

    const std::pmr::vector<std::int64_t> &fields() const { return d_fields; }
    std::pmr::vector<std::int64_t>       &fields() { return d_fields; }

    // Empties the mask and the list.
    void reset();

  private:
    std::uint32_t                  d_fieldMask;
    std::pmr::vector<std::int64_t> d_fields;
};

}  // namespace moxst

#endif
