/*
 * Keeps compiled programs by text and hands out counted shares of them. Each table entry owns its
 * program and starts with one share for the table; every pointer handed out adds one, and its
 * deleter drops it. The entry is deleted by whoever drops the last share, so clearing the table
 * never frees a program in use.
 */
#include <jatx_programcache.h>

#include <new>
#include <utility>

namespace jatx {

ProgramCache &ProgramCache::instance()
{
    static ProgramCache *s_cache = new ProgramCache();
    return *s_cache;
}

ProgramCache::~ProgramCache() { clear(); }

kyrma::ManagedPtr<Program> ProgramCache::shareOf(Entry *entry)
{
    // Relaxed suffices: the table's own share, held under the lock, keeps the count above zero.
    entry->shares.fetch_add(1, std::memory_order_relaxed);
    return kyrma::ManagedPtr<Program>(entry->program.get(),
                                      kyrma::ManagedPtrDeleter(entry, nullptr, &dropShare));
}

void ProgramCache::dropShare(void *entry, void *)
{
    Entry *e = static_cast<Entry *>(entry);
    // Acquire-release makes other holders' earlier accesses happen before the delete.
    if (e->shares.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete e;
    }
}

kyrma::ManagedPtr<Program> ProgramCache::find(std::string_view source)
{
    std::lock_guard<std::mutex> guard(d_mutex);
    const auto                  it = d_entries.find(source);
    return it == d_entries.end() ? kyrma::ManagedPtr<Program>() : shareOf(it->second);
}

void ProgramCache::keep(std::string_view source, kyrma::ManagedPtr<Program> *program)
{
    if (source.size() > k_MAX_TEXT || !*program) {
        return;
    }
    std::lock_guard<std::mutex> guard(d_mutex);
    if (d_entries.find(source) != d_entries.end()) {
        return;  // another thread kept its own meanwhile
    }
    // Clearing comes before the insertion, so a 513th text ends up alone in the table.
    if (d_entries.size() >= k_MAX_PROGRAMS) {
        clearLocked();
    }
    Entry *entry   = new Entry();
    entry->program = std::move(*program);
    try {
        d_entries.emplace(std::string(source), entry);
    }
    catch (...) {
        *program = std::move(entry->program);
        // The program has already moved back to the caller, so this frees only the entry.
        delete entry;
        throw;
    }
    *program = shareOf(entry);
}

void ProgramCache::clear()
{
    std::lock_guard<std::mutex> guard(d_mutex);
    clearLocked();
}

// The caller must hold `d_mutex`, which is not recursive; `keep` therefore calls this and not
// `clear`.
void ProgramCache::clearLocked()
{
    for (auto &kept : d_entries) {
        dropShare(kept.second, nullptr);
    }
    d_entries.clear();
}

std::size_t ProgramCache::size() const
{
    std::lock_guard<std::mutex> guard(d_mutex);
    return d_entries.size();
}

}  // namespace jatx
