/*
 * Compiles scripts with the engine and keeps them in a map from key to shared pointer, from which
 * they are run by key. A script enters the map only after it compiled, and a run holds its own
 * reference, so replacing or clearing entries does not destroy a script in use. Each failure is
 * logged and also reported to the caller.
 */
#include <gaxi_scriptcache.h>

#include <zukp_engine.h>
#include <zukp_script.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kivl_log.h>
#include <kivl_logstream.h>
#include <kyrma_defaultallocator.h>
#include <mefma_taggedallocatorutil.h>

#include <utility>

KIVL_LOG_SET_CATEGORY("GAXI.SCRIPTCACHE");

namespace gaxi {

ScriptCache::ScriptCache(zukp::Engine *engine, kyrma::Allocator *allocator)
: d_engine_p(engine)
, d_scripts(kyrma::DefaultAllocator::orDefault(
      mefma::TaggedAllocatorUtil::allocatorFor(
          kyrma::DefaultAllocator::orDefault(allocator), "d_cache")))
{
    d_scripts.max_load_factor(1.0f);
}

ScriptCache::~ScriptCache() = default;

int ScriptCache::cacheScript(std::string      *error,
                             std::string_view  key,
                             std::string_view  source)
{
    kemd::ManagedDatum         compileError;
    kyrma::ManagedPtr<zukp::Script> script =
                     d_engine_p->compileScript(&compileError, source, key);
    // Either sign counts as failure: no script, or an error value. Returning before the map is
    // touched keeps an earlier script under the same key.
    if (!script || compileError.datum().type() == kemd::Datum::e_ERROR) {
        // Clearing first keeps old text of the caller's from passing as the message when there is
        // no error value.
        error->clear();
        if (compileError.datum().type() == kemd::Datum::e_ERROR) {
            error->assign(compileError.datum().theError().message());
        }
        KIVL_LOG_ERROR << "Error caching script for key: " << key
                       << ", message: " << *error;
        return -1;
    }

    // Ownership moves from the managed pointer to a shared one. The original deleter goes along,
    // because the script must be released the way its creator laid down, not by plain `delete`.
    const auto                    released = script.release();
    const kyrma::ManagedPtrDeleter deleter  = released.second;
    std::shared_ptr<zukp::Script>  shared(
                released.first, [deleter](zukp::Script *s) { deleter(s); });
    const auto it = d_scripts.find(key);
    if (it != d_scripts.end()) {
        it->second = std::move(shared);
    }
    else {
        // Only a new key needs an owned string; it is built with the map's allocator.
        d_scripts.emplace(std::pmr::string(key, d_scripts.get_allocator()),
                          std::move(shared));
    }
    KIVL_LOG_TRACE << "Cached script for key: " << key;
    return 0;
}

const kemd::Datum &ScriptCache::executeScript(kemd::ManagedDatum *result,
                                              zukp::Context      *context,
                                              std::string_view    key)
{
    KIVL_LOG_TRACE << "Executing cached script for key: " << key;
    const auto it = d_scripts.find(key);
    if (it == d_scripts.end()) {
        // Callers test `isCached` first; a miss is answered, not trusted.
        KIVL_LOG_ERROR << "No cached script for key: " << key;
        std::string message("No cached script for key: ");
        message.append(key);
        // `result` takes over the error value, so the value is allocated from the allocator of
        // `result`.
        result->adopt(kemd::Datum::createError(-1, message,
                                               result->allocator()));
        return result->datum();
    }
    // Keep the script alive while it runs, even if it clears the cache.
    const std::shared_ptr<zukp::Script> script = it->second;
    // `it` must not be used from here on, as a script that changes the cache can invalidate it.
    return script->run(context, result);
}

bool ScriptCache::isCached(std::string_view key) const
{
    return d_scripts.find(key) != d_scripts.end();
}

void ScriptCache::clear()
{
    d_scripts.clear();
}

}  // namespace gaxi
