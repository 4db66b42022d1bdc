/*
 * Keeps a window of rows in step with the changes its source reports, and marks the formula's node
 * dirty when what the window shows may differ. Reads go straight to the source by row number, so
 * no values are held here. A null source pointer stands for both a destroyed source and a killed
 * sticky range; reads, size and the destructor test it. The notifications update the window before
 * they mark the node, so a reader reacting to the mark finds the new state.
 */
#include <ryhqiv_arrayrange.h>

#include <ryhzx_global.h>
#include <ryhzx_sharedpoolallocator.h>

#include <ryhzx_error.h>
#include <ryhzx_value.h>

#include <algorithm>

namespace ryhqiv {

// A missing length, not a length of 0, is what makes the range open; an open range keeps d_length
// at 0 and takes its end from the source. The source must not be null here. Registering comes
// last, when the fields that the notifications use are set.
ArrayRange::ArrayRange(ArraySource                 *source,
                       std::uint32_t                start,
                       std::optional<std::uint32_t> length,
                       bool                         sticky,
                       ryhzx::Global               *node,
                       bool                         previous)
: d_sticky(sticky)
, d_open(!length)
, d_start(start)
, d_length(length.value_or(0))
, d_source_p(source)
, d_node_p(node)
, d_previous(previous)
{
    d_source_p->addListener(this);
}

ArrayRange::~ArrayRange()
{
    // The pointer is null once the source is destroyed or has been told to drop this range, so
    // neither case leads to a second removal.
    if (d_source_p) {
        d_source_p->removeListener(this);
    }
}

void ArrayRange::markDirty()
{
    if (d_node_p) {
        d_node_p->markDirty();
    }
}

std::uint64_t ArrayRange::windowEnd() const
{
    if (d_open) {
        // Without a source an open window ends where it starts, which makes it empty.
        return d_source_p ? d_source_p->size() : d_start;
    }
    return std::uint64_t(d_start) + d_length;
}

unsigned ArrayRange::size() const
{
    if (!d_source_p) {
        return 0;
    }
    const std::uint32_t held = d_source_p->size();
    if (!d_open && held >= std::uint64_t(d_start) + d_length) {
        return d_length;
    }
    // The test keeps the unsigned subtraction from wrapping: with 8 rows held, start 6 and length
    // 5 give 2, and start 9 gives 0 rather than a huge count.
    return d_start >= held ? 0 : held - d_start;
}

void ArrayRange::element(ryhzx::Value *result, kyrma::Allocator *allocator,
                         unsigned index)
{
    // The sum needs 64 bits: start 6 with index 4294967295 is row 4294967301, refused below, where
    // 32 bits would wrap to row 5 and read a wrong element.
    const std::uint64_t row = std::uint64_t(d_start) + index;
    if (d_source_p && row <= UINT32_MAX && (d_open || row < windowEnd())
        && row < d_source_p->size()) {
        d_source_p->value(result, allocator, std::uint32_t(row), d_previous);
        return;
    }
    result->setError(ryhzx::Error());
}

void ArrayRange::valuesChanged(ArraySource *, std::uint32_t first, std::uint32_t count)
{
    const std::uint64_t end = windowEnd();
    const SimpleArraySourceChangeSet change(first, std::uint64_t(first) + count);
    // An open window that starts past the source's end has end below d_start; testing this first
    // keeps end - d_start from wrapping. For window 2-4, a change of rows 1-2 marks the node and
    // one of rows 5-6 does not.
    if (end > d_start
        && change.intersects(d_start, std::uint32_t(std::min<std::uint64_t>(
                                          end - d_start, UINT32_MAX)))) {
        markDirty();
    }
}

void ArrayRange::sourceDestroyed(ArraySource *)
{
    d_source_p = nullptr;
    markDirty();
}

void ArrayRange::rowsInserted(ArraySource *, std::uint32_t position,
                              std::uint32_t count)
{
    if (!d_sticky) {
        // Rows inserted before its end shift what it shows.
        if (d_open || position < windowEnd()) {
            markDirty();
        }
        return;
    }
    if (position < d_start) {
        d_start += count;
    }
    else if (!d_open) {
        // Inserting right after the last row does not grow the window: for 2-4 the end is 5, so
        // position 5 is ignored, while position 2 gives 2-5.
        if (position >= windowEnd()) {
            return;
        }
        d_length += count;
    }
    markDirty();
}

bool ArrayRange::rowsRemoved(ArraySource *, std::uint32_t position,
                             std::uint32_t count)
{
    const std::uint64_t removedEnd = std::uint64_t(position) + count;
    if (!d_sticky) {
        // Rows removed before its end shift what it shows.
        if (d_open || position < windowEnd()) {
            markDirty();
        }
        return false;
    }
    const auto removed = [&](std::uint64_t row) {
        return row >= position && row < removedEnd;
    };
    // A length of 0 has no last row, and subtracting 1 would name the row before the start. An
    // open range can be killed only through its first row.
    const bool lastRemoved = !d_open && d_length > 0
                             && removed(std::uint64_t(d_start) + d_length - 1);
    if (removed(d_start) || lastRemoved) {
        d_length   = 0;
        d_open     = false;
        // Returning true makes the source's list drop this listener, so the pointer is cleared
        // here to keep the destructor from removing it again.
        d_source_p = nullptr;
        markDirty();
        return true;
    }
    // The whole block lies before the window: 3-5 becomes 2-4 when row 0 goes.
    if (d_start >= removedEnd) {
        d_start -= count;
        markDirty();
    }
    else if (!d_open && windowEnd() <= position) {
        // The rows went after the window.
    }
    else {
        if (!d_open) {
            // Neither end row was removed and the block is neither wholly before nor wholly after,
            // so it sits strictly between them and the length stays at least 2.
            d_length -= count;   // the removed block lies inside
        }
        markDirty();
    }
    return false;
}

void ArrayRange::rowsMoved(ArraySource *,
                           std::uint32_t from,
                           std::uint32_t count,
                           std::uint32_t to,
                           std::uint32_t,
                           std::uint32_t)
{
    // The rows from the lower of the two places to the end of the higher
    // one change places; the window stays where it is.
    const std::uint64_t first = std::min(from, to);
    // Moving 2 rows from 0 to 4 disturbs rows 0-5 and so marks window 2-4; moving row 0 to 1 ends
    // at 2 and does not.
    const std::uint64_t end   = std::uint64_t(std::max(from, to)) + count;
    if (d_start < end && (d_open || first < windowEnd())) {
        markDirty();
    }
}

std::shared_ptr<ArrayRange> makeArrayRange(ArraySource                 *source,
                                           std::uint32_t                start,
                                           std::optional<std::uint32_t> length,
                                           ryhzx::AllocatorStore       *store,
                                           ryhzx::Global               *node,
                                           bool                         previous)
{
    return ryhzx::SharedPoolAllocatorUtil::allocateShared<ArrayRange>(
        store, nullptr, source, start, length, false, node, previous);
}

std::shared_ptr<ArrayRange> makeStickyArrayRange(ArraySource            *source,
                                                 std::uint32_t           start,
                                                 std::uint32_t           length,
                                                 ryhzx::AllocatorStore *store,
                                                 ryhzx::Global          *node,
                                                 bool                    previous)
{
    // Wrapping the length keeps the range bounded even when it is 0.
    return ryhzx::SharedPoolAllocatorUtil::allocateShared<ArrayRange>(
        store, nullptr, source, start, std::optional<std::uint32_t>(length), true,
        node, previous);
}

}  // namespace ryhqiv
