/*
 * Maps URLs of page content to what serves them, using prefix plus name for bundles, prefix plus
 * generated key for blobs, and regular expressions tried in registration order for loaders and
 * redirectors. Bundle and blob lookups first cut the prefix with restAfter, then search a map with
 * what remains. Loaders and redirectors share one set of templates, and the two whitelists share
 * another set of helpers built on the same compile and match steps. Entries with an owner are
 * matched by its address, so several owners can hold the same name or pattern and each removes
 * only its own. Successful lookups of loaders, redirectors and blobs hand out shared objects or
 * buffers.
 */
#include <vusm_urlloaderregistry.h>

#include <vusp_urlloader.h>
#include <vusp_urlredirector.h>

#include <hlzp_bundle.h>

#include <ephu_stringutil.h>
#include <kemb_uuid.h>
#include <kemb_uuidutil.h>
#include <kivl_logstream.h>
#include <konpcre_regex.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_sharedptrutil.h>
#include <mefma_taggedallocatorutil.h>

#include <algorithm>
#include <utility>

namespace vusm {
namespace {

KIVL_LOG_SET_CATEGORY("VUSM.URLLOADERREGISTRY");

// The script-loader and redirector entries' own category.
namespace entry {
KIVL_LOG_SET_CATEGORY("URLLOADERREGISTRY..SCRIPTLOADERENTRY");

// Kept apart from registerPattern so that the warning goes out under the category of this
// namespace. The whitelists log the same text from outside it, under the registry's own category.
void notPrepared(std::string_view pattern)
{
    KIVL_LOG_WARN << "Regex not prepared for " << pattern;
}
}  // close namespace entry

// The pattern comparison's category.
namespace comparator {
KIVL_LOG_SET_CATEGORY("URLLOADERREGISTRY..REGEXCOMPARATOR");

// A match; hitting the match limit counts as none.
bool matches(const konpcre_RegEx &regex, std::string_view url)
{
    // Zero is the match result; every other value, an error included, falls through to false. The
    // length is passed along because a string_view need not end in a NUL.
    if (regex.match(url.data(), int(url.size())) == 0) {
        KIVL_LOG_TRACE << "URL Regex Matched: " << regex.pattern();
        return true;
    }
    KIVL_LOG_TRACE << "URL Regex matching failed!";
    return false;
}
}  // close namespace comparator

kyrma::Allocator *tagged(kyrma::Allocator *allocator, const char *tag)
{
    return mefma::TaggedAllocatorUtil::allocatorFor(allocator, tag, 1);
}

// The allocator a collection was given (always one of ours).
template <class CONTAINER>
kyrma::Allocator *registryAllocatorOf(const CONTAINER &container)
{
    // The downcast is unchecked. It holds because the constructor gives each collection a resource
    // obtained from tagged(), so a collection built with a plain memory resource must not be
    // passed here.
    return static_cast<kyrma::Allocator *>(container.get_allocator().resource());
}

// The closing slash ends the host name, so a prefix for host "app" does not also accept URLs of
// host "apple".
std::string prefixOf(const std::string &host)
{
    return "http://" + host + "/";
}

// A file name that would leave its bundle: a ".." segment or a NUL byte.
bool isRefusedFileName(std::string_view file)
{
    // The search covers the whole view, not just the text up to the first NUL.
    if (file.find('\0') != file.npos) {
        return true;
    }
    std::size_t start = 0;
    // Checks one segment per round. For "a/../b" the first round sees "a" (0 to 1) and the second
    // sees ".." (2 to 4), which refuses the name. Only a segment that is exactly ".." counts, so
    // "a..b" passes. After the last segment start becomes size + 1, which ends the loop; with a
    // trailing slash start equals size once, and an empty segment is checked harmlessly.
    while (start <= file.size()) {
        std::size_t end = file.find('/', start);
        if (end == file.npos) {
            end = file.size();
        }
        if (file.substr(start, end - start) == "..") {
            return true;
        }
        start = end + 1;
    }
    return false;
}

}  // close unnamed namespace

// The collections take their allocators from d_allocator_p, which is why that member must stay
// declared ahead of them: members are initialized in declaration order, and the null argument has
// to be resolved to the default first.
UrlLoaderRegistry::UrlLoaderRegistry(const UrlHosts &hosts, kyrma::Allocator *allocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
, d_hosts(hosts)
, d_bundlePrefix(prefixOf(hosts.bundle))
, d_blobPrefix(prefixOf(hosts.blob))
, d_bundles(tagged(d_allocator_p, "d_bundles"))
, d_blobs(tagged(d_allocator_p, "d_blobs"))
, d_scriptLoaders(tagged(d_allocator_p, "d_scriptLoaders"))
, d_urlRedirectors(tagged(d_allocator_p, "d_urlRedirectors"))
, d_ftsWhitelist(tagged(d_allocator_p, "d_ftsWhitelist"))
, d_webWhitelist(tagged(d_allocator_p, "d_webWhitelist"))
{}

UrlLoaderRegistry::~UrlLoaderRegistry() = default;

// On success the rest is never empty and points into the caller's url, so it lives no longer than
// that text. A URL equal to the prefix is refused, and on failure *rest is left untouched.
bool UrlLoaderRegistry::restAfter(std::string_view *rest,
                                  std::string_view  url,
                                  std::string_view  prefix)
{
    if (url.size() <= prefix.size() || url.substr(0, prefix.size()) != prefix) {
        return false;
    }
    *rest = url.substr(prefix.size());
    return true;
}

// -- Bundles

std::string UrlLoaderRegistry::registerBundle(std::string_view                name,
                                              std::string_view                uri,
                                              kyrma::ManagedPtr<hlzp::Bundle> bundle,
                                              const void                     *owner)
{
    // Entries of one name share one URI, because a differing one is refused below. If owners A and
    // B both register "app" with the same URI, both entries are kept, and after A unregisters, the
    // URL still resolves through B's entry.
    const auto range = d_bundles.equal_range(name);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second.owner == owner) {
            KIVL_LOG_WARN << "Attempt to register same bundle " << name << " for same context.";
            return std::string();
        }
        if (it->second.uri != uri) {
            KIVL_LOG_ERROR << "Attempt to register bundle " << name
                           << " with different URI: " << uri;
            return std::string();
        }
    }
    KIVL_LOG_TRACE << "Registered bundle: " << name;
    kyrma::Allocator *allocator = registryAllocatorOf(d_bundles);
    // The strings are given the collection's allocator by hand, since this aggregate does not
    // receive it from the map; without it they would use the default memory resource.
    BundleEntry entry{owner, std::pmr::string(uri, allocator),
                      kyrma::SharedPtrUtil::toShared(std::move(bundle), allocator)};
    // The hint is the end of the name's range, so a new entry lands behind those already there and
    // equal names stay in registration order.
    d_bundles.emplace_hint(range.second, std::pmr::string(name, allocator), std::move(entry));
    return d_bundlePrefix + std::string(name);
}

int UrlLoaderRegistry::unregisterBundle(std::string_view name, const void *owner)
{
    const auto range = d_bundles.equal_range(name);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second.owner == owner) {
            // The erased iterator is no longer valid, so the loop must be left at once. One
            // removal is enough, as registerBundle refuses a second entry for the same name and
            // owner.
            d_bundles.erase(it);
            KIVL_LOG_TRACE << "Unregistered bundle: " << name;
            return 0;
        }
    }
    KIVL_LOG_DEBUG << "Attempt to unregister non-registered bundle '" << name << "'.";
    return -1;
}

int UrlLoaderRegistry::findBundleResource(kuwb::Blob *blob, std::string_view url)
{
    std::string_view rest;
    if (!restAfter(&rest, url, d_bundlePrefix)) {
        return -1;
    }
    KIVL_LOG_TRACE << "Matched bundle resouce: " << rest;
    // Splits the rest into name and file, skipping repeated slashes. "app/js/main.js" gives
    // positions 0, 3 and 4, so the name is "app" and the file "js/main.js"; "//app//x" gives 2, 5
    // and 7. With "app" or "app/" there is no file, and npos carries through to fileStart, so the
    // one test below covers every incomplete form.
    const std::size_t nameStart = rest.find_first_not_of('/');
    const std::size_t nameEnd   = nameStart == rest.npos ? rest.npos : rest.find('/', nameStart);
    const std::size_t fileStart = nameEnd == rest.npos ? rest.npos
                                                       : rest.find_first_not_of('/', nameEnd);
    if (fileStart == rest.npos) {
        KIVL_LOG_TRACE << "Failed to parse '/' from: " << rest;
        return -1;
    }
    const std::string_view name = rest.substr(nameStart, nameEnd - nameStart);
    const std::string_view file = rest.substr(fileStart);
    KIVL_LOG_TRACE << "Parsed bundle name: " << name;
    KIVL_LOG_TRACE << "Parsed file name: " << file;
    // Must come before loadItem, which gets the file name exactly as it was cut from the URL.
    if (isRefusedFileName(file)) {
        KIVL_LOG_WARN << "Refused the file name of bundle " << name
                      << ": it must not hold a '..' segment or a NUL byte.";
        return -1;
    }
    const auto found = d_bundles.find(name);   // the earliest of that name
    if (found == d_bundles.end()) {
        KIVL_LOG_TRACE << "Did not find bundle";
        return -2;
    }
    if (found->second.bundle->loadItem(blob, file) != 0) {
        KIVL_LOG_TRACE << "Did not find file";
        return -3;
    }
    return 0;
}

// -- Blobs

std::string UrlLoaderRegistry::registerBlob(const kuwb::Blob &blob,
                                            std::string_view  mimeType,
                                            bool              transient)
{
    // The key comes from a fresh UUID, so registering the same blob twice gives two URLs that are
    // unregistered separately. The URL-safe Base64 alphabet has no "/", which keeps the key a
    // single path segment.
    kemb::Uuid guid;
    kemb::UuidUtil::generate(&guid);
    std::string key;
    ephu::StringUtil::toBase64Url(&key, guid.data());
    kyrma::Allocator *allocator = registryAllocatorOf(d_blobs);
    d_blobs.insert_or_assign(std::pmr::string(key, allocator),
                             BlobEntry{kuwb::Blob(blob, allocator),
                                       std::pmr::string(mimeType, allocator), transient});
    return d_blobPrefix + key;
}

int UrlLoaderRegistry::unregisterBlob(std::string_view url)
{
    std::string_view key;
    if (!restAfter(&key, url, d_blobPrefix)) {
        return -1;
    }
    // The key is everything after the prefix and must match exactly; unlike bundle URLs, extra
    // slashes are not skipped.
    const auto it = d_blobs.find(key);
    if (it == d_blobs.end()) {
        return -1;
    }
    d_blobs.erase(it);
    return 0;
}

int UrlLoaderRegistry::findBlob(kuwb::Blob      *blob,
                                std::string     *mimeType,
                                bool            *transient,
                                std::string_view url)
{
    std::string_view key;
    if (!restAfter(&key, url, d_blobPrefix)) {
        return -1;
    }
    KIVL_LOG_TRACE << "Matched blob resource: " << key;
    // The outputs are written only once the key is found, so a caller's values survive a failed
    // lookup.
    const auto it = d_blobs.find(key);
    if (it == d_blobs.end()) {
        return -2;
    }
    *blob      = it->second.blob;
    *mimeType  = std::string(it->second.mimeType);
    *transient = it->second.transient;
    return 0;
}

// -- Script loaders and redirectors

UrlLoaderRegistry::Pattern UrlLoaderRegistry::compile(std::string_view  pattern,
                                                      kyrma::Allocator *allocator,
                                                      bool             *compiled) const
{
    // The returned pointer is set even when compiling fails; *compiled alone tells whether the
    // expression was prepared. On a NUL byte prepare is not called at all. The error text and
    // offset are dropped, so callers can log only the pattern.
    Pattern          regex = std::allocate_shared<konpcre_RegEx>(
        std::pmr::polymorphic_allocator<konpcre_RegEx>(allocator), allocator);
    std::pmr::string error(allocator);
    int              offset = 0;
    const std::string text(pattern);
    // The library takes C strings: a NUL would cut the pattern short.
    *compiled = text.find('\0') == text.npos
             && regex->prepare(&error, &offset, text.c_str(), 0) == 0;
    return regex;
}

// The pattern templates are defined here and not in the header, so only code in this file can
// instantiate them. Duplicates are judged by owner and text together: two owners may register the
// same pattern, and the earlier entry answers until it is removed.
template <class PROTOCOL>
int UrlLoaderRegistry::registerPattern(PatternList<PROTOCOL>      *list,
                                       kyrma::ManagedPtr<PROTOCOL> target,
                                       std::string_view            pattern,
                                       const void                 *owner)
{
    for (const PatternEntry<PROTOCOL> &e : *list) {
        if (e.owner == owner && e.text == pattern) {
            KIVL_LOG_WARN << "Attempt to register pattern that has already "
                          << "been registered: '" << pattern << "'.";
            return -1;
        }
    }
    kyrma::Allocator *allocator = registryAllocatorOf(*list);
    bool    compiled = false;
    Pattern regex    = compile(pattern, allocator, &compiled);
    if (!compiled) {
        entry::notPrepared(pattern);   // kept: unmatchable, still unregistrable
    }
    list->push_back(PatternEntry<PROTOCOL>{
        owner, std::pmr::string(pattern, allocator), std::move(regex),
        kyrma::SharedPtrUtil::toShared(std::move(target), allocator)});
    return 0;
}

template <class PROTOCOL>
int UrlLoaderRegistry::unregisterPattern(PatternList<PROTOCOL> *list,
                                         std::string_view       pattern,
                                         const void            *owner,
                                         const char            *unregisteredText)
{
    for (auto it = list->begin(); it != list->end(); ++it) {
        // Compares the text as given rather than asking the compiled expression, so entries that
        // failed to compile are found too.
        if (it->owner == owner && it->text == pattern) {
            list->erase(it);
            KIVL_LOG_DEBUG << unregisteredText << pattern;
            return 0;
        }
    }
    KIVL_LOG_WARN << "Attempt to unregister pattern that wasn't previously "
                  << "registered: '" << pattern << "'.";
    return -1;
}

// The first match wins, so a broad pattern registered early hides a narrower one added later. The
// result shares ownership of the target, which therefore stays alive if its entry is unregistered
// while the caller still uses it.
template <class PROTOCOL>
int UrlLoaderRegistry::findPattern(kyrma::ManagedPtr<PROTOCOL> *target,
                                   const PatternList<PROTOCOL> &list,
                                   std::string_view             url,
                                   const char                  *notFoundText) const
{
    KIVL_LOG_TRACE << "Load requested with URL: " << url;
    for (const PatternEntry<PROTOCOL> &e : list) {
        if (comparator::matches(*e.pattern, url)) {
            *target = kyrma::SharedPtrUtil::toManaged(e.target, d_allocator_p);
            return 0;
        }
    }
    KIVL_LOG_TRACE << notFoundText << url;
    return -1;
}

int UrlLoaderRegistry::registerScriptLoader(kyrma::ManagedPtr<vusp::UrlLoader> loader,
                                            std::string_view                   pattern,
                                            const void                        *owner)
{
    KIVL_LOG_DEBUG << "Registering script loader against URL pattern: " << pattern;
    return registerPattern(&d_scriptLoaders, std::move(loader), pattern, owner);
}

int UrlLoaderRegistry::unregisterScriptLoader(std::string_view pattern, const void *owner)
{
    return unregisterPattern(&d_scriptLoaders, pattern, owner,
                             "Unregistered script loader for pattern: ");
}

int UrlLoaderRegistry::registerScriptRedirector(
                                    kyrma::ManagedPtr<vusp::UrlRedirector> redirector,
                                    std::string_view                       pattern,
                                    const void                            *owner)
{
    KIVL_LOG_DEBUG << "Registering script redirector against URL pattern: " << pattern;
    return registerPattern(&d_urlRedirectors, std::move(redirector), pattern, owner);
}

int UrlLoaderRegistry::unregisterScriptRedirector(std::string_view pattern, const void *owner)
{
    return unregisterPattern(&d_urlRedirectors, pattern, owner,
                             "Unregistered url redirector for pattern: ");
}

int UrlLoaderRegistry::findScriptLoader(kyrma::ManagedPtr<vusp::UrlLoader> *loader,
                                        std::string_view                    url)
{
    return findPattern(loader, d_scriptLoaders, url, "Did not find script loader for URL: ");
}

int UrlLoaderRegistry::findScriptRedirector(kyrma::ManagedPtr<vusp::UrlRedirector> *redirector,
                                            std::string_view                        url)
{
    return findPattern(redirector, d_urlRedirectors, url, "Did not find redirector for URL: ");
}

// Blobs and whitelist patterns record no owner and stay in place. Since owners are compared by
// address only, call this before the owner's memory can be reused; otherwise a new object at that
// address would be taken for the owner of the leftover entries.
void UrlLoaderRegistry::unregisterOwner(const void *owner)
{
    std::erase_if(d_bundles, [owner](const auto &e) { return e.second.owner == owner; });
    d_scriptLoaders.remove_if([owner](const auto &e) { return e.owner == owner; });
    d_urlRedirectors.remove_if([owner](const auto &e) { return e.owner == owner; });
}

// -- Whitelists

int UrlLoaderRegistry::addToWhitelist(Whitelist *list, std::string_view pattern)
{
    KIVL_LOG_DEBUG << "Registering URL Regex: " << pattern;
    bool    compiled = false;
    Pattern regex    = compile(pattern, registryAllocatorOf(*list), &compiled);
    // Unlike registerPattern, nothing is kept on failure, so every expression in a whitelist has
    // been prepared.
    if (!compiled) {
        KIVL_LOG_WARN << "Regex not prepared for " << pattern;
        return -1;
    }
    list->push_back(std::move(regex));
    return 0;
}

int UrlLoaderRegistry::removeFromWhitelist(Whitelist *list, std::string_view pattern)
{
    KIVL_LOG_DEBUG << "Unregistering URL Regex: " << pattern;
    // The list stores no separate text, so the compiled expression's own pattern is compared. Only
    // the earliest copy goes: a pattern added twice still matches after one removal.
    const auto it = std::find_if(list->begin(), list->end(),
                                 [pattern](const Pattern &p) { return p->pattern() == pattern; });
    if (it == list->end()) {
        KIVL_LOG_WARN << "URL Regex not registered!";
        return 1;
    }
    list->erase(it);
    return 0;
}

// An empty list matches no URL.
bool UrlLoaderRegistry::matchesWhitelist(const Whitelist &list, std::string_view url) const
{
    KIVL_LOG_TRACE << "URL Regex Matching: " << url;
    for (const Pattern &p : list) {
        if (comparator::matches(*p, url)) {
            return true;
        }
    }
    return false;
}

int UrlLoaderRegistry::addUrlRegexToFtsWhitelist(std::string_view pattern)
{
    return addToWhitelist(&d_ftsWhitelist, pattern);
}

int UrlLoaderRegistry::addUrlRegexToWebWhitelist(std::string_view pattern)
{
    return addToWhitelist(&d_webWhitelist, pattern);
}

int UrlLoaderRegistry::removeUrlRegexFromFtsWhitelist(std::string_view pattern)
{
    return removeFromWhitelist(&d_ftsWhitelist, pattern);
}

int UrlLoaderRegistry::removeUrlRegexFromWebWhitelist(std::string_view pattern)
{
    return removeFromWhitelist(&d_webWhitelist, pattern);
}

bool UrlLoaderRegistry::matchesFtsWhitelist(std::string_view url) const
{
    return matchesWhitelist(d_ftsWhitelist, url);
}

bool UrlLoaderRegistry::matchesWebWhitelist(std::string_view url) const
{
    return matchesWhitelist(d_webWhitelist, url);
}

}  // namespace vusm
