#include <winbase_memory.h>

#include <winbase_lasterror.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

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

void describeMapping(const Mapping &mapping, MEMORY_BASIC_INFORMATION *info)
{
    info->BaseAddress       = reinterpret_cast<PVOID>(mapping.start);
    info->AllocationBase    = reinterpret_cast<PVOID>(mapping.start);
    info->RegionSize        = mapping.end - mapping.start;
    info->Protect           = protectionOf(mapping);
    info->AllocationProtect = info->Protect;
    const bool inaccessible = info->Protect == PAGE_NOACCESS;
    info->State = inaccessible && mapping.perms[3] == 'p' ? MEM_RESERVE : MEM_COMMIT;
    info->Type  = mapping.perms[3] == 's' ? MEM_MAPPED : MEM_PRIVATE;
    Dl_info object;
    if (dladdr(reinterpret_cast<void *>(mapping.start), &object) && object.dli_fbase &&
        reinterpret_cast<std::uintptr_t>(object.dli_fbase) <= mapping.start) {
        info->AllocationBase = object.dli_fbase;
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
                    describeMapping(mapping, lpBuffer);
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
