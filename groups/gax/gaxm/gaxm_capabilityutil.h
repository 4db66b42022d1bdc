#ifndef INCLUDED_GAXM_CAPABILITYUTIL
#define INCLUDED_GAXM_CAPABILITYUTIL

// Filling the process's capability list (`gaxt::Capabilities`), which
// scripts read through the global "Capabilities": the ten capabilities the
// script runtime itself announces, and capabilities described by datums
// (the data layer's list, say).  The terminal environment adds the
// built-in ones first, then the others, before it defines the kernel
// module.  The list only grows; a name already present keeps its first
// record (see gaxt_capabilities.h).
//
// A capability datum is a map with "name" (string), "owner" (string) and
// "deprecationDate" (date); other members are ignored.
//
// Thread safety: the script thread, as the list.
//
//   gaxt::Capabilities list(allocator);
//   gaxm::CapabilityUtil::addBuiltinCapabilities(&list);
//   if (int rc = gaxm::CapabilityUtil::addCapabilitiesFromDatum(&list, records)) { ... }

namespace gaxt {
class Capabilities;
}
namespace kemd {
class Datum;
}

namespace gaxm {

struct CapabilityUtil {
    // Adds the ten built-in capabilities, in their fixed order.
    static void addBuiltinCapabilities(gaxt::Capabilities *capabilities);

    // Adds the capability `record` describes: 0, or -11 (nothing added)
    // when it is not a map with the three members of their types.
    static int addCapabilityFromDatum(gaxt::Capabilities *capabilities,
                                      const kemd::Datum  &record);

    // For an array, adds its elements in index order and stops at the
    // first that fails, returning that result (0 when all were added or it
    // is empty); for anything else, `addCapabilityFromDatum` of it.
    static int addCapabilitiesFromDatum(gaxt::Capabilities *capabilities,
                                        const kemd::Datum  &records);
};

}  // namespace gaxm

#endif
