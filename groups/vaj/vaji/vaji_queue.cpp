#include <vaji_queue.h>

namespace vaji {

Queue::~Queue() = default;

}  // close namespace vaji
