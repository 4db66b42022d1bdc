#include <vajque_queue.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <algorithm>
#include <cstring>

namespace vajque {
namespace {

int removeMatching(std::pmr::vector<vaji::Key> *keys, const vaji::Key& key)
{
    auto it = std::find_if(keys->begin(), keys->end(), [&](const vaji::Key& k) {
        return vaji::KeyUtil::matches(k, key);
    });
    if (it == keys->end()) {
        return -1;
    }
    keys->erase(it);
    return 0;
}

}  // close unnamed namespace

Queue::Queue(kyrma::Allocator *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_escapes(d_allocator_p)
, d_boundaries(d_allocator_p)
, d_state{}
, d_events(d_allocator_p)
{
}

Queue::~Queue() = default;

int Queue::addEscape(const vaji::Key& key)
{
    d_escapes.push_back(key);
    return 0;
}

int Queue::removeEscape(const vaji::Key& key)
{
    return removeMatching(&d_escapes, key);
}

int Queue::isEscape(bool *result, const vaji::KeyEvent& event)
{
    *result = std::any_of(d_escapes.begin(), d_escapes.end(),
                          [&](const vaji::Key& k) {
                              return vaji::KeyUtil::matches(k, event);
                          });
    return 0;
}

int Queue::addBoundary(const vaji::Key& key)
{
    d_boundaries.push_back(key);
    return 0;
}

int Queue::removeBoundary(const vaji::Key& key)
{
    return removeMatching(&d_boundaries, key);
}

int Queue::setState(const std::uint8_t *state)
{
    std::memcpy(d_state, state, sizeof d_state);
    return 0;
}

int Queue::getState(std::uint8_t *state)
{
    std::memcpy(state, d_state, sizeof d_state);
    return 0;
}

int Queue::pushEvent(const vaji::KeyEvent& event)
{
    d_events.push_back(event);
    return 0;
}

int Queue::takeEvents(std::vector<vaji::KeyEvent> *out)
{
    auto isBoundary = [&](const vaji::KeyEvent& e) {
        return std::any_of(d_boundaries.begin(), d_boundaries.end(),
                           [&](const vaji::Key& k) {
                               return vaji::KeyUtil::matches(k, e);
                           });
    };
    auto end = std::find_if(d_events.begin(), d_events.end(), isBoundary);
    if (end != d_events.end()) {
        ++end;
    }
    out->insert(out->end(), d_events.begin(), end);
    d_events.erase(d_events.begin(), end);
    return 0;
}

std::size_t Queue::size() const
{
    return d_events.size();
}

}  // close namespace vajque
