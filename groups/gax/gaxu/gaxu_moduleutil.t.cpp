/*
 * Builds options maps, runs definition lists and reads string options through `gaxu::ModuleUtil`,
 * and checks the stored order, error texts and result codes that come back. The options test
 * compares maps as text made by `describe`, while the definition tests share a fixture whose `add`
 * queues modules that record their names and whose `define` runs the queue. The last test drives a
 * network-interface module from script and follows its registrations through a text log until the
 * module is disposed.
 */
#include <gaxu_moduleutil.h>

#include <gaxt_module.h>
#include <gaxt_moduleconfiguration.h>
#include <gaxt_testengine.h>

#include <gaxhud_testinterface.h>
#include <gaxm_scriptenvironmenttestutil.h>

#include <zukp_scriptobject.h>
#include <kyrma_sharedptrutil.h>
#include <zu3u_v8testenvironment.h>

#include <zukt_callcontext.h>

#include <kemd_datum.h>
#include <kemd_datumjsonutil.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The result owns the decoded value, so it must stay alive while a plain datum taken from it is in
// use. A decoding failure is recorded without ending the test.
kemd::ManagedDatum json(std::string_view text, kyrma::Allocator *allocator)
{
    kemd::ManagedDatum result(allocator);
    EXPECT_EQ(0, kemd::DatumJsonUtil::decodeFromString(&result, text)) << text;
    return result;
}

// The map `options` as "key=json;..." in its stored order.
std::string describe(const kemd::Datum &options)
{
    // The order is kept as stored, not sorted here, so the comparison also proves the order in
    // which the builder left the members.
    std::string out;
    for (const kemd::DatumMapEntry &entry : options.theMap()) {
        std::string value;
        // Nil is spelled out by hand and does not go through the encoder. Strings do, which is why
        // they show up with their JSON quotes.
        if (entry.value().type() == kemd::Datum::e_NIL) {
            value = "nil";
        }
        else {
            kemd::DatumJsonUtil::encodeToString(&value, entry.value());
        }
        out.append(entry.key()).append("=").append(value).append(";");
    }
    return out;
}

TEST(ModuleUtilTest, OptionsMapsByShapeOfTheModuleOptions)
{
    const struct {
        const char *name;
        const char *expected;
    } rows[] = {
        // Absent: three members in sorted order, nil module options.
        {"absent", "moduleOptions=nil;startupOptions={\"s\":1};"
                   "systemConfiguration=\"sys\";"},
        // A map: its members plus the two, sorted byte-wise ("Z" < "a").
        {"map", "Z=2;a=1;startupOptions={\"s\":1};"
                "systemConfiguration=\"sys\";"},
        // A map that has its own "startupOptions" keeps it.
        {"own", "startupOptions=\"mine\";systemConfiguration=\"sys\";"
                "x=true;"},
        // A string goes under "moduleOptions".
        {"text", "moduleOptions=\"hello\";startupOptions={\"s\":1};"
                 "systemConfiguration=\"sys\";"},
    };
    // Declared first so that it outlives the configuration, the start options and the arenas built
    // on it.
    kyrma::TestAllocator           ta;
    gaxt::ApplicationConfiguration config(&ta);
    config.modules().options() = json(
        R"({"map": {"a": 1, "Z": 2}, "own": {"x": true, "startupOptions":
            "mine"}, "text": "hello"})", &ta);
    config.systemConfiguration() = json(R"("sys")", &ta);
    const kemd::ManagedDatum startup = json(R"({"s": 1})", &ta);
    for (const auto &row : rows) {
        // Each row gets its own arena, because the options map is given back with its memory and
        // not destroyed value by value.
        kemma::LocalSequentialAllocator<512> arena(&ta);
        const kemd::Datum options = gaxu::ModuleUtil::buildModuleOptions(
                                 &arena, row.name, config, startup.datum());
        EXPECT_EQ(row.expected, describe(options)) << row.name;
        EXPECT_TRUE(options.theMap().isSorted()) << row.name;
        // The values are the sources' own, not copies.
        const kemd::Datum *s = options.theMap().find("startupOptions");
        // An assertion that ends the test, since the pointer is dereferenced next.
        ASSERT_NE(nullptr, s);
        // The "own" row is left out because its "startupOptions" is the string "mine", which has
        // no map to compare. For the others, equal data addresses show that the map was shared.
        if (std::string(row.name) != "own") {
            EXPECT_EQ(startup.datum().theMap().data(), s->theMap().data());
        }
    }
    // Options that are no map give every module the three-member form.
    config.modules().options() = json("[1]", &ta);
    // "map" named a member a moment ago, but an array has no named members, so the lookup yields
    // nil under "moduleOptions".
    kemma::LocalSequentialAllocator<512> arena(&ta);
    EXPECT_EQ("moduleOptions=nil;startupOptions={\"s\":1};"
              "systemConfiguration=\"sys\";",
              describe(gaxu::ModuleUtil::buildModuleOptions(
                             &arena, "map", config, startup.datum())));
}

// Holds one kernel module and one configuration for a test. Members are built in declaration
// order: the allocator and the engine come before the kernel that takes their addresses, and are
// destroyed after it.
class ModuleUtilDefineTest : public ::testing::Test {
  protected:
    ModuleUtilDefineTest()
    : d_kernel(&d_engine, &d_ta)
    , d_config(&d_ta)
    {}

    // Adds a module that logs its name and options' module value, then
    // returns `code` (setting the call's error first when `ownError`).
    void add(const char *name, int code, bool ownError = false)
    {
        // The lambda keeps the pointer `name`, not a copy of the text, so callers must pass a
        // string that outlives the definition, as the literals here do.
        d_config.modules().scoped().push_back(gaxt::ModuleDefinition(
            name,
            [this, code, ownError, name](zukt::CallContext     *context,
                                         gaxt::Module          *kernel,
                                         moxu::ObjectContainer *container,
                                         const kemd::Datum     &options) {
                EXPECT_EQ(&d_kernel, kernel);
                EXPECT_EQ(&d_kernel.container(), container);
                // No test of this fixture sets module options, so the three-member form with
                // "moduleOptions" is expected.
                EXPECT_NE(nullptr, options.theMap().find("moduleOptions"));
                d_calls.push_back(name);
                if (ownError) {
                    // Code 7 differs from the returned code, so a test can tell which of the two
                    // reaches the final error and which the result.
                    context->setError(7, "socket closed by a peer in a "
                                         "rather long message");
                }
                return code;
            },
            &d_ta));
    }

    int define(zukt::CallContext *context)
    {
        return gaxu::ModuleUtil::defineModules(context, &d_kernel,
                                               d_config.modules().scoped(),
                                               d_config, kemd::Datum::createNull());
    }

    kyrma::TestAllocator           d_ta;
    gaxt::TestEngine               d_engine;
    gaxt::Module                   d_kernel;
    gaxt::ApplicationConfiguration d_config;
    std::vector<std::string>       d_calls;
};

// Both functions return 0, so the whole list is walked and the context stays without an error.
TEST_F(ModuleUtilDefineTest, AllDefinedInOrder)
{
    add("one", 0);
    add("two", 0);
    zukt::CallContext context(&d_ta);
    EXPECT_EQ(0, define(&context));
    EXPECT_EQ((std::vector<std::string>{"one", "two"}), d_calls);
    EXPECT_FALSE(context.hasError());
}

TEST_F(ModuleUtilDefineTest, SecondOfThreeFailsAndStopsTheList)
{
    for (const bool ownError : {false, true}) {
        // The fixture lives through both rounds, so the list and the recorded calls of the first
        // round must be dropped.
        d_config.modules().scoped().clear();
        d_calls.clear();
        add("one", 0);
        add("two", 4, ownError);
        add("three", 0);
        // Separate from the fixture's allocator, so that its block count covers just what the
        // context holds.
        kyrma::TestAllocator heap;  // the replaced error must be freed
        {
            zukt::CallContext context(&heap);
            // Module "two" returns 4, and 4 * 10 - 1 = 39. "three" is missing from the calls
            // because the list ends at the failure.
            EXPECT_EQ(39, define(&context));
            EXPECT_EQ((std::vector<std::string>{"one", "two"}), d_calls);
            ASSERT_TRUE(context.hasError());
            const kemd::DatumError error = context.pendingError();
            // With an error of its own, "two" keeps code 7 and its message follows the prefix.
            // Without one, the error is the bare prefix with code 1.
            if (ownError) {
                EXPECT_EQ(7, error.code());
                EXPECT_EQ("Failed to define module 'two': socket closed by a "
                          "peer in a rather long message",
                          error.message());
            }
            else {
                EXPECT_EQ(1, error.code());
                EXPECT_EQ("Failed to define module 'two'", error.message());
            }
            EXPECT_EQ(1, heap.numBlocksInUse()) << ownError;  // the error only
            context.setError(1, "");
        }
    }
}

TEST_F(ModuleUtilDefineTest, EmptyFunctionThrows)
{
    // The braces make an empty function. Calling it throws, and the exception must pass through
    // `defineModules` and not become a result code.
    d_config.modules().scoped().push_back(
        gaxt::ModuleDefinition("empty", {}, &d_ta));
    zukt::CallContext context(&d_ta);
    EXPECT_THROW(define(&context), std::bad_function_call);
}

TEST(ModuleUtilTest, StringOptionForwardsToTheResolverRead)
{
    kyrma::TestAllocator     ta;
    const kemd::ManagedDatum options =
        json(R"({"key": "value", "n": 1})", &ta);
    // One call for each outcome: a string is returned, while a number under the key and a missing
    // key both give the default.
    EXPECT_EQ("value", gaxu::ModuleUtil::stringOption(options.datum(), "key",
                                                      "d"));
    EXPECT_EQ("d", gaxu::ModuleUtil::stringOption(options.datum(), "n", "d"));
    EXPECT_EQ("d", gaxu::ModuleUtil::stringOption(options.datum(), "x", "d"));
}

TEST(DefineNetworkInterfaceModuleTest, DefinesTheInterfaceAndTheServiceFactory)
{
    gaxm::ScriptEnvironmentTestUtil env;
    gaxhud::TestNetworkLog          log;
    // The network is lent to the module, so it is declared outside the block in which the module
    // lives.
    gaxhud::TestInterface           network(&log);
    {
        gaxt::Module hud(&env.engine());
        // The dispatcher belongs to the environment, so the shared pointer handed over must not
        // delete it.
        EXPECT_EQ(0, gaxu::ModuleUtil::defineNetworkInterfaceModule(
                         &network, &env.objectFactory(),
                         kyrma::SharedPtrUtil::unowned<mefp::EventDispatcher>(
                             &env.dispatcher()),
                         &hud));
        // Ends the test on a wrong count, because the two elements are indexed next.
        ASSERT_EQ(2u, hud.interfaces().size());
        EXPECT_EQ("interface", hud.interfaces()[0].d_name);
        EXPECT_EQ("serviceFactory", hud.interfaces()[1].d_name);
        env.setGlobal("hud", hud.scriptObject());
        // The four callbacks can share one empty function, as this test never invokes them itself.
        // `f` and `i` stay script globals and are used again after the disposal.
        EXPECT_EQ("ok", env.evaluate(
                            "var f = function() {}; var i = hud.interface;"
                            "var s = hud.serviceFactory.create({"
                            " requestCanceled: f, sessionClosed: f,"
                            " openSession: f, handleRequest: f });"
                            "i.registerService('local://svc', s); 'ok'"));
        EXPECT_EQ("register local://svc", log.text());

        // Disposing the module disposes both: the registration goes.
        hud.dispose();
        EXPECT_EQ("register local://svc\nunregister local://svc s1",
                  log.text());
        // The script still holds `i`, so the call reaches a disposed object and must throw. Only
        // the first line of the message is compared.
        EXPECT_EQ("The object has already been garbage collected.",
                  env.evaluate("try { i.createRequester(f); 'no' } catch (e) {"
                               " e.message.split('\\n')[0] }"));
    }
    env.pump();
}

}  // close unnamed namespace
