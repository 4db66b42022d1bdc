/*
 * Moves key messages into a `vaji::Queue` and later sends them back to the system as injected
 * input. Capturing asks the queue about escapes before it pushes. Playing compares the queue's
 * snapshot with the present keyboard, puts the modifier changes ahead of the taken events and
 * sends them as one array.
 */
#include <vajque_queueutil.h>

#include <vaji_queue.h>

#include <winuser_input.h>

#include <vector>

namespace vajque {

int QueueUtil::pushKeyMessage(const MSG& message, bool *captured,
                              vaji::Queue *queue)
{
    if (message.message != WM_KEYDOWN && message.message != WM_KEYUP) {
        return 0;
    }
    vaji::KeyEvent event{};
    // This is the calling thread's key state, which follows the messages that thread has
    // retrieved, so the call belongs on the thread that got the message.
    GetKeyboardState(event.state);
    event.virtualKey = static_cast<std::uint8_t>(message.wParam & 0xFF);
    // Bit 31 alone decides: 0xC0000001 gives 1, 0x40000000 gives 0.
    event.keyUp = (static_cast<std::uint64_t>(message.lParam) >> 31) & 1;
    event.time = message.time;

    bool escape = false;
    if (queue->isEscape(&escape, event) != 0) {
        return -1;
    }
    if (escape) {
        *captured = false;
        return 0;
    }
    if (queue->pushEvent(event) != 0) {
        // `*captured` keeps the caller's value on both failure paths.
        return -1;
    }
    *captured = true;
    return 0;
}

int QueueUtil::playQueue(vaji::Queue *queue)
{
    std::uint8_t saved[256];
    // Reading the snapshot first means a failure here leaves the events queued.
    if (queue->getState(saved) != 0) {
        return -1;
    }
    std::uint8_t current[256] = {};
    GetKeyboardState(current);

    std::vector<vaji::KeyEvent> events;
    for (std::uint8_t vk : {VK_SHIFT, VK_CONTROL, VK_MENU}) {
        // Only the down bit counts, so 0x81 and 0x80 are equal here.
        const bool wasDown = saved[vk] & 0x80;
        const bool isDown  = current[vk] & 0x80;
        if (wasDown != isDown) {
            vaji::KeyEvent e{};
            e.virtualKey = vk;
            // Down now but up in the snapshot needs a release; the reverse needs a press. The time
            // stays 0, which lets the system stamp the event.
            e.keyUp = isDown ? 1 : 0;
            events.push_back(e);
        }
    }
    // `takeEvents` appends, which keeps the modifier changes in front.
    if (queue->takeEvents(&events) != 0) {
        return -1;
    }
    // A modifier change alone is still sent, even when the queue held no events.
    if (events.empty()) {
        return 0;
    }
    std::vector<INPUT> inputs(events.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
        INPUT& in = inputs[i];
        in.type = INPUT_KEYBOARD;
        in.ki.wVk = events[i].virtualKey;
        in.ki.wScan = 0;
        in.ki.dwFlags = events[i].keyUp ? KEYEVENTF_KEYUP : 0;
        in.ki.time = events[i].time;
        in.ki.dwExtraInfo = 0;
    }
    // The number injected is not acted on: the keys are gone from the
    // queue either way.
    SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
    return 0;
}

}  // close namespace vajque
