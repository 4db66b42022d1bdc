/*
 * Checks capturing and playing against a real in-memory queue and a test hook that stands for the
 * system's keyboard. The hook supplies the key state that the code reads and records what it
 * injects. Each test sets the keyboard, feeds messages or events, and then looks at the queue or
 * at the recorded input. A queue with switchable failures covers the error returns.
 */
#include <vajque_queueutil.h>

#include <vajque_queue.h>

#include <winuser_input.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

// `message` and `up` are independent. The code under test reads the direction from bit 31 of
// `lParam`, so `up` decides it: 0xC0000001 has that bit set and 1 does not.
MSG keyMessage(UINT message, WPARAM vk, bool up, DWORD time)
{
    MSG m{};
    m.message = message;
    m.wParam = vk;
    m.lParam = up ? static_cast<LPARAM>(0xC0000001u) : 1;
    m.time = time;
    return m;
}

vaji::Key utilKey(std::uint8_t vk, std::initializer_list<int> down = {})
{
    vaji::Key k{};
    k.virtualKey = vk;
    for (int d : down) k.state[d] = 0x80;
    return k;
}

// Replaces the whole simulated keyboard: the listed keys are down and all others are up with no
// toggle bits.
void setKeyboard(std::initializer_list<int> down)
{
    BYTE s[256] = {};
    for (int d : down) s[d] = 0x80;
    winuser::InputTestHook::reset(s);
}

// A queue that fails the chosen operation and counts calls.
class FailingQueue : public vajque::Queue {
  public:
    // Each flag makes one operation return -1 without reaching the base queue, so its contents
    // stay as they were.
    bool failIsEscape = false, failPush = false, failGetState = false,
         failTake = false;
    int  takes = 0;

    int isEscape(bool *r, const vaji::KeyEvent& e) override
    {
        return failIsEscape ? -1 : vajque::Queue::isEscape(r, e);
    }
    int pushEvent(const vaji::KeyEvent& e) override
    {
        return failPush ? -1 : vajque::Queue::pushEvent(e);
    }
    int getState(std::uint8_t *s) override
    {
        return failGetState ? -1 : vajque::Queue::getState(s);
    }
    int takeEvents(std::vector<vaji::KeyEvent> *out) override
    {
        // Counted before the failure is decided, so a failing take counts as well.
        ++takes;
        return failTake ? -1 : vajque::Queue::takeEvents(out);
    }
};

}  // close unnamed namespace

TEST(VajqueQueueUtil, PushCapturesOnlyKeyDownAndKeyUp)
{
    setKeyboard({'A', 0x14});
    vajque::Queue q;
    // The system key messages are in the table because they carry keys too, yet must pass by
    // uncaptured like a timer message.
    struct Case {
        UINT message;
        bool capturedAfter;    // starting from false
    } cases[] = {
        {WM_KEYDOWN, true}, {WM_KEYUP, true}, {WM_CHAR, false},
        {WM_SYSKEYDOWN, false}, {WM_SYSKEYUP, false}, {WM_TIMER, false},
    };
    for (const Case& c : cases) {
        bool captured = false;
        EXPECT_EQ(0, vajque::QueueUtil::pushKeyMessage(
                         keyMessage(c.message, 'A', false, 7), &captured, &q));
        EXPECT_EQ(c.capturedAfter, captured) << c.message;
    }
    // Other messages leave the flag as it was.
    bool captured = true;
    vajque::QueueUtil::pushKeyMessage(keyMessage(WM_CHAR, 'A', false, 7),
                                      &captured, &q);
    EXPECT_TRUE(captured);

    std::vector<vaji::KeyEvent> out;
    q.takeEvents(&out);
    // Of the six messages only WM_KEYDOWN and WM_KEYUP were queued; with no boundary set, one take
    // returns both.
    ASSERT_EQ(2u, out.size());
    EXPECT_EQ('A', out[0].virtualKey);
    EXPECT_EQ(0, out[0].keyUp);
    EXPECT_EQ(7u, out[0].time);
    // The stored state is the keyboard at capture time: both keys set above are down, and 'B',
    // which was not set, is up.
    EXPECT_EQ(0x80, out[0].state[int{'A'}]);
    EXPECT_EQ(0x80, out[0].state[0x14]);
    EXPECT_EQ(0, out[0].state[int{'B'}]);
}

TEST(VajqueQueueUtil, PushTakesVirtualKeyFromLowByteAndUpFromBit31)
{
    setKeyboard({});
    vajque::Queue q;
    bool captured = false;
    // The high byte 0x12 must be dropped: 0x1241 & 0xFF is 0x41.
    MSG m = keyMessage(WM_KEYUP, 0x1241, false, 3);
    m.lParam = static_cast<LPARAM>(0x80000000u);
    vajque::QueueUtil::pushKeyMessage(m, &captured, &q);
    // The message is still WM_KEYUP, which shows that the event's direction comes from `lParam`
    // and not from the message number.
    m.lParam = 0x40000000;                        // bit 30 only: a press
    vajque::QueueUtil::pushKeyMessage(m, &captured, &q);
    std::vector<vaji::KeyEvent> out;
    q.takeEvents(&out);
    ASSERT_EQ(2u, out.size());
    EXPECT_EQ(0x41, out[0].virtualKey);
    EXPECT_EQ(1, out[0].keyUp);
    EXPECT_EQ(0, out[1].keyUp);
}

TEST(VajqueQueueUtil, EscapeIsNotCaptured)
{
    setKeyboard({'Q'});
    vajque::Queue q;
    q.addEscape(utilKey('Q', {'Q'}));
    // Starts from true so that the false expected below must have been written by the call.
    bool captured = true;
    EXPECT_EQ(0, vajque::QueueUtil::pushKeyMessage(
                     keyMessage(WM_KEYDOWN, 'Q', false, 1), &captured, &q));
    EXPECT_FALSE(captured);
    EXPECT_EQ(0u, q.size());
}

TEST(VajqueQueueUtil, PushFailsWhenTheQueueFails)
{
    setKeyboard({});
    // Round 0 fails at the escape test, before any push; round 1 passes that test and fails at the
    // push.
    for (int which = 0; which < 2; ++which) {
        FailingQueue q;
        q.failIsEscape = which == 0;
        q.failPush = which == 1;
        bool captured = false;
        EXPECT_EQ(-1, vajque::QueueUtil::pushKeyMessage(
                          keyMessage(WM_KEYDOWN, 'A', false, 1), &captured,
                          &q));
        // A failed push must not report the key as captured.
        EXPECT_FALSE(captured);
    }
}

TEST(VajqueQueueUtil, PlaySendsUpToTheBoundaryThenTheRest)
{
    setKeyboard({});
    vajque::Queue q;
    // The boundary is Return with its own down bit set, so it matches the press of Return but not
    // the release.
    q.addBoundary(utilKey(VK_RETURN, {VK_RETURN}));
    const struct { BYTE vk; bool up; BYTE down; } typed[] = {
        {'A', false, 'A'}, {'A', true, 0}, {VK_RETURN, false, VK_RETURN},
        {VK_RETURN, true, 0}, {'B', false, 'B'},
    };
    DWORD t = 100;
    for (const auto& k : typed) {
        BYTE s[256] = {};
        if (k.down) s[k.down] = 0x80;
        // Sets the keyboard as it would be at this message, because the capture stores that state
        // and boundary matching depends on it. A zero `down` means no key is held.
        winuser::InputTestHook::reset(s);
        bool captured = false;
        // The times run from 100 to 104, which identifies each event in the injected input.
        vajque::QueueUtil::pushKeyMessage(
            keyMessage(k.up ? WM_KEYUP : WM_KEYDOWN, k.vk, k.up, t++),
            &captured, &q);
        ASSERT_TRUE(captured);
    }
    // The snapshot was never set and is all zero, so with no key down now the play adds no
    // modifier events.
    setKeyboard({});

    ASSERT_EQ(0, vajque::QueueUtil::playQueue(&q));
    std::vector<KEYBDINPUT> sent = winuser::InputTestHook::takeInjected();
    // Events 100, 101 and 102 go out; the Return press is the boundary and is itself included.
    ASSERT_EQ(3u, sent.size());
    // All three events have to travel in a single call.
    EXPECT_EQ(1, winuser::InputTestHook::sendCalls());
    const struct { WORD vk; DWORD flags; DWORD time; } first[] = {
        {'A', 0, 100}, {'A', KEYEVENTF_KEYUP, 101}, {VK_RETURN, 0, 102}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(first[i].vk, sent[i].wVk) << i;
        EXPECT_EQ(first[i].flags, sent[i].dwFlags) << i;
        EXPECT_EQ(first[i].time, sent[i].time) << i;
        EXPECT_EQ(0, sent[i].wScan);
        EXPECT_EQ(0u, sent[i].dwExtraInfo);
    }

    ASSERT_EQ(0, vajque::QueueUtil::playQueue(&q));
    sent = winuser::InputTestHook::takeInjected();
    // Only events 103 and 104 remain. The Return release has no down bit in its state, so it does
    // not stop this take.
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ(VK_RETURN, sent[0].wVk);
    EXPECT_EQ(KEYEVENTF_KEYUP, sent[0].dwFlags);
    EXPECT_EQ('B', sent[1].wVk);
    EXPECT_EQ(0u, q.size());
}

TEST(VajqueQueueUtil, PlayRestoresModifiersFirstInFixedOrder)
{
    vajque::Queue q;
    std::uint8_t snap[256] = {};
    // Each modifier tells a different case: Control needs a press, Shift needs a release, and Alt
    // is equal on both sides and must produce nothing.
    snap[VK_CONTROL] = 0x80;                      // Control down in snapshot
    snap[VK_MENU] = 0x80;                         // Alt down in both
    q.setState(snap);
    vaji::KeyEvent e{};
    e.virtualKey = 'C';
    e.time = 55;
    q.pushEvent(e);
    setKeyboard({VK_SHIFT, VK_MENU});             // Shift held now, not then

    ASSERT_EQ(0, vajque::QueueUtil::playQueue(&q));
    std::vector<KEYBDINPUT> sent = winuser::InputTestHook::takeInjected();
    ASSERT_EQ(3u, sent.size());
    // Shift comes before Control because the play checks Shift, Control and Alt in that order,
    // whatever the direction of the change.
    EXPECT_EQ(VK_SHIFT, sent[0].wVk);
    EXPECT_EQ(KEYEVENTF_KEYUP, sent[0].dwFlags);
    // Modifier events carry time 0, while the queued key below keeps its own 55.
    EXPECT_EQ(0u, sent[0].time);
    EXPECT_EQ(VK_CONTROL, sent[1].wVk);
    EXPECT_EQ(0u, sent[1].dwFlags);
    EXPECT_EQ('C', sent[2].wVk);
    EXPECT_EQ(55u, sent[2].time);
}

TEST(VajqueQueueUtil, PlaySendsNothingWhenNothingToDo)
{
    vajque::Queue q;
    std::uint8_t snap[256] = {};
    // 0x81 has the toggle bit set as well as the down bit. Against the present 0x80 only the
    // toggle bit differs, which must not count as a change.
    snap[VK_SHIFT] = 0x81;
    q.setState(snap);
    setKeyboard({VK_SHIFT});
    EXPECT_EQ(0, vajque::QueueUtil::playQueue(&q));
    // No modifier change and no event means that `SendInput` is not called at all, not even with
    // an empty array.
    EXPECT_EQ(0, winuser::InputTestHook::sendCalls());
}

TEST(VajqueQueueUtil, PlayFailsAndSendsNothingWhenTheQueueFails)
{
    for (int which = 0; which < 2; ++which) {
        FailingQueue q;
        std::uint8_t snap[256] = {};
        // With no key down now, a play that went ahead would have input to send, so zero calls is
        // a real result.
        snap[VK_SHIFT] = 0x80;                    // would press Shift
        q.setState(snap);
        q.pushEvent(vaji::KeyEvent{});
        q.failGetState = which == 0;
        q.failTake = which == 1;
        setKeyboard({});
        EXPECT_EQ(-1, vajque::QueueUtil::playQueue(&q));
        EXPECT_EQ(0, winuser::InputTestHook::sendCalls());
        // A failed `getState` must stop the play before the take, which would remove events; in
        // round 1 the take is reached once and fails.
        EXPECT_EQ(which == 0 ? 0 : 1, q.takes);
    }
}
