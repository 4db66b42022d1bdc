#include <gawi_persistentcache.h>

#include <gawi_cacheservice.h>

#include <gaxt_conversionutil.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kivl_log.h>
#include <kivl_logstream.h>

#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace gawi {
namespace {

KIVL_LOG_SET_CATEGORY("GAWI.PERSISTENTCACHE");

// The options of `argument`; false (logged) when they do not convert.
bool readOptions(gaxt::CacheOptions *options, const kemd::Datum &argument)
{
    if (argument.type() != kemd::Datum::e_MAP) {
        return true;                                                  // RETURN
    }
    kemd::ManagedDatum error;
    options->fromValue(&error, argument);
    if (error.datum().type() == kemd::Datum::e_ERROR) {
        KIVL_LOG_ERROR << "Invalid cache options: "
                       << error.datum().theError().message();
        return false;                                                 // RETURN
    }
    return true;
}

// The bytes of `argument`'s "data" member (empty when there is none).
std::string itemData(const kemd::Datum &argument)
{
    if (argument.type() != kemd::Datum::e_MAP) {
        return std::string();                                         // RETURN
    }
    const kemd::Datum *value = argument.theMap().find("data");
    if (value && value->type() == kemd::Datum::e_STRING) {
        return std::string(value->theString());                       // RETURN
    }
    if (value && value->type() == kemd::Datum::e_BINARY) {
        const kemd::DatumBinaryRef bytes = value->theBinary();
        return std::string(static_cast<const char *>(bytes.data()),
                           std::size_t(bytes.size()));                // RETURN
    }
    return std::string();
}

// Calls `completion` with the error (1, `message`).
void fail(const gaxp::Cache::Completion &completion, std::string_view message)
{
    kemma::LocalSequentialAllocator<256> arena;
    completion(kemd::Datum::createError(1, message, &arena));
}

}  // close unnamed namespace

PersistentCache::PersistentCache(CacheService *service)
: d_service_p(service)
{
}

PersistentCache::~PersistentCache() = default;

int PersistentCache::createItem(std::string_view   name,
                                const kemd::Datum &argument,
                                const Completion  &completion)
{
    gaxt::CacheOptions options;
    if (!completion || !readOptions(&options, argument)) {
        return -1;                                                    // RETURN
    }
    return d_service_p->createItem(
        name, options,
        [completion, data = itemData(argument)](
                                   const std::shared_ptr<std::ostream> &stream) {
            if (!stream) {
                fail(completion, "Failed to create item");
                return;                                               // RETURN
            }
            stream->write(data.data(), std::streamsize(data.size()));
            stream->flush();
            if (!*stream) {
                fail(completion, "Failed to create item");
                return;                                               // RETURN
            }
            completion(kemd::Datum::createNull());
        });
}

int PersistentCache::getItem(std::string_view   name,
                             const kemd::Datum &argument,
                             const Completion  &completion)
{
    gaxt::CacheOptions options;
    if (!completion || !readOptions(&options, argument)) {
        return -1;                                                    // RETURN
    }
    return d_service_p->getItem(
        name, options,
        [completion](const std::shared_ptr<std::istream> &stream) {
            if (!stream) {
                fail(completion, "Failed to get item");
                return;                                               // RETURN
            }
            const std::string bytes((std::istreambuf_iterator<char>(*stream)),
                                    std::istreambuf_iterator<char>());
            if (stream->bad()) {
                fail(completion, "Failed to get item");
                return;                                               // RETURN
            }
            kemd::ManagedDatum result;
            result.adopt(kemd::Datum::copyBinary(bytes.data(), int(bytes.size()),
                                                 result.allocator()));
            completion(result.datum());
        });
}

int PersistentCache::queryItems(std::string_view       pattern,
                                const kemd::Datum     &argument,
                                const QueryCompletion &completion)
{
    gaxt::CacheOptions options;
    if (!completion || !readOptions(&options, argument)) {
        return -1;                                                    // RETURN
    }
    return d_service_p->queryItems(
        pattern, options, [completion](const std::vector<std::string> &keys) {
            completion(kemd::Datum::createNull(), keys);
        });
}

int PersistentCache::destroyItem(std::string_view   name,
                                 const kemd::Datum &argument,
                                 const Completion  &completion)
{
    gaxt::CacheOptions options;
    if (!completion || !readOptions(&options, argument)) {
        return -1;                                                    // RETURN
    }
    return d_service_p->destroyItem(
        name, options,
        [completion](bool success, const std::string &message) {
            if (!success) {
                fail(completion, message);
                return;                                               // RETURN
            }
            completion(kemd::Datum::createNull());
        });
}

}  // namespace gawi
