#include <vajshm_regionutil.h>

#include <kivl_log.h>

#include <algorithm>
#include <cstring>

namespace vajshm {
namespace {

KIVL_LOG_SET_CATEGORY("VAJSHM.QUEUE");

std::uint32_t readU32(const std::uint8_t *p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 |
           std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

void writeU32(std::uint8_t *p, std::uint32_t v)
{
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
    p[2] = std::uint8_t(v >> 16);
    p[3] = std::uint8_t(v >> 24);
}

// The count, or -1 (logged) when another writer left it out of range.
long checkedCount(const std::uint8_t *region)
{
    const std::uint32_t n = readU32(region + 4);
    if (n > RegionUtil::k_MAX_ENTRIES) {
        KIVL_LOGF_ERROR("Damaged shared region: count %u exceeds %zu", n,
                        RegionUtil::k_MAX_ENTRIES);
        return -1;
    }
    return n;
}

std::uint8_t *keyEntry(std::uint8_t *region, std::size_t i)
{
    return region + RegionUtil::k_ENTRIES_OFFSET +
           i * RegionUtil::k_KEY_ENTRY_SIZE;
}

const std::uint8_t *keyEntry(const std::uint8_t *region, std::size_t i)
{
    return region + RegionUtil::k_ENTRIES_OFFSET +
           i * RegionUtil::k_KEY_ENTRY_SIZE;
}

std::uint8_t *eventEntry(std::uint8_t *region, std::size_t i)
{
    return region + RegionUtil::k_ENTRIES_OFFSET +
           i * RegionUtil::k_EVENT_ENTRY_SIZE;
}

bool entryMatches(const std::uint8_t *entry, const vaji::Key& key)
{
    return vaji::KeyUtil::matches(entry[0], entry + 1, key.virtualKey,
                                  key.state);
}

}  // close unnamed namespace

void RegionUtil::initCountRegion(std::uint8_t *region)
{
    writeU32(region, 1);
    writeU32(region + 4, 0);
}

void RegionUtil::initStateRegion(std::uint8_t *region)
{
    writeU32(region, 1);
    std::memset(region + 4, 0, 256);
}

std::uint32_t RegionUtil::count(const std::uint8_t *region)
{
    return readU32(region + 4);
}

int RegionUtil::addKey(std::uint8_t *region, const vaji::Key& key)
{
    const long n = checkedCount(region);
    if (n < 0 || n == long(k_MAX_ENTRIES)) {
        return -1;
    }
    std::uint8_t *e = keyEntry(region, n);
    e[0] = key.virtualKey;
    std::memcpy(e + 1, key.state, 256);
    writeU32(region + 4, std::uint32_t(n + 1));
    return 0;
}

int RegionUtil::removeKey(std::uint8_t *region, const vaji::Key& key)
{
    const long n = checkedCount(region);
    if (n < 0) {
        return -1;
    }
    for (long i = 0; i < n; ++i) {
        if (entryMatches(keyEntry(region, i), key)) {
            std::memmove(keyEntry(region, i), keyEntry(region, i + 1),
                         (n - i - 1) * k_KEY_ENTRY_SIZE);
            writeU32(region + 4, std::uint32_t(n - 1));
            return 0;
        }
    }
    return -1;
}

int RegionUtil::findKey(bool *result, const std::uint8_t *region,
                        const vaji::KeyEvent& event)
{
    const long n = checkedCount(region);
    if (n < 0) {
        return -1;
    }
    *result = false;
    for (long i = 0; i < n && !*result; ++i) {
        const std::uint8_t *e = keyEntry(region, i);
        *result = vaji::KeyUtil::matches(e[0], e + 1, event.virtualKey,
                                         event.state);
    }
    return 0;
}

int RegionUtil::copyKeys(std::vector<vaji::Key> *keys,
                         const std::uint8_t     *region)
{
    const long n = checkedCount(region);
    if (n < 0) {
        return -1;
    }
    for (long i = 0; i < n; ++i) {
        vaji::Key k;
        const std::uint8_t *e = keyEntry(region, i);
        k.virtualKey = e[0];
        std::memcpy(k.state, e + 1, 256);
        const bool known = std::any_of(keys->begin(), keys->end(),
                                       [&](const vaji::Key& o) {
                                           return vaji::KeyUtil::matches(o, k);
                                       });
        if (!known) {
            keys->push_back(k);
        }
    }
    return 0;
}

void RegionUtil::setState(std::uint8_t *region, const std::uint8_t *state)
{
    std::memcpy(region + 4, state, 256);
}

void RegionUtil::getState(std::uint8_t *state, const std::uint8_t *region)
{
    std::memcpy(state, region + 4, 256);
}

int RegionUtil::pushEvent(std::uint8_t *region, const vaji::KeyEvent& event)
{
    const long n = checkedCount(region);
    if (n < 0 || n == long(k_MAX_ENTRIES)) {
        return -1;
    }
    std::uint8_t *e = eventEntry(region, n);
    e[0] = event.virtualKey;
    e[1] = event.keyUp;
    writeU32(e + 4, event.time);
    std::memcpy(e + 8, event.state, 256);
    writeU32(region + 4, std::uint32_t(n + 1));
    return 0;
}

int RegionUtil::takeEvents(std::vector<vaji::KeyEvent>  *out,
                           std::uint8_t                 *region,
                           const std::vector<vaji::Key>& boundaries)
{
    const long n = checkedCount(region);
    if (n < 0) {
        return -1;
    }
    long taken = n;
    for (long i = 0; i < n && taken == n; ++i) {
        const std::uint8_t *e = eventEntry(region, i);
        for (const vaji::Key& b : boundaries) {
            if (vaji::KeyUtil::matches(b.virtualKey, b.state, e[0], e + 8)) {
                taken = i + 1;
                break;
            }
        }
    }
    for (long i = 0; i < taken; ++i) {
        const std::uint8_t *e = eventEntry(region, i);
        vaji::KeyEvent ev{};
        ev.virtualKey = e[0];
        ev.keyUp = e[1];
        ev.time = readU32(e + 4);
        std::memcpy(ev.state, e + 8, 256);
        out->push_back(ev);
    }
    std::memmove(eventEntry(region, 0), eventEntry(region, taken),
                 (n - taken) * k_EVENT_ENTRY_SIZE);
    writeU32(region + 4, std::uint32_t(n - taken));
    return 0;
}

}  // close namespace vajshm
