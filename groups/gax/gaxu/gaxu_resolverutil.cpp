/*
 * Reads typed options from a datum map and fills a map from local bundles to the bundles they
 * depend on. All option reads go through one lookup that treats a datum of another type as holding
 * nothing. `addLocalBundles` hands each string member to `addLocalBundle`, which checks and opens
 * the file and passes its stream to `parseBundleJson`; that appends to a bundle's list, whereas
 * `addLocalDependencies` sets the list from arrays. Entries are created before their dependencies
 * are checked, so a failing call can leave an entry behind.
 */
#include <gaxu_resolverutil.h>

#include <gaxu_textnumberutil.h>

#include <hlzt_versionutil.h>

#include <kemd_datum.h>
#include <kemd_datumjsonutil.h>
#include <kemd_manageddatum.h>
#include <kems_fdstreambuf.h>
#include <kems_filesystemutil.h>
#include <kivl_log.h>
#include <kivl_logstream.h>
#include <kyrma_defaultallocator.h>
#include <zukt_conversionexception.h>
#include <zuku_reader.h>

#include <climits>
#include <istream>

namespace gaxu {
namespace {

KIVL_LOG_SET_CATEGORY("GAXU.RESOLVERUTIL");

// The type check must come first, as `theMap` may be used just on a map. The pointer refers into
// the map's storage, and null stands for both "not a map" and "no such key".
const kemd::Datum *member(const kemd::Datum &map, std::string_view key)
{
    if (map.type() != kemd::Datum::e_MAP) {
        return nullptr;
    }
    return map.theMap().find(key);
}

// The format version a "bundle.json" document declares.
int formatVersion(const kemd::Datum &document)
{
    const kemd::Datum *version = member(document, "bundleJsonVersion");
    if (!version) {
        return -1;
    }
    switch (version->type()) {
      case kemd::Datum::e_STRING: {
        // The text up to the first '.' is read, so "2.3" gives 2. Without a '.', `find` returns
        // `npos` and the whole text is used.
        const std::string_view text  = version->theString();
        if (text.empty()) {
            // Like -1, this is a value other than 2, so `parseBundleJson` takes the one-member
            // rule.
            return INT_MIN;
        }
        return TextNumberUtil::leadingInteger(
                                   text.substr(0, text.find('.')), -1);
      }
      case kemd::Datum::e_INTEGER:
        return version->theInteger();
      case kemd::Datum::e_DOUBLE: {
        // The conversion drops the fraction, so 2.9 gives 2. The limits are computed as doubles,
        // which keeps `INT_MAX + 1.0` from overflowing, and a NaN fails both comparisons and gives
        // -1.
        const double d = version->theDouble();
        // Values without a 32-bit integer part count as unknown.
        return d > INT_MIN - 1.0 && d < INT_MAX + 1.0 ? int(d) : -1;
      }
      default:
        return -1;
    }
}

// The dependency described by `description`, when it names a bundle whose
// version has a major component above 0.
bool dependencyOf(BundleIdentity *dependency, const kemd::Datum &description)
{
    const kemd::Datum *bundle = member(description, "bundle");
    if (!bundle || bundle->type() != kemd::Datum::e_MAP) {
        return false;
    }
    const kemd::Datum *name    = member(*bundle, "name");
    const kemd::Datum *version = member(*bundle, "version");
    if (!name || name->type() != kemd::Datum::e_STRING || !version
        || version->type() != kemd::Datum::e_STRING) {
        return false;
    }
    int major = 0;
    // "2.1" has major 2 and is accepted, "0.9" has major 0 and is refused, as is a text that does
    // not parse.
    if (hlzt::VersionUtil::parse(version->theString(), &major) != 0
        || major <= 0) {
        return false;
    }
    // Written after the last check, so `*dependency` is unchanged when false is returned.
    dependency->first.assign(name->theString());
    dependency->second.assign(version->theString());
    return true;
}

// An identity whose strings use the map's allocator.
BundleIdentity emptyIdentity(const LocalDependencyMap &map)
{
    // A pmr string keeps the resource it was built with when it is assigned to, so the resource
    // has to be chosen here.
    std::pmr::memory_resource *resource = map.get_allocator().resource();
    return BundleIdentity(std::pmr::string(resource),
                          std::pmr::string(resource));
}

}  // namespace

bool ResolverUtil::getBool(const kemd::Datum &options, std::string_view key)
{
    const kemd::Datum *value = member(options, key);
    return value && value->type() == kemd::Datum::e_BOOLEAN
           && value->theBoolean();
}

std::string_view ResolverUtil::getString(const kemd::Datum &options,
                                         std::string_view   key,
                                         std::string_view   defaultValue)
{
    const kemd::Datum *value = member(options, key);
    if (value && value->type() == kemd::Datum::e_STRING) {
        return value->theString();
    }
    return defaultValue;
}

kemd::Datum ResolverUtil::getValue(const kemd::Datum &options,
                                   std::string_view   key,
                                   const kemd::Datum &defaultValue)
{
    const kemd::Datum *value = member(options, key);
    // A member that is present but nil is returned as nil; the default stands in for a missing key
    // alone.
    return value ? *value : defaultValue;
}

bool ResolverUtil::hasKey(const kemd::Datum &options, std::string_view key)
{
    return member(options, key) != nullptr;
}

void ResolverUtil::addLocalBundles(LocalDependencyMap *map,
                                   const kemd::Datum  &value)
{
    if (value.type() != kemd::Datum::e_MAP) {
        return;
    }
    for (const kemd::DatumMapEntry &entry : value.theMap()) {
        if (entry.value().type() == kemd::Datum::e_STRING) {
            // The result is dropped on purpose of the loop going on: one unreadable file does not
            // keep the later members from being added.
            addLocalBundle(map, entry.key(), entry.value().theString());
        }
    }
}

bool ResolverUtil::addLocalBundle(LocalDependencyMap *map,
                                  std::string_view    identityText,
                                  std::string_view    path)
{
    typedef kems::FilesystemUtil Fs;
    // Checked before the file is touched. It also means that the split further down cannot fail,
    // so its result is not read.
    if (identityText.rfind('-') == std::string_view::npos) {
        KIVL_LOG_ERROR << "Invalid bundle info for local bundle:"
                       << identityText;
        return false;
    }
    if (!Fs::exists(path)) {
        KIVL_LOG_ERROR << "bundle.json doesn't exist :" << path;
        return false;
    }
    const Fs::FileDescriptor fd = Fs::open(path, Fs::e_OPEN, Fs::e_READ_ONLY);
    if (fd == Fs::k_INVALID_FD) {
        KIVL_LOG_ERROR << "Could not read bundle.json doesn't exist :"
                       << path;
        return false;
    }
    // Text mode; the buffer owns the descriptor and closes it.
    kems::FdStreamBuf buffer(fd, false, true, false);
    // Declared after the buffer and so destroyed before it; the stream never refers to a buffer
    // that is gone.
    std::istream      stream(&buffer);
    BundleIdentity    bundle = emptyIdentity(*map);
    parseBundleSpecification(&bundle, identityText);
    // On failure the map may already have the bundle, with the dependencies read so far, since
    // nothing is rolled back.
    const int rc = parseBundleJson(map, stream, bundle);
    if (rc != 0) {
        KIVL_LOG_ERROR << "Failed to parse bundle.json: " << identityText
                       << ", ret: " << rc;
        return false;
    }
    return true;
}

int ResolverUtil::parseBundleJson(LocalDependencyMap   *map,
                                  std::istream         &stream,
                                  const BundleIdentity &bundle)
{
    kemd::ManagedDatum document;
    // Decoding comes before the first access to the map, which is what leaves the map untouched
    // for text that is not JSON.
    if (kemd::DatumJsonUtil::decodeFromStream(&document, stream.rdbuf())
        != 0) {
        return -1;
    }
    const kemd::Datum &root    = document.datum();
    const int          version = formatVersion(root);
    // Finds the bundle's list or inserts an empty one, so a bundle without dependencies is still
    // recorded. Elements of a `std::map` do not move, so the reference stays valid.
    std::pmr::vector<BundleIdentity> &dependencies = (*map)[bundle];

    const kemd::Datum *list = member(root, "dependencies");
    if (!list || list->type() != kemd::Datum::e_MAP) {
        return 0;
    }
    // One scratch identity serves the whole loop; `push_back` copies it, so refilling it does not
    // alter what was appended.
    BundleIdentity dependency = emptyIdentity(*map);
    for (const kemd::DatumMapEntry &entry : list->theMap()) {
        const kemd::Datum &item = entry.value();
        // Skipped under both formats, before the stricter checks below that return -1.
        if (item.type() != kemd::Datum::e_MAP || item.theMap().size() == 0) {
            continue;
        }
        const kemd::Datum *description = nullptr;
        // In format 2, "type" names the member to read: {"type": "local", "local": {...}, "other":
        // 1} takes "local" and ignores "other".
        if (version == 2) {
            const kemd::Datum *type = member(item, "type");
            if (!type || type->type() != kemd::Datum::e_STRING) {
                return -1;
            }
            description = member(item, type->theString());
            if (!description) {
                return -1;
            }
        }
        else {
            // In other formats the key is not looked at, so there must be exactly one member to
            // take; with two the choice would be ambiguous.
            if (item.theMap().size() != 1) {
                return -1;
            }
            description = &item.theMap()[0].value();
        }
        // A description without a usable bundle is passed over and is no error, unlike a wrong
        // entry shape.
        if (dependencyOf(&dependency, *description)) {
            dependencies.push_back(dependency);
        }
    }
    return 0;
}

int ResolverUtil::parseBundleSpecification(BundleIdentity  *bundle,
                                           std::string_view identityText)
{
    // In "core-ui-2.1" the last '-' is at index 7, so the name is the first 7 characters,
    // "core-ui", and the version starts at index 8, "2.1".
    const std::size_t dash = identityText.rfind('-');
    if (dash == std::string_view::npos) {
        return -1;
    }
    bundle->first.assign(identityText.substr(0, dash));
    bundle->second.assign(identityText.substr(dash + 1));
    return 0;
}

int ResolverUtil::addLocalDependencies(LocalDependencyMap *map,
                                       const zuku::Reader &value)
{
    // Reads through the reader can throw when the value has another shape; the handler below turns
    // that into a log record and -1.
    try {
        std::pmr::vector<std::pmr::string> names(
                     kyrma::DefaultAllocator::orDefault(value.allocator()));
        value.propertyNames(&names);
        BundleIdentity bundle = emptyIdentity(*map);
        for (const std::pmr::string &name : names) {
            if (parseBundleSpecification(&bundle, name) != 0) {
                return -1;
            }
            std::pmr::vector<BundleIdentity> &list = (*map)[bundle];
            const zuku::Reader array  = value.property(name);
            const int          length = array.length();
            // The list is sized to the array and each slot is then overwritten, so earlier
            // dependencies of this bundle are replaced and not added to.
            list.resize(length);
            for (int i = 0; i < length; ++i) {
                if (parseBundleSpecification(&list[i],
                                             array.element(i).asString())
                    != 0) {
                    return -1;
                }
            }
        }
    }
    catch (const zukt::ConversionException &e) {
        KIVL_LOG_ERROR << e;
        return -1;
    }
    return 0;
}

}  // namespace gaxu
