#include <gaxa_scriptcacheadapter.h>

#include <gaxa_blob.h>
#include <gaxa_scriptcontext.h>

#include <gaxi_scriptcache.h>

#include <zuki_factoryutil.h>
#include <zukp_context.h>
#include <zukp_scriptobject.h>
#include <zukt_blueprint.h>
#include <zukt_callcontext.h>
#include <zuku_callutil.h>
#include <zuku_typenameutil.h>

#include <kuwb_blob.h>
#include <kuwb_blobutil.h>

#include <kemd_manageddatum.h>
#include <kivl_log.h>
#include <kivl_logstream.h>
#include <kyrma_defaultallocator.h>

#include <cstring>
#include <string>

namespace gaxa {
namespace {

KIVL_LOG_SET_CATEGORY("GAXA.SCRIPTCACHEADAPTER");

void setError(kemd::ManagedDatum *result, std::string_view text)
{
    result->adopt(kemd::Datum::createError(-1, text, result->allocator()));
}

}  // close unnamed namespace

ScriptCacheAdapter::ScriptCacheAdapter(zukp::Engine      *engine,
                                       gaxi::ScriptCache *scriptCache,
                                       kyrma::Allocator  *basicAllocator)
: AdaptedObject(engine, nullptr, basicAllocator)
{
    // Lent: the cache belongs to the host set-up.
    setNative(kyrma::ManagedPtr<gaxi::ScriptCache>(scriptCache,
                                                   kyrma::ManagedPtrDeleter()));
}

kyrma::ManagedPtr<zukp::ScriptObject> ScriptCacheAdapter::create(
                                              zukp::Engine      *engine,
                                              kyrma::Allocator  *allocator,
                                              gaxi::ScriptCache *scriptCache)
{
    return zuki::FactoryUtil::create(
        engine, kyrma::ManagedPtrUtil::make<ScriptCacheAdapter>(
                    allocator, engine, scriptCache, allocator));
}

void ScriptCacheAdapter::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("ScriptCacheAdapter");
    blueprint->addMethod("clear", bindMethod(&gaxi::ScriptCache::clear));
    blueprint->addMethod("isCached", bindMethod(&gaxi::ScriptCache::isCached));
    blueprint->addMethod("cacheScript",
                         bindAdapterMethod(&ScriptCacheAdapter::cacheScript));
    blueprint->addMethod("executeScript",
                         bindAdapterMethod(&ScriptCacheAdapter::executeScript));
}

void ScriptCacheAdapter::cacheScript(kemd::ManagedDatum *result,
                                     std::string_view    key,
                                     Blob               *source)
{
    const kuwb::Blob &blob   = *source->data();
    const int         length = blob.length();
    KIVL_LOG_TRACE << "Caching script with key: " << key
                   << ", size: " << length;

    kyrma::Allocator *heap  = kyrma::DefaultAllocator::orDefault(nullptr);
    const std::size_t total = k_STRICT_PREFIX.size() + std::size_t(length);
    char *buffer = static_cast<char *>(heap->allocate(total));
    std::memcpy(buffer, k_STRICT_PREFIX.data(), k_STRICT_PREFIX.size());
    char *data = buffer + k_STRICT_PREFIX.size();
    if (length > 0) {
        const char *bytes = kuwb::BlobUtil::contiguousOrCopy(data, length, blob);
        if (bytes != data) {
            std::memcpy(data, bytes, std::size_t(length));
        }
    }
    std::string error;
    const int   rc = native()->cacheScript(
        &error, key, std::string_view(buffer, total));
    heap->deallocate(buffer);
    if (rc != 0) {
        KIVL_LOG_ERROR << "Failed to cache for key: " << key
                       << ", error: " << error;
        setError(result, error);
    }
}

kemd::Datum ScriptCacheAdapter::executeScript(kemd::ManagedDatum *result,
                                              ScriptContext      *context,
                                              std::string_view    key)
{
    KIVL_LOG_TRACE << "Executing script for key: " << key;
    if (!native()->isCached(key)) {
        const std::string text = std::string(key) + " is not cached.";
        KIVL_LOG_ERROR << text;
        setError(result, text);
        return kemd::Datum::createNull();
    }
    if (context->isDisposed() || !context->native()) {
        // A disposed context has nothing to run in.
        zuku::CallUtil::setDisposedErrorDatum(result);
        return kemd::Datum::createNull();
    }
    return native()->executeScript(result, context->native(), key);
}

}  // namespace gaxa
