#ifndef INCLUDED_BENCHSUPPORT_CHANGINGVALUES
#define INCLUDED_BENCHSUPPORT_CHANGINGVALUES

// Values for timed writes that always change the cell they go to.  A
// benchmark that cycles through a fixed list of random writes would, after
// the first cycle, mostly store the value the row already holds; this
// draws each write's value afresh for every cycle (a hash of the listed
// value and the cycle, so a row gets an unrelated value each time, not a
// neighbour of its last one) and steps past the row's current value, so
// that every timed write is a real change.  Both sides of a comparison
// that start from the same values and see the same writes get the same
// values.  Header only.
//
//   benchsupport::ChangingValues keys(initialKeys, 1000000000);
//   const int key = keys.next(w.row, w.key, round / events.size());

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace benchsupport {

class ChangingValues {
  public:
    // Rows holding `initial`; values in [0, `range`), `range` > 1.
    ChangingValues(std::vector<int> initial, int range)
    : d_current(std::move(initial))
    , d_range(range)
    {
    }

    // The value to write at `row` when the write of `proposed` comes round
    // for the `cycle`-th time (from 0): `proposed` itself the first time,
    // then a value drawn from it and the cycle, never what the row holds;
    // kept as the row's value.
    int next(int row, int proposed, std::size_t cycle)
    {
        int value = cycle == 0 ? proposed : int(mix(std::uint64_t(proposed), cycle)
                                                % std::uint64_t(d_range));
        int &current = d_current[std::size_t(row)];
        if (value == current) {
            value = (value + 1) % d_range;
        }
        current = value;
        return value;
    }

    // The value row `row` holds.
    int current(int row) const { return d_current[std::size_t(row)]; }

  private:
    // A well-spread hash of the two (the finaliser of splitmix64).
    static std::uint64_t mix(std::uint64_t value, std::uint64_t cycle)
    {
        std::uint64_t z = value * 0x9E3779B97F4A7C15ULL + cycle * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }

    std::vector<int> d_current;
    int              d_range;
};

}  // namespace benchsupport

#endif
