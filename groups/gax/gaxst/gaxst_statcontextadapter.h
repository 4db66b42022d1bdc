#ifndef INCLUDED_GAXST_STATCONTEXTADAPTER
#define INCLUDED_GAXST_STATCONTEXTADAPTER

// The script class "StatContextAdapter": a script's handle on one
// `moxst::StatContext`, a node of a tree of statistics contexts.  An
// adapter is either modifiable (it owns its context: "StatContext" of the
// statistics module and "addSubcontext" hand these out) or a view (it reads
// a context that something else owns: "getSubcontext" and the table
// provider's callbacks hand these out); every changing method of a view
// fails with "Context is not modifiable.".
//
// Adapters come from the application's object factory under this class's
// type name, possibly from a pool: an adapter is reset when it is handed
// out again (`setContext`, `setView`), never when it goes back.
//
// A view owns nothing, so its context may go while the script still holds
// the view (the parent's "cleanup", the release of a root, a callback's
// view kept past the call).  A view remembers the context's lifetime token
// and, once the context is gone, fails every call that would read it with
// `k_CONTEXT_GONE`; it never touches a destroyed context.  "cleanup"
// fails with `k_TABLE_IN_USE` while a table provider walks or prints a
// tree (from one of its callbacks), for the same reason.
//
// Configuration objects (`readConfiguration`): {"name" | "id", "values":
// [{"name", "historySize", "type", "additionalLevels"}], "isTable",
// "storeExpiredSubcontextValues"}.  A string "name" wins; "id" is read only
// without one.  History sizes must lie in [1, `k_MAX_HISTORY_SIZE`] and a
// value's levels may hold at most `k_MAX_HISTORY_SIZE` snapshots in all, so
// that a script cannot ask for rings no memory holds.
//
// Thread safety: the script thread.  The values themselves may be updated
// by native code on other threads (`moxst::StatValue` is lock-free).
//
//   zuki::ObjectFactory factory(engine);
//   factory.registerFactory(zuku::TypeNameUtil::name<gaxst::StatContextAdapter>(),
//                           makeAdapter);   // the module pools them
//   // "StatContext": gaxst::StatContextAdapter::create(result, &manager,
//   //                                  &factory, allocator, configuration)

#include <zuki_adaptedobject.h>

#include <kemd_datum.h>
#include <kyrma_managedptr.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace moxst {
class StatContext;
class StatContextConfiguration;
}
namespace zuki {
class ObjectFactory;
}

namespace gaxst {

class StatContextManager;

class StatContextAdapter
: public zuki::AdaptedObject<StatContextAdapter, StatContextAdapter> {
  public:
    // Texts of the adapter's own refusals.
    static constexpr const char *k_NOT_MODIFIABLE = "Context is not modifiable.";
    static constexpr const char *k_INDEX_OUT_OF_RANGE =
                                                "Value index is out of range.";
    static constexpr const char *k_MUST_BE_CONTINUOUS =
                                                   "Value must be continuous.";
    static constexpr const char *k_MUST_BE_DISCRETE = "Value must be discrete.";
    static constexpr const char *k_NOT_A_VALUE_TYPE =
                                     "integer is not a StatContext::ValueType";
    static constexpr const char *k_INVALID_STAT_VALUE_TYPE =
                                                    "Invalid stat value type.";
    static constexpr const char *k_INVALID_HISTORY_SIZE =
                                                      "Invalid history size.";
    static constexpr const char *k_CONTEXT_GONE =
                                           "The context no longer exists.";
    static constexpr const char *k_NO_VALUES_OF_KIND =
                            "The context keeps no values of this kind.";
    static constexpr const char *k_TABLE_IN_USE =
        "Contexts cannot be cleaned up while a table is updated or printed.";

    // The largest number of snapshots one value may keep over all its
    // history levels.
    static constexpr int k_MAX_HISTORY_SIZE = 1000000;

    // An adapter without a context, taking the adapters it returns from
    // `objectFactory` (not owned); registered with `registry` (null: none);
    // memory from `allocator` (null: the default).
    StatContextAdapter(zukp::Engine              *engine,
                       zuki::ObjectFactory       *objectFactory,
                       zukp::DisposablesRegistry *registry  = nullptr,
                       kyrma::Allocator          *allocator = nullptr);

    ~StatContextAdapter() override;

    // The class "StatContextAdapter": its methods and the accessors "name"
    // and "id".
    static void blueprint(zukt::Blueprint *blueprint);

    // {"TOTAL_VALUE": 0, "ACTIVE_CHILDREN_TOTAL_VALUE": 1, "DIRECT_VALUE":
    // 2, "EXPIRED_VALUE": 3} into `*result` (its allocator).
    static void valueTypes(kemd::ManagedDatum *result);

    // The module function "StatContext": a modifiable adapter, taken from
    // `objectFactory`, on a new root context of `manager` made from the
    // configuration object `configuration`; null with the error in
    // `*result` when the configuration does not read.
    static kyrma::ManagedPtr<zukp::ScriptObject> create(
                                 kemd::ManagedDatum  *result,
                                 StatContextManager  *manager,
                                 zuki::ObjectFactory *objectFactory,
                                 kyrma::Allocator    *allocator,
                                 const kemd::Datum   &configuration);

    // Reads the configuration object `value` (paths from "<root>") into
    // `*configuration` (made with `allocator`).  0, or non-zero with the
    // conversion error stored in `*result` and `*configuration` empty.
    static int readConfiguration(
                     std::optional<moxst::StatContextConfiguration> *configuration,
                     kemd::ManagedDatum                             *result,
                     const kemd::Datum                              &value,
                     kyrma::Allocator                               *allocator);

    // Appends the value definition that `reader` reads to
    // `*configuration`; throws `zukt::ConversionException`.
    static void readValueDefinition(
                               moxst::StatContextConfiguration *configuration,
                               const zuku::Reader              &reader);

    // How many table providers are updating or printing on this thread
    // right now; "cleanup" is refused while any is, because it destroys
    // contexts that their rows may show.
    static int &tablesInUse();

    // A view taken from `objectFactory` on `context`, as its script object
    // (empty when the factory made none).
    static kyrma::ManagedPtr<zukp::ScriptObject> createView(
                                         zuki::ObjectFactory *objectFactory,
                                         moxst::StatContext  *context);

    // Hands the adapter out for the context `context` that it then owns:
    // the old state disposed, the disposed mark cleared.
    void setContext(kyrma::ManagedPtr<moxst::StatContext> context);

    // Hands the adapter out as a view on `context` (not owned).
    void setView(moxst::StatContext *context);

    // Releases the context (or forgets the view), marks the adapter
    // disposed and leaves its registry; only the first call acts.
    void dispose() override;

    // The owned context (shared with the adapter), or empty for a view.
    const std::shared_ptr<moxst::StatContext> &ownedContext() const
    {
        return d_context;
    }

    // The context read by the adapter while it still exists, else null.
    moxst::StatContext *liveContext() const;

    // ---- script methods (each reports its failures in `*result`)

    kyrma::ManagedPtr<zukp::ScriptObject> addSubcontext(
                                       kemd::ManagedDatum *result,
                                       const kemd::Datum  &configuration);
    void adjustValue(kemd::ManagedDatum *result, int index, const zuku::Reader &value);
    void setValue(kemd::ManagedDatum *result, int index, const zuku::Reader &value);
    void reportValue(kemd::ManagedDatum *result, int index, const zuku::Reader &value);
    void snapshot(kemd::ManagedDatum *result);
    void cleanup(kemd::ManagedDatum *result);
    void clearValues(kemd::ManagedDatum *result);
    void disposeMethod(kemd::ManagedDatum *result);
    bool isDisposedMethod(kemd::ManagedDatum *result);
    bool isTable(kemd::ManagedDatum *result);
    bool isDeleted(kemd::ManagedDatum *result);
    kemd::Datum getSubcontext(kemd::ManagedDatum *result, const zuku::Reader &key);
    bool hasExpiredValues(kemd::ManagedDatum *result);
    int numSubcontexts(kemd::ManagedDatum *result);
    int numValues(kemd::ManagedDatum *result);
    kemd::Datum valueName(kemd::ManagedDatum *result, int index);
    int valueIndex(kemd::ManagedDatum *result, std::string_view name);
    kemd::Datum value(kemd::ManagedDatum *result, int kind, int index);

    // The accessors "name" and "id": undefined for the other identifier.
    kemd::Datum name(kemd::ManagedDatum *result);
    kemd::Datum id(kemd::ManagedDatum *result);

  private:
    enum Update { e_ADJUST, e_SET, e_REPORT };

    // The context for a reading method, or null with DISPOSED_OBJECT or
    // `k_CONTEXT_GONE` stored in `*result`.
    moxst::StatContext *readable(kemd::ManagedDatum *result) const;

    // The owned context for a changing method, or null with
    // DISPOSED_OBJECT or `k_NOT_MODIFIABLE` stored.
    moxst::StatContext *modifiable(kemd::ManagedDatum *result) const;

    void update(kemd::ManagedDatum  *result,
                Update               kind,
                int                  index,
                const zuku::Reader  &value);

    std::shared_ptr<moxst::StatContext> d_context;
    moxst::StatContext                 *d_contextView_p;
    std::weak_ptr<const void>           d_lifetime;  // of the viewed context
    zuki::ObjectFactory                *d_objectFactory_p;
    kyrma::Allocator                   *d_statContextAllocator_p;
};

}  // namespace gaxst

#endif
