#ifndef INCLUDED_VAJSHM_QUEUE
#define INCLUDED_VAJSHM_QUEUE

// A keyboard queue in named shared memory: every queue of the same name, in
// any process, sees one set of escapes, one set of boundaries, one snapshot
// and one list of captured keys (256 entries each at most).  The formats
// are those of `vajshm::RegionUtil`.
//
// Each of the four regions (escapes, boundaries, state, events) is a POSIX
// shared memory object guarded by a named lock of its own; for a queue
// named N the objects are N + "::" + region + "::data" and "::mutex".  The
// system name of an object is "/" and the object name with every byte
// outside [A-Za-z0-9._:-] percent-encoded, so no queue name can form a
// path.  The lock is a `flock` on the mutex object plus one in-process lock
// per name: it excludes threads and processes alike and dies with its
// holder, whose successor takes it and goes on.
//
// The objects live while a queue holds them: each open queue keeps a
// shared `flock` on its data objects, and a closing queue that then gets
// the exclusive lock removes the objects.
//
// Thread safety: every operation from any thread of any process.  At most
// one region lock is held at a time.
//
//   vajshm::Queue queue("my.queue");
//   if (queue.isOpen()) queue.pushEvent(event);

#include <vaji_queue.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vajshm {

class Queue : public vaji::Queue {
  public:
    // Obtains the regions in the order escapes, boundaries, state, events,
    // stopping at the first failure (logged); the queue is open only when
    // all four were obtained.
    explicit Queue(std::string_view name);

    // Unmaps the regions and closes their objects (removing them when this
    // was the last queue of the name).
    ~Queue() override;

    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    bool isOpen() const;

    // All return -1 at once when the queue is not open.
    int addEscape(const vaji::Key& key) override;
    int removeEscape(const vaji::Key& key) override;
    int isEscape(bool *result, const vaji::KeyEvent& event) override;
    int addBoundary(const vaji::Key& key) override;
    int removeBoundary(const vaji::Key& key) override;
    int setState(const std::uint8_t *state) override;
    int getState(std::uint8_t *state) override;
    int pushEvent(const vaji::KeyEvent& event) override;
    int takeEvents(std::vector<vaji::KeyEvent> *out) override;

    // The system name (for `shm_open`) of the object named `objectName`.
    static std::string systemName(std::string_view objectName);

    struct Region;

  private:
    bool                    d_open = false;
    std::unique_ptr<Region> d_escapes;
    std::unique_ptr<Region> d_boundaries;
    std::unique_ptr<Region> d_state;
    std::unique_ptr<Region> d_events;
};

}  // close namespace vajshm

#endif
