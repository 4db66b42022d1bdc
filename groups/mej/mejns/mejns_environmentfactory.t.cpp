/*
 * Checks that the environment factory starts from the right options, that each switch changes one
 * of them and is logged, and that environments keep the options they were made with. The fixture
 * supplies a recording context and a `make` helper whose time function gives a fixed zone. Several
 * tests make one environment before a switch and one after it, then compare the two. Others
 * evaluate formulas inside an environment to see the time functions and the argument conversion at
 * work.
 */
#include <mejns_environmentfactory.h>

#include <mejpi_testcontext.h>

#include <tucp_testsession.h>

#include <tuzz_lumoenvironment.h>
#include <tuzz_rtdsubscriptionmanager.h>
#include <tuzz_rtdtestsupport.t.h>
#include <tuzz_v2rtdsubscriptionmanager.h>

#include <mefm_managedeventdispatcher.h>

#include <ryhqiv_formula.h>
#include <ryhqiv_functionvariable.h>
#include <rywqiv_variable.h>
#include <ryhqiv_neighborhood.h>

#include <kemd_manageddatum.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

typedef std::vector<std::string> Lines;
typedef mejns::EnvironmentFactory Factory;

struct FactoryTest : ::testing::Test {
    FactoryTest() : d_session(std::make_shared<tucp::TestSession>())
    {
        // Recording is set on the context before any factory exists, because a factory's
        // constructor already calls `initRecording`.
        d_context.setRecording(2, d_session);
    }

    std::unique_ptr<Factory> make(bool flag = false)
    {
        // The engine and the zone cache are null and there is no formatter. The fixed zone lets a
        // test recognise that its own function was called.
        return std::make_unique<Factory>(
            nullptr, &d_context,
            [](std::string *zone) { *zone = "Europe/Paris"; }, nullptr,
            std::nullopt, flag);
    }

    mejpi::TestContext                 d_context;
    std::shared_ptr<tucp::TestSession> d_session;
};

TEST_F(FactoryTest, ANewFactoryHoldsTheInitialRecord)
{
    auto factory = make(true);
    const tuzz::LumoEnvironmentOptions &o = factory->options();
    EXPECT_EQ(0, o.ownerValue);
    EXPECT_EQ(1, o.ownerFlag);
    EXPECT_EQ(1, o.countdownVersion);
    EXPECT_EQ(1, o.newRtd);
    EXPECT_EQ(0, o.convertPureFunctions);
    EXPECT_EQ(0, o.convertImpureFunctions);
    EXPECT_EQ(0, o.convertParametricFunctions);
    // The temporary factory lives until the end of the full expression, so the reference from
    // `options()` is still valid when it is read.
    EXPECT_EQ(0, make(false)->options().ownerFlag);
    EXPECT_EQ("EnvironmentFactory", factory->objectType());
    std::string zone;
    factory->timeFunction()(&zone);
    EXPECT_EQ("Europe/Paris", zone) << "the context's function is kept";
}

TEST_F(FactoryTest, EachSwitchMovesOneWordOneWayAndIsRecorded)
{
    typedef void (Factory::*Switch)();
    const struct {
        Switch      sw;
        const char *name;
        int         word;  // index into the seven words
        int         after;
    } cases[] = {
        {&Factory::disableNewCountdown, "disableNewCountdown", 2, 0},
        {&Factory::disableNewRtd, "disableNewRtd", 3, 0},
        {&Factory::setConvertForPureFunction, "setConvertForPureFunction", 4, 1},
        {&Factory::setConvertForImpureFunction, "setConvertForImpureFunction",
         5, 1},
        {&Factory::setConvertForParametricFunction,
         "setConvertForParametricFunction", 6, 1},
    };
    // The order here defines the `word` indices in the table: 0 is ownerValue, 2 countdownVersion,
    // 3 newRtd and 6 convertParametricFunctions.
    auto words = [](const tuzz::LumoEnvironmentOptions &o) {
        return std::vector<int>{o.ownerValue, o.ownerFlag, o.countdownVersion,
                                o.newRtd, o.convertPureFunctions,
                                o.convertImpureFunctions,
                                o.convertParametricFunctions};
    };
    for (const auto &c : cases) {
        // A new factory per case keeps the switches from adding up.
        auto factory = make();
        // Taken after the factory is made, so whatever its construction logged is left out of the
        // comparison.
        const std::size_t mark = d_session->writer().log().size();
        std::vector<int> expected = words(factory->options());
        // All seven words are compared, so a switch that touches a second one fails. For
        // `disableNewRtd`, {0,0,1,1,0,0,0} must become {0,0,1,0,0,0,0}.
        expected[c.word]          = c.after;
        ((*factory).*c.sw)();
        ((*factory).*c.sw)();  // twice is once
        EXPECT_EQ(expected, words(factory->options())) << c.name;
        const std::string id = std::to_string(factory->nodeId());
        // The second call changes no option but is still logged, hence two begin and end pairs.
        EXPECT_EQ(Lines({"begin " + id + " " + c.name + " 0", "end call",
                         "begin " + id + " " + c.name + " 0", "end call"}),
                  Lines(d_session->writer().log().begin() + mark,
                        d_session->writer().log().end()))
            << c.name;
    }
}

TEST_F(FactoryTest, EnvironmentsReadTheRecordWhenTheyAreMade)
{
    auto factory = make();
    auto before  = factory->createEnvironment(nullptr);
    factory->disableNewCountdown();
    factory->setConvertForPureFunction();
    auto after = factory->createEnvironment(nullptr);

    // New countdown, all conversions off (policy 1) in the first one.
    ASSERT_NE(nullptr, before->countdown());
    ASSERT_NE(nullptr, after->countdown());
    const auto &beforeCountdown = *before->countdown();
    const auto &afterCountdown  = *after->countdown();
    // `typeid` on a reference to a polymorphic object gives its dynamic type, so this shows that
    // the switch selects a different countdown class.
    EXPECT_NE(typeid(beforeCountdown), typeid(afterCountdown));
    EXPECT_EQ(1, before->neighborhood().options().pure);
    EXPECT_EQ(1, before->neighborhood().options().impure);
    EXPECT_EQ(1, before->neighborhood().options().parametric);
    // Only the pure policy moves. It reads 0 when conversion is on, the reverse of the option
    // word.
    EXPECT_EQ(0, after->neighborhood().options().pure);
    EXPECT_EQ(1, after->neighborhood().options().impure);
    EXPECT_EQ(1, after->neighborhood().options().parametric);
}

TEST_F(FactoryTest, TheRtdSwitchSelectsTheManagerGenerationOfLaterModels)
{
    auto factory = make();
    auto before  = factory->createEnvironment(nullptr);
    factory->disableNewRtd();
    auto after = factory->createEnvironment(nullptr);
    using namespace tuzz::testsupport;
    auto log = std::make_shared<CallLog>();
    QueueDispatcher queue;
    for (tuzz::LumoEnvironment *e : {before.get(), after.get()}) {
        // Both managers are created after the switch was flipped, with the same kinds of
        // arguments. What differs is the record each environment was made with, so `before` must
        // still get the v2 manager.
        e->createRtdSubscriptionManager(
            "mon", kyrma::ManagedPtrUtil::make<TestService>(nullptr, log),
            kyrma::ManagedPtrUtil::make<mefm::ManagedEventDispatcher>(nullptr,
                                                                      &queue));
    }
    EXPECT_NE(nullptr, before->v2RtdSubscriptionManager());
    EXPECT_EQ(nullptr, before->rtdSubscriptionManager());
    EXPECT_EQ(nullptr, after->v2RtdSubscriptionManager());
    EXPECT_NE(nullptr, after->rtdSubscriptionManager());
}

TEST_F(FactoryTest, EnvironmentsCarryTheTimeAndFormatFunctions)
{
    auto factory     = make();
    auto environment = factory->createEnvironment(nullptr);
    rywqiv::Namespace &names = environment->neighborhood().namespaces();
    const rywqiv::Namespace::Id root = environment->neighborhood().rootNamespaceId();
    for (const char *name : {"timezone", "tzconvert", "localtoutc", "utctolocal",
                             "secondstoutc", "utctoseconds"}) {
        EXPECT_NE(nullptr, names.lookupVariable(root, {}, name)) << name;
    }
    EXPECT_EQ(nullptr, names.lookupVariable(root, {}, "numformat"))
        << "no formatter, no format functions";

    // Evaluating a formula shows that the variable really reaches the context's time function and
    // is not merely present by name.
    ryhqiv::Formula zone(&environment->neighborhood(), root);
    zone.setText("timezone()");
    kemd::ManagedDatum value;
    zone.evaluate(&value);
    // A fatal check, since `theString()` may be read only from a string datum.
    ASSERT_EQ(kemd::Datum::e_STRING, value.datum().type());
    EXPECT_EQ("Europe/Paris", value.datum().theString());

    // The formatter is not run here: its presence alone must bring in "numformat". The time
    // function is left empty because this part does not evaluate "timezone".
    Factory formatting(nullptr, &d_context, {}, nullptr,
                       Factory::FormatFunction([](char *, const char *,
                                                  const double *, int) {
                           return false;
                       }),
                       false);
    auto withFormats = formatting.createEnvironment(nullptr);
    EXPECT_NE(nullptr, withFormats->neighborhood().namespaces().lookupVariable(
                           root, {}, "numformat"));
}

// A pure function variable of one argument that notes the datum type it
// receives.
class Probe final : public ryhqiv::FunctionVariable, public rywqiv::Variable {
  public:
    int  arity() const override { return 1; }
    bool evaluate(kemd::ManagedDatum *result, const kemd::Datum *arguments,
                  std::size_t count) override
    {
        // The argument is read only when exactly one was passed; any other count leaves -1, the
        // same value as a probe that was never called.
        d_type = count == 1 ? int(arguments[0].type()) : -1;
        // A plain integer result means that an error seen by the caller did not come from the
        // probe.
        result->adopt(kemd::Datum::createInteger(1));
        return true;
    }
    int d_type = -1;
};

TEST_F(FactoryTest, ThePureSwitchHandsDurationsUnderADayAsTimes)
{
    // In microseconds. The LL makes the product 64 bits wide: 3,600,000,000 does not fit a 32-bit
    // int.
    const std::int64_t k_HOUR = 3600LL * 1000 * 1000;
    // Without the switch both spans arrive as intervals. With it, 0 days and 2 hours arrives as a
    // time, while 3 days cannot be a time of day, so the conversion fails and the probe is not
    // called.
    const struct {
        bool         pureSwitch;
        int          days;
        std::int64_t micros;
        int          seen;      // the probe's argument type, -1: not called
        const char  *message;   // the call's error, empty: none
    } cases[] = {
        {false, 0, 2 * k_HOUR, kemd::Datum::e_DATETIME_INTERVAL, ""},
        {false, 3, 0, kemd::Datum::e_DATETIME_INTERVAL, ""},
        {true, 0, 2 * k_HOUR, kemd::Datum::e_TIME, ""},
        {true, 3, 0, -1, "pure variable arguments failed to convert"},
    };
    for (const auto &c : cases) {
        auto factory = make();
        if (c.pureSwitch) {
            // This must come before `createEnvironment`, which copies the options.
            factory->setConvertForPureFunction();
        }
        auto environment = factory->createEnvironment(nullptr);
        ryhqiv::Neighborhood &n    = environment->neighborhood();
        const auto            root = n.rootNamespaceId();
        Probe                 probe;
        // The namespace is given the address of a local. The environment is declared earlier and
        // outlives the probe, so the variable is removed at the end of each round.
        n.namespaces().addVariable(root, "probe", &probe);
        kemd::ManagedDatum interval;
        interval.adopt(kemd::Datum::createDatetimeInterval(c.days, c.micros,
                                                           interval.allocator()));
        // The interval becomes a named constant so that the formula text can refer to it.
        ASSERT_TRUE(n.addConstant(root, "span", interval.datum()));
        {
            // The inner scope ends the formula before the variable it calls is removed.
            ryhqiv::Formula call(&n, root);
            call.setText("probe(span)");
            kemd::ManagedDatum value;
            call.evaluate(&value);
            EXPECT_EQ(c.seen, probe.d_type) << c.days << " " << c.pureSwitch;
            if (*c.message) {
                // The type is checked fatally first, because `theError()` applies only to an error
                // datum.
                ASSERT_EQ(kemd::Datum::e_ERROR, value.datum().type());
                EXPECT_EQ(c.message, value.datum().theError().message());
            }
            else {
                EXPECT_NE(kemd::Datum::e_ERROR, value.datum().type());
            }
        }
        n.namespaces().removeVariable(root, "probe");
    }
}

TEST_F(FactoryTest, EnvironmentsOutliveTheFactory)
{
    auto factory     = make();
    auto environment = factory->createEnvironment(nullptr);
    // Destroys the factory, with its functions and its options. The environment must go on
    // computing from its own copies, with the policy it was given.
    factory.reset();
    environment->compute();
    EXPECT_EQ(1, environment->neighborhood().options().pure);
}

}  // close unnamed namespace
