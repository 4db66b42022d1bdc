/*
 * The tests call the factory from script and check which implementations and options it takes and
 * which errors the others get. The fixture defines the factory as a global together with `err`,
 * which turns a throw into the first line of its message, and `full`, which makes a valid
 * implementation for the cases to spoil. One registry holds the factory and the handles it makes,
 * so its count shows whether a creation went through.
 */
#include <gaxhud_servicefactory.h>

#include <gaxhud_scriptservice.h>
#include <gaxhud_service.h>

#include <gaxm_scriptenvironmenttestutil.h>

#include <zuki_factoryutil.h>
#include <zuki_simpledisposablesregistry.h>
#include <zukp_engine.h>
#include <zukp_garbagecollectable.h>
#include <zukp_scriptobject.h>
#include <zuku_datumutil.h>

#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>
#include <kyrma_sharedptrutil.h>

#include <zu3u_v8testenvironment.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

typedef kyrma::ManagedPtr<zukp::ScriptObject> ObjectPtr;

class ServiceFactoryTest : public ::testing::Test {
  protected:
    ServiceFactoryTest()
    {
        d_factory = zuki::FactoryUtil::create(
            &d_env.engine(),
            kyrma::ManagedPtrUtil::make<gaxhud::ServiceFactory>(
                nullptr, &d_env.engine(), &d_env.objectFactory(),
                kyrma::SharedPtrUtil::unowned<mefp::EventDispatcher>(
                    &d_env.dispatcher()),
                &d_disposables));
        d_env.setGlobal("factory", d_factory.get());
        // `full` uses one empty function for all four handlers, since no test here gets as far as
        // running one.
        EXPECT_EQ("ready",
                  run("function err(f) { try { f(); return 'ok'; } catch (e) {"
                      " return e.message.split('\\n')[0]; } }"
                      "function full() { var f = function() {}; return {"
                      " requestCanceled: f, sessionClosed: f, openSession: f,"
                      " handleRequest: f }; } 'ready'"));
    }

    // The destructor body runs before the members go, so the handles are disposed while the engine
    // still exists.
    ~ServiceFactoryTest() override { d_disposables.dispose(); }

    std::string run(const std::string &source) { return d_env.evaluate(source); }

    // The script service behind the Service the script `source` gives.
    gaxhud::ScriptService *scriptService(const std::string &source)
    {
        kemd::ManagedDatum value;
        // Gives null for a script that fails or whose value is no object.
        if (d_env.run(&value, nullptr, source) != 0 ||
            !zuku::DatumUtil::isScriptObject(value.datum())) {
            return nullptr;
        }
        // A hosted object of another class gives null too. The result is not owned and is good
        // only while the handle lives.
        auto *handle = dynamic_cast<gaxhud::Service *>(
            zuku::DatumUtil::scriptObject(value.datum())->hostedObject());
        return handle ? handle->scriptService() : nullptr;
    }

    zuki::SimpleDisposablesRegistry d_disposables;
    gaxm::ScriptEnvironmentTestUtil d_env;
    ObjectPtr                       d_factory;
};

TEST_F(ServiceFactoryTest, ChecksTheHandlersInOrder)
{
    // Cases with several bad handlers show the order: `{}` lacks all four and the error names
    // requestCanceled, while openSession 1 with handleRequest 2 names openSession. In the last
    // case the getter's own error must come through instead of the factory's.
    static const struct {
        const char *d_implementation;
        const char *d_error;
    } k_CASES[] = {
        {"{}", "requestCanceled in object is not a function"},
        {"Object.assign(full(), {requestCanceled: undefined})",
         "requestCanceled in object is not a function"},
        {"Object.assign(full(), {sessionClosed: {}})",
         "sessionClosed in object is not a function"},
        {"Object.assign(full(), {openSession: 1, handleRequest: 2})",
         "openSession in object is not a function"},
        {"Object.assign(full(), {handleRequest: 'str'})",
         "handleRequest in object is not a function"},
        {"Object.defineProperty(full(), 'sessionClosed', {get() {"
         " throw new Error('unreadable'); }})",
         "Error: unreadable"},
    };
    for (const auto &c : k_CASES) {
        const std::string result = run(std::string("err(() => factory.create(") +
                                       c.d_implementation + "))");
        // Searches the message, so text around the expected words does not matter.
        EXPECT_NE(std::string::npos, result.find(c.d_error))
            << c.d_implementation << " gave: " << result;
    }
    EXPECT_NE("ok", run("err(() => factory.create())"));
    // A number is refused as an argument, with a message that names the wanted type and no
    // handler.
    EXPECT_NE(std::string::npos,
              run("err(() => factory.create(5))").find("'object'"));
    // Failed creations enter nothing: 1 registered less the factory leaves 0.
    EXPECT_EQ(0, d_disposables.numRegistered() - 1);  // the factory alone
}

TEST_F(ServiceFactoryTest, ReadsTheOptions)
{
    static const struct {
        const char *d_options;
        // 0 or 1: the creation works and the service's flag must be false or true.
        int         d_timeRequests;  // -1: the creation fails
        const char *d_wanted;        // the wanted word of the failure
    } k_CASES[] = {
        {"undefined", 0, ""},
        {"null", 0, ""},
        {"{}", 0, ""},
        {"{timeRequests: undefined}", 0, ""},
        {"{timeRequests: false}", 0, ""},
        {"{timeRequests: true}", 1, ""},
        {"{timeRequests: 1}", -1, "Expected: bool but received: int"},
        {"{timeRequests: 'yes'}", -1, "Expected: bool but received: string"},
        {"5", -1, "Expected: map but received: int"},
        {"[]", -1, "Expected: map but received: Array"},
        {"function() {}", -1, "Expected: map but received: Function"},
    };
    for (const auto &c : k_CASES) {
        const std::string call =
            std::string("factory.create(full(), ") + c.d_options + ")";
        if (c.d_timeRequests < 0) {
            // Position 0 means that the message starts with these words; the path of the bad value
            // may follow.
            EXPECT_EQ(0u, run("err(() => " + call + ")").find(c.d_wanted))
                << call;
            continue;
        }
        gaxhud::ScriptService *service = scriptService(call);
        ASSERT_NE(nullptr, service) << call;
        EXPECT_EQ(c.d_timeRequests == 1, service->timeRequests()) << call;
    }
    // The options are part of the arguments: their error comes first.
    EXPECT_EQ(0u, run("err(() => factory.create({}, 5))")
                      .find("Expected: map but received: int"));
}

TEST_F(ServiceFactoryTest, ServicesOutliveTheFactory)
{
    ASSERT_EQ("true", run("var s = factory.create(full());"
                          "typeof s.handleRequest === 'function'"));
    // The factory and the one handle it made.
    EXPECT_EQ(2, d_disposables.numRegistered());
    // One call disposes both, so each of them refuses its methods below.
    d_disposables.dispose();
    EXPECT_EQ("The object has already been garbage collected.",
              run("err(() => factory.create(full()))"));
    // `{}` is no session, but the disposed error comes before the argument is looked at.
    EXPECT_EQ("The object has already been garbage collected.",
              run("err(() => s.openSession('u', {}))"));
}

}  // namespace
