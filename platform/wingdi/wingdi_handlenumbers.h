#ifndef INCLUDED_WINGDI_HANDLENUMBERS
#define INCLUDED_WINGDI_HANDLENUMBERS

// The numbers the drawing layer hands out as handles (DCs, GDI objects,
// icons and cursors): each kind has its own range of multiples of 4 below
// 2^31, so that a script's 32-bit number carries a handle exactly and the
// kinds never share a number.  Numbers are handed out in rising order,
// wrap to the start of the range and skip those still in use, so a freed
// number comes back only after every other number of its range.
//
// Requires: the caller serialises the calls on one range (its own lock)
// and never fills a whole range.  Thread safety: as required.
//
//   static wingdi::HandleNumbers s_numbers(0x10000000, 0x20000000);
//   std::uintptr_t number = s_numbers.next([&](std::uintptr_t n) {
//       return live.count(n) != 0;
//   });

#include <cstdint>
#include <functional>

namespace wingdi {

class HandleNumbers {
  public:
    // Numbers from `first` (a multiple of 4) up to below `limit`.
    HandleNumbers(std::uintptr_t first, std::uintptr_t limit);

    // The next number for which `inUse` is false.
    std::uintptr_t next(const std::function<bool(std::uintptr_t)> &inUse);

    // Whether `number` lies in the range (in use or not).
    bool contains(std::uintptr_t number) const
    {
        return number >= d_first && number < d_limit && number % 4 == 0;
    }

  private:
    std::uintptr_t d_first;
    std::uintptr_t d_limit;
    std::uintptr_t d_next;
};

}  // namespace wingdi

#endif
