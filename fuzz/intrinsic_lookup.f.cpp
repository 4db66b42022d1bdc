// The intrinsic-table name search on fuzzed names: the answer agrees with
// a plain caseless scan of the table, a name of 80 bytes or more is never
// found, and the search reads no byte past the 80th (the name lies in a
// block of just the bytes it may read, so a sanitizer sees any read
// beyond).

#include <fuzz_input.h>

#include <ryhqiv_intrinsictable.h>

#include <kemb_stringutil.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace fuzz_intrinsic_lookup {

namespace {

using ryhqiv::IntrinsicTable;

// The row named like the `size` bytes at `name` without regard to ASCII
// case, by a scan of every row.
unsigned scan(const char *name, std::size_t size)
{
    for (unsigned id = 0; id < IntrinsicTable::k_NUM_ROWS; ++id) {
        const char *row = IntrinsicTable::record(id).name;
        if (std::strlen(row) == size
            && kemb::StringUtil::areEqualCaseless(row, name, size)) {
            return id;
        }
    }
    return IntrinsicTable::k_NOT_FOUND;
}

}  // close unnamed namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::size_t readable = size < 80 ? size : 80;
    std::unique_ptr<char[]> name(new char[readable ? readable : 1]);
    std::memcpy(name.get(), data, readable);
    const unsigned id = IntrinsicTable::findIntrinsic(name.get(), size);
    if (size >= 80) {
        FUZZ_CHECK(id == IntrinsicTable::k_NOT_FOUND);
        return 0;
    }
    FUZZ_CHECK(id == scan(name.get(), size));
    if (id != IntrinsicTable::k_NOT_FOUND) {
        FUZZ_CHECK(IntrinsicTable::record(id).id == std::int32_t(id));
    }
    return 0;
}

}  // namespace fuzz_intrinsic_lookup
