#include <winbase_memory.h>

#include <winbase_lasterror.h>

#include <link.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// The first address past the user half of the x86-64 address space.
constexpr std::uintptr_t k_USER_END  = 0x800000000000ULL;

struct Mapping {
    std::uintptr_t start;
    std::uintptr_t end;
    char           perms[4];
};

std::uintptr_t parseHex(const char *&p, const char *end)
{
    std::uintptr_t value = 0;
    for (; p < end; ++p) {
        const char c = *p;
        int        digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        }
        else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        }
        else {
            break;
        }
        value = value * 16 + static_cast<std::uintptr_t>(digit);
    }
    return value;
}

// "start-end perms ..." into `*mapping`; false for a line of another form.
bool parseLine(const char *line, const char *end, Mapping *mapping)
{
    const char *p  = line;
    mapping->start = parseHex(p, end);
    if (p == end || *p != '-') {
        return false;
    }
    ++p;
    mapping->end = parseHex(p, end);
    if (end - p < 5 || *p != ' ') {
        return false;
    }
    std::memcpy(mapping->perms, p + 1, 4);
    return true;
}

DWORD protectionOf(const Mapping &mapping)
{
    const bool read  = mapping.perms[0] == 'r';
    const bool write = mapping.perms[1] == 'w';
    const bool exec  = mapping.perms[2] == 'x';
    if (exec) {
        return write ? PAGE_EXECUTE_READWRITE : read ? PAGE_EXECUTE_READ : PAGE_EXECUTE;
    }
    if (write) {
        return PAGE_READWRITE;
    }
    return read ? PAGE_READONLY : PAGE_NOACCESS;
}

// The search for the loaded object one of whose segments holds an address.
struct SegmentSearch {
    std::uintptr_t address;
    std::uintptr_t base  = 0;  // out: the page of the object's first segment
    bool           found = false;
};

int visitSegments(dl_phdr_info *info, std::size_t, void *data)
{
    auto                *search = static_cast<SegmentSearch *>(data);
    const std::uintptr_t page   = static_cast<std::uintptr_t>(getpagesize());
    std::uintptr_t       lowest = UINTPTR_MAX;
    bool                 inside = false;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD) {
            continue;
        }
        // From the page the segment starts in: a linker that packs
        // segments starts one inside a page, which is mapped whole.
        const std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
        lowest                     = std::min(lowest, start & ~(page - 1));
        inside = inside || (search->address >= (start & ~(page - 1)) &&
                            search->address < start + segment.p_memsz);
    }
    if (!inside) {
        return 0;
    }
    search->base  = lowest;
    search->found = true;
    return 1;
}

// `address` is the queried one, inside `mapping`.
void describeMapping(const Mapping &mapping, std::uintptr_t address, MEMORY_BASIC_INFORMATION *info)
{
    info->BaseAddress       = reinterpret_cast<PVOID>(mapping.start);
    info->AllocationBase    = reinterpret_cast<PVOID>(mapping.start);
    info->RegionSize        = mapping.end - mapping.start;
    info->Protect           = protectionOf(mapping);
    info->AllocationProtect = info->Protect;
    const bool inaccessible = info->Protect == PAGE_NOACCESS;
    info->State = inaccessible && mapping.perms[3] == 'p' ? MEM_RESERVE : MEM_COMMIT;
    info->Type  = mapping.perms[3] == 's' ? MEM_MAPPED : MEM_PRIVATE;
    // An image's only where a segment of a loaded object holds the address
    // (the span between an object's segments may hold other mappings).
    SegmentSearch search{address};
    dl_iterate_phdr(&visitSegments, &search);
    if (search.found && search.base <= mapping.start) {
        info->AllocationBase = reinterpret_cast<PVOID>(search.base);
        info->Type           = MEM_IMAGE;
    }
}

void describeGap(std::uintptr_t start, std::uintptr_t end, MEMORY_BASIC_INFORMATION *info)
{
    info->BaseAddress       = reinterpret_cast<PVOID>(start);
    info->AllocationBase    = nullptr;
    info->AllocationProtect = 0;
    info->RegionSize        = end - start;
    info->State             = MEM_FREE;
    info->Protect           = PAGE_NOACCESS;
    info->Type              = 0;
}

}  // namespace

SIZE_T VirtualQuery(LPCVOID lpAddress, PMEMORY_BASIC_INFORMATION lpBuffer, SIZE_T dwLength)
{
    if (dwLength < sizeof(MEMORY_BASIC_INFORMATION)) {
        SetLastError(ERROR_BAD_LENGTH);
        return 0;
    }
    const auto address = reinterpret_cast<std::uintptr_t>(lpAddress);
    if (!lpBuffer || address >= k_USER_END) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        SetLastError(ERROR_GEN_FAILURE);
        return 0;
    }
    std::memset(lpBuffer, 0, sizeof *lpBuffer);
    // Lines are read in blocks; a line cut at a block's end moves to the
    // front before the next read.
    char           buffer[4096];
    std::size_t    held         = 0;
    std::uintptr_t previousEnd  = 0;
    bool           found        = false;
    bool           failed       = false;
    bool           skipping     = false;  // through the rest of an overlong line
    while (!found && !failed) {
        const ssize_t n = ::read(fd, buffer + held, sizeof buffer - held);
        if (n < 0) {
            failed = true;
            break;
        }
        if (n == 0) {
            break;
        }
        held += static_cast<std::size_t>(n);
        const char *line = buffer;
        const char *end  = buffer + held;
        if (skipping) {
            const char *newline = static_cast<const char *>(std::memchr(line, '\n', end - line));
            if (!newline) {
                held = 0;
                continue;
            }
            line     = newline + 1;
            skipping = false;
        }
        while (!found) {
            const char *newline = static_cast<const char *>(std::memchr(line, '\n', end - line));
            if (!newline) {
                break;
            }
            Mapping mapping;
            if (parseLine(line, newline, &mapping) && mapping.start < k_USER_END) {
                if (address < mapping.start) {
                    describeGap(previousEnd, mapping.start, lpBuffer);
                    found = true;
                }
                else if (address < mapping.end) {
                    describeMapping(mapping, address, lpBuffer);
                    found = true;
                }
                previousEnd = mapping.end;
            }
            line = newline + 1;
        }
        held = static_cast<std::size_t>(end - line);
        std::memmove(buffer, line, held);
        if (held == sizeof buffer) {  // a line longer than the buffer
            held     = 0;
            skipping = true;
        }
    }
    ::close(fd);
    if (failed) {
        SetLastError(ERROR_GEN_FAILURE);
        return 0;
    }
    if (!found) {
        describeGap(previousEnd, k_USER_END, lpBuffer);
    }
    return sizeof(MEMORY_BASIC_INFORMATION);
}
