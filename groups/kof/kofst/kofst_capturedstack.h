#ifndef INCLUDED_KOFST_CAPTUREDSTACK
#define INCLUDED_KOFST_CAPTUREDSTACK

// The frames of one stack trace, in order (innermost first).  By default
// everything (the frame list and the frames' strings) comes from the
// stack's own heap-bypass allocator, whose pages are returned at once when
// the stack is destroyed; a caller's allocator may be given instead.
//
// Thread safety: one thread at a time.
//
//   kofst::CapturedStack stack;
//   stack.resize(3);
//   stack[0].setAddress(pc);

#include <kofst_stackframe.h>

#include <kemma_heapbypassallocator.h>
#include <kyrma_allocator.h>

#include <memory_resource>
#include <vector>

namespace kofst {

class CapturedStack {
  public:
    // An empty stack drawing from `allocator`, or from its own heap-bypass
    // allocator when null.
    explicit CapturedStack(kyrma::Allocator *allocator = nullptr);
    CapturedStack(const CapturedStack &) = delete;
    CapturedStack &operator=(const CapturedStack &) = delete;

    // Destroys the frames, then returns the heap-bypass pages.
    ~CapturedStack();

    int length() const { return static_cast<int>(d_frames.size()); }

    // Requires 0 <= index < length().
    StackFrame       &operator[](int index) { return d_frames[index]; }
    const StackFrame &operator[](int index) const { return d_frames[index]; }

    void removeAll() { d_frames.clear(); }

    // `count` frames; new ones have every field unknown.
    void resize(int count);

    // The allocator the frames draw from.
    kyrma::Allocator *allocator() const { return d_allocator_p; }

  private:
    kemma::HeapBypassAllocator   d_heapBypass;
    kyrma::Allocator            *d_allocator_p;
    std::pmr::vector<StackFrame> d_frames;
};

}  // namespace kofst

#endif
