#ifndef INCLUDED_GAXA_APPMETADATAADAPTER
#define INCLUDED_GAXA_APPMETADATAADAPTER

// The bootstrap context's "applicationMetadata" object: scripts read and
// write their application's metadata (`gaxt::AppMetadata`, lent by the
// script application, never owned) and make it the calling thread's
// current metadata in the process's manager (`gaxi::AppMetadataManager`),
// which the watchdog copies into its reports.  No class name, no
// disposables registry.
//
// Methods, in blueprint order:
// - bulkSet(keys, values): `set` for each pair in order (a later repeated
//   key wins); arrays of different lengths: code 1 "'keys' and 'values'
//   must have the same length" and nothing is stored.
// - get(key): the stored value; absent: code 1 "Key '<key>' not found".
// - has(key): whether the key is present.
// - set(key, value): undefined removes the key, null stores null, a script
//   object is stored as its detached clone (objects as maps, arrays as
//   arrays; undefined and function members left out, a function itself
//   null), other values as they are.  A value the cloner refuses (nested
//   too deep, containing itself) fails the call with its error and stores
//   nothing.
// - clearCurrent(): removes the calling thread's current metadata,
//   whoever installed it; installAsCurrent(): makes this metadata the
//   calling thread's current one.  Both do nothing without a manager.
// Keys convert as strings, "keys" as an array of strings, "values" must be
// an array; a disposed adapter fails every method with code 2.
//
// Requires: the metadata outlives every call.  Thread safety: the script
// thread; the manager is shared under its own lock.
//
//   kyrma::ManagedPtr<zukp::ScriptObject> object =
//       gaxa::AppMetadataAdapter::create(engine, allocator, &metadata);

#include <zuki_adaptedobject.h>

#include <kemd_datum.h>
#include <kyrma_managedptr.h>

#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace gaxt {
class AppMetadata;
}

namespace gaxa {

class AppMetadataAdapter
: public zuki::AdaptedObject<AppMetadataAdapter, gaxt::AppMetadata> {
  public:
    // An adapter lending `metadata`; null allocator: the default.
    AppMetadataAdapter(zukp::Engine      *engine,
                       gaxt::AppMetadata *metadata,
                       kyrma::Allocator  *basicAllocator = nullptr);

    // A new script object over `metadata`, its storage from `allocator`
    // (null: the default).  An engine that cannot wrap it ends the
    // process.
    static kyrma::ManagedPtr<zukp::ScriptObject> create(
                                              zukp::Engine      *engine,
                                              kyrma::Allocator  *allocator,
                                              gaxt::AppMetadata *metadata);

    // ---- script methods
    void        bulkSet(zukt::CallContext                         *context,
                        const std::pmr::vector<std::pmr::string> &keys,
                        const kemd::Datum                         &values);
    kemd::Datum get(zukt::CallContext *context, std::string_view key) const;
    bool        has(std::string_view key) const;
    void        set(zukt::CallContext *context,
                    std::string_view   key,
                    const kemd::Datum &value);
    void        clearCurrent();
    void        installAsCurrent();

    static void blueprint(zukt::Blueprint *blueprint);

  private:
    // `set`'s work: false, with the error in `context`, when the value
    // cannot be detached.
    bool store(zukt::CallContext *context,
               std::string_view   key,
               const kemd::Datum &value);
};

}  // namespace gaxa

#endif
