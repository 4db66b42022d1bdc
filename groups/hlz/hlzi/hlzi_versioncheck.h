#ifndef INCLUDED_HLZI_VERSIONCHECK
#define INCLUDED_HLZI_VERSIONCHECK

// The version check shared by the loaders that serve a bundle with a
// declared version (the direct and the searching loader): a declared
// version D must satisfy the requested V and is then the version
// delivered; a bundle that declares none is served under V.
//
// Thread safety: a pure function.
//
//   std::string_view delivered;
//   if (0 != hlzi::VersionCheck::check(&delivered, &message, "3.1", "3.2.0"))
//   { fail(-2, message); }

#include <memory_resource>
#include <string>
#include <string_view>

namespace hlzi {

struct VersionCheck {
    // 0 with `*delivered` referring to `declared`, or to `requested` when
    // `declared` is empty; -2 with `*message` set to "Failed to parse
    // either requested 'V' or loaded 'D'" or "Requested 'V' is not
    // compatible with loaded 'D'".
    static int check(std::string_view *delivered,
                     std::pmr::string *message,
                     std::string_view  requested,
                     std::string_view  declared);
};

}  // namespace hlzi

#endif
