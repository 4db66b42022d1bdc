#ifndef INCLUDED_VAJQUE_QUEUEUTIL
#define INCLUDED_VAJQUE_QUEUEUTIL

// The two steps of a keyboard queue, for any `vaji::Queue`: capturing a key
// message of the main loop, and playing the queue back into the input
// stream.
//
// A play first brings Shift, Control and Alt back to the queue's snapshot
// (a press for a modifier down in the snapshot and up now, a release for
// the reverse), then injects the taken events with their times, all with
// one `SendInput` call.
//
//   bool captured = false;
//   if (vajque::QueueUtil::pushKeyMessage(msg, &captured, &queue) != 0) ...
//   if (!captured) { TranslateMessage(&msg); DispatchMessageW(&msg); }

struct MSG;

namespace vaji { class Queue; }

namespace vajque {

struct QueueUtil {
    // Captures a WM_KEYDOWN or WM_KEYUP message whose key is not an escape
    // into `queue` and sets `*captured`; sets it false for an escape and
    // leaves it alone for any other message.  Returns -1 when the queue
    // failed, else 0.
    static int pushKeyMessage(const MSG& message, bool *captured,
                              vaji::Queue *queue);

    // Plays `queue` as described above.  Returns -1, sending nothing, when
    // the queue failed, else 0.
    static int playQueue(vaji::Queue *queue);
};

}  // close namespace vajque

#endif
