#ifndef INCLUDED_WINUSER_RECTUTIL
#define INCLUDED_WINUSER_RECTUTIL

// The rectangle arithmetic that painting and drawing share: emptiness, the
// overlap of two rectangles and the smallest rectangle holding both.  A
// rectangle is empty when it has no width or no height; edges are right-
// and bottom-exclusive.
//
// Pure functions; any thread.
//
//   RECT both = winuser::RectUtil::intersection(dirty, clip);
//   if (!winuser::RectUtil::isEmpty(both)) repaint(both);

#include <winbase_types.h>

#include <algorithm>

namespace winuser {

struct RectUtil {
    static bool isEmpty(const RECT &r) { return r.right <= r.left || r.bottom <= r.top; }

    // The overlap of `a` and `b`; the all-zero rectangle when it is empty.
    static RECT intersection(const RECT &a, const RECT &b)
    {
        RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
               std::min(a.bottom, b.bottom)};
        return isEmpty(r) ? RECT{} : r;
    }

    // The smallest rectangle holding `a` and `b`; an empty one counts for
    // nothing (the other is returned as it is).
    static RECT boundingUnion(const RECT &a, const RECT &b)
    {
        if (isEmpty(a)) {
            return b;
        }
        if (isEmpty(b)) {
            return a;
        }
        return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                    std::max(a.bottom, b.bottom)};
    }
};

}  // namespace winuser

#endif
