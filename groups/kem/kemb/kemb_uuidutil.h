#ifndef INCLUDED_KEMB_UUIDUTIL
#define INCLUDED_KEMB_UUIDUTIL

// Random (version 4) UUIDs and their text.  The 122 random bits come from
// `kemb::RandomDevice`; byte 6 carries the version 4 in its high nibble and
// byte 8 the RFC 4122 variant (binary 10) in its two high bits, so that the
// text has '4' at position 14 and one of 8, 9, a, b at position 19.
//
// Thread safety: every function may be called from any thread at once.
//
//   kemb::Uuid id;
//   kemb::UuidUtil::generate(&id);
//   std::pmr::string text = kemb::UuidUtil::toString(id);

#include <kemb_uuid.h>

#include <memory_resource>
#include <string>

namespace kyrma {
class Allocator;
}

namespace kemb {

struct UuidUtil {
    // Fills `*uuid` with random bytes and sets the version and variant bits.
    static void generate(Uuid *uuid);

    // Returns the 36-character text form of `uuid`, in a string on
    // `basicAllocator` (the default allocator when null).
    static std::pmr::string toString(const Uuid       &uuid,
                                     kyrma::Allocator *basicAllocator =
                                                                    nullptr);
};

}  // namespace kemb

#endif
