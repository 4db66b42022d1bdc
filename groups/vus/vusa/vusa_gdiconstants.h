#ifndef INCLUDED_VUSA_GDICONSTANTS
#define INCLUDED_VUSA_GDICONSTANTS

// The integer constants of the script class "Gdi": raster operations,
// bitmap compressions, colour-table usage, device-mode values,
// device-capability indexes and values, colour-adjustment flags and
// illuminants, stretch and graphics modes, image types and load flags,
// each with the value the system's headers give it, as a signed 32-bit
// number (NOMIRRORBITMAP, bit pattern 0x80000000, is -2147483648).  The
// table's order is the order in which the class registers them.
//
// Thread safety: constant data.
//
//   for (const vusa::GdiConstants::Entry &entry : vusa::GdiConstants::table()) {
//       blueprint->addConstant(entry.name, kemd::Datum::createInteger(entry.value));
//   }

#include <span>

namespace vusa {

struct GdiConstants {
    struct Entry {
        const char *name;
        int         value;
    };

    // The 342 constants in registration order.
    static std::span<const Entry> table();
};

}  // namespace vusa

#endif
