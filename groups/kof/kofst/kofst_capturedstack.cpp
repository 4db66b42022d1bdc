/*
 * Ties a list of frames to one allocator: `d_heapBypass` is built before the vector that may draw
 * on it and destroyed after it.
 */
#include <kofst_capturedstack.h>

namespace kofst {

CapturedStack::CapturedStack(kyrma::Allocator *allocator)
: d_heapBypass()
, d_allocator_p(allocator ? allocator : &d_heapBypass)
, d_frames(d_allocator_p)
{
}

CapturedStack::~CapturedStack()
{
    d_frames.clear();
    d_frames.shrink_to_fit();
}

void CapturedStack::resize(int count)
{
    // A negative count empties the list.
    d_frames.resize(count < 0 ? 0 : static_cast<std::size_t>(count));
}

}  // namespace kofst
