#include <vusa_systemmessagelistener.h>

#include <gaxm_scriptenvironmenttestutil.h>

#include <zuki_factoryutil.h>
#include <zuki_simpledisposablesregistry.h>
#include <zukp_scriptobject.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kyrma_managedptr.h>

#include <winbase_system.h>
#include <winuser_message.h>
#include <winuser_position.h>
#include <winuser_session.h>
#include <winuser_window.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

kivl_LoggerManagerConfiguration listenerLogEverything()
{
    kivl_LoggerManagerConfiguration c;
    c.setDefaultThresholdLevels(0, 255, 0, 0);
    return c;
}

const char k_CATEGORY[] = "VUSA.SYSTEMMESSAGELISTENER";

// A listener as the script global "listener"; the process-wide load runs
// again for each test.
class SystemMessageListenerTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        vusa::SystemMessageListener::api().reset();
        auto listener = kyrma::ManagedPtrUtil::make<vusa::SystemMessageListener>(
            nullptr, &d_env.engine(), &d_disposables);
        d_listener = listener.get();
        d_object   = zuki::FactoryUtil::create(&d_env.engine(), std::move(listener));
        d_env.setGlobal("listener", d_object.get());
    }

    void TearDown() override
    {
        d_disposables.dispose();
        d_env.setGlobal("listener", nullptr);
        d_object.reset();
        d_env.collectGarbage();
        winbase::SystemTestUtil::resetReportedVersion();
        vusa::SystemMessageListener::api().reset();
    }

    std::string run(const std::string &source)
    {
        const std::string text = d_env.evaluate("String(" + source + ")");
        return text.substr(0, text.find('\n'));
    }

    LRESULT send(UINT message, WPARAM wParam = 0, LPARAM lParam = 0)
    {
        return SendMessageW(d_listener->window(), message, wParam, lParam);
    }

    std::string className()
    {
        char name[256] = {};
        GetClassNameA(d_listener->window(), name, sizeof name);
        return name;
    }

    // The records of the listener's category at `severity`.
    std::vector<std::string> records(int severity) const
    {
        std::vector<std::string> found;
        for (int i = 0; i < d_observer.numPublications(); ++i) {
            const auto p = d_observer.publication(i);
            if (p.category == k_CATEGORY && p.severity == severity) {
                found.push_back(p.message);
            }
        }
        return found;
    }

    kivl_TestObserver                     d_observer;
    kivl_LoggerManager                    d_manager{&d_observer, listenerLogEverything()};
    gaxm::ScriptEnvironmentTestUtil       d_env;
    zuki::SimpleDisposablesRegistry       d_disposables;
    vusa::SystemMessageListener          *d_listener = nullptr;
    kyrma::ManagedPtr<zukp::ScriptObject> d_object;
};

const UINT k_PRIVATE = WM_USER + 7;

TEST_F(SystemMessageListenerTest, AHandlerCreatesTheSessionWindow)
{
    EXPECT_EQ("0", run("listener.hwnd"));
    EXPECT_EQ(nullptr, d_listener->window());
    d_env.evaluate("var seen = []; listener.setMessageHandler(0x2B1, function () {"
                   " seen.push([this === undefined || this === globalThis,"
                   " Array.prototype.join.call(arguments, ',')].join(':')); })");
    const HWND window = d_listener->window();
    ASSERT_NE(nullptr, window);
    EXPECT_EQ(std::to_string(static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(window))),
              run("listener.hwnd"));

    const std::string name   = className();
    const std::string prefix = "vusa::SystemMessageListener-";
    ASSERT_EQ(prefix, name.substr(0, prefix.size()));
    EXPECT_EQ(22u, name.size() - prefix.size());
    RECT rect = {};
    GetWindowRect(window, &rect);
    EXPECT_EQ(0x9001F, rect.left);
    EXPECT_EQ(0x9001F, rect.right - rect.left);
    EXPECT_FALSE(IsWindowVisible(window));

    EXPECT_TRUE(winuser::SessionTestHook::isRegistered(window));
    EXPECT_EQ(1, winuser::SessionTestHook::notify(WTS_SESSION_LOCK, 3));
    EXPECT_EQ("true:" + run("listener.hwnd") + ",689,7,3", run("seen.join(';')"));
    EXPECT_TRUE(records(kivl_Severity::e_ERROR).empty());
}

TEST_F(SystemMessageListenerTest, AnIntegerAnswerIsTheMessageResult)
{
    struct Case {
        const char *body;
        LRESULT     result;
    } cases[] = {
        {"return 1;", 1},
        {"return -5;", -5},
        {"return 12.0;", 12},
        {"return undefined;", 0},  // DefWindowProcW's answer for this message
        {"return 2.5;", 0},
        {"return '7';", 0},
        {"return 4294967296;", 0},
        {"throw new Error('no');", 0},
    };
    UINT message = k_PRIVATE;
    for (const Case &c : cases) {
        d_env.evaluate("listener.setMessageHandler(" + std::to_string(message)
                       + ", function () { " + c.body + " })");
        EXPECT_EQ(c.result, send(message)) << c.body;
        ++message;
    }
}

TEST_F(SystemMessageListenerTest, ParametersOutsideTheIntegersArriveAsNumbers)
{
    d_env.evaluate("var got; listener.setMessageHandler(" + std::to_string(k_PRIVATE)
                   + ", function (h, m, w, l) { got = [typeof m, w, l].join(','); return 0; })");
    send(k_PRIVATE, WPARAM(0x80000000u), LPARAM(-1));
    EXPECT_EQ("number,2147483648,-1", run("got"));
}

TEST_F(SystemMessageListenerTest, TheFirstHandlerWinsUntilRemoved)
{
    const std::string m = std::to_string(k_PRIVATE);
    d_env.evaluate("listener.setMessageHandler(" + m + ", function () { return 1; })");
    d_env.evaluate("listener.setMessageHandler(" + m + ", function () { return 2; })");
    EXPECT_EQ(1, send(k_PRIVATE));
    d_env.evaluate("listener.removeMessageHandler(" + m + ")");
    EXPECT_EQ(0, send(k_PRIVATE));
    d_env.evaluate("listener.removeMessageHandler(" + m + ")");  // none: nothing
    d_env.evaluate("listener.setMessageHandler(" + m + ", function () { return 2; })");
    EXPECT_EQ(2, send(k_PRIVATE));
    EXPECT_EQ(1u, d_listener->messageHandlers().size());
}

TEST_F(SystemMessageListenerTest, WithoutACallbackTheSessionMayEnd)
{
    d_env.evaluate("listener.setMessageHandler(" + std::to_string(k_PRIVATE)
                   + ", function () {})");
    EXPECT_EQ(TRUE, send(WM_QUERYENDSESSION));
    EXPECT_EQ(0, send(WM_ENDSESSION, 1));
    EXPECT_TRUE(records(kivl_Severity::e_INFO).empty());
}

TEST_F(SystemMessageListenerTest, TheCallbackAnswersTheEndOfTheSession)
{
    d_env.evaluate("var answer, calls = []; listener.callback = function (event, data) {"
                   " calls.push(event + (data ? ':' + JSON.stringify(data) : ''));"
                   " if (answer === 'throw') throw new Error('refused'); return answer; }");
    ASSERT_NE(nullptr, d_listener->window()) << "the callback creates the window";
    struct Case {
        const char *answer;
        BOOL        result;
    } cases[] = {{"true", FALSE},     {"1", FALSE},       {"'x'", FALSE}, {"({})", FALSE},
                 {"undefined", TRUE}, {"null", TRUE},     {"false", TRUE}, {"0", TRUE},
                 {"''", TRUE},        {"'throw'", TRUE}};
    for (const Case &c : cases) {
        d_env.evaluate(std::string("answer = ") + c.answer);
        EXPECT_EQ(c.result, send(WM_QUERYENDSESSION)) << c.answer;
    }
    const std::vector<std::string> errors = records(kivl_Severity::e_ERROR);
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ(0u, errors[0].find("Error on 'queryEndSession': ")) << errors[0];
    EXPECT_NE(std::string::npos, errors[0].find("refused")) << errors[0];

    d_env.evaluate("calls = []; answer = undefined");
    EXPECT_EQ(0, send(WM_ENDSESSION, 0));
    EXPECT_EQ(0, send(WM_ENDSESSION, 1));
    EXPECT_EQ("endSession:{\"isSessionEnding\":false};endSession:{\"isSessionEnding\":true}",
              run("calls.join(';')"));
    const std::vector<std::string> info = records(kivl_Severity::e_INFO);
    ASSERT_FALSE(info.empty());
    EXPECT_EQ("SessionMessageListener emitting queryEndSession", info.front());
    EXPECT_EQ("SessionMessageListener emitting endSession", info.back());
}

TEST_F(SystemMessageListenerTest, OlderSystemsGetTheWindowWithoutNotifications)
{
    winbase::SystemTestUtil::setReportedVersion(5, 1, 2600);
    d_env.evaluate("listener.callback = function () {}");
    ASSERT_NE(nullptr, d_listener->window());
    EXPECT_FALSE(winuser::SessionTestHook::isRegistered(d_listener->window()));
    for (int severity : {kivl_Severity::e_FATAL, kivl_Severity::e_ERROR, kivl_Severity::e_WARN,
                         kivl_Severity::e_INFO, kivl_Severity::e_DEBUG, kivl_Severity::e_TRACE}) {
        EXPECT_TRUE(records(severity).empty()) << severity;
    }
}

TEST_F(SystemMessageListenerTest, AWindowDestroyedFromOutsideIsMadeAgain)
{
    d_env.evaluate("listener.callback = function () {}");
    const HWND        first     = d_listener->window();
    const std::string firstName = className();
    DestroyWindow(first);
    EXPECT_EQ("0", run("listener.hwnd"));
    EXPECT_FALSE(winuser::SessionTestHook::isRegistered(first));

    d_env.evaluate("listener.setMessageHandler(" + std::to_string(k_PRIVATE)
                   + ", function () { return 3; })");
    ASSERT_NE(nullptr, d_listener->window());
    EXPECT_NE(firstName, className());
    EXPECT_EQ(3, send(k_PRIVATE));
}

TEST_F(SystemMessageListenerTest, DisposeRemovesTheWindowAndItsClassAndKeepsTheHandlers)
{
    d_env.evaluate("listener.setMessageHandler(" + std::to_string(k_PRIVATE)
                   + ", function () { return 3; })");
    d_env.evaluate("listener.callback = function () { return true; }");
    const HWND window = d_listener->window();
    const ATOM atom   = d_listener->atom();
    ASSERT_NE(0, atom);
    d_listener->dispose();
    EXPECT_FALSE(IsWindow(window));
    EXPECT_FALSE(winuser::SessionTestHook::isRegistered(window));
    EXPECT_EQ(0, d_listener->atom());
    EXPECT_FALSE(UnregisterClassA(reinterpret_cast<LPCSTR>(static_cast<std::uintptr_t>(atom)),
                                  nullptr))
        << "already gone";
    EXPECT_EQ(0, SendMessageW(window, WM_QUERYENDSESSION, 0, 0)) << "no window answers";
    EXPECT_EQ(1u, d_listener->messageHandlers().size());
    EXPECT_EQ("error", run("listener.hwnd").substr(0, 5));
}

TEST_F(SystemMessageListenerTest, TheCollectorSeesTheCallbackAndHandlers)
{
    d_env.evaluate("listener.callback = function () {};"
                   "listener.setMessageHandler(1000, function () {});"
                   "listener.setMessageHandler(1001, function () {})");
    std::pmr::vector<zukp::ScriptObject *> references;
    d_listener->getReferences(&references);
    EXPECT_EQ(3u, references.size());
}

TEST_F(SystemMessageListenerTest, ArgumentsAreChecked)
{
    for (const char *call : {"listener.setMessageHandler('m', function () {})",
                             "listener.setMessageHandler(-1, function () {})",
                             "listener.setMessageHandler(5, 7)", "listener.removeMessageHandler()"}) {
        EXPECT_EQ("error", run(call).substr(0, 5)) << call;
    }
    EXPECT_TRUE(d_listener->messageHandlers().empty());
    EXPECT_EQ(nullptr, d_listener->window());
}

}  // namespace
