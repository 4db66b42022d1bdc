#ifndef INCLUDED_VAJQUE_QUEUE
#define INCLUDED_VAJQUE_QUEUE

// A keyboard queue in process memory.  Escapes and boundaries are
// multisets under the matching rule of `vaji::KeyUtil` (a key added twice
// and removed once stays in force); the events are kept oldest first.
//
// Thread safety: none; every caller runs on the GUI thread.
//
//   vajque::Queue queue;
//   queue.addBoundary(enter);
//   queue.pushEvent(event);

#include <vaji_queue.h>

#include <deque>
#include <memory_resource>
#include <vector>

namespace kyrma { class Allocator; }

namespace vajque {

class Queue : public vaji::Queue {
  public:
    // An empty queue with an all-zero snapshot; memory from
    // `basicAllocator` (null: the default).
    explicit Queue(kyrma::Allocator *basicAllocator = nullptr);

    ~Queue() override;

    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    int addEscape(const vaji::Key& key) override;
    int removeEscape(const vaji::Key& key) override;
    int isEscape(bool *result, const vaji::KeyEvent& event) override;
    int addBoundary(const vaji::Key& key) override;
    int removeBoundary(const vaji::Key& key) override;
    int setState(const std::uint8_t *state) override;
    int getState(std::uint8_t *state) override;
    int pushEvent(const vaji::KeyEvent& event) override;
    int takeEvents(std::vector<vaji::KeyEvent> *out) override;

    // The number of queued events.
    std::size_t size() const;

  private:
    kyrma::Allocator                 *d_allocator_p;
    std::pmr::vector<vaji::Key>       d_escapes;     // linear scans
    std::pmr::vector<vaji::Key>       d_boundaries;
    std::uint8_t                      d_state[256];
    std::pmr::deque<vaji::KeyEvent>   d_events;
};

}  // close namespace vajque

#endif
