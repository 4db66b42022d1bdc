/*
 * Gives scripts the class "DatamodelContext": two constant tables describe the data-layer classes
 * it can make and the members it has, and `registerScriptMethods` binds each member into a
 * blueprint. A call from a script arrives, with its arguments converted, at one of the create
 * functions, which gathers them in a `ContextFactoryInputs` through `inputs`, adds what is its own
 * and passes the whole to `make`. `make` looks up the maker of that class in a process-wide array,
 * which `setMaker` can change, and calls it. An empty `Made` means that no object was made; the
 * reason is then in the holder, if the member has one. The inputs mostly point at arguments of the
 * running call, so a maker has to copy what its object keeps.
 */
#include <mejm_contextscriptclass.h>

#include <mejm_tablemakers.h>
#include <mejm_objectmakers.h>

#include <mejm_contextmethods.h>
#include <mejm_datamodelcontext.h>
#include <mejm_modeloptionsutil.h>

#include <mejp_zoneinfoprovider.h>

#include <mejarc_archiveplayer.h>
#include <mejarc_archivereader.h>

#include <mefma_taggedallocatorutil.h>

#include <moqit_modeldescriptor.h>

#include <zuki_factoryutil.h>
#include <zukp_engine.h>
#include <zukp_scriptobject.h>
#include <zuku_argumentconverter.h>
#include <zuku_callutil.h>
#include <zuku_datumutil.h>
#include <zuku_reader.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemma_sequentialallocator.h>
#include <kivl_log.h>
#include <kyrma_defaultallocator.h>

#include <string>

namespace mejm {
namespace {

KIVL_LOG_SET_CATEGORY("MEJM.CONTEXTSCRIPTCLASS");

typedef ContextScriptClass Class;
typedef Class::FactoryRow  FactoryRow;
typedef Class::MemberRow   MemberRow;

// Short names for the column that says whose allocator an object draws on: the model's, the
// context's, or that of the data source's model. `inputs` singles out only the first; for the last
// it starts from the context's, and `createDataSourceObserver` then replaces the result.
constexpr Class::Base k_M = Class::e_BASE_MODEL;
constexpr Class::Base k_C = Class::e_BASE_CONTEXT;
constexpr Class::Base k_D = Class::e_BASE_DATA_SOURCE_MODEL;

// ---- the makers of the classes that have landed

Class::Made makeArchivePlayer(const ContextFactoryInputs &in)
{
    mejgc::Context *context = in.d_context_p;
    // The key given here and the class name in the table row are separate strings; the engine
    // finds the blueprint by this one.
    return Class::createObjectOrAbort(
        in.d_context_p->engine(),
        kyrma::ManagedPtrUtil::make<mejarc::ArchivePlayer>(
            in.d_allocator_p, in.d_context_p->engine(), context, in.d_allocator_p),
        "mejarc::ArchivePlayer", &mejarc::ArchivePlayer::blueprint);
}

Class::Made makeArchiveReader(const ContextFactoryInputs &in)
{
    mejgc::Context *context = in.d_context_p;
    // The object gets the allocator chosen by `inputs`, which for this row descends from the
    // model's and not from the context's.
    return Class::createObjectOrAbort(
        in.d_context_p->engine(),
        kyrma::ManagedPtrUtil::make<mejarc::ArchiveReader>(
            in.d_allocator_p, in.d_context_p->engine(), context, in.d_name,
            in.d_model_p, in.d_context_p->eventDispatcher(), in.d_object_p,
            in.d_allocator_p),
        "mejarc::ArchiveReader", &mejarc::ArchiveReader::blueprint);
}

// One row per data-layer class, in the order of `Class::Factory`; the
// change that lands a class puts its maker in the last column.
const FactoryRow k_FACTORIES[Class::k_NUM_FACTORIES] = {
    {"AggregationView", "mejx::AggregationView", "AggregationView", false, k_M,
     &TableMakers::makeAggregationView},
    {"AlgorithmView", "mejxa::AlgorithmView", "AlgorithmView", false, k_M,
     &TableMakers::makeAlgorithmView},
    {"ArchivePlayer", "mejarc::ArchivePlayer", "ArchivePlayer", true, k_C,
     &makeArchivePlayer},
    {"ArchiveReader", "mejarc::ArchiveReader", "ArchiveReader", true, k_M,
     &makeArchiveReader},
    {"BasicTable", "mejx::BasicTable", "BasicTable", false, k_M, &TableMakers::makeBasicTable},
    {"ColumnSelectView", "mejx::ColumnSelectView", "ColumnSelectView", false, k_M, 
     &TableMakers::makeColumnSelectView},
    {"CrossJoinView", "mejx::CrossJoinView", "CrossJoinView", false, k_M, &TableMakers::makeCrossJoinView},
    {"DataSource", "mejx::DataSource", "DataSource", false, k_M,
     &ObjectMakers::makeDataSource},
    {"DataSourceObserver", "mejx::DataSourceObserver", "DataSourceObserver", true, k_D,
     &ObjectMakers::makeDataSourceObserver},
    {"MOQPubTable", "mejx::MOQPubTable", "MOQPubTable", false, k_M,
     &TableMakers::makeMOQPubTable},
    {"MoqTestBroker", "mejmoq::MoqTestBrokerAdapter", "MoqTestBroker", true, k_C, &ObjectMakers::makeMoqTestBroker},
    {"MoqTestModel", "mejmoq::MoqTestModelAdapter", "MoqTestModel", true, k_C, &ObjectMakers::makeMoqTestModel},
    {"EnvironmentFactory", "mejns::EnvironmentFactory", "EnvironmentFactory", true, k_C,
     &ObjectMakers::makeEnvironmentFactory},
    {"ExpressionTrigger", "mejns::ExpressionTrigger", "ExpressionTrigger", true, k_M,
     &ObjectMakers::makeExpressionTrigger},
    {"FilterView", "mejx::FilterView", "FilterView", false, k_M, &TableMakers::makeFilterView},
    {"IndexedView", "mejx::IndexedView", "IndexedView", false, k_M, &TableMakers::makeIndexedView},
    {"IndexProviderView", "mejx::IndexProviderView", "IndexProviderView", false, k_M,
     &TableMakers::makeIndexProviderView},
    {"IndexTable", "mejx::IndexTable", "IndexTable", false, k_M, &TableMakers::makeIndexTable},
    {"JoinView", "mejx::JoinView", "JoinView", false, k_M, &TableMakers::makeJoinView},
    {"Model", "mejns::Model", "Model", false, k_C, &ObjectMakers::makeModel},
    {"PivotView", "mejx::PivotView", "PivotView", false, k_M, &TableMakers::makePivotView},
    {"RowCompositeView", "mejx::RowCompositeView", "RowCompositeView", false, k_M,
     &TableMakers::makeRowCompositeView},
    {"RowHistoryView", "mejx::RowHistoryView", "RowHistoryView", false, k_M,
     &TableMakers::makeRowHistoryView},
    {"RowSegmentView", "mejx::RowSegmentView", "RowSegmentView", false, k_M,
     &TableMakers::makeRowSegmentView},
    {"RtdReplay", "mejrtd::RtdReplayService", "RtdReplay", true, k_C, &ObjectMakers::makeRtdReplay},
    {"RtdTestBroker", "mejrtd::RtdTestService", "RtdTest", true, k_C, &ObjectMakers::makeRtdTestBroker},
    {"ScriptAlgorithmResolverAdapter", "mejxa::ScriptAlgorithmResolverAdapter",
     "ScriptAlgorithmResolverAdapter", true, k_C,
     &ObjectMakers::makeScriptAlgorithmResolverAdapter},
    {"SequentialAlgorithmResolverAdapter", "mejxa::SequentialAlgorithmResolverAdapter",
     "SequentialAlgorithmResolverAdapter", true, k_C,
     &ObjectMakers::makeSequentialAlgorithmResolverAdapter},
    {"SchemaView", "mejx::SchemaView", "SchemaView", false, k_M, &TableMakers::makeSchemaView},
    {"SlotView", "mejx::SlotView", "SlotView", false, k_M, &TableMakers::makeSlotView},
    {"SortView", "mejx::SortView", "SortView", false, k_M, &TableMakers::makeSortView},
    {"SuspendPermutationView", "mejx::SuspendPermutationView", "SuspendPermutationView", false,
     k_M, &TableMakers::makeSuspendPermutationView},
    {"TimerReplay", "mejtm::TimerReplayAdapter", "TimerReplay", true, k_C, &ObjectMakers::makeTimerReplay},
    {"TokenBufferView", "mejx::TokenBufferView", "BufferView", false, k_M,
     &TableMakers::makeTokenBufferView},
    {"TransposeView", "mejx::TransposeView", "TransposeView", false, k_M, &TableMakers::makeTransposeView},
    {"UniqueView", "mejx::UniqueView", "UniqueView", false, k_M, &TableMakers::makeUniqueView},
    {"Worksheet", "mejx::Worksheet", "Worksheet", false, k_M, &TableMakers::makeWorksheet},
    {"Worksheet2", "mejx::v2::Worksheet", "Worksheet", false, k_M,
     &TableMakers::makeWorksheet2},
    {"WorksheetView", "mejx::WorksheetView", "WorksheetView", false, k_M,
     &TableMakers::makeWorksheetView},
};

// The makers in use: the table's, unless `setMaker` replaced one.
Class::Maker *makers()
{
    // One array for the process, shared by all contexts. It is a copy, so the table itself can
    // stay constant while `setMaker` writes here.
    static Class::Maker s_makers[Class::k_NUM_FACTORIES] = {};
    // The initializer of a local static runs once, at the first call, so a maker set later is not
    // overwritten by the table's.
    static const bool   s_filled = [] {
        for (int i = 0; i < Class::k_NUM_FACTORIES; ++i) {
            s_makers[i] = k_FACTORIES[i].d_maker;
        }
        return true;
    }();
    (void)s_filled;
    return s_makers;
}

template <auto FUNCTION>
zukt::NativeFunction boundMember()
{
    // The function is a template parameter, so each member gets a plain function without arguments
    // whose address fits in a constant table. The binding itself is made when that function is
    // called, not when the table is.
    return ContextBinding::bind(FUNCTION);
}

template <auto FUNCTION>
constexpr MemberRow member(const char *name)
{
    // The label is derived from the type of the function, so it follows the signature when that
    // changes. Rows for the same function, such as those of `noEffect`, differ just in their name.
    return {name, ContextSignature::k_LABEL<decltype(FUNCTION)>,
            &boundMember<FUNCTION>};
}

typedef ContextMethods M;

// The members in registration order.
const MemberRow k_MEMBERS[Class::k_NUM_MEMBERS] = {
    member<&Class::createAggregationView>("AggregationView"),
    member<&Class::createAlgorithmView>("AlgorithmView"),
    member<&Class::createArchivePlayer>("ArchivePlayer"),
    member<&Class::createArchiveReader>("ArchiveReader"),
    member<&Class::createBasicTable>("BasicTable"),
    member<&Class::createColumnSelectView>("ColumnSelectView"),
    member<&Class::createCrossJoinView>("CrossJoinView"),
    member<&Class::createDataSource>("DataSource"),
    member<&Class::createDataSourceObserver>("DataSourceObserver"),
    member<&Class::createMOQPubTable>("MOQPubTable"),
    member<&Class::createMoqTestBroker>("MoqTestBroker"),
    member<&Class::createMoqTestModel>("MoqTestModel"),
    member<&Class::createEnvironmentFactory>("EnvironmentFactory"),
    member<&Class::createExpressionTrigger>("ExpressionTrigger"),
    member<&Class::createFilterView>("FilterView"),
    member<&Class::createIndexedView>("IndexedView"),
    member<&Class::createIndexProviderView>("IndexProviderView"),
    member<&Class::createIndexTable>("IndexTable"),
    member<&Class::createJoinView>("JoinView"),
    member<&Class::createModel>("Model"),
    member<&Class::createPivotView>("PivotView"),
    member<&Class::createRowCompositeView>("RowCompositeView"),
    member<&Class::createRowHistoryView>("RowHistoryView"),
    member<&Class::createRowSegmentView>("RowSegmentView"),
    member<&Class::createRtdReplay>("RtdReplay"),
    member<&Class::createRtdTestBroker>("RtdTestBroker"),
    member<&Class::createScriptAlgorithmResolverAdapter>("ScriptAlgorithmResolverAdapter"),
    member<&Class::createSequentialAlgorithmResolverAdapter>(
                                                  "SequentialAlgorithmResolverAdapter"),
    member<&Class::createSchemaView>("SchemaView"),
    member<&Class::createSlotView>("SlotView"),
    member<&Class::createSortView>("SortView"),
    member<&Class::createSuspendPermutationView>("SuspendPermutationView"),
    member<&Class::createTimerReplay>("TimerReplay"),
    member<&Class::createTokenBufferView>("TokenBufferView"),
    member<&Class::createTransposeView>("TransposeView"),
    member<&Class::createUniqueView>("UniqueView"),
    member<&Class::createWorksheet>("Worksheet"),
    member<&Class::createWorksheet2>("Worksheet2"),
    member<&Class::createWorksheetView>("WorksheetView"),
    member<&M::configureApplication>("configureApplication"),
    member<&M::launchRecorder>("launchRecorder"),
    member<&M::stopRecorder>("stopRecorder"),
    member<&M::memoryProfile>("memoryProfile"),
    member<&M::getServiceId>("getServiceId"),
    member<&M::recordMarker>("recordMarker"),
    member<&M::setTransactionUBFunction>("setTransactionUBFunction"),
    member<&M::noEffect>("enableJatDateFunctions"),
    member<&M::noEffect>("enableDispose"),
    member<&M::makeIfJatCompatible>("makeIfJatCompatible"),
    member<&M::noEffect>("enableSwitchCaseFunctions"),
    member<&M::noEffect>("enableCountdownVariable"),
    member<&M::enableTlaSerialization>("enableTlaSerialization"),
    member<&M::noEffect>("enableDecimalRounding"),
    member<&M::noEffect>("enableOldTimeValueFunction"),
    member<&M::enableTerminalDataSourceTime>("enableTerminalDataSourceTime"),
    member<&M::getVersion>("getVersion"),
};

// Refuses and reports; true when `failed`.
bool refuse(bool failed, kemd::ManagedDatum *holder, const char *member, const char *message)
{
    // Returns its own condition, so that a caller can test, report and leave in one `if`. The
    // holder is used without a test for null, so this is for members that have one.
    if (failed) {
        KIVL_LOGF_WARN("%s: %s", member, message);
        zuku::CallUtil::setUnspecifiedError(holder, message);
    }
    return failed;
}

// An environment made by a factory, in the shared form models hold theirs
// in: the managed pointer lives in the shared block, so its own deleter
// still releases the environment.
std::shared_ptr<tuzz::LumoEnvironment>
shared(kyrma::ManagedPtr<tuzz::LumoEnvironment> environment)
{
    // Nothing made gives an empty shared pointer, which is what `createDataSource` tests for.
    if (!environment) {
        return nullptr;
    }
    auto owner = std::make_shared<kyrma::ManagedPtr<tuzz::LumoEnvironment>>(
                                                      std::move(environment));
    tuzz::LumoEnvironment *object = owner->get();
    // The aliasing constructor: the result points at the environment but counts references on
    // `owner`, so the last copy to go destroys the managed pointer and with it the environment.
    return std::shared_ptr<tuzz::LumoEnvironment>(std::move(owner), object);
}

kyrma::Allocator *allocatorOf(const mejgc::Object *object)
{
    // Null for no object; `objectAllocator` ends in the default allocator in that case.
    return object ? object->allocator() : nullptr;
}

}  // close unnamed namespace

                        // ------------------------
                        // struct ContextScriptClass
                        // ------------------------

const ContextScriptClass::FactoryRow *ContextScriptClass::factories()
{
    // Indexed by `Factory`, so a new row has to go in at the position of its enumerator; a row out
    // of place would pair a class with another's maker, tag and allocator.
    return k_FACTORIES;
}

const ContextScriptClass::MemberRow *ContextScriptClass::members()
{
    return k_MEMBERS;
}

ContextScriptClass::Maker ContextScriptClass::setMaker(int factory, Maker maker)
{
    // `factory` is an index that is not checked. A null `maker` makes the class unavailable, and
    // the returned one lets the caller restore the former state. The change holds for every
    // context of the process, and nothing here locks the array.
    Maker previous     = makers()[factory];
    makers()[factory] = maker;
    return previous;
}

void ContextScriptClass::registerScriptMethods(zukt::Blueprint *blueprint)
{
    blueprint->setName("DatamodelContext");
    // Methods are added in the order of the table. `d_bind` is called here, once per row for each
    // blueprint that is filled.
    for (const MemberRow &row : k_MEMBERS) {
        blueprint->addMethod(row.d_name, row.d_bind());
    }
}

ContextScriptClass::Made ContextScriptClass::createObjectOrAbort(
                          zukp::Engine                               *engine,
                          kyrma::ManagedPtr<zukp::GarbageCollectable> object,
                          std::string_view                            key,
                          zukt::Blueprint::Function                   blueprint)
{
    // The blueprint has to be known under `key` before `createObject` is asked for an object of
    // that key, hence this order.
    zuki::FactoryUtil::ensureBlueprint(engine, key, blueprint);
    // Ownership of the native object goes to the engine here; `object` is not to be used
    // afterwards.
    Made made = engine->createObject(std::move(object), key);
    // An empty result at this point is treated as a failure of the program and not as a refusal
    // the script could handle, so nothing is put in a holder.
    if (!made) {
        zuki::FactoryUtil::abortConstructionFailure(key);
    }
    return made;
}

ContextScriptClass::Made ContextScriptClass::wrapContext(
                                  zukp::Engine                        *engine,
                                  kyrma::ManagedPtr<DatamodelContext>  context)
{
    // Converted first to the pointer type that `createObjectOrAbort` takes; the context is handed
    // over with its deleter and the caller's pointer is left empty.
    kyrma::ManagedPtr<zukp::GarbageCollectable> native(std::move(context));
    // The blueprint is filled by `registerScriptMethods`, so a wrapped context has the members of
    // `k_MEMBERS`.
    return createObjectOrAbort(engine, std::move(native), k_CONTEXT_KEY,
                               &registerScriptMethods);
}

kyrma::Allocator *ContextScriptClass::objectAllocator(kyrma::Allocator *base,
                                                      int               factory,
                                                      std::string_view  name)
{
    const FactoryRow &row = k_FACTORIES[factory];
    std::string       tag(row.d_tag);
    // The tag carries the object's name unless the row forbids it. A worksheet named "w1" gets
    // "Worksheet (w1)" and one without a name "Worksheet"; an expression trigger gets
    // "ExpressionTrigger" whatever its name.
    if (!row.d_tagAlone && !name.empty()) {
        tag.append(" (").append(name).append(")");
    }
    // A null result is replaced by the default allocator, so makers need not test theirs.
    return kyrma::DefaultAllocator::orDefault(
                 mefma::TaggedAllocatorUtil::allocatorFor(base, tag.c_str()));
}

mejgc::Context *ContextScriptClass::contextInterface(DatamodelContext *context)
{
    // The conversion to the base needs the complete type, which is included here; code that has
    // just the forward declaration can call this instead.
    return context;
}

zukp::Engine *ContextScriptClass::engineOf(DatamodelContext *context)
{
    // Like `contextInterface`, spares the caller the full definition of the context.
    return context->engine();
}

ContextFactoryInputs ContextScriptClass::inputs(DatamodelContext *context,
                                                Holder           *holder,
                                                int               factory,
                                                T::Model         *model,
                                                std::string_view  name)
{
    ContextFactoryInputs in;
    // Context, holder, model, name and allocator are what the classes have in common; the create
    // functions fill the rest. The name is a view of the caller's characters, not a copy.
    in.d_context_p = context;
    in.d_holder_p  = holder;
    in.d_model_p   = model;
    in.d_name      = name;
    // A null model does not fall back to the context's allocator: it yields null here, and
    // `objectAllocator` works from that.
    kyrma::Allocator *base = k_FACTORIES[factory].d_base == e_BASE_MODEL
                                 ? allocatorOf(model)
                                 : context->allocator();
    in.d_allocator_p = objectAllocator(base, factory, name);
    return in;
}

bool ContextScriptClass::isAvailable(int factory, Holder *holder)
{
    // Asks the array in use and not the table, so a maker set or removed by `setMaker` counts.
    if (makers()[factory]) {
        return true;
    }
    const FactoryRow &row     = k_FACTORIES[factory];
    // For the second worksheet class, for example, the text names 'mejx::v2::Worksheet' as the
    // class and "Worksheet2" as the member the script called.
    const std::string message = std::string("The data-layer class '") + row.d_className
                              + "' of \"" + row.d_scriptName + "\" is not available";
    KIVL_LOGF_WARN("%s", message.c_str());
    // `createArchivePlayer` has no holder; its refusal shows only in the log and in the empty
    // result.
    if (holder) {
        zuku::CallUtil::setUnspecifiedError(holder, message);
    }
    return false;
}

ContextScriptClass::Made ContextScriptClass::make(int                         factory,
                                                  const ContextFactoryInputs &in)
{
    // Tested here for every class. The create functions that do costly work first also ask
    // earlier, so that none of it is done for a class without a maker.
    if (!isAvailable(factory, in.d_holder_p)) {
        return Made();
    }
    return makers()[factory](in);
}

// ---- the factories

ContextScriptClass::Made ContextScriptClass::createAggregationView(
                      DatamodelContext *c, Holder *h, T::Model *model, std::string_view name,
                      T::Table *table, zukp::ScriptObject *configuration,
                      T::EnvironmentFactory *environment)
{
    // The pattern of most create functions: the common inputs, then the arguments of this class,
    // then `make`. The same enumerator has to go to both calls, since the first picks the
    // allocator and tag by it and the second the maker.
    ContextFactoryInputs in = inputs(c, h, e_AGGREGATION_VIEW, model, name);
    in.d_table_p              = table;
    in.d_object_p             = configuration;
    in.d_environmentFactory_p = environment;
    return make(e_AGGREGATION_VIEW, in);
}

ContextScriptClass::Made ContextScriptClass::createAlgorithmView(
                      DatamodelContext *c, Holder *h, T::Model *model, std::string_view name,
                      zukp::ScriptObject *first, zukp::ScriptObject *configuration)
{
    ContextFactoryInputs in = inputs(c, h, e_ALGORITHM_VIEW, model, name);
    // The two script objects have the same type, so the compiler would not notice them swapped:
    // the first argument is `d_object_p`, the configuration `d_secondObject_p`.
    in.d_object_p       = first;
    in.d_secondObject_p = configuration;
    return make(e_ALGORITHM_VIEW, in);
}

ContextScriptClass::Made ContextScriptClass::createArchivePlayer(DatamodelContext *c)
{
    // Neither holder nor model nor name: the object is made on the context alone, with the
    // context's allocator as its base.
    return make(e_ARCHIVE_PLAYER, inputs(c, nullptr, e_ARCHIVE_PLAYER, nullptr, {}));
}

ContextScriptClass::Made ContextScriptClass::createArchiveReader(
                      DatamodelContext *c, Holder *h, T::Model *model, std::string_view name,
                      zukp::ScriptObject *object)
{
    ContextFactoryInputs in = inputs(c, h, e_ARCHIVE_READER, model, name);
    // May refer to a script object of the running call; `makeArchiveReader` passes it on to the
    // reader's constructor.
    in.d_object_p = object;
    return make(e_ARCHIVE_READER, in);
}

ContextScriptClass::Made ContextScriptClass::createBasicTable(
                      DatamodelContext *c, Holder *h, T::Model *model, std::string_view name)
{
    return make(e_BASIC_TABLE, inputs(c, h, e_BASIC_TABLE, model, name));
}

ContextScriptClass::Made ContextScriptClass::createColumnSelectView(
                      DatamodelContext *c, Holder *h, T::Model *model, std::string_view name,
                      T::Table *table)
{
    ContextFactoryInputs in = inputs(c, h, e_COLUMN_SELECT_VIEW, model, name);
    in.d_table_p = table;
    return make(e_COLUMN_SELECT_VIEW, in);
}

ContextScriptClass::Made ContextScriptClass::createCrossJoinView(
                      DatamodelContext *c, Holder *h, T::Model *model, std::string_view name,
                      T::Table *first, T::Table *second)
{
    ContextFactoryInputs in = inputs(c, h, e_CROSS_JOIN_VIEW, model, name);
    // First and second keep the order of the script's arguments; with equal types a swap would go
    // unnoticed.
    in.d_table_p       = first;
    in.d_secondTable_p = second;
    return make(e_CROSS_JOIN_VIEW, in);
}

ContextScriptClass::Made ContextScriptClass::createDataSource(
                      DatamodelContext *c, Holder *h, T::Model *model, std::string_view name,
                      T::EnvironmentFactory *environment)
{
    ContextFactoryInputs in = inputs(c, h, e_DATA_SOURCE, model, name);
    in.d_environmentFactory_p = environment;
    // Asked before the environment is made, so that an unavailable class is refused without
    // creating one.
    if (!isAvailable(e_DATA_SOURCE, h)) {
        return Made();
    }
    // The environment is made with the data source's own tagged allocator, where `createModel`
    // sets up a separate one. The factory is dereferenced, so it must not be null.
    in.d_environment            = shared(environment->createEnvironment(in.d_allocator_p));
    in.d_environmentAllocator_p = in.d_allocator_p;
    // A data source is not made without an environment; the script gets this message and the maker
    // is not called.
    if (refuse(!in.d_environment, h, "DataSource", "Cannot retrieve the LumoEnvironment")) {
        return Made();
    }
    return make(e_DATA_SOURCE, in);
}

ContextScriptClass::Made ContextScriptClass::createDataSourceObserver(
                      DatamodelContext *c, Holder *h, T::DataSource *dataSource)
{
    ContextFactoryInputs in = inputs(c, h, e_DATA_SOURCE_OBSERVER, nullptr, {});
    // Replaces the allocator from `inputs`, which was based on the context's because no model was
    // passed. The data source's model now provides the base, and the context does so only if there
    // is no model. A model whose allocator is null leads to the default allocator, not to the
    // context's.
    in.d_allocator_p = objectAllocator(
        kyrma::DefaultAllocator::orDefault(
            dataSource->model() ? allocatorOf(dataSource->model()) : c->allocator()),
        e_DATA_SOURCE_OBSERVER, {});
    in.d_dataSource_p = dataSource;
    return make(e_DATA_SOURCE_OBSERVER, in);
}

ContextScriptClass::Made ContextScriptClass::createMOQPubTable(
                      DatamodelContext *c, Holder *h, T::Model *model, std::string_view name,
                      const a_moqme::BrokerOptions &options)
{
    ContextFactoryInputs in = inputs(c, h, e_MOQ_PUB_TABLE, model, name);
    // The address of the call's argument: it is valid until this function returns, so the maker
    // must not keep it.
    in.d_brokerOptions_p = &options;
    return make(e_MOQ_PUB_TABLE, in);
}

ContextScriptClass::Made ContextScriptClass::createMoqTestBroker(
                      DatamodelContext *c, Holder *h, const a_moqme::BrokerOptions &options)
{
    ContextFactoryInputs in = inputs(c, h, e_MOQ_TEST_BROKER, nullptr, {});
    in.d_brokerOptions_p = &options;
    return make(e_MOQ_TEST_BROKER, in);
}

ContextScriptClass::Made ContextScriptClass::createMoqTestModel(
                      DatamodelContext *c, Holder *h, T::TestBroker *broker,
                      zukp::ScriptObject *options)
{
    ContextFactoryInputs in = inputs(c, h, e_MOQ_TEST_MODEL, nullptr, {});
    in.d_testBroker_p = broker;
    in.d_object_p     = options;
    // Without a maker the options are not read, so the script hears of the missing class and not
    // of some flaw in its options.
    if (!isAvailable(e_MOQ_TEST_MODEL, h)) {
        return Made();
    }
    // The reader's paths and texts live in the arena for this call.
    kemma::SequentialAllocator         arena(h->allocator());
    // Descriptor and fields use the allocator of the future object, while the reader's short-lived
    // data go to the arena. Both are declared outside the `try` block because the maker reads them
    // after it.
    moqit::ModelDescriptor             descriptor(in.d_allocator_p);
    std::pmr::vector<std::pmr::string> fields(in.d_allocator_p);
    try {
        // The converter works on datums, so the script object is wrapped in one, as if it were the
        // single argument of a call.
        const kemd::Datum value = zuku::DatumUtil::createScriptObject(options);
        // Raw bytes with the size and alignment of a reader; `convert` constructs the reader in
        // them, and no destructor runs by itself.
        alignas(zuku::Reader) unsigned char storage[sizeof(zuku::Reader)];
        zuku::Reader *reader =
            zuku::ArgumentConverter<zuku::Reader>::convert(storage, 1, &value, &arena);
        // Destroys the reader at the end of the block, also when reading the descriptor throws.
        // The guard comes after `convert` because a throw from there leaves no reader to destroy.
        // The arena is declared further out and so outlives the reader.
        struct Destroy {
            zuku::Reader *d_reader_p;
            ~Destroy() { d_reader_p->~Reader(); }
        } destroy{reader};
        ModelOptionsUtil::readModelDescriptor(&descriptor, &fields, *reader);
    }
    catch (const zukt::ConversionException &exception) {
        KIVL_LOGF_WARN("MoqTestModel: unreadable options");
        // Passes on the reader's own account of what could not be converted, so the script is told
        // more than the fixed text in the log.
        zuku::CallUtil::setConversionErrorDatum(h, exception);
        return Made();
    }
    // Both point at locals of this function. They hold for the duration of `make`, and an object
    // that needs them later must have its own copies.
    in.d_descriptor_p = &descriptor;
    in.d_texts_p      = &fields;
    return make(e_MOQ_TEST_MODEL, in);
}

ContextScriptClass::Made ContextScriptClass::createEnvironmentFactory(
                      DatamodelContext *c, Holder *h, zukp::ScriptObject *zoneinfo, bool flag)
{
    // The script may pass an object of any class, so the type is tested at run time. A hosted
    // object of another class gives null, as does a null one, and both are refused below.
    auto *provider = dynamic_cast<mejp::ZoneinfoProvider *>(zoneinfo->hostedObject());
    if (refuse(!provider, h, "EnvironmentFactory", "zoneinfo argument is not valid type")) {
        return Made();
    }
    ContextFactoryInputs in = inputs(c, h, e_ENVIRONMENT_FACTORY, nullptr, {});
    // The pointer found by the cast goes to the maker, not the script object, so the maker has no
    // need to repeat the test.
    in.d_zoneinfoProvider_p = provider;
    in.d_flag               = flag;
    return make(e_ENVIRONMENT_FACTORY, in);
}

ContextScriptClass::Made ContextScriptClass::createExpressionTrigger(
                      DatamodelContext *c, Holder *h, T::Model *model, std::string_view name,
                      zukp::ScriptObject *callback)
{
    // Tested before `inputs`, so a refused call asks for no tagged allocator. The test is on the
    // kind of the object: one that is not a function is refused here and not at the first attempt
    // to call it.
    if (refuse(callback->kind() != zukp::ScriptObject::e_FUNCTION, h, "ExpressionTrigger",
               "callback is not a Function!")) {
        return Made();
    }
    ContextFactoryInputs in = inputs(c, h, e_EXPRESSION_TRIGGER, model, name);
    in.d_object_p = callback;
    return make(e_EXPRESSION_TRIGGER, in);
}

ContextScriptClass::Made ContextScriptClass::createFilterView(
                      DatamodelContext *c, Holder *h, T::Model *model, std::string_view name,
                      T::Table *table, T::EnvironmentFactory *environment)
{
    ContextFactoryInputs in = inputs(c, h, e_FILTER_VIEW, model, name);
    in.d_table_p              = table;
    // The factory itself is handed on, and no environment is made here, unlike in
    // `createDataSource` and `createModel`.
    in.d_environmentFactory_p = environment;
    return make(e_FILTER_VIEW, in);
}

ContextScriptClass::Made ContextScriptClass::createIndexedView(
                      DatamodelContext *c, Holder *h, T::Model *model, std::string_view name,
                      T::Table *table, std::string_view text)
{
    ContextFactoryInputs in = inputs(c, h, e_INDEXED_VIEW, model, name);
    in.d_table_p = table;
    // A view of the script's text, valid for the call; its content is not examined here.
    in.d_text    = text;
    return make(e_INDEXED_VIEW, in);
}

ContextScriptClass::Made ContextScriptClass::createIndexProviderView(
                      DatamodelContext *c, Holder *h, T::Model *model, std::string_view name,
                      T::Table *table)
{
    ContextFactoryInputs in = inputs(c, h, e_INDEX_PROVIDER_VIEW, model, name);
    in.d_table_p = table;
    return make(e_INDEX_PROVIDER_VIEW, in);
}

ContextScriptClass::Made ContextScriptClass::createIndexTable(
                      DatamodelContext *c, Holder *h, T::Model *model, std::string_view name,
                      OptionalText key)
{
    ContextFactoryInputs in = inputs(c, h, e_INDEX_TABLE, model, name);
    // Whether a key was given is not examined here, and no default is put in its place; that is
    // left to the maker.
    in.d_text = key;
    return make(e_INDEX_TABLE, in);
}

ContextScriptClass::Made ContextScriptClass::createJoinView(
                      DatamodelContext *c, Holder *h, T::Model *model, std::string_view name)
{
    return make(e_JOIN_VIEW, inputs(c, h, e_JOIN_VIEW, model, name));
}

ContextScriptClass::Made ContextScriptClass::createModel(
                      DatamodelContext *c, Holder *h, std::string_view name,
                      T::EnvironmentFactory *environment,
                      const T::SubscriptionIdentity &identity, const T::ModelOptions &options)
{
    // The new object is itself a model, so there is none to pass: the allocator is based on the
    // context's, and a model named "prices" has the tag "Model (prices)".
    ContextFactoryInputs in = inputs(c, h, e_MODEL, nullptr, name);
    in.d_environmentFactory_p   = environment;
    // Identity and options are passed by address and belong to the caller, so the maker copies
    // what the model keeps.
    in.d_subscriptionIdentity_p = &identity;
    in.d_modelOptions_p         = &options;
    // As in `createDataSource`, asked before the environment is made.
    if (!isAvailable(e_MODEL, h)) {
        return Made();
    }
    // A tagged allocator on top of the model's own, so the memory of the environment is counted
    // under a name of its own.
    in.d_environmentAllocator_p = kyrma::DefaultAllocator::orDefault(
        mefma::TaggedAllocatorUtil::allocatorFor(in.d_allocator_p, "lumo-environment"));
    // The result is not tested here: an empty environment goes on to the maker, whereas
    // `createDataSource` refuses it.
    in.d_environment = shared(environment->createEnvironment(in.d_environmentAllocator_p));
    return make(e_MODEL, in);
}

ContextScriptClass::Made ContextScriptClass::createPivotView(
                      DatamodelContext *c, Holder *h, T::Model *model, std::string_view name,
                      T::Table *table, zukp::ScriptObject *configuration)
{
    ContextFactoryInputs in = inputs(c, h, e_PIVOT_VIEW, model, name);
    in.d_table_p  = table;
    in.d_object_p = configuration;
    return make(e_PIVOT_VIEW, in);
}

ContextScriptClass::Made ContextScriptClass::createRowCompositeView(
                      DatamodelContext *c, Holder *h, T::Model *model, std::string_view name)
{
    return make(e_ROW_COMPOSITE_VIEW, inputs(c, h, e_ROW_COMPOSITE_VIEW, model, name));
}

ContextScriptClass::Made ContextScriptClass::createRowHistoryView(
                      DatamodelContext *c, Holder *h, T::Model *model, std::string_view name,
                      T::Table *table, T::EnvironmentFactory *environment)
{
    ContextFactoryInputs in = inputs(c, h, e_ROW_HISTORY_VIEW, model, name);
    in.d_table_p              = table;
    in.d_environmentFactory_p = environment;
    return make(e_ROW_HISTORY_VIEW, in);
}

ContextScriptClass::Made ContextScriptClass::createRowSegmentView(
                      DatamodelContext *c, Holder *h, T::Model *model, std::string_view name,
                      const OptionalValue &)
{
    // The third argument is accepted and not used.
    return make(e_ROW_SEGMENT_VIEW, inputs(c, h, e_ROW_SEGMENT_VIEW, model, name));
}

ContextScriptClass::Made ContextScriptClass::createRtdReplay(DatamodelContext *c, Holder *h)
{
    // No model and no name, but a holder, so an unavailable class is reported to the script as
    // well as to the log.
    return make(e_RTD_REPLAY, inputs(c, h, e_RTD_REPLAY, nullptr, {}));
}

ContextScriptClass::Made ContextScriptClass::createRtdTestBroker(DatamodelContext *c, Holder *h)
{
    // The tag of this row is "RtdTest", shorter than the member's name; it is what the allocator
    // is known by.
    return make(e_RTD_TEST_BROKER, inputs(c, h, e_RTD_TEST_BROKER, nullptr, {}));
}

ContextScriptClass::Made ContextScriptClass::createScriptAlgorithmResolverAdapter(
                      DatamodelContext *c, Holder *h)
{
    return make(e_SCRIPT_ALGORITHM_RESOLVER_ADAPTER,
                inputs(c, h, e_SCRIPT_ALGORITHM_RESOLVER_ADAPTER, nullptr, {}));
}

ContextScriptClass::Made ContextScriptClass::createSequentialAlgorithmResolverAdapter(
                      DatamodelContext *c, Holder *h)
{
    return make(e_SEQUENTIAL_ALGORITHM_RESOLVER_ADAPTER,
                inputs(c, h, e_SEQUENTIAL_ALGORITHM_RESOLVER_ADAPTER, nullptr, {}));
}

ContextScriptClass::Made ContextScriptClass::createSchemaView(
                      DatamodelContext *c, Holder *h, T::Model *model, std::string_view name,
                      T::Table *table, std::string_view text)
{
    ContextFactoryInputs in = inputs(c, h, e_SCHEMA_VIEW, model, name);
    in.d_table_p = table;
    in.d_text    = text;
    return make(e_SCHEMA_VIEW, in);
}

ContextScriptClass::Made ContextScriptClass::createSlotView(
                      DatamodelContext *c, Holder *h, T::Model *model, std::string_view name)
{
    return make(e_SLOT_VIEW, inputs(c, h, e_SLOT_VIEW, model, name));
}

ContextScriptClass::Made ContextScriptClass::createSortView(
                      DatamodelContext *c, Holder *h, T::Model *model, std::string_view name,
                      T::Table *table, const OptionalValue &sort)
{
    ContextFactoryInputs in = inputs(c, h, e_SORT_VIEW, model, name);
    in.d_table_p = table;
    // True just for a string equal to `k_NEW_SORT`. An omitted argument, another string or a value
    // of another type gives false without an error. The order matters: the type is tested before
    // `theString`, which applies to strings alone.
    in.d_flag    = sort.d_given && sort.d_value.type() == kemd::Datum::e_STRING
                && sort.d_value.theString() == k_NEW_SORT;
    return make(e_SORT_VIEW, in);
}

ContextScriptClass::Made ContextScriptClass::createSuspendPermutationView(
                      DatamodelContext *c, Holder *h, T::Model *model, std::string_view name,
                      T::Table *table)
{
    ContextFactoryInputs in = inputs(c, h, e_SUSPEND_PERMUTATION_VIEW, model, name);
    in.d_table_p = table;
    return make(e_SUSPEND_PERMUTATION_VIEW, in);
}

ContextScriptClass::Made ContextScriptClass::createTimerReplay(DatamodelContext *c, Holder *h)
{
    return make(e_TIMER_REPLAY, inputs(c, h, e_TIMER_REPLAY, nullptr, {}));
}

ContextScriptClass::Made ContextScriptClass::createTokenBufferView(
                      DatamodelContext *c, Holder *h, T::Model *model, std::string_view name,
                      T::Table *table, int size)
{
    ContextFactoryInputs in = inputs(c, h, e_TOKEN_BUFFER_VIEW, model, name);
    in.d_table_p = table;
    // The size goes on as the script gave it, with no range applied here.
    in.d_integer = size;
    return make(e_TOKEN_BUFFER_VIEW, in);
}

ContextScriptClass::Made ContextScriptClass::createTransposeView(
                      DatamodelContext *c, Holder *h, T::Model *model, std::string_view name,
                      T::Table *table)
{
    ContextFactoryInputs in = inputs(c, h, e_TRANSPOSE_VIEW, model, name);
    in.d_table_p = table;
    return make(e_TRANSPOSE_VIEW, in);
}

ContextScriptClass::Made ContextScriptClass::createUniqueView(
                      DatamodelContext *c, Holder *h, T::Model *model, std::string_view name,
                      T::Table *table, int selectMode,
                      const std::pmr::vector<std::pmr::string> &columns)
{
    // The cast makes one comparison cover both ends: 0 and 1 pass, 2 is too large, and -1 becomes
    // the largest unsigned value and is refused too.
    if (refuse(unsigned(selectMode) > 1u, h, "UniqueView", "selectMode is not a valid value")) {
        return Made();
    }
    ContextFactoryInputs in = inputs(c, h, e_UNIQUE_VIEW, model, name);
    in.d_table_p = table;
    in.d_integer = selectMode;
    // Points at the caller's converted vector, which lasts for the call. An empty list is passed
    // on like any other.
    in.d_texts_p = &columns;
    return make(e_UNIQUE_VIEW, in);
}

ContextScriptClass::Made ContextScriptClass::createWorksheet(
                      DatamodelContext *c, Holder *h, T::Model *model, std::string_view name,
                      std::optional<T::Table *> base)
{
    ContextFactoryInputs in = inputs(c, h, e_WORKSHEET, model, name);
    // An omitted base and a base given as null look the same to the maker: both are a null table.
    in.d_table_p = base.value_or(nullptr);
    return make(e_WORKSHEET, in);
}

ContextScriptClass::Made ContextScriptClass::createWorksheet2(
                      DatamodelContext *c, Holder *h, T::Model *model, std::string_view name)
{
    // A class and maker of its own, but the same allocator tag as the other worksheet: a sheet
    // named "w1" is "Worksheet (w1)" from either member, so the tag does not tell them apart.
    return make(e_WORKSHEET2, inputs(c, h, e_WORKSHEET2, model, name));
}

ContextScriptClass::Made ContextScriptClass::createWorksheetView(
                      DatamodelContext *c, Holder *h, T::Model *model, std::string_view name,
                      T::Table *table)
{
    ContextFactoryInputs in = inputs(c, h, e_WORKSHEET_VIEW, model, name);
    // The table to show is the only input beyond the common ones; it is passed on without a test
    // for null.
    in.d_table_p = table;
    return make(e_WORKSHEET_VIEW, in);
}

}  // namespace mejm
