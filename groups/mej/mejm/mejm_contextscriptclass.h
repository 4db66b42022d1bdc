#ifndef INCLUDED_MEJM_CONTEXTSCRIPTCLASS
#define INCLUDED_MEJM_CONTEXTSCRIPTCLASS

// The script class "DatamodelContext": its 56 members in registration
// order, the 39 factories of the data-layer classes, and the creation path
// they share.
//
// A factory, after its arguments converted (mejm_contextbinding.h):
// 1. chooses the object's allocator: the base is the model's allocator
//    (factories that take a model), the data source's model's
//    ("DataSourceObserver") or the context's; with tagged allocation on it
//    is the base's allocator for the row's tag, followed by " (" name ")"
//    when the object has a name and the row does not use its tag alone;
// 2. runs the row's own checks, each an error (code 1) in the holder and
//    no object: "selectMode is not a valid value" ("UniqueView", a select
//    mode other than 0 and 1, compared unsigned), "callback is not a
//    Function!" ("ExpressionTrigger"), "zoneinfo argument is not valid
//    type" ("EnvironmentFactory", no `mejp::ZoneinfoProvider` behind the
//    object);
// 3. when the row's class has not landed (no maker), answers "The
//    data-layer class '<class>' of \"<name>\" is not available" (code 1)
//    and makes nothing ("ArchivePlayer", which has no holder, gives null);
// 4. prepares what comes from the context and the other arguments: the
//    compute environment of "Model" (from the "lumo-environment" allocator
//    of the model's allocator) and of "DataSource" (refused when empty:
//    "Cannot retrieve the LumoEnvironment"), the new-sort flag of
//    "SortView" (true only for the string "USE_NEW_SORTVIEW"), the model
//    descriptor and field names of "MoqTestModel" read from its options
//    (mejm_modeloptionsutil.h; a failure is the holder's conversion error);
// 5. calls the row's maker, which constructs the class with the context's
//    engine and `mejgc::Context` first and the allocator after its inputs,
//    runs its class's own steps (the configuration of "AlgorithmView", the
//    real-time-data override of "RtdReplay" and "RtdTestBroker" with the
//    context's replay dispatcher, the clocks of "TimerReplay", the clocks of
//    a "DataSource" environment while the context's terminal data-source
//    time switch is on), and returns the script object through
//    `createNodeObject` (node classes) or `createObjectOrAbort`.
// The row's maker is filled by the change that lands its class; `setMaker`
// replaces one (fake classes in tests).  The order of the rows and of the
// members never changes.
//
// A script class is defined in an engine by the first object of its key
// and reused afterwards.  When the engine makes no script object for a
// native object, the process ends: FATAL "Failed to construct object of
// type '<class>'" and abort.  Keys and texts use the fixed class names of
// the table, never the compiler's.
//
// Thread safety: the script thread; `setMaker` before scripts run.
//
//   zukt::Blueprint blueprint;
//   mejm::ContextScriptClass::registerScriptMethods(&blueprint);
//   auto made = mejm::ContextScriptClass::wrapContext(engine, std::move(context));

#include <mejm_contextbinding.h>

#include <mejgc_context.h>

#include <zukp_garbagecollectable.h>
#include <zukt_blueprint.h>

#include <kemd_datum.h>
#include <kyrma_managedptr.h>

#include <memory>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kemd {
class ManagedDatum;
}
namespace kyrma {
class Allocator;
}
namespace tuzz {
class LumoEnvironment;
}
namespace mejp {
class ZoneinfoProvider;
}
namespace moqit {
class ModelDescriptor;
}
namespace zukp {
class Engine;
class ScriptObject;
}

namespace mejm {

class DatamodelContext;

// What a factory hands its row's maker; members the row does not use stay
// as they are here.
struct ContextFactoryInputs {
    typedef ContextArgumentTypes T;

    DatamodelContext        *d_context_p   = nullptr;
    kemd::ManagedDatum      *d_holder_p    = nullptr;  // null: "ArchivePlayer"
    kyrma::Allocator        *d_allocator_p = nullptr;  // the object's
    T::Model                *d_model_p     = nullptr;
    std::string_view         d_name;
    T::Table                *d_table_p         = nullptr;  // null: none given
    T::Table                *d_secondTable_p   = nullptr;
    zukp::ScriptObject      *d_object_p        = nullptr;
    zukp::ScriptObject      *d_secondObject_p  = nullptr;
    T::EnvironmentFactory   *d_environmentFactory_p = nullptr;
    T::DataSource           *d_dataSource_p    = nullptr;
    T::TestBroker           *d_testBroker_p    = nullptr;
    mejp::ZoneinfoProvider  *d_zoneinfoProvider_p = nullptr;
    std::optional<std::string_view> d_text;  // the string or optional key
    int                      d_integer = 0;
    bool                     d_flag    = false;  // boolean, new-sort flag
    const std::pmr::vector<std::pmr::string> *d_texts_p         = nullptr;  // columns, fields
    const moqit::ModelDescriptor             *d_descriptor_p    = nullptr;
    const a_moqme::BrokerOptions             *d_brokerOptions_p = nullptr;
    const T::SubscriptionIdentity *d_subscriptionIdentity_p = nullptr;
    const T::ModelOptions         *d_modelOptions_p         = nullptr;
    std::shared_ptr<tuzz::LumoEnvironment> d_environment;  // shared by the maker
    kyrma::Allocator        *d_environmentAllocator_p = nullptr;
};

struct ContextScriptClass {
    typedef kyrma::ManagedPtr<zukp::ScriptObject> Made;
    typedef ContextArgumentTypes                  T;
    typedef kemd::ManagedDatum                    Holder;

    // What makes one class's object from the inputs.
    typedef Made (*Maker)(const ContextFactoryInputs &inputs);

    // Where a factory's base allocator comes from.
    enum Base { e_BASE_MODEL, e_BASE_CONTEXT, e_BASE_DATA_SOURCE_MODEL };

    // One data-layer class.
    struct FactoryRow {
        const char *d_scriptName;  // the factory's member name
        const char *d_className;   // key and texts
        const char *d_tag;         // allocation tag
        bool        d_tagAlone;    // the tag without the name
        Base        d_base;
        Maker       d_maker;       // null until the class lands
    };

    // One member of the script class.
    struct MemberRow {
        const char *d_name;
        int         d_signature;  // 1 to 32 (mejm_contextbinding.h)
        zukt::NativeFunction (*d_bind)();
    };

    // Factory rows in table order.
    enum Factory {
        e_AGGREGATION_VIEW, e_ALGORITHM_VIEW, e_ARCHIVE_PLAYER,
        e_ARCHIVE_READER, e_BASIC_TABLE, e_COLUMN_SELECT_VIEW,
        e_CROSS_JOIN_VIEW, e_DATA_SOURCE, e_DATA_SOURCE_OBSERVER,
        e_MOQ_PUB_TABLE, e_MOQ_TEST_BROKER, e_MOQ_TEST_MODEL,
        e_ENVIRONMENT_FACTORY, e_EXPRESSION_TRIGGER, e_FILTER_VIEW,
        e_INDEXED_VIEW, e_INDEX_PROVIDER_VIEW, e_INDEX_TABLE, e_JOIN_VIEW,
        e_MODEL, e_PIVOT_VIEW, e_ROW_COMPOSITE_VIEW, e_ROW_HISTORY_VIEW,
        e_ROW_SEGMENT_VIEW, e_RTD_REPLAY, e_RTD_TEST_BROKER,
        e_SCRIPT_ALGORITHM_RESOLVER_ADAPTER,
        e_SEQUENTIAL_ALGORITHM_RESOLVER_ADAPTER, e_SCHEMA_VIEW, e_SLOT_VIEW,
        e_SORT_VIEW, e_SUSPEND_PERMUTATION_VIEW, e_TIMER_REPLAY,
        e_TOKEN_BUFFER_VIEW, e_TRANSPOSE_VIEW, e_UNIQUE_VIEW, e_WORKSHEET,
        e_WORKSHEET2, e_WORKSHEET_VIEW, k_NUM_FACTORIES
    };

    static constexpr int  k_NUM_MEMBERS = 56;
    static constexpr char k_CONTEXT_KEY[] = "mejm::DatamodelContext";
    static constexpr char k_NEW_SORT[]    = "USE_NEW_SORTVIEW";

    // The rows (`k_NUM_FACTORIES` and `k_NUM_MEMBERS` of them).
    static const FactoryRow *factories();
    static const MemberRow  *members();

    // Replaces the maker of `factory`; returns the previous one.
    static Maker setMaker(int factory, Maker maker);

    // The blueprint function of the context's class: the name
    // "DatamodelContext" and the 56 members.
    static void registerScriptMethods(zukt::Blueprint *blueprint);

    // `object` wrapped as a script object of the class `key` (defined from
    // `blueprint` when the engine has none); the process ends when the
    // engine makes none.
    static Made createObjectOrAbort(
                             zukp::Engine                              *engine,
                             kyrma::ManagedPtr<zukp::GarbageCollectable> object,
                             std::string_view                           key,
                             zukt::Blueprint::Function                  blueprint);

    // Attaches the node object `object` to its node in `context`, then
    // `createObjectOrAbort`.
    template <class NODE>
    static Made createNodeObject(DatamodelContext         *context,
                                 kyrma::ManagedPtr<NODE>   object,
                                 std::string_view          key,
                                 zukt::Blueprint::Function blueprint);

    // The context's script object (the "dataLayer" module's path).
    static Made wrapContext(zukp::Engine                        *engine,
                            kyrma::ManagedPtr<DatamodelContext>  context);

    // The allocator of an object of `factory` named `name` over `base`.
    static kyrma::Allocator *objectAllocator(kyrma::Allocator *base,
                                             int               factory,
                                             std::string_view  name);

    // ---- the factories
    static Made createAggregationView(DatamodelContext *, Holder *, T::Model *,
                                      std::string_view, T::Table *,
                                      zukp::ScriptObject *,
                                      T::EnvironmentFactory *);
    static Made createAlgorithmView(DatamodelContext *, Holder *, T::Model *,
                                    std::string_view, zukp::ScriptObject *,
                                    zukp::ScriptObject *);
    static Made createArchivePlayer(DatamodelContext *);
    static Made createArchiveReader(DatamodelContext *, Holder *, T::Model *,
                                    std::string_view, zukp::ScriptObject *);
    static Made createBasicTable(DatamodelContext *, Holder *, T::Model *,
                                 std::string_view);
    static Made createColumnSelectView(DatamodelContext *, Holder *,
                                       T::Model *, std::string_view,
                                       T::Table *);
    static Made createCrossJoinView(DatamodelContext *, Holder *, T::Model *,
                                    std::string_view, T::Table *, T::Table *);
    static Made createDataSource(DatamodelContext *, Holder *, T::Model *,
                                 std::string_view, T::EnvironmentFactory *);
    static Made createDataSourceObserver(DatamodelContext *, Holder *,
                                         T::DataSource *);
    static Made createMOQPubTable(DatamodelContext *, Holder *, T::Model *,
                                  std::string_view,
                                  const a_moqme::BrokerOptions &);
    static Made createMoqTestBroker(DatamodelContext *, Holder *,
                                    const a_moqme::BrokerOptions &);
    static Made createMoqTestModel(DatamodelContext *, Holder *,
                                   T::TestBroker *, zukp::ScriptObject *);
    static Made createEnvironmentFactory(DatamodelContext *, Holder *,
                                         zukp::ScriptObject *, bool);
    static Made createExpressionTrigger(DatamodelContext *, Holder *,
                                        T::Model *, std::string_view,
                                        zukp::ScriptObject *);
    static Made createFilterView(DatamodelContext *, Holder *, T::Model *,
                                 std::string_view, T::Table *,
                                 T::EnvironmentFactory *);
    static Made createIndexedView(DatamodelContext *, Holder *, T::Model *,
                                  std::string_view, T::Table *,
                                  std::string_view);
    static Made createIndexProviderView(DatamodelContext *, Holder *,
                                        T::Model *, std::string_view,
                                        T::Table *);
    static Made createIndexTable(DatamodelContext *, Holder *, T::Model *,
                                 std::string_view,
                                 OptionalText);
    static Made createJoinView(DatamodelContext *, Holder *, T::Model *,
                               std::string_view);
    static Made createModel(DatamodelContext *, Holder *, std::string_view,
                            T::EnvironmentFactory *,
                            const T::SubscriptionIdentity &,
                            const T::ModelOptions &);
    static Made createPivotView(DatamodelContext *, Holder *, T::Model *,
                                std::string_view, T::Table *,
                                zukp::ScriptObject *);
    static Made createRowCompositeView(DatamodelContext *, Holder *,
                                       T::Model *, std::string_view);
    static Made createRowHistoryView(DatamodelContext *, Holder *, T::Model *,
                                     std::string_view, T::Table *,
                                     T::EnvironmentFactory *);
    static Made createRowSegmentView(DatamodelContext *, Holder *, T::Model *,
                                     std::string_view, const OptionalValue &);
    static Made createRtdReplay(DatamodelContext *, Holder *);
    static Made createRtdTestBroker(DatamodelContext *, Holder *);
    static Made createScriptAlgorithmResolverAdapter(DatamodelContext *,
                                                     Holder *);
    static Made createSequentialAlgorithmResolverAdapter(DatamodelContext *,
                                                         Holder *);
    static Made createSchemaView(DatamodelContext *, Holder *, T::Model *,
                                 std::string_view, T::Table *,
                                 std::string_view);
    static Made createSlotView(DatamodelContext *, Holder *, T::Model *,
                               std::string_view);
    static Made createSortView(DatamodelContext *, Holder *, T::Model *,
                               std::string_view, T::Table *,
                               const OptionalValue &);
    static Made createSuspendPermutationView(DatamodelContext *, Holder *,
                                             T::Model *, std::string_view,
                                             T::Table *);
    static Made createTimerReplay(DatamodelContext *, Holder *);
    static Made createTokenBufferView(DatamodelContext *, Holder *, T::Model *,
                                      std::string_view, T::Table *, int);
    static Made createTransposeView(DatamodelContext *, Holder *, T::Model *,
                                    std::string_view, T::Table *);
    static Made createUniqueView(DatamodelContext *, Holder *, T::Model *,
                                 std::string_view, T::Table *, int,
                                 const std::pmr::vector<std::pmr::string> &);
    static Made createWorksheet(DatamodelContext *, Holder *, T::Model *,
                                std::string_view, std::optional<T::Table *>);
    static Made createWorksheet2(DatamodelContext *, Holder *, T::Model *,
                                 std::string_view);
    static Made createWorksheetView(DatamodelContext *, Holder *, T::Model *,
                                    std::string_view, T::Table *);

  private:
    // Inputs with the context, holder, allocator, model and name set.
    static ContextFactoryInputs inputs(DatamodelContext *context,
                                       Holder           *holder,
                                       int               factory,
                                       T::Model         *model,
                                       std::string_view  name);

    // Step 3 and 5 for `factory`: the maker's object, or the not-available
    // error.
    static Made make(int factory, const ContextFactoryInputs &inputs);

    // Whether `factory` has a maker; else the not-available error.
    static bool isAvailable(int factory, Holder *holder);

    static mejgc::Context *contextInterface(DatamodelContext *context);
    static zukp::Engine   *engineOf(DatamodelContext *context);
};

// ============================================================================
//                           template definitions
// ============================================================================

template <class NODE>
ContextScriptClass::Made ContextScriptClass::createNodeObject(
                                      DatamodelContext         *context,
                                      kyrma::ManagedPtr<NODE>   object,
                                      std::string_view          key,
                                      zukt::Blueprint::Function blueprint)
{
    contextInterface(context)->setNodeObject(object->nodeId(), object.get());
    kyrma::ManagedPtr<zukp::GarbageCollectable> native(std::move(object));
    return createObjectOrAbort(engineOf(context), std::move(native), key,
                               blueprint);
}

}  // namespace mejm

#endif
