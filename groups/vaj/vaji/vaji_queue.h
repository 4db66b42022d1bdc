#ifndef INCLUDED_VAJI_QUEUE
#define INCLUDED_VAJI_QUEUE

// The protocol of a keyboard queue: keys captured from the main loop wait
// in it until a play injects them again, up to and including the first
// boundary key.  Escapes are keys let through to the window.  Every
// operation returns 0 on success and non-zero on failure.
//
// Implementations: `vajque::Queue` (process memory), `vajshm::Queue`
// (named shared memory, shared between processes).
//
//   std::vector<vaji::KeyEvent> events;
//   if (queue.takeEvents(&events) != 0) { ... }

#include <vaji_key.h>

#include <cstdint>
#include <vector>

namespace vaji {

class Queue {
  public:
    virtual ~Queue();

    virtual int addEscape(const Key& key) = 0;

    // Removes one escape matching `key`; non-zero when none matches.
    virtual int removeEscape(const Key& key) = 0;

    // Sets `*result` to whether some escape matches `event`.
    virtual int isEscape(bool *result, const KeyEvent& event) = 0;

    virtual int addBoundary(const Key& key) = 0;

    // Removes one boundary matching `key`; non-zero when none matches.
    virtual int removeBoundary(const Key& key) = 0;

    // Stores the 256-byte keyboard snapshot.
    virtual int setState(const std::uint8_t *state) = 0;

    // Copies the snapshot into the 256 bytes at `state`.
    virtual int getState(std::uint8_t *state) = 0;

    // Appends `event` at the back.
    virtual int pushEvent(const KeyEvent& event) = 0;

    // Moves the events from the front up to and including the first that
    // matches a boundary (all of them when none does) to the back of `out`.
    virtual int takeEvents(std::vector<KeyEvent> *out) = 0;
};

}  // close namespace vaji

#endif
