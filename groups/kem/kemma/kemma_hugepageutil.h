#ifndef INCLUDED_KEMMA_HUGEPAGEUTIL
#define INCLUDED_KEMMA_HUGEPAGEUTIL

// Huge pages behind large blocks that are read and written at random: a
// structure of many megabytes touched here and there costs a page walk per
// touch on small pages, and the walks grow with the structure.  `advise`
// asks the system for huge pages behind the whole huge pages inside a block
// (before its first touch: memory already touched keeps its pages); it is a
// hint, so a refusal changes nothing.  `alignUp` gives the first huge-page
// boundary at or after an address, for a block laid out so that all of it
// can go on huge pages; `isAdvised` reads back what the system keeps.
//
// Thread safety: any thread.
//
//   char *block = static_cast<char *>(allocator->allocate(size));
//   kemma::HugePageUtil::advise(block, size);

#include <cstddef>

namespace kemma {

struct HugePageUtil {
    // The size of a huge page (2 MiB on x86-64).
    static constexpr std::size_t k_HUGE_PAGE = std::size_t(1) << 21;

    // Asks for huge pages behind the whole huge pages inside the `size`
    // bytes at `block`; returns the bytes asked for (0: none fits).
    static std::size_t advise(void *block, std::size_t size);

    // The first huge-page boundary at or after `address`.
    static char *alignUp(char *address);

    // `size` rounded up to a whole number of huge pages.
    static constexpr std::size_t roundUp(std::size_t size)
    {
        return (size + k_HUGE_PAGE - 1) & ~(k_HUGE_PAGE - 1);
    }

    // Whether the mapping holding `address` carries the advice, as the
    // system lists it (/proc/self/smaps); false when it lists no flags.
    // Reads a file: for tests and diagnostics, not for hot paths.
    static bool isAdvised(const void *address);
};

}  // namespace kemma

#endif
