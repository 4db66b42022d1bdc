#ifndef INCLUDED_GAXA_SCRIPTCACHEADAPTER
#define INCLUDED_GAXA_SCRIPTCACHEADAPTER

// The script class "ScriptCacheAdapter": scripts keep compiled scripts in
// the process's `gaxi::ScriptCache` (lent; it outlives the adapter) and
// run them later in any "ScriptContext".  Methods, in this order:
// - clear(), isCached(key): the cache's own operations;
// - cacheScript(key, blob): compiles "'use strict'; " followed by the
//   blob's bytes under the name `key` (so every cached script runs in
//   strict mode; the 14-byte prefix moves columns of line 1 in compile
//   errors and stack traces by 14).  A compile error fails the call with
//   code -1 and the compiler's text (code alone when it has none), logs it
//   at ERROR, and keeps any earlier script of the key;
// - executeScript(context, key): the completion value of the key's script
//   run in the ScriptContext's context; an exception of the script is the
//   call's error; a key not cached fails with code -1 key + " is not
//   cached." (logged at ERROR).
// The adapter enters no disposables registry; after dispose every call
// fails with code 2.  Log category "GAXA.SCRIPTCACHEADAPTER" (TRACE
// records of each cache and run).
//
// Thread safety: the script thread.
//
//   kyrma::ManagedPtr<zukp::ScriptObject> o =
//       gaxa::ScriptCacheAdapter::create(engine, allocator, &scriptCache);
//   // script: scriptCache.cacheScript('k', blob);
//   //         scriptCache.executeScript(context, 'k');

#include <zuki_adaptedobject.h>

#include <kemd_datum.h>
#include <kyrma_managedptr.h>

#include <string_view>

namespace gaxi {
class ScriptCache;
}

namespace gaxa {

class Blob;
class ScriptContext;

class ScriptCacheAdapter
: public zuki::AdaptedObject<ScriptCacheAdapter, gaxi::ScriptCache> {
  public:
    // The text put before every cached source.
    static constexpr std::string_view k_STRICT_PREFIX = "'use strict'; ";

    // An adapter lending `scriptCache`; memory from `basicAllocator`
    // (null: the default).
    ScriptCacheAdapter(zukp::Engine      *engine,
                       gaxi::ScriptCache *scriptCache,
                       kyrma::Allocator  *basicAllocator = nullptr);

    // A new "ScriptCacheAdapter" script object; the process ends when the
    // engine cannot wrap it.
    static kyrma::ManagedPtr<zukp::ScriptObject> create(
                                              zukp::Engine      *engine,
                                              kyrma::Allocator  *allocator,
                                              gaxi::ScriptCache *scriptCache);

    static void blueprint(zukt::Blueprint *blueprint);

    // ---- script members
    void        cacheScript(kemd::ManagedDatum *result,
                            std::string_view    key,
                            Blob               *source);
    kemd::Datum executeScript(kemd::ManagedDatum *result,
                              ScriptContext      *context,
                              std::string_view    key);
};

}  // namespace gaxa

#endif
