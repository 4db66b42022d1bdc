/*
 * Turns the kernel's text list of mappings into a gapless run of regions from address 0 to
 * `k_ADDRESS_LIMIT`. `nextMapping` cuts lines out of the fixed buffer and refills it, `parseLine`
 * reads one line, and `next` puts free regions between the mappings. `d_cursor` marks how far the
 * address range is covered, so that each region begins where the one before it ended and the sizes
 * add up to the whole range. `totals` drives one walker to its end.
 */
#include <vibu_memoryregionwalker.h>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace vibu {

namespace {

// Reads hexadecimal digits at `*p` (before `end`); false when none.
bool readHex(std::uint64_t *value, const char **p, const char *end)
{
    std::uint64_t result = 0;
    const char   *start  = *p;
    while (*p < end) {
        const char c = **p;
        int        digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        }
        else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        }
        else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        }
        else {
            break;
        }
        // A set bit in the top four would be shifted out by the next digit. Sixteen digits fit,
        // and a seventeenth fails unless the first one was zero.
        if (result >> 60) {
            return false;  // more than 64 bits
        }
        result = (result << 4) | static_cast<unsigned>(digit);
        ++*p;
    }
    *value = result;
    return *p != start;
}

}  // namespace

MemoryRegionWalker::MemoryRegionWalker(const char *mapsPath)
: d_fd(::open(mapsPath, O_RDONLY | O_CLOEXEC))
, d_begin(0)
, d_end(0)
, d_endOfList(false)
, d_cursor(0)
, d_pending()
, d_hasPending(false)
, d_done(false)
{
}

MemoryRegionWalker::~MemoryRegionWalker()
{
    if (d_fd >= 0) {
        ::close(d_fd);
    }
}

bool MemoryRegionWalker::parseLine(Region     *region,
                                   const char *line,
                                   std::size_t length)
{
    const char   *p   = line;
    const char   *end = line + length;
    std::uint64_t start;
    std::uint64_t stop;
    // The length test leaves room for the space and four access characters, so `p[0]` to `p[3]`
    // below lie inside the line.
    if (!readHex(&start, &p, end) || p == end || *p++ != '-' ||
        !readHex(&stop, &p, end) || stop <= start || end - p < 5 ||
        *p++ != ' ') {
        return false;
    }
    const bool accessible = p[0] != '-' || p[1] != '-' || p[2] != '-';
    const bool priv       = p[3] == 'p';
    region->base          = start;
    region->size          = stop - start;
    // A shared mapping without access (`---s`) counts as committed; reserved needs both no access
    // and the `p`.
    region->state         = accessible || !priv ? e_COMMIT : e_RESERVE;
    return true;
}

bool MemoryRegionWalker::nextMapping(Region *mapping)
{
    for (;;) {
        // A whole line in the buffer?
        const char *newline = static_cast<const char *>(
                 std::memchr(d_buffer + d_begin, '\n', d_end - d_begin));
        if (!newline && d_endOfList && d_begin < d_end) {
            newline = d_buffer + d_end;  // a last line without its end
        }
        if (newline) {
            const char *line = d_buffer + d_begin;
            // Steps over the newline, but not past `d_end` when the last line had none.
            d_begin = static_cast<std::size_t>(newline - d_buffer) +
                      (newline < d_buffer + d_end ? 1 : 0);
            if (parseLine(mapping, line,
                          static_cast<std::size_t>(newline - line))) {
                return true;
            }
            continue;
        }
        if (d_endOfList || d_fd < 0) {
            return false;
        }
        if (d_begin == 0 && d_end == sizeof d_buffer) {
            // A line longer than the buffer: its start holds all we read;
            // keep the first part and drop the rest of the line.
            Region      region;
            // 64 characters are enough for the longest range and access: two addresses of 16
            // digits, a dash, a space and 4 letters make 38.
            const bool  ok = parseLine(&region, d_buffer, 64);
            char        c;
            ssize_t     n;
            while ((n = ::read(d_fd, &c, 1)) == 1 && c != '\n') {
            }
            d_begin = d_end = 0;
            d_endOfList     = n <= 0;
            if (ok) {
                *mapping = region;
                return true;
            }
            continue;
        }
        // Move the partial line to the front and read more.
        std::memmove(d_buffer, d_buffer + d_begin, d_end - d_begin);
        d_end -= d_begin;
        d_begin = 0;
        ssize_t n;
        do {
            // The count is never zero here: a full buffer without a newline was handled above, and
            // otherwise the move has left room. A result of 0 therefore means the end of the list.
            n = ::read(d_fd, d_buffer + d_end, sizeof d_buffer - d_end);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) {
            d_endOfList = true;
        }
        else {
            d_end += static_cast<std::size_t>(n);
        }
    }
}

bool MemoryRegionWalker::next(Region *region)
{
    if (d_done || d_fd < 0) {
        return false;
    }
    if (d_hasPending) {
        d_hasPending = false;
        *region      = d_pending;
        d_cursor     = d_pending.base + d_pending.size;
        return true;
    }
    Region mapping;
    while (nextMapping(&mapping)) {
        if (mapping.base >= k_ADDRESS_LIMIT) {
            continue;
        }
        // The sum cannot wrap, as base plus size is the line's own stop address.
        if (mapping.base + mapping.size > k_ADDRESS_LIMIT) {
            mapping.size = k_ADDRESS_LIMIT - mapping.base;
        }
        if (mapping.base + mapping.size <= d_cursor) {
            continue;  // out of order: the list changed under us
        }
        // Cuts off the part already reported: with the cursor at 0x3000, 0x2000-0x5000 becomes
        // 0x3000-0x5000.
        if (mapping.base < d_cursor) {
            mapping.size -= d_cursor - mapping.base;
            mapping.base  = d_cursor;
        }
        // A call returns one region, so the gap goes out first and the mapping waits in
        // `d_pending` for the next call.
        if (mapping.base > d_cursor) {
            region->base  = d_cursor;
            region->size  = mapping.base - d_cursor;
            region->state = e_FREE;
            d_pending     = mapping;
            d_hasPending  = true;
            d_cursor      = mapping.base;
            return true;
        }
        *region  = mapping;
        d_cursor = mapping.base + mapping.size;
        return true;
    }
    // Set before the closing gap is returned, so the call after it gives false. A list that opens
    // but is empty gives one free region over the whole range.
    d_done = true;
    if (d_cursor < k_ADDRESS_LIMIT) {
        region->base  = d_cursor;
        region->size  = k_ADDRESS_LIMIT - d_cursor;
        region->state = e_FREE;
        d_cursor      = k_ADDRESS_LIMIT;
        return true;
    }
    return false;
}

int MemoryRegionWalker::totals(Totals *result, const char *mapsPath)
{
    *result = Totals();
    MemoryRegionWalker walker(mapsPath);
    if (!walker.valid()) {
        return -1;
    }
    Region region;
    while (walker.next(&region)) {
        switch (region.state) {
          case e_COMMIT:
            result->committed += region.size;
            break;
          case e_RESERVE:
            result->reserved += region.size;
            break;
          case e_FREE:
            result->free += region.size;
            ++result->freeBlocks;
            if (region.size > result->largestFree) {
                result->largestFree = region.size;
            }
            break;
        }
    }
    return 0;
}

}  // namespace vibu
