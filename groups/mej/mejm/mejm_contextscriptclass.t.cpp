/*
 * Exercises the members a DatamodelContext offers to scripts, from argument checks and error texts
 * to the objects handed back. One fixture works without a script engine: it looks a method up in a
 * Blueprint, invokes it with datums and keeps the outcome as text in d_error. The other wraps the
 * context with an engine and runs script source through V8. In both, MakerGuard can put fakeMaker
 * into chosen factory rows, and fakeMaker records what it was given in the global g_seen, which
 * the fixtures reset on construction. Makers are set through static functions and outlive a test,
 * so a test that swaps one has to put it back.
 */
#include <mejm_contextscriptclass.h>

#include <mejm_contextbinding.h>
#include <mejm_datamodelcontext.h>

#include <mejmoq_testbrokeradapter.h>

#include <mejgc_contextnode.h>
#include <mejp_zoneinfoprovider.h>
#include <mejt_modeloptions.h>
#include <moqit_modeldescriptor.h>

#include <zu3i_engine.h>
#include <zu3u_v8testenvironment.h>

#include <zukp_garbagecollectable.h>
#include <zukp_scriptobject.h>
#include <zukp_testscriptobject.h>
#include <zukt_blueprint.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>
#include <zuku_datumutil.h>

#include <mefma_taggedallocatorutil.h>
#include <mefp_countingtaggedallocatorstore.h>

#include <kemd_datum.h>
#include <kemma_localsequentialallocator.h>
#include <koftzo_zoneinfocache.h>
#include <kyrma_managedptr.h>

#include <gtest/gtest.h>
#include <v8.h>

#include <memory>
#include <string>
#include <vector>

namespace mejm_contextscriptclass_t {
namespace {

using mejm::ContextScriptClass;
using mejm::DatamodelContext;
typedef ContextScriptClass::Made Made;
typedef mejm::ContextArgumentTypes T;
using zu3u::V8TestUtil;

// Base of the fakes that get wrapped as script objects. Its hooks are empty: it reports no
// references to other script objects and does not keep the script object it is given.
class Collectable : public zukp::GarbageCollectable {
  public:
    void getReferences(std::pmr::vector<zukp::ScriptObject *> *) override {}
    void setScriptObject(zukp::ScriptObject *) override {}
    void scriptObjectCollected() override {}
};

// The data-layer protocols' own operations, answered plainly.
class PlainModel : public mejgc::Model {
  public:
    const mejt::ModelOptions &options() const override { return d_options; }
    std::shared_ptr<tuzz::LumoEnvironment> environment() const override { return nullptr; }

  private:
    mejt::ModelOptions d_options;
};

class PlainTable : public mejgc::Table {
  public:
    std::string_view typeName() const override { return "Table"; }
    std::shared_ptr<tukp::Table> table() const override { return nullptr; }
    bool isTransactionActive() const override { return false; }
    bool isAncestorTransactionActive() const override { return false; }
};

// A node object of the context: leaves its node when destroyed, unless
// the context went first.
template <class PROTOCOL>
class FakeNode : public Collectable, public PROTOCOL {
  public:
    // Registers a node right away, so the context must not be null. The allocator is only stored
    // for allocator() to return; null is accepted.
    FakeNode(DatamodelContext *context, kyrma::Allocator *allocator = nullptr)
    : d_context_p(context)
    , d_id(context->createNode())
    , d_allocator_p(allocator)
    {}
    ~FakeNode() override
    {
        if (d_context_p) {
            d_context_p->removeNode(d_id);
        }
    }
    // Clearing the pointer is what keeps the destructor from calling removeNode on a context that
    // is already gone. After this the id is still readable but no longer stands for a node.
    void              detach() override { d_context_p = nullptr; }
    int               nodeId() const override { return d_id; }
    // FakeModel and FakeEnvironmentFactory answer "Table" here too, so this text cannot be used to
    // tell the fakes apart.
    std::string_view  kindName() const override { return "Table"; }
    std::string_view  name() const override { return "fake"; }
    kyrma::Allocator *allocator() const override { return d_allocator_p; }

    DatamodelContext *d_context_p;
    int               d_id;
    kyrma::Allocator *d_allocator_p;
};
typedef FakeNode<PlainTable> FakeTable;
typedef FakeNode<PlainModel> FakeModel;

// Stands in for an environment factory with a switch: d_makes decides between a non-null and a
// null environment, and d_asked shows which allocator the caller passed.
class FakeEnvironmentFactory : public FakeNode<mejgc::EnvironmentFactory> {
  public:
    using FakeNode::FakeNode;
    kyrma::ManagedPtr<tuzz::LumoEnvironment> createEnvironment(kyrma::Allocator *a) override
    {
        // Recorded before the switch is looked at, so a refused request updates it as well.
        d_asked = a;
        if (!d_makes) {
            return nullptr;
        }
        // Never dereferenced and never released: the tests only pass it on.
        return kyrma::ManagedPtr<tuzz::LumoEnvironment>(
            reinterpret_cast<tuzz::LumoEnvironment *>(&d_makes), kyrma::ManagedPtrDeleter());
    }
    // Its address also serves as the fake environment pointer, which makes the pointer non-null
    // without a real environment behind it.
    bool              d_makes = true;
    kyrma::Allocator *d_asked = nullptr;
};

// The tests compare just its address, to show that the provider hosted by the script object is the
// one that reaches the maker.
class FakeZoneinfo : public Collectable, public mejp::ZoneinfoProvider {
  public:
    kyrma::ManagedPtr<koftzo::ZoneinfoCache> zoneinfoCache() override { return nullptr; }
};

// What the fake makers saw.
struct Seen {
    int                             calls = 0;
    // A copy of the struct, not of what it points to. The pointers can be compared after the call
    // because the tests own the objects behind them, while texts are copied into the fields below.
    mejm::ContextFactoryInputs      inputs;
    std::optional<std::string>      text;
    std::string                     name;  // the view in `inputs` dies with the call
    std::string                     modelName;
    // Once the pointers are passed, this becomes 0 for an empty optional and 1 for a filled one,
    // which keeps "not passed" apart from "passed but empty".
    int                             identityGiven = -1;  // -1: not passed
    int                             optionsGiven  = -1;
    std::vector<std::string>        fields;
    int                             blueprintCalls = 0;
    // An input to fakeMaker, unlike the other fields: a test sets it to make the maker report a
    // configuration error.
    bool                            reportError    = false;
};
// Global because fakeMaker is a plain function and has no object of its own in which to keep what
// it saw.
Seen g_seen;

void fakeTableBlueprint(zukt::Blueprint *blueprint)
{
    // Counts how often the script class gets defined, which lets a test show that a second object
    // of the same class reuses the first definition.
    ++g_seen.blueprintCalls;
    blueprint->setName("BasicTable");
}

// Makes a `FakeTable` through the node path (with an engine), or a plain
// test object (without one).
Made fakeMaker(const mejm::ContextFactoryInputs &in)
{
    ++g_seen.calls;
    g_seen.inputs = in;
    g_seen.name   = std::string(in.d_name);
    // The identity pointer alone is tested, yet both are dereferenced, so a row that passes an
    // identity has to pass the model options with it.
    if (in.d_subscriptionIdentity_p) {
        g_seen.identityGiven = in.d_subscriptionIdentity_p->has_value();
        g_seen.optionsGiven  = in.d_modelOptions_p->has_value();
    }
    // The descriptor likewise implies the list of field texts. Rows without a descriptor leave
    // modelName and fields as an earlier call set them.
    if (in.d_descriptor_p) {
        g_seen.modelName = std::string(in.d_descriptor_p->name.str());
        g_seen.fields.assign(in.d_texts_p->begin(), in.d_texts_p->end());
    }
    // Assigned on each call, also when no text came, so a "key" from one call cannot be mistaken
    // for the input of the next.
    g_seen.text   = in.d_text ? std::optional<std::string>(std::string(*in.d_text))
                              : std::nullopt;
    // Reports the error and then carries on to make the object, so that a test can check the
    // caller drops it. Some rows have no holder, hence the null check. The error datum is built
    // with the holder's own allocator because the holder adopts it.
    if (g_seen.reportError && in.d_holder_p) {
        in.d_holder_p->adopt(
            kemd::Datum::createError(1, "configuration failed", in.d_holder_p->allocator()));
    }
    if (!in.d_context_p->engine()) {
        return kyrma::ManagedPtrUtil::make<zukp::TestScriptObject>(nullptr);
    }
    // Constructing the FakeTable creates its node in the context first; createNodeObject then
    // wraps it and attaches the script object to that node. The class name is also the key under
    // which the engine remembers the blueprint.
    return ContextScriptClass::createNodeObject(
        in.d_context_p, kyrma::ManagedPtrUtil::make<FakeTable>(in.d_allocator_p, in.d_context_p),
        "mejx::BasicTable", &fakeTableBlueprint);
}

// Installs the fake maker for some rows for the life of a test.
class MakerGuard {
  public:
    // List a row once only. With the same row twice, the second setMaker would return fakeMaker as
    // the previous maker, and the destructor, restoring in the same order, would leave the fake
    // installed.
    explicit MakerGuard(std::vector<int> rows)
    : d_rows(std::move(rows))
    {
        for (int row : d_rows) {
            d_previous.push_back(ContextScriptClass::setMaker(row, &fakeMaker));
        }
    }
    ~MakerGuard()
    {
        // d_previous runs parallel to d_rows, so index i pairs a row with the maker it had. Doing
        // this in a destructor restores the rows even when an ASSERT leaves the test early.
        for (std::size_t i = 0; i < d_rows.size(); ++i) {
            ContextScriptClass::setMaker(d_rows[i], d_previous[i]);
        }
    }

  private:
    std::vector<int>                        d_rows;
    std::vector<ContextScriptClass::Maker>  d_previous;
};

// Builds a context whose callbacks return constants: the zone "UTC", zero and a default Datetime.
// Without an engine argument the context has none, and fakeMaker then takes its plain branch.
kyrma::ManagedPtr<DatamodelContext> newContext(zukp::Engine *engine = nullptr)
{
    return kyrma::ManagedPtrUtil::make<DatamodelContext>(
        nullptr, engine, DatamodelContext::SubscriptionManagerFunction(),
        [](std::string *zone) { *zone = "UTC"; }, [] { return std::int64_t(0); },
        [] { return kemt::Datetime(); }, std::nullopt, nullptr, nullptr, nullptr,
        std::nullopt);
}

// Calls the registered methods directly, with test script objects in place of V8 ones. Those
// objects host the fakes, and that is how a datum argument leads to a C++ model, table,
// environment factory or zone provider.
class ScriptClassTest : public ::testing::Test {
  protected:
    ScriptClassTest()
    : d_context(newContext())
    , d_model(d_context.get())
    , d_table(d_context.get())
    , d_environment(d_context.get())
    {
        // Makers from an earlier test have written here, so counts and flags have to start afresh
        // before a test relies on them.
        g_seen = Seen();
        d_this.setHostedObject(d_context.get());
        d_modelObject.setHostedObject(&d_model);
        d_tableObject.setHostedObject(&d_table);
        d_environmentObject.setHostedObject(&d_environment);
        d_zoneinfoObject.setHostedObject(&d_zoneinfo);
        DatamodelContext::registerScriptMethods(&d_blueprint);
    }
    // Runs before the members are destroyed, so the context is disposed of while the fake nodes,
    // the arena and the script objects still exist.
    ~ScriptClassTest() override { d_context->dispose(); }

    // Invokes a member by its script name with the wrapped context as "this". The returned datum
    // is the method's result; the error goes to d_error as code, space and message, for example "1
    // selectMode is not a valid value", or as "none".
    kemd::Datum call(const std::string &name, const std::vector<kemd::Datum> &arguments)
    {
        const zukt::Blueprint::Entry *entry = d_blueprint.find(name);
        EXPECT_NE(nullptr, entry) << name;
        // An unknown name has already failed the test above. Returning null avoids the
        // dereference, but d_error then still holds the text of the previous call.
        if (!entry) {
            return kemd::Datum::createNull();
        }
        // Call contexts are kept until the fixture goes rather than until the call returns, so a
        // result or message that refers to one stays valid while the test inspects it.
        d_callContexts.push_back(std::make_unique<zukt::CallContext>(&d_arena));
        zukt::CallContext *context = d_callContexts.back().get();
        const kemd::Datum  result  = entry->method()(
            &d_this, context, zukt::CallArgs(arguments.data(), int(arguments.size())));
        d_error = context->hasError()
                      ? std::to_string(context->pendingError().code()) + " "
                            + std::string(context->pendingError().message())
                      : "none";
        return result;
    }

    static kemd::Datum object(zukp::ScriptObject *o)
    {
        return zuku::DatumUtil::createScriptObject(o);
    }
    // The copy lives in the arena, so the datum stays usable for the whole test and need not be
    // destroyed one by one.
    kemd::Datum text(const char *t) { return kemd::Datum::copyString(t, &d_arena); }
    kemd::Datum model() { return object(&d_modelObject); }
    kemd::Datum table() { return object(&d_tableObject); }

    // The declaration order matters. The fakes take the context in their constructors, so it comes
    // first, and since members are destroyed in reverse they go before it. Likewise d_arena
    // precedes d_callContexts, whose elements allocate from it.
    kyrma::ManagedPtr<DatamodelContext>             d_context;
    FakeModel                                       d_model;
    FakeTable                                       d_table;
    FakeEnvironmentFactory                          d_environment;
    FakeZoneinfo                                    d_zoneinfo;
    zukp::TestScriptObject                          d_this, d_modelObject, d_tableObject,
                                                    d_environmentObject, d_zoneinfoObject;
    zukt::Blueprint                                 d_blueprint;
    kemma::LocalSequentialAllocator<32768>          d_arena;
    std::vector<std::unique_ptr<zukt::CallContext>> d_callContexts;
    std::string                                     d_error;
};

// ---- the members

const char k_MODEL_ERROR[] =
    "-1 Type Error: expected 'class mejgc::Model *', but received 'undefined' from arguments[0]";
// The leading 5 is the error code as call() prints it. Model and object mismatches carry -1
// instead, so the code has to be compared along with the message.
const char k_STRING_ERROR[] =
    "5 Type Error: expected 'string', but received 'undefined' from arguments[0]";
const char k_OBJECT_ERROR[] =
    "-1 Type Error: expected 'object', but received 'undefined' from arguments[0]";
const char k_NOT_AVAILABLE[] = "not available";  // the row's own text follows
const char k_NONE[]          = "none";

struct MemberCase {
    const char *name;
    int         signature;
    // Holds one of three things: the exact text expected in d_error, k_NOT_AVAILABLE for a pattern
    // that is checked separately, or null for a member that must not be called.
    const char *errorWithoutArguments;
};
// Position counts here: entry i is compared with row i of members(). Signature labels are numbered
// by first appearance, and rows with equal labels share a signature. "ExpressionTrigger" has 4
// again, for example, because it takes what "ArchiveReader" takes.
const MemberCase k_MEMBER_CASES[] = {
    {"AggregationView", 1, k_MODEL_ERROR},
    {"AlgorithmView", 2, k_MODEL_ERROR},
    {"ArchivePlayer", 3, k_NONE},
    {"ArchiveReader", 4, k_MODEL_ERROR},
    {"BasicTable", 5, k_MODEL_ERROR},
    {"ColumnSelectView", 6, k_MODEL_ERROR},
    {"CrossJoinView", 7, k_MODEL_ERROR},
    {"DataSource", 8, k_MODEL_ERROR},
    {"DataSourceObserver", 9,
     "-1 Type Error: expected 'class mejgc::DataSource *', but received 'undefined' from "
     "arguments[0]"},
    {"MOQPubTable", 10, k_MODEL_ERROR},
    {"MoqTestBroker", 11, "1 Expected: map but received: undefined from arguments[0]"},
    {"MoqTestModel", 12,
     "-1 Type Error: expected 'class mejmoq::MoqTestBrokerAdapter *', but received "
     "'undefined' from arguments[0]"},
    {"EnvironmentFactory", 13, k_OBJECT_ERROR},
    {"ExpressionTrigger", 4, k_MODEL_ERROR},
    {"FilterView", 14, k_MODEL_ERROR},
    {"IndexedView", 15, k_MODEL_ERROR},
    {"IndexProviderView", 6, k_MODEL_ERROR},
    {"IndexTable", 16, k_MODEL_ERROR},
    {"JoinView", 5, k_MODEL_ERROR},
    {"Model", 17, k_STRING_ERROR},
    {"PivotView", 18, k_MODEL_ERROR},
    {"RowCompositeView", 5, k_MODEL_ERROR},
    {"RowHistoryView", 14, k_MODEL_ERROR},
    {"RowSegmentView", 19, k_MODEL_ERROR},
    {"RtdReplay", 20, k_NOT_AVAILABLE},
    {"RtdTestBroker", 20, k_NOT_AVAILABLE},
    {"ScriptAlgorithmResolverAdapter", 20, k_NOT_AVAILABLE},
    {"SequentialAlgorithmResolverAdapter", 20, k_NOT_AVAILABLE},
    {"SchemaView", 15, k_MODEL_ERROR},
    {"SlotView", 5, k_MODEL_ERROR},
    {"SortView", 21, k_MODEL_ERROR},
    {"SuspendPermutationView", 6, k_MODEL_ERROR},
    {"TimerReplay", 20, k_NOT_AVAILABLE},
    {"TokenBufferView", 22, k_MODEL_ERROR},
    {"TransposeView", 6, k_MODEL_ERROR},
    {"UniqueView", 23, k_MODEL_ERROR},
    {"Worksheet", 24, k_MODEL_ERROR},
    {"Worksheet2", 5, k_MODEL_ERROR},
    {"WorksheetView", 6, k_MODEL_ERROR},
    {"configureApplication", 25, k_STRING_ERROR},
    {"launchRecorder", 26, k_STRING_ERROR},
    {"stopRecorder", 27, k_NONE},
    {"memoryProfile", 28, k_NONE},
    {"getServiceId", 29, k_STRING_ERROR},
    {"recordMarker", 30, k_STRING_ERROR},
    {"setTransactionUBFunction", 31, k_OBJECT_ERROR},
    {"enableJatDateFunctions", 27, k_NONE},
    {"enableDispose", 27, k_NONE},
    {"makeIfJatCompatible", 27, nullptr},  // not called: process-wide for good
    {"enableSwitchCaseFunctions", 27, k_NONE},
    {"enableCountdownVariable", 27, k_NONE},
    {"enableTlaSerialization", 27, k_NONE},
    {"enableDecimalRounding", 27, k_NONE},
    {"enableOldTimeValueFunction", 27, k_NONE},
    {"enableTerminalDataSourceTime", 32,
     "-1 Type Error: expected 'bool', but received 'undefined' from arguments[0]"},
    {"getVersion", 28, k_NONE},
};

// Compares name, order and signature of each member with the table above, then calls it with no
// arguments to see which check answers first. Factory rows that accept an empty call are emptied
// beforehand, so the call ends without an object being made.
TEST_F(ScriptClassTest, TheFiftySixMembersInOrderWithTheirSignatures)
{
    // Without an engine the landed "ArchivePlayer" could not be wrapped:
    // its row is tested here as a class that has not landed.
    struct NoPlayer {
        // The initializer does the swap: setMaker installs null and returns the maker that was
        // there. The destructor puts it back, also when one of the ASSERTs below ends the test
        // early.
        ContextScriptClass::Maker d_player = ContextScriptClass::setMaker(
            ContextScriptClass::e_ARCHIVE_PLAYER, nullptr);
        ~NoPlayer()
        {
            ContextScriptClass::setMaker(ContextScriptClass::e_ARCHIVE_PLAYER, d_player);
        }
    } noPlayer;
    // Nor the landed resolver adapters, which take no argument either.
    struct NoResolvers {
        ContextScriptClass::Maker d_script = ContextScriptClass::setMaker(
            ContextScriptClass::e_SCRIPT_ALGORITHM_RESOLVER_ADAPTER, nullptr);
        ContextScriptClass::Maker d_sequential = ContextScriptClass::setMaker(
            ContextScriptClass::e_SEQUENTIAL_ALGORITHM_RESOLVER_ADAPTER, nullptr);
        ~NoResolvers()
        {
            ContextScriptClass::setMaker(
                ContextScriptClass::e_SCRIPT_ALGORITHM_RESOLVER_ADAPTER, d_script);
            ContextScriptClass::setMaker(
                ContextScriptClass::e_SEQUENTIAL_ALGORITHM_RESOLVER_ADAPTER, d_sequential);
        }
    } noResolvers;
    // Nor the replay and test doubles of real-time data and timers.
    struct NoDoubles {
        // Has to stay declared before d_makers, whose initializers read it.
        const int                 d_rows[3] = {ContextScriptClass::e_RTD_REPLAY,
                                               ContextScriptClass::e_RTD_TEST_BROKER,
                                               ContextScriptClass::e_TIMER_REPLAY};
        ContextScriptClass::Maker d_makers[3] = {
            ContextScriptClass::setMaker(d_rows[0], nullptr),
            ContextScriptClass::setMaker(d_rows[1], nullptr),
            ContextScriptClass::setMaker(d_rows[2], nullptr)};
        ~NoDoubles()
        {
            for (int i = 0; i < 3; ++i) {
                ContextScriptClass::setMaker(d_rows[i], d_makers[i]);
            }
        }
    } noDoubles;
    // An ASSERT because the loop below indexes both tables with the same i; with unequal lengths
    // it would run past the shorter one or skip rows.
    ASSERT_EQ(ContextScriptClass::k_NUM_MEMBERS, int(std::size(k_MEMBER_CASES)));
    EXPECT_EQ("DatamodelContext", d_blueprint.name());
    EXPECT_EQ(std::size_t(ContextScriptClass::k_NUM_MEMBERS), d_blueprint.entries().size())
        << "no two members share a name";
    for (int i = 0; i < ContextScriptClass::k_NUM_MEMBERS; ++i) {
        const MemberCase                    &c   = k_MEMBER_CASES[i];
        const ContextScriptClass::MemberRow &row = ContextScriptClass::members()[i];
        EXPECT_STREQ(c.name, row.d_name) << i;
        EXPECT_EQ(c.signature, row.d_signature) << c.name;
        const zukt::Blueprint::Entry *entry = d_blueprint.find(c.name);
        ASSERT_NE(nullptr, entry) << c.name;
        EXPECT_EQ(zukt::Blueprint::Entry::e_METHOD, entry->kind()) << c.name;
        if (!c.errorWithoutArguments) {
            continue;
        }
        const kemd::Datum result = call(c.name, {});
        // Compares addresses, not characters. An entry must therefore name k_NOT_AVAILABLE itself;
        // a literal with the same words would go to the exact comparison instead.
        if (c.errorWithoutArguments == k_NOT_AVAILABLE) {
            // A position of 0 means that the text starts this way. Class names differ per row, so
            // the start and the script name are checked and the class name in between is left
            // open.
            EXPECT_EQ(0u, d_error.find("1 The data-layer class '")) << d_error;
            EXPECT_NE(std::string::npos,
                      d_error.find(std::string("of \"") + c.name + "\" is not available"))
                << d_error;
        }
        else {
            EXPECT_EQ(c.errorWithoutArguments, d_error) << c.name;
        }
        // These two return a value even without arguments. The other members called give null,
        // whether they failed or had nothing to return.
        if (std::string(c.name) != "memoryProfile" && std::string(c.name) != "getVersion") {
            EXPECT_EQ(kemd::Datum::e_NIL, result.type()) << c.name;
        }
    }
}

TEST_F(ScriptClassTest, ThirtyTwoSignaturesShared)
{
    // Labels index this vector directly and run from 1 to 32, hence 33 slots, with slot 0 there to
    // show that no row was left without a label.
    std::vector<int> used(33, 0);
    for (int i = 0; i < ContextScriptClass::k_NUM_MEMBERS; ++i) {
        ++used[ContextScriptClass::members()[i].d_signature];
    }
    EXPECT_EQ(0, used[0]);
    for (int label = 1; label <= 32; ++label) {
        EXPECT_LT(0, used[label]) << label;
    }
    EXPECT_EQ(5, used[5]);
    EXPECT_EQ(5, used[6]);
    EXPECT_EQ(5, used[20]);
    // Counts "makeIfJatCompatible" too: its signature is checked although the member itself is not
    // called in the walk over the table.
    EXPECT_EQ(9, used[27]);
    EXPECT_EQ(2, used[28]);
}

// ---- the factories

TEST_F(ScriptClassTest, EveryRowNamesItsClassAndAClassNotLandedSaysSo)
{
    ASSERT_EQ(39, int(ContextScriptClass::k_NUM_FACTORIES));
    // The equal order lets one enumerator, such as e_WORKSHEET2, select a row in members() and
    // factories() alike.
    for (int i = 0; i < ContextScriptClass::k_NUM_FACTORIES; ++i) {
        EXPECT_STREQ(ContextScriptClass::members()[i].d_name,
                     ContextScriptClass::factories()[i].d_scriptName)
            << "factories come first, in the same order";
    }
    EXPECT_STREQ("mejx::v2::Worksheet",
                 ContextScriptClass::factories()[ContextScriptClass::e_WORKSHEET2].d_className);

    // A row without a maker (the basic table's maker taken out for it).
    const ContextScriptClass::Maker landed =
        ContextScriptClass::setMaker(ContextScriptClass::e_BASIC_TABLE, nullptr);
    call("BasicTable", {model(), text("t")});
    // Put back before the comparison, which is possible because call() has already stored the
    // error text in d_error.
    ContextScriptClass::setMaker(ContextScriptClass::e_BASIC_TABLE, landed);
    EXPECT_EQ("1 The data-layer class 'mejx::BasicTable' of \"BasicTable\" is not available",
              d_error);
    // No ASSERT stands between taking this maker out and putting it back, since leaving early
    // would keep the row empty for later tests.
    const ContextScriptClass::Maker player =
        ContextScriptClass::setMaker(ContextScriptClass::e_ARCHIVE_PLAYER, nullptr);
    EXPECT_EQ(kemd::Datum::e_NIL, call("ArchivePlayer", {}).type());
    EXPECT_EQ("none", d_error) << "no holder: nothing to report with";
    ContextScriptClass::setMaker(ContextScriptClass::e_ARCHIVE_PLAYER, player);
}

TEST_F(ScriptClassTest, TheRowChecksComeBeforeAnything)
{
    // With the fake in these rows, g_seen.calls shows whether an argument check stopped the call
    // before its maker ran.
    MakerGuard makers({ContextScriptClass::e_UNIQUE_VIEW, ContextScriptClass::e_EXPRESSION_TRIGGER,
                       ContextScriptClass::e_ENVIRONMENT_FACTORY});
    struct Case {
        int         mode;
        const char *error;
    };
    // The select mode accepts 0 and 1. The values 2 and -1 lie just outside on either side and
    // must be refused, which leaves two maker calls out of four.
    for (const Case &c : {Case{0, "none"}, Case{1, "none"},
                          Case{2, "1 selectMode is not a valid value"},
                          Case{-1, "1 selectMode is not a valid value"}}) {
        zukp::TestScriptObject names(zukp::ScriptObject::e_ARRAY);
        names.pushElement(text("a"));
        call("UniqueView", {model(), text("u"), table(), kemd::Datum::createInteger(c.mode),
                            object(&names)});
        EXPECT_EQ(c.error, d_error) << c.mode;
    }
    EXPECT_EQ(2, g_seen.calls);

    zukp::TestScriptObject plain(zukp::ScriptObject::e_OBJECT);
    zukp::TestScriptObject function(zukp::ScriptObject::e_FUNCTION);
    // A plain object passes the general type check for an object; it is the row's own check that
    // insists on a function.
    call("ExpressionTrigger", {model(), text("x"), object(&plain)});
    EXPECT_EQ("1 callback is not a Function!", d_error);
    call("ExpressionTrigger", {model(), text("x"), object(&function)});
    EXPECT_EQ("none", d_error);
    EXPECT_EQ(&function, g_seen.inputs.d_object_p);

    // The object hosts nothing, so no zone provider can be found behind it. The next call passes
    // one that does host a provider.
    call("EnvironmentFactory", {object(&plain), kemd::Datum::createBoolean(true)});
    EXPECT_EQ("1 zoneinfo argument is not valid type", d_error);
    call("EnvironmentFactory", {object(&d_zoneinfoObject), kemd::Datum::createBoolean(true)});
    EXPECT_EQ("none", d_error);
    EXPECT_EQ(&d_zoneinfo, g_seen.inputs.d_zoneinfoProvider_p);
    EXPECT_TRUE(g_seen.inputs.d_flag);
    // Two from the select modes, one from the function callback and one from the hosted provider.
    // The four refused calls added nothing.
    EXPECT_EQ(4, g_seen.calls);
}

TEST_F(ScriptClassTest, InputsFromOptionalAndDerivedArguments)
{
    MakerGuard makers({ContextScriptClass::e_SORT_VIEW, ContextScriptClass::e_INDEX_TABLE,
                       ContextScriptClass::e_WORKSHEET, ContextScriptClass::e_ROW_SEGMENT_VIEW});
    struct SortCase {
        std::vector<kemd::Datum> extra;
        bool                     newSort;
    };
    zukp::TestScriptObject plain(zukp::ScriptObject::e_OBJECT);
    // The flag needs a fourth argument that is exactly this string. Other case, a trailing space,
    // a number or an object all mean the old sort view, without an error, and further arguments
    // are ignored.
    const SortCase         sorts[] = {
        {{text("USE_NEW_SORTVIEW")}, true},
        {{text("USE_NEW_SORTVIEW"), text("ignored")}, true},
        {{text("use_new_sortview")}, false},
        {{text("USE_NEW_SORTVIEW ")}, false},
        {{kemd::Datum::createInteger(1)}, false},
        {{object(&plain)}, false},
        {{}, false},
    };
    for (const SortCase &c : sorts) {
        std::vector<kemd::Datum> arguments{model(), text("s"), table()};
        arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
        call("SortView", arguments);
        EXPECT_EQ("none", d_error);
        EXPECT_EQ(c.newSort, g_seen.inputs.d_flag);
        EXPECT_EQ(&d_table, g_seen.inputs.d_table_p);
    }

    call("IndexTable", {model(), text("i")});
    EXPECT_FALSE(g_seen.text);
    // An explicit undefined has to count as an argument left out, not as a text or a type error.
    call("IndexTable", {model(), text("i"), zukt::ScriptValue::undefined()});
    EXPECT_FALSE(g_seen.text);
    call("IndexTable", {model(), text("i"), text("key")});
    EXPECT_EQ("key", g_seen.text.value_or("none"));

    call("Worksheet", {model(), text("w")});
    // Each maker call overwrites the inputs as a whole, so this null comes from the call just made
    // and not from leftovers.
    EXPECT_EQ(nullptr, g_seen.inputs.d_table_p);
    call("Worksheet", {model(), text("w"), table()});
    EXPECT_EQ(&d_table, g_seen.inputs.d_table_p);

    call("RowSegmentView", {model(), text("r"), object(&plain)});
    EXPECT_EQ("none", d_error) << "any third argument is accepted";
    EXPECT_EQ(&d_model, g_seen.inputs.d_model_p);
    EXPECT_EQ("r", g_seen.name);
}

TEST_F(ScriptClassTest, DataSourcesAndModelsGetTheirEnvironment)
{
    MakerGuard makers({ContextScriptClass::e_DATA_SOURCE, ContextScriptClass::e_MODEL});
    call("DataSource", {model(), text("d"), object(&d_environmentObject)});
    EXPECT_EQ("none", d_error);
    EXPECT_TRUE(g_seen.inputs.d_environment);
    EXPECT_EQ(d_environment.d_asked, g_seen.inputs.d_allocator_p)
        << "a data source's environment uses the data source's allocator";

    // From here on the factory yields a null environment. A data source treats that as an error
    // and stops before its maker, so the count stays at 1.
    d_environment.d_makes = false;
    call("DataSource", {model(), text("d"), object(&d_environmentObject)});
    EXPECT_EQ("1 Cannot retrieve the LumoEnvironment", d_error);
    EXPECT_EQ(1, g_seen.calls);

    call("Model", {text("m"), object(&d_environmentObject)});
    EXPECT_EQ("none", d_error) << "a model takes an empty environment";
    EXPECT_EQ(2, g_seen.calls);
    // The optionals were passed but are empty, as the script gave neither argument. In the next
    // call null leaves the identity empty at 0, while the object in fourth place turns the options
    // to 1.
    EXPECT_EQ(0, g_seen.identityGiven);
    EXPECT_EQ(0, g_seen.optionsGiven);
    EXPECT_EQ("m", g_seen.name);

    zukp::TestScriptObject options(zukp::ScriptObject::e_OBJECT);
    call("Model", {text("m"), object(&d_environmentObject), kemd::Datum::createNull(),
                   object(&options)});
    EXPECT_EQ(0, g_seen.identityGiven);
    EXPECT_EQ(1, g_seen.optionsGiven);
}

TEST_F(ScriptClassTest, TestModelsReadTheirOptionsFirst)
{
    MakerGuard             makers({ContextScriptClass::e_MOQ_TEST_MODEL});
    FakeTable unused(d_context.get());
    mejmoq::MoqTestBrokerAdapter broker(nullptr, nullptr, nullptr, a_moqme::BrokerOptions());
    zukp::TestScriptObject brokerObject(zukp::ScriptObject::e_OBJECT);
    brokerObject.setHostedObject(&broker);
    zukp::TestScriptObject fields(zukp::ScriptObject::e_ARRAY);
    fields.pushElement(text("bid"));
    zukp::TestScriptObject options(zukp::ScriptObject::e_OBJECT);
    // The model name is left out on purpose. The error has to give the path to the missing field,
    // "arguments[1].modelName", and the maker must not have run.
    options.putField("fields", object(&fields));

    call("MoqTestModel", {object(&brokerObject), object(&options)});
    EXPECT_NE(std::string::npos, d_error.find("from arguments[1].modelName")) << d_error;
    EXPECT_EQ(0, g_seen.calls) << "nothing is made from unreadable options";

    options.putField("modelName", text("quotes"));
    call("MoqTestModel", {object(&brokerObject), object(&options)});
    EXPECT_EQ("none", d_error);
    EXPECT_EQ("quotes", g_seen.modelName);
    EXPECT_EQ(std::vector<std::string>{"bid"}, g_seen.fields);
    EXPECT_EQ(&broker, g_seen.inputs.d_testBroker_p);
}

TEST_F(ScriptClassTest, ReportedErrorsDropTheMadeObject)
{
    MakerGuard makers({ContextScriptClass::e_ALGORITHM_VIEW});
    zukp::TestScriptObject first(zukp::ScriptObject::e_OBJECT), second(zukp::ScriptObject::e_OBJECT);
    // Makes fakeMaker report an error and still return an object, the case in which the caller has
    // to choose the error over the object.
    g_seen.reportError = true;
    const kemd::Datum result =
        call("AlgorithmView", {model(), text("a"), object(&first), object(&second)});
    EXPECT_EQ(1, g_seen.calls) << "made";
    EXPECT_EQ("1 configuration failed", d_error);
    EXPECT_EQ(kemd::Datum::e_NIL, result.type()) << "and not handed over";
}

TEST(ScriptClassTagTest, TagsFollowTheClassAndTheName)
{
    mefma::TaggedAllocatorUtil::enableTagging();
    mefp::CountingTaggedAllocatorStore store;
    struct Case {
        int         factory;
        const char *name;
        const char *tag;
    };
    // The tag need not repeat the script name: TokenBufferView becomes "BufferView" and Worksheet2
    // becomes "Worksheet". Some classes append the object's name in parentheses, as in "Model
    // (m)", while ExpressionTrigger and ArchiveReader leave out the name they are given.
    const Case cases[] = {
        {ContextScriptClass::e_TOKEN_BUFFER_VIEW, "tb", "BufferView (tb)"},
        {ContextScriptClass::e_WORKSHEET2, "w", "Worksheet (w)"},
        {ContextScriptClass::e_EXPRESSION_TRIGGER, "x", "ExpressionTrigger"},
        {ContextScriptClass::e_ARCHIVE_READER, "r", "ArchiveReader"},
        {ContextScriptClass::e_BASIC_TABLE, "", "BasicTable"},
        {ContextScriptClass::e_MODEL, "m", "Model (m)"},
        {ContextScriptClass::e_RTD_TEST_BROKER, "", "RtdTest"},
    };
    for (const Case &c : cases) {
        // The tag is checked through allocator identity: asking the store for the expected tag
        // must give the same allocator that objectAllocator chose.
        EXPECT_EQ(store.allocator(c.tag),
                  ContextScriptClass::objectAllocator(&store, c.factory, c.name))
            << c.tag;
    }
    kemma::LocalSequentialAllocator<64> plain;
    EXPECT_EQ(&plain, ContextScriptClass::objectAllocator(&plain, ContextScriptClass::e_MODEL,
                                                          "m"))
        << "an allocator that is no store is used as it is";
}

// ---- with a script engine

// An engine that cannot make the instance (it disposes of the object).
class RefusingEngine : public zu3i::Engine {
  public:
    Made createObject(kyrma::ManagedPtr<zukp::GarbageCollectable> object,
                      std::string_view) override
    {
        // The object was passed by value, so the engine owns it here and destroys it before
        // reporting failure. The caller gets just a null pointer and has nothing left to wrap or
        // return.
        object.reset();
        return nullptr;
    }
};

class ScriptClassEngineTest : public ::testing::Test {
  protected:
    ScriptClassEngineTest()
    : d_isolate(V8TestUtil::isolate())
    , d_scope(d_isolate)
    {
        g_seen = Seen();
    }

    // Runs source with the given object bound to the name dl, whichever object that is, and
    // returns text. A thrown error comes back as "threw Error: ..." without the numeric code, so
    // no V8 handle has to leave the inner scope.
    std::string run(zu3i::Engine *engine, zukp::ScriptObject *context, const std::string &source)
    {
        v8::HandleScope scope(d_isolate);
        return V8TestUtil::runToText(engine->context(), "dl", context, source);
    }

    // Declared before d_scope, which is constructed from it.
    v8::Isolate    *d_isolate;
    v8::HandleScope d_scope;
};

TEST_F(ScriptClassEngineTest, ScriptsCallTheWrappedContext)
{
    zu3i::Engine engine;
    {
        kyrma::ManagedPtr<DatamodelContext> owned   = newContext(&engine);
        // Taken before ownership moves into wrapContext, because the test still needs the context
        // for its nodes and for dispose().
        DatamodelContext                   *context = owned.get();
        Made made = ContextScriptClass::wrapContext(&engine, std::move(owned));
        ASSERT_TRUE(made);
        EXPECT_TRUE(engine.hasBlueprint(ContextScriptClass::k_CONTEXT_KEY));
        EXPECT_EQ("Native$DatamodelContext 1.0.0 1 3",
                  run(&engine, made.get(),
                      "[dl.constructor.name, dl.getVersion(), dl.getServiceId('DataLayer'),"
                      " dl.getServiceId('TokenProvider')].join(' ')"));
        // Service names are matched with case: 'DataLayer' gave 1 above, while 'datalayer' is not
        // recognized.
        EXPECT_EQ("threw Error: serviceName argument is not recognized",
                  run(&engine, made.get(), "dl.getServiceId('datalayer')"));
        EXPECT_EQ("threw Error: Type Error: expected 'string', but received 'undefined' from "
                  "arguments[0]",
                  run(&engine, made.get(), "dl.Model()"));
        // A method taken from the wrapper and called on another object must be refused, since its
        // "this" is not a context.
        EXPECT_NE(std::string::npos,
                  run(&engine, made.get(), "dl.getVersion.call({})")
                      .find("expected 'class mejm::DatamodelContext', but received 'bad 'this' "
                            "argument' from thisArgument"));

        // A landed class: the first object defines its script class, the
        // next reuses it; each is attached to its node.
        MakerGuard makers({ContextScriptClass::e_BASIC_TABLE});
        Made       modelObject = ContextScriptClass::createObjectOrAbort(
            &engine, kyrma::ManagedPtrUtil::make<FakeModel>(nullptr, context),
            "test::FakeModel", [](zukt::Blueprint *b) { b->setName("FakeModel"); });
        ASSERT_TRUE(modelObject);
        // In this call dl is the model and not the context. Storing it as a global makes it
        // available to the later scripts under the name model.
        EXPECT_EQ("1", run(&engine, modelObject.get(), "globalThis.model = dl; 1"));
        EXPECT_EQ("Native$BasicTable Native$BasicTable true",
                  run(&engine, made.get(),
                      "var t1 = dl.BasicTable(model, 'a'), t2 = dl.BasicTable(model, 'b');"
                      " [t1.constructor.name, t2.constructor.name, t1 !== t2].join(' ')"));
        EXPECT_EQ(2, g_seen.calls);
        // Two tables were made but the blueprint was filled in once, so the second object found
        // the class through its name.
        EXPECT_EQ(1, g_seen.blueprintCalls) << "defined once per engine";
        EXPECT_TRUE(engine.hasBlueprint("mejx::BasicTable"));
        // Finds the second table's id by creating one more node and stepping back: if that new
        // node gets 4, the table has 3. This relies on ids being handed out in sequence and on no
        // node being created in between.
        const int lastId = g_seen.inputs.d_context_p->createNode() - 1;
        ASSERT_NE(nullptr, context->findNode(lastId));
        EXPECT_NE(nullptr, context->findNode(lastId)->object()) << "attached to its node";
        EXPECT_EQ("b", g_seen.name);
        context->dispose();
    }
}

// No MakerGuard here: the makers already in the rows are used, so the scripts get actual archive
// objects and call methods on them.
TEST_F(ScriptClassEngineTest, TheArchiveClassesAreMadeForScripts)
{
    zu3i::Engine engine;
    {
        kyrma::ManagedPtr<DatamodelContext> owned   = newContext(&engine);
        DatamodelContext                   *context = owned.get();
        Made made = ContextScriptClass::wrapContext(&engine, std::move(owned));
        ASSERT_TRUE(made);
        EXPECT_EQ("Native$ArchivePlayer null",
                  run(&engine, made.get(),
                      "var p = dl.ArchivePlayer(); p.trackTableEvents();"
                      " [p.constructor.name, String(p.getTableEvents())].join(' ')"));
        Made modelObject = ContextScriptClass::createObjectOrAbort(
            &engine, kyrma::ManagedPtrUtil::make<FakeModel>(nullptr, context),
            "test::FakeModel", [](zukt::Blueprint *b) { b->setName("FakeModel"); });
        ASSERT_TRUE(modelObject);
        EXPECT_EQ("1", run(&engine, modelObject.get(), "globalThis.model = dl; 1"));
        // Text that is no archive does not make the factory throw. The reader is still created,
        // with version 1 and no events.
        EXPECT_EQ("Native$ArchiveReader 1 0",
                  run(&engine, made.get(),
                      "var r = dl.ArchiveReader(model, 'not an archive', function (p) {});"
                      " [r.constructor.name, r.version, r.numEvents].join(' ')"));
        context->dispose();
    }
}

TEST_F(ScriptClassEngineTest, AnObjectTheEngineCannotWrapEndsTheProcess)
{
    // In this style the child process starts the test binary anew instead of just forking, which
    // matters when other threads may be running, as they can be with V8.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in the child process, so the abort does not end the test run. The pattern
    // is matched against the child's error output and must contain the class name passed in.
    EXPECT_DEATH(
        {
            RefusingEngine engine;
            ContextScriptClass::createObjectOrAbort(
                &engine, kyrma::ManagedPtrUtil::make<Collectable>(nullptr), "mejx::BasicTable",
                [](zukt::Blueprint *b) { b->setName("BasicTable"); });
        },
        "FATAL.*Failed to construct object of type 'mejx::BasicTable'");
}

TEST_F(ScriptClassEngineTest, AContextTheEngineCannotWrapEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // wrapContext has to end the same way when it gets no instance, naming the context's class.
    // The refusing engine has destroyed the context by then, so there is nothing to fall back on.
    EXPECT_DEATH(
        {
            RefusingEngine engine;
            ContextScriptClass::wrapContext(&engine, newContext(&engine));
        },
        "FATAL.*Failed to construct object of type 'mejm::DatamodelContext'");
}

}  // close unnamed namespace
}  // namespace mejm_contextscriptclass_t
