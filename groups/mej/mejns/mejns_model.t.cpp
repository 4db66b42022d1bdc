/*
 * Exercises the model against a test context and a fake RTD service that notes its arguments and
 * counts the holders destroyed. The fixture owns both and hands out models that point to them, so
 * the models must end first, as locals of each test do. Guid text, construction and release, the
 * recorded call log, statistics and the instrumentor are each checked through the public
 * interface. For statistics, small fake dependents are linked under the model, each built to pass
 * or fail one of its filters.
 */
#include <mejns_model.h>

#include <mejpi_testcontext.h>

#include <mejgc_table.h>
#include <mejp_disposable.h>
#include <mejp_rtdservice.h>
#include <mejt_subscriptionidentity.h>

#include <tucp_testsession.h>
#include <tukp_instrumentor.h>
#include <tukpi_nullinstrumentor.h>

#include <tuzz_lumoenvironment.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

typedef std::vector<std::string> Lines;

// Records what it is asked to wrap; its holder counts disposals.
struct FakeRtdService : mejp::RtdService {
    struct Holder : mejp::Disposable {
        explicit Holder(int *released) : d_released(released) {}
        // Counts on destruction, not in dispose, so the number shows when the model's managed
        // pointer really lets go. The counter lives in the service, which must therefore outlive
        // the holder.
        ~Holder() override { ++*d_released; }
        void dispose() override {}
        int *d_released;
    };

    kyrma::ManagedPtr<mejp::Disposable> createEnvironment(
                const std::shared_ptr<tuzz::LumoEnvironment> &environment,
                const mejt::SubscriptionIdentity             *identity,
                int                                           nodeId) override
    {
        d_environment = environment.get();
        // A null identity is noted as -1, which differs from the 0 the field has before any call.
        d_identity    = identity ? identity->serialNumber : -1;
        d_nodeId      = nodeId;
        return kyrma::ManagedPtrUtil::make<Holder>(nullptr, &d_released);
    }
    void setOverride(mejp::RtdServiceOverride *) override {}

    tuzz::LumoEnvironment *d_environment = nullptr;
    int                    d_identity    = 0;
    int                    d_nodeId      = 0;
    int                    d_released    = 0;
};

std::shared_ptr<tuzz::LumoEnvironment> newEnvironment()
{
    return std::make_shared<tuzz::LumoEnvironment>(tuzz::LumoEnvironment::Config());
}

struct ModelTest : ::testing::Test {
    ModelTest() : d_session(std::make_shared<tucp::TestSession>()) {}

    // Each call makes a new environment and passes no engine, identity or allocator, so models
    // from here share only the context and the service.
    std::unique_ptr<mejns::Model> make(std::string_view name = "m",
                                       mejt::ModelOptions options = {})
    {
        return std::make_unique<mejns::Model>(nullptr, &d_context, &d_rtd,
                                              nullptr, options, name, nullptr,
                                              newEnvironment());
    }

    // The models keep plain pointers to the context and use the service, so both are fixture
    // members, destroyed after the test body and its locals.
    mejpi::TestContext                 d_context;
    FakeRtdService                     d_rtd;
    std::shared_ptr<tucp::TestSession> d_session;
};

TEST_F(ModelTest, GuidsFollowTheNodeId)
{
    // The small ids check the last byte, 0x12345678 the byte order, and the negative ids the sign
    // extension: -1 must fill all twelve last digits, not only the eight that 32 bits would give.
    const struct {
        int         id;
        const char *text;
    } cases[] = {
        {1, "00000000-0000-0000-0000-000000000001"},
        {5, "00000000-0000-0000-0000-000000000005"},
        {0x12345678, "00000000-0000-0000-0000-000012345678"},
        {-1, "00000000-0000-0000-0000-ffffffffffff"},
        {-2, "00000000-0000-0000-0000-fffffffffffe"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.text, mejns::Model::formatGuid(mejns::Model::makeGuid(c.id)))
            << c.id;
    }
}

TEST_F(ModelTest, TheGuidIsTheSameOnEveryReadAndDiffersBetweenModels)
{
    // The names play no part in the guid; the two differ because the models have different node
    // ids in one context.
    auto first  = make("a");
    auto second = make("b");
    kemd::ManagedDatum one, two, three;
    first->getGuid(&one);
    first->getGuid(&two);
    second->getGuid(&three);
    EXPECT_EQ(one.datum(), two.datum());
    EXPECT_NE(one.datum(), three.datum());
    EXPECT_EQ(mejns::Model::formatGuid(mejns::Model::makeGuid(first->nodeId())),
              std::string(one.datum().theString()));
}

TEST_F(ModelTest, ConstructionHandsTheEnvironmentToTheRtdService)
{
    auto environment = newEnvironment();
    mejt::SubscriptionIdentity identity;
    identity.serialNumber = 77;
    {
        // The braces set the first option, which the check on immediateCompute below reads back.
        // The identity is passed here, unlike in make, so that its serial number can be followed
        // to the service.
        mejns::Model model(nullptr, &d_context, &d_rtd, &identity,
                           mejt::ModelOptions{true}, "m", nullptr, environment);
        EXPECT_EQ(environment.get(), d_rtd.d_environment);
        EXPECT_EQ(77, d_rtd.d_identity);
        EXPECT_EQ(model.nodeId(), d_rtd.d_nodeId);
        EXPECT_EQ(environment, model.environment());
        EXPECT_TRUE(model.options().immediateCompute);
        EXPECT_EQ("m", model.name());
        EXPECT_EQ("Model", model.objectType());
        // Disposing reaches releaseResources while the model object still exists, so the effects
        // can be seen before its destructor runs.
        model.dispose();
        EXPECT_EQ(nullptr, model.environment()) << "dropped at release";
        EXPECT_EQ(1, d_rtd.d_released) << "the holder goes with it";
    }
    // Still one after the destructor, which finds the holder already empty.
    EXPECT_EQ(1, d_rtd.d_released);
    // Must follow the count above: this temporary model has a holder of its own, whose destruction
    // raises the count again.
    EXPECT_FALSE(make()->options().immediateCompute);
}

TEST_F(ModelTest, RecordsTheConstructorAndTheGuidAtLevelTwo)
{
    // Set before the model is made, or its constructor call would miss the log.
    d_context.setRecording(2, d_session);
    auto model = make("prices");
    kemd::ManagedDatum guid;
    model->getGuid(&guid);
    const std::string id = std::to_string(model->nodeId());
    // The name lies between the constructor's begin and end because the call frame stays open
    // until the constructor returns. The guid read writes no arguments, so its pair has nothing in
    // between.
    EXPECT_EQ(Lines({"begin " + id + " Model 1", "string 'name' prices",
                     "release", "end call", "begin " + id + " getGuid 0",
                     "end call"}),
              d_session->writer().log());
}

// A table under a model, with a statistics value of its own.
struct FakeTable : mejpi::ObjectPartialImp<FakeTable, mejgc::Table>,
                   mejp::StatisticsClient {
    static constexpr const char k_OBJECT_TYPE[] = "BasicTable";
    FakeTable(mejgc::Context *context, std::string_view name, int value)
    : ObjectPartialImp(nullptr, context), d_value(value)
    {
        setName(name);
    }
    void getStatistics(kemd::ManagedDatum *result) override
    {
        // A negative value stands for a table with nothing to report: it leaves the nil datum that
        // the model skips.
        if (d_value < 0) {
            result->clear();
        }
        else {
            result->adopt(kemd::Datum::createInteger(d_value));
        }
    }
    void releaseResources() override {}
    std::string_view typeName() const override { return "BasicTable"; }
    // Null is enough, since the model's statistics use only the name and the StatisticsClient
    // side.
    std::shared_ptr<tukp::Table> table() const override { return nullptr; }
    bool isTransactionActive() const override { return false; }
    bool isAncestorTransactionActive() const override { return false; }
    int d_value;
};

// A non-table object that reports statistics too.
struct FakeObject : mejpi::ObjectPartialImp<FakeObject, mejgc::Object>,
                    mejp::StatisticsClient {
    static constexpr const char k_OBJECT_TYPE[] = "ExpressionTrigger";
    explicit FakeObject(mejgc::Context *context)
    : ObjectPartialImp(nullptr, context)
    {
        // Named, so that not being a table is the only reason to skip it.
        setName("trigger");
    }
    void getStatistics(kemd::ManagedDatum *result) override
    {
        // A value that would stand out if the object were wrongly taken in.
        result->adopt(kemd::Datum::createInteger(99));
    }
    void releaseResources() override {}
};

TEST_F(ModelTest, StatisticsNestTheModelBesideItsNamedTables)
{
    auto model = make();
    kemd::ManagedDatum statistics;
    model->getStatistics(&statistics);
    ASSERT_TRUE(statistics.datum().type() == kemd::Datum::e_MAP);
    auto map = statistics.datum().theMap();
    ASSERT_EQ(2, map.size());
    EXPECT_EQ("model", map[0].key());
    EXPECT_TRUE(map[0].value().type() == kemd::Datum::e_MAP);
    EXPECT_EQ("tables", map[1].key());
    EXPECT_TRUE(map[1].value().type() == kemd::Datum::e_NIL) << "no tables: null";

    // Of the four dependents only this one passes every filter. The next has an empty name, the
    // third gives nil, and the last is no table.
    FakeTable  named(&d_context, "quotes", 7);
    FakeTable  unnamed(&d_context, "", 8);
    FakeTable  silent(&d_context, "silent", -1);
    FakeObject other(&d_context);
    named.registerWithContext();
    unnamed.registerWithContext();
    silent.registerWithContext();
    other.registerWithContext();
    for (int id : {named.nodeId(), unnamed.nodeId(), silent.nodeId(),
                   other.nodeId()}) {
        // Links each one below the model's node, which is where getStatistics looks for
        // dependents.
        d_context.link(model->nodeId(), id);
    }
    model->getStatistics(&statistics);
    // Read again, because the earlier map belonged to the value that the second call replaced.
    map = statistics.datum().theMap();
    ASSERT_EQ(2, map.size());
    ASSERT_TRUE(map[1].value().type() == kemd::Datum::e_MAP);
    auto tables = map[1].value().theMap();
    ASSERT_EQ(1, tables.size()) << "unnamed, null and non-table skipped";
    EXPECT_EQ("quotes", tables[0].key());
    EXPECT_EQ(kemd::Datum::createInteger(7), tables[0].value());
}

TEST_F(ModelTest, InstrumentorIsHeldAndClearedToTheNullOne)
{
    auto model = make("m");
    // Which class it is does not matter here; the checks compare pointers to see which object is
    // held.
    auto instrumentor = std::make_shared<tukpi::NullInstrumentor>();
    EXPECT_EQ("m", model->setInstrumentor(instrumentor));
    EXPECT_EQ(instrumentor, model->instrumentor());
    model->clearInstrumentor();
    // The local pointer keeps the old instrumentor alive, so its address cannot be reused and a
    // different pointer proves a different object.
    EXPECT_NE(instrumentor, model->instrumentor());
    EXPECT_NE(nullptr, model->instrumentor());
}

}  // close unnamed namespace
