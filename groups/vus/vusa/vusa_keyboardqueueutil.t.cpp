#include <vusa_keyboardqueueutil.h>

#include <gaxm_scriptenvironmenttestutil.h>

#include <zuki_factoryutil.h>
#include <zukp_engine.h>
#include <zukp_scriptobject.h>

#include <vajque_queue.h>
#include <vajshm_queue.h>

#include <meft_objectpath.h>

#include <kemd_datum.h>
#include <kemd_datumjsonutil.h>
#include <kemd_manageddatum.h>

#include <winuser_input.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

namespace vusa_keyboardqueueutil_test {
namespace {

typedef vusa::KeyboardQueueUtil::QueueWrapper QueueWrapper;

// The JSON text of a key {virtualKey, state} with `down` keys held.
std::string keyText(int virtualKey, std::vector<int> down = {}, int length = 256)
{
    std::string state = "[";
    for (int i = 0; i < length; ++i) {
        bool held = false;
        for (int d : down) {
            held = held || d == i;
        }
        state += (i ? "," : "") + std::string(held ? "128" : "0");
    }
    return "{virtualKey: " + std::to_string(virtualKey) + ", state: " + state + "]}";
}

std::string keyMessage(int message, int key, bool up = false)
{
    return "{hwnd: 0, message: " + std::to_string(message) + ", wParam: " + std::to_string(key)
           + ", lParam: " + (up ? "-1073741823" : "1") + ", time: 5, pt: {x: 0, y: 0}}";
}

class KeyboardQueueUtilTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        winuser::InputTestHook::reset();
        d_util = zuki::FactoryUtil::create(
            &d_env.engine(), kyrma::ManagedPtrUtil::make<vusa::KeyboardQueueUtil>(
                                 nullptr, &d_env.engine(), nullptr));
        ASSERT_TRUE(d_util);
        d_env.setGlobal("kqu", d_util.get());
        auto queue = kyrma::ManagedPtrUtil::make<vajque::Queue>(nullptr, nullptr);
        d_queue    = queue.get();
        d_queueObject = wrap(kyrma::ManagedPtr<vaji::Queue>(std::move(queue)));
        d_env.setGlobal("q", d_queueObject.get());
        app("var k = 'ok'");
    }

    void TearDown() override { winuser::InputTestHook::reset(); }

    kyrma::ManagedPtr<zukp::ScriptObject> wrap(kyrma::ManagedPtr<vaji::Queue> queue)
    {
        return zuki::FactoryUtil::create(
            &d_env.engine(),
            kyrma::ManagedPtrUtil::make<QueueWrapper>(nullptr, std::move(queue), nullptr));
    }

    std::string app(const std::string &source) { return d_env.evaluate(source); }

    std::string thrown(const std::string &source)
    {
        return app("try { " + source + "; 'no error' } catch (e) { e.message }");
    }

    std::string queued()
    {
        std::vector<vaji::KeyEvent> events;
        EXPECT_EQ(0, d_queue->takeEvents(&events));
        std::string text;
        for (const vaji::KeyEvent &e : events) {
            text += std::string(1, char(e.virtualKey)) + (e.keyUp ? "^" : "v");
        }
        return text;
    }

    static std::string sent()
    {
        std::string text;
        for (const KEYBDINPUT &k : winuser::InputTestHook::takeInjected()) {
            text += std::to_string(k.wVk) + ((k.dwFlags & KEYEVENTF_KEYUP) ? "^ " : "v ");
        }
        return text;
    }

    gaxm::ScriptEnvironmentTestUtil       d_env;
    kyrma::ManagedPtr<zukp::ScriptObject> d_util;
    kyrma::ManagedPtr<zukp::ScriptObject> d_queueObject;
    vajque::Queue                        *d_queue = nullptr;
};

TEST_F(KeyboardQueueUtilTest, OnlyKeyMessagesThatAreNoEscapeAreQueued)
{
    EXPECT_EQ("false", app("String(kqu.handleMessage(q, " + keyMessage(0x102, 65) + "))"));
    EXPECT_EQ("false", app("String(kqu.handleMessage(q, " + keyMessage(0x200, 65) + "))"));
    EXPECT_EQ("", queued());
    EXPECT_EQ("true", app("String(kqu.handleMessage(q, " + keyMessage(0x100, 65) + "))"));
    EXPECT_EQ("true", app("String(kqu.handleMessage(q, " + keyMessage(0x101, 65, true) + "))"));
    EXPECT_EQ("AvA^", queued());

    // 0x141 is stored as its low byte, 'A'.
    EXPECT_EQ("null", app("String(kqu.addEscape(q, " + keyText(0x141) + "))"));
    EXPECT_EQ("false", app("String(kqu.handleMessage(q, " + keyMessage(0x100, 65) + "))"));
    EXPECT_EQ("", queued());
    app("kqu.removeEscape(q, " + keyText(0x41) + ")");
    EXPECT_EQ("true", app("String(kqu.handleMessage(q, " + keyMessage(0x100, 65) + "))"));
    EXPECT_EQ("Av", queued());
}

TEST_F(KeyboardQueueUtilTest, PlayRestoresModifiersThenSendsUpToTheFirstBoundary)
{
    // An empty queue whose snapshot equals the keyboard sends nothing.
    app("kqu.snapshotKeyboardState(q)");
    EXPECT_EQ("null", app("String(kqu.playQueue(q))"));
    EXPECT_EQ("", sent());

    BYTE state[256] = {};
    state[VK_SHIFT] = 0x80;
    winuser::InputTestHook::reset(state);
    app("kqu.snapshotKeyboardState(q)");
    winuser::InputTestHook::reset();  // Shift released since
    app("kqu.addBoundary(q, " + keyText(13) + ")");
    for (const std::string &m : {keyMessage(0x100, 65), keyMessage(0x101, 65, true),
                                 keyMessage(0x100, 13), keyMessage(0x100, 66)}) {
        ASSERT_EQ("true", app("String(kqu.handleMessage(q, " + m + "))"));
    }
    app("kqu.playQueue(q)");
    EXPECT_EQ("16v 65v 65^ 13v ", sent());
    EXPECT_EQ("Bv", queued()) << "the keystroke behind the boundary waits";
}

TEST_F(KeyboardQueueUtilTest, KeyReaderErrors)
{
    struct Case {
        std::string key;
        std::string error;
    };
    const Case cases[] = {
        {keyText(65, {}, 255), "Expected array of size 256 from arguments[1].state"},
        {keyText(65, {}, 257), "Expected array of size 256 from arguments[1].state"},
        {"{virtualKey: 65, state: 5}", "array"},
        {"{virtualKey: -1, state: []}", "non-negative number"},
        {"{virtualKey: 'a', state: []}", "non-negative number"},
        {"{state: []}", "non-negative number"},
        {"7", "object"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        const std::string error = thrown("kqu.addBoundary(q, " + c.key + ")");
        EXPECT_NE(std::string::npos, error.find(c.error)) << error;
    }
    // An element that is no non-negative number names its place.
    std::string bad = keyText(65);
    bad.replace(bad.find("[0,") + 1, 1, "-3");
    EXPECT_NE(std::string::npos,
              thrown("kqu.addBoundary(q, " + bad + ")").find("from arguments[1].state[0]"));

    // The size error's code.
    kemd::ManagedDatum value;
    ASSERT_EQ(0, kemd::DatumJsonUtil::decodeFromString(
                     &value, "{\"virtualKey\": 4, \"state\": [1, 2]}"));
    kemd::ManagedDatum status;
    vaji::Key          key;
    const meft::ObjectPath root("<root>");
    EXPECT_NE(0, vusa::KeyboardQueueUtil::readKey(&status, &key, value.datum(), &root));
    EXPECT_EQ(5, status.datum().theError().code());

    // Doubles are truncated, each entry keeps its low 8 bits.
    std::string json = "{\"virtualKey\": 321.9, \"state\": [";
    for (int i = 0; i < 256; ++i) {
        json += (i ? "," : "") + std::to_string(i + 256);
    }
    ASSERT_EQ(0, kemd::DatumJsonUtil::decodeFromString(&value, json + "]}"));
    ASSERT_EQ(0, vusa::KeyboardQueueUtil::readKey(&status, &key, value.datum(), &root));
    EXPECT_EQ(0x41, key.virtualKey);
    EXPECT_EQ(0, key.state[0]);
    EXPECT_EQ(255, key.state[255]);
}

TEST_F(KeyboardQueueUtilTest, FailedOperationsRaiseTheirRcode)
{
    EXPECT_EQ("Failed with rcode: -1", thrown("kqu.removeBoundary(q, " + keyText(13) + ")"));
    EXPECT_EQ("Failed with rcode: -1", thrown("kqu.removeEscape(q, " + keyText(13) + ")"));
    app("kqu.addEscape(q, " + keyText(13) + "); kqu.addEscape(q, " + keyText(13) + ")");
    EXPECT_EQ("no error", thrown("kqu.removeEscape(q, " + keyText(13) + ")"));
    EXPECT_EQ("no error", thrown("kqu.removeEscape(q, " + keyText(13) + ")")) << "duplicates kept";
    EXPECT_EQ("Failed with rcode: -1", thrown("kqu.removeEscape(q, " + keyText(13) + ")"));

    kemd::ManagedDatum result;
    vusa::KeyboardQueueUtil::setRcodeResult(&result, 0);
    EXPECT_EQ(kemd::Datum::e_NIL, result.datum().type());
    vusa::KeyboardQueueUtil::setRcodeResult(&result, 7);
    ASSERT_EQ(kemd::Datum::e_ERROR, result.datum().type());
    EXPECT_EQ(1, result.datum().theError().code());
    EXPECT_EQ("Failed with rcode: 7", std::string(result.datum().theError().message()));

    EXPECT_NE("no error", thrown("kqu.playQueue({})"));
    // A disposed queue wrapper has no queue left.
    dynamic_cast<QueueWrapper *>(d_queueObject->hostedObject())->dispose();
    EXPECT_EQ("Failed with rcode: -1", thrown("kqu.playQueue(q)"));
}

TEST_F(KeyboardQueueUtilTest, ASharedQueueHoldsAtMost256EscapesTheProcessQueueMore)
{
    const std::string name = "vusa.kqu." + std::to_string(getpid());
    kyrma::ManagedPtr<zukp::ScriptObject> shared =
        wrap(kyrma::ManagedPtrUtil::make<vajshm::Queue>(nullptr, name));
    d_env.setGlobal("s", shared.get());
    const std::string fill = "for (var i = 0; i < 256; ++i) { kqu.addEscape(QUEUE, KEY); }";
    auto forQueue = [&](const std::string &queue) {
        std::string source = fill;
        source.replace(source.find("QUEUE"), 5, queue);
        source.replace(source.find("KEY"), 3, keyText(20));
        return source;
    };
    EXPECT_EQ("no error", thrown(forQueue("s")));
    EXPECT_EQ("Failed with rcode: -1", thrown("kqu.addEscape(s, " + keyText(21) + ")"));
    EXPECT_EQ("no error", thrown(forQueue("q")));
    EXPECT_EQ("no error", thrown("kqu.addEscape(q, " + keyText(21) + ")"));
    d_env.setGlobal("s", nullptr);
    dynamic_cast<QueueWrapper *>(shared->hostedObject())->dispose();
}

}  // namespace
}  // namespace vusa_keyboardqueueutil_test
