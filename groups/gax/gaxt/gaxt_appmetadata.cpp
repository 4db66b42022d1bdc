/*
 * Keeps an application's named values with a cached JSON text, and holds the process-wide pointer
 * to the registry that knows whose metadata is current. Each change clears the cached text and the
 * next request for it rebuilds it, so an empty text means "not computed". Loading the current
 * metadata ends in the assignment operator on the main thread, and in the registry's lookup on any
 * other thread.
 */
#include <gaxt_appmetadata.h>

#include <kemd_datum.h>
#include <kemd_datumjsonutil.h>
#include <kyrma_defaultallocator.h>
#include <zukt_scriptvalue.h>

#include <algorithm>
#include <atomic>
#include <sstream>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

namespace gaxt {
namespace {

std::atomic<AppMetadataRegistry *> s_installed(nullptr);

}  // close unnamed namespace

// ---------------------------------------------------------------------------
// AppMetadataRegistry

AppMetadataRegistry::~AppMetadataRegistry() = default;

AppMetadataRegistry *AppMetadataRegistry::exchangeInstalled(AppMetadataRegistry *registry)
{
    // The swap is one atomic step, so a caller learns exactly which registry it displaced and can
    // put it back later.
    return s_installed.exchange(registry);
}

AppMetadataRegistry *AppMetadataRegistry::installed()
{
    return s_installed.load();
}

int AppMetadataRegistry::currentThreadId()
{
    // The id is fetched from the kernel once per thread and then kept in thread-local storage, so
    // later calls cost no system call.
    static thread_local const int t_id = int(::syscall(SYS_gettid));
    return t_id;
}

// ---------------------------------------------------------------------------
// AppMetadata

AppMetadata::AppMetadata(kyrma::Allocator *allocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
, d_values(d_allocator_p)
, d_json(d_allocator_p)
{
}

AppMetadata::AppMetadata(const AppMetadata &original, kyrma::Allocator *allocator)
: AppMetadata(allocator)
{
    *this = original;
}

AppMetadata &AppMetadata::operator=(const AppMetadata &rhs)
{
    if (this == &rhs) {
        return *this;
    }
    // Built with this object's allocator, which the swap below requires: swapping containers whose
    // allocators differ is undefined. If copying an entry throws, the values held here are still
    // untouched.
    Map copy(d_allocator_p);
    for (const auto &entry : rhs.d_values) {
        copy.try_emplace(entry.first, d_allocator_p)
            .first->second.assign(entry.second.datum());
    }
    d_values.swap(copy);  // `copy` takes the old entries away
    d_json = rhs.d_json;
    return *this;
}

AppMetadata::~AppMetadata() = default;

bool AppMetadata::has(std::string_view key) const
{
    return d_values.find(key) != d_values.end();
}

const kemd::Datum &AppMetadata::get(std::string_view key) const
{
    // The iterator is not checked, so calling this with an absent key is undefined; use find when
    // the key may be missing.
    return d_values.find(key)->second.datum();
}

const kemd::Datum *AppMetadata::find(std::string_view key) const
{
    auto it = d_values.find(key);
    return it == d_values.end() ? nullptr : &it->second.datum();
}

void AppMetadata::set(std::string_view key, const kemd::Datum &value)
{
    // Dropped before anything else, so no path through this method can leave a text that describes
    // the old values.
    d_json.clear();
    if (zukt::ScriptValue::isUndefined(value)) {
        auto it = d_values.find(key);
        if (it != d_values.end()) {
            d_values.erase(it);
        }
        return;
    }
    auto it = d_values.find(key);
    // The key string is built only for a new name; replacing a value goes through the lookup by
    // view and allocates no key.
    if (it == d_values.end()) {
        it = d_values.try_emplace(std::pmr::string(key, d_allocator_p),
                                  d_allocator_p).first;
    }
    it->second.assign(value);
}

const std::pmr::string &AppMetadata::json() const
{
    // Even without values the text is "{}", so a computed text is never mistaken for the empty
    // marker.
    if (!d_json.empty()) {
        return d_json;
    }
    // The map's iteration order is unspecified, so pointers to its entries are sorted and the
    // values need not be copied.
    std::vector<const Map::value_type *> entries;
    entries.reserve(d_values.size());
    for (const auto &entry : d_values) {
        entries.push_back(&entry);
    }
    std::sort(entries.begin(), entries.end(), [](auto *lhs, auto *rhs) {
        return lhs->first < rhs->first;
    });
    std::ostringstream out;
    out << '{';
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i) {
            out << ',';
        }
        kemd::DatumJsonUtil::writeQuotedString(out, entries[i]->first);
        out << ':';
        // Each value is encoded into a stream of its own, so that whatever a failed encoding has
        // already written is discarded and null takes its place.
        std::ostringstream value;
        if (0 == kemd::DatumJsonUtil::encode(value, entries[i]->second.datum())) {
            out << value.view();
        }
        else {
            out << "null";
        }
    }
    out << '}';
    d_json.assign(out.view());
    return d_json;
}

void AppMetadata::loadCurrent()
{
    const AppMetadataRegistry *registry = AppMetadataRegistry::installed();
    if (!registry) {
        return;
    }
    if (AppMetadataRegistry::currentThreadId() == registry->mainThreadId()) {
        if (const AppMetadata *current = registry->current()) {
            *this = *current;
        }
        return;
    }
    // The result can be ignored: when the main thread has no metadata, lookup leaves this object
    // as it was.
    registry->lookup(registry->mainThreadId(), this);
}

}  // namespace gaxt
