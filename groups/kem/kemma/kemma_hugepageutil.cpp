/*
 * Finds the whole huge pages inside a block, passes them to `madvise`, and can read the advice
 * back from the kernel's listing. The result of `madvise` is ignored, so the returned length says
 * what was asked for, not what was granted.
 */
#include <kemma_hugepageutil.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/mman.h>

namespace kemma {

std::size_t HugePageUtil::advise(void *block, std::size_t size)
{
    char *const begin = alignUp(static_cast<char *>(block));
    // The start is rounded up and the end down, so a huge page's worth of bytes starting 4096 past
    // a boundary holds no whole page and yields 0.
    const std::uintptr_t end =
        (reinterpret_cast<std::uintptr_t>(block) + size) & ~(k_HUGE_PAGE - 1);
    if (end <= reinterpret_cast<std::uintptr_t>(begin)) {
        return 0;
    }
    const std::size_t length = end - reinterpret_cast<std::uintptr_t>(begin);
    (void)::madvise(begin, length, MADV_HUGEPAGE);
    return length;
}

char *HugePageUtil::alignUp(char *address)
{
    const std::uintptr_t value = reinterpret_cast<std::uintptr_t>(address);
    // The outer remainder turns a full page into 0 for an address already on a boundary.
    return address + ((k_HUGE_PAGE - value % k_HUGE_PAGE) % k_HUGE_PAGE);
}

bool HugePageUtil::isAdvised(const void *address)
{
    std::ifstream        maps("/proc/self/smaps");
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(address);
    std::string          line;
    bool                 inside = false;
    while (std::getline(maps, line)) {
        std::uintptr_t     low = 0, high = 0;
        char               dash = 0;
        std::istringstream head(line);
        // A field name such as "AnonHugePages" can begin with a hex digit, so the dash is needed
        // to recognise a mapping's header.
        if (head >> std::hex >> low >> dash >> high && dash == '-') {
            inside = low <= at && at < high;
            continue;
        }
        if (inside && line.rfind("VmFlags:", 0) == 0) {
            // The added space lets "hg" match as a whole word even at the end of the line.
            return (line.substr(8) + " ").find(" hg ") != std::string::npos;
        }
    }
    return false;
}

}  // namespace kemma
