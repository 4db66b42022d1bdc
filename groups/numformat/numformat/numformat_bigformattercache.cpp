/*
 * Maps format texts to shared formatters, with one mutex held for the whole of each operation.
 * get() looks a text up and parses it on a miss, while put() stores a formatter made elsewhere.
 * The raw pointers handed out do not own anything: they last until the entry is replaced or
 * removed, unless someone else shares the formatter.
 */
#include <numformat_bigformattercache.h>

#include <numformat_formatter.h>

#include <kyrma_defaultallocator.h>

namespace NumFormat {

BigFormatterCache::BigFormatterCache(kyrma::Allocator *basicAllocator)
: d_map(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

BigFormatterCache::~BigFormatterCache() = default;

void BigFormatterCache::put(std::string_view                 text,
                            std::shared_ptr<const Formatter> formatter)
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_mutex);
    auto it = d_map.find(text);
    if (it != d_map.end()) {
        it->second = std::move(formatter);
    }
    else {
        d_map.emplace(text, std::move(formatter));
    }
}

void BigFormatterCache::remove(std::string_view text)
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_mutex);
    auto it = d_map.find(text);
    if (it != d_map.end()) {
        d_map.erase(it);
    }
}

void BigFormatterCache::clear()
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_mutex);
    d_map.clear();
}

const Formatter *BigFormatterCache::find(std::string_view text)
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_mutex);
    auto it = d_map.find(text);
    return it == d_map.end() ? nullptr : it->second.get();
}

const Formatter *BigFormatterCache::get(std::string_view text, bool utf8)
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_mutex);
    auto it = d_map.find(text);
    if (it != d_map.end()) {
        return it->second.get();
    }
    // Parsing under the lock keeps two threads from both parsing a new text. The utf8 flag matters
    // only here; a hit returns the formatter with the flag it was first parsed with.
    std::shared_ptr<const Formatter> parsed = Formatter::parse(text, utf8);
    if (!parsed) {
        return nullptr;   // invalid texts are not kept
    }
    // Taken before the move below empties the handle.
    const Formatter *result = parsed.get();
    d_map.emplace(text, std::move(parsed));
    return result;
}

std::size_t BigFormatterCache::size()
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_mutex);
    return d_map.size();
}

}  // namespace NumFormat
