#ifndef INCLUDED_KEMD_DATUMARRAYUTIL
#define INCLUDED_KEMD_DATUMARRAYUTIL

// Whole arrays made at once from native lists.
//
// Thread safety: as the datums involved.
//
//   kemd::ManagedDatum result(allocator);
//   kemd::DatumArrayUtil::fromStrings(&result, encodings);  // [ "gzip" ]

#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace kemd {

class ManagedDatum;

struct DatumArrayUtil {
    // Replaces `*result`'s value with an ARRAY of copies of `strings`, in
    // order, made with `result`'s allocator (an empty list gives an empty
    // array).  The old value is destroyed after the new one is made.
    static void fromStrings(ManagedDatum                             *result,
                            const std::pmr::vector<std::pmr::string> &strings);
    static void fromStrings(ManagedDatum                        *result,
                            const std::vector<std::string_view> &strings);
};

}  // namespace kemd

#endif
