#ifndef INCLUDED_VIBU_MEMORYTREEWINDOW
#define INCLUDED_VIBU_MEMORYTREEWINDOW

// A diagnostic window over the memory tracker: the live tracked bytes as
// an icicle chart of call stacks.  Each 40-pixel row is one stack level
// (the two outermost levels below the root are not drawn), each box a
// function whose width is its share of the displayed bytes times the
// horizontal magnification; boxes under 5 pixels end their row.  Hovering
// names a box in the title, a click zooms into it, the context menu goes
// back, home or resets the magnification (control + wheel).  While zoomed,
// the 3-second timer does not rebuild, so the view stays fixed.
//
// The window lives on the thread that opened it, which must run a message
// loop (the script thread); it has no thread of its own.  Building and hit
// testing hold the tracker's lock.  Names come from the tracker's
// asynchronous lookup: empty until the symbol thread has them.
//
//   vibu::MemoryTreeWindow::open();          // at start-up or on command
//   ... the thread's message loop serves it ...

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct HWND__;
typedef HWND__ *HWND;

namespace vibu {

struct MemoryTreeWindow {
    // Where the tree comes from: the tracker by default (tests give their
    // own).
    struct Source {
        // Runs `visit(addresses, count, liveBytes)` for every call stack.
        std::function<void(const std::function<void(const std::uintptr_t *, int,
                                                    std::uint64_t)> &)>
                                                   forEachCallStack;
        std::function<std::uint64_t()>             trackedBytes;
        std::function<std::string(std::uintptr_t)> name;  // "" while pending
        std::function<std::int64_t()>              bookkeepingBytes;
        std::function<std::uint64_t()>             allocationCount;
        std::function<std::uint64_t()>             trackedAllocationCount;
    };
    static Source &source();

    // Opens the window unless it exists: class "MemoryTreeWindowClass",
    // visible, at (10, 10), 1000 x 600, titled with the process id.
    static void open();

    // The window, null while closed.
    static HWND handle();

    // Builds the tree from the source; returns the displayed total.
    static std::uint64_t rebuild();

    // A drawn box: its rectangle, text and the depth of its row.
    struct Box {
        int         left, top, right, bottom;
        std::string text;
        std::string name;
    };

    // The boxes of the last paint, ordered by their bottom.
    static std::vector<Box> boxes();

    // The hover text of the point (empty when no box is hit).
    static std::string hitTest(int x, int y);

    // Zooms into the box drawn with `name` (tests pick boxes by name);
    // false when none is.
    static bool zoomIntoBoxNamed(const std::string &name);
    static void goHome();
    static bool isZoomed();

    static double      magnification();
    static std::string statusText();
    static std::string titleText();

    // The context menu's entries as (id, text), as it would show them now.
    static std::vector<std::pair<int, std::string>> menuEntries();

    // The colour of a box at `percent` (0x00BBGGRR) and of its text.
    static std::uint32_t boxColour(int percent);
    static std::uint32_t textColour(int percent);

    // The back buffer's pixel at (x, y) of the client area.
    static std::uint32_t backBufferPixel(int x, int y);
};

}  // namespace vibu

#endif
