#include <vibu_memorytreewindow.h>

#include <vibu_instrumentingallocator.h>
#include <vibu_memorytracker.h>

#include <wingdi_blit.h>
#include <wingdi_draw.h>
#include <wingdi_dc.h>
#include <wingdi_object.h>
#include <wingdi_text.h>

#include <winuser_defproc.h>
#include <winuser_desktop.h>
#include <winuser_inject.h>
#include <winuser_menu.h>
#include <winuser_paint.h>
#include <winuser_position.h>
#include <winuser_timer.h>
#include <winuser_window.h>

#include <winbase_process.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>

namespace vibu {
namespace {

const int      k_ROW_HEIGHT = 40;
const int      k_TEXT_HEIGHT = 20;
const int      k_MIN_BOX_WIDTH = 5;
const UINT_PTR k_TIMER_ID = 1;
const UINT     k_TIMER_MS = 3000;
const int      k_RESET_ZOOM = 2;
const int      k_GO_BACK = 3;
const int      k_GO_HOME = 4;
const char16_t k_CLASS_NAME[] = u"MemoryTreeWindowClass";
const DWORD    k_CLIP_SIBLINGS = 0x04000000;  // the style bit; the stand-in clips anyway

struct Node {
    std::uint64_t                                size = 0;
    std::string                                  name;
    std::map<std::uintptr_t, std::unique_ptr<Node>> children;
};

struct HitEntry {
    RECT        rect;
    std::string text;
    std::string name;
    Node       *node;
};

struct WindowState {
    HWND                  hwnd = nullptr;
    HFONT                 font = nullptr;
    HBITMAP               bitmap = nullptr;
    int                   bitmapWidth = 0;
    int                   bitmapHeight = 0;
    std::unique_ptr<Node> root;
    Node                 *zoomed = nullptr;  // the zoom holder's only child
    std::uint64_t         displayedTotal = 0;
    std::vector<Node *>   back;
    double                magnification = 1.0;
    POINT                 hover = {-1, -1};
    std::string           hoverText;
    std::vector<HitEntry> hits;
    bool                  building = false;
    int                   progress = 0;
    double                buildSeconds = 0;
    std::size_t           uniqueStacks = 0;
    std::int64_t          treeBytes = 0;  // the tree's storage
    int                   drawMs = 0;
};

WindowState &windowState()
{
    static WindowState window;
    return window;
}

std::u16string widen(const std::string &text)
{
    std::u16string wide;
    wide.reserve(text.size());
    for (unsigned char c : text) {
        wide.push_back(c < 0x80 ? char16_t(c) : u'?');
    }
    return wide;
}

void eraseAll(std::string *text, const std::string &part)
{
    for (std::size_t at = text->find(part); at != std::string::npos; at = text->find(part, at)) {
        text->erase(at, part.size());
    }
}

int percentOf(std::uint64_t size, std::uint64_t total)
{
    return total ? static_cast<int>(static_cast<double>(size) / total * 100) : 0;
}

std::string boxText(const Node &node, std::uint64_t total, bool first)
{
    const std::string name = node.name.substr(0, 128);
    const int         percent = percentOf(node.size, total);
    const bool        megabytes = node.size > 0xfffff;
    const unsigned long long unit = megabytes ? 1048576 : 1024;
    const char *const        suffix = megabytes ? "MB" : "KB";
    char              text[512];
    if (first) {
        std::snprintf(text, sizeof text, "%s: %llu%s / %llu%s %d%%", name.c_str(),
                      static_cast<unsigned long long>(node.size / unit), suffix,
                      static_cast<unsigned long long>(total / unit), suffix, percent);
    }
    else {
        std::snprintf(text, sizeof text, "%s: %llu%s %d%%", name.c_str(),
                      static_cast<unsigned long long>(node.size / unit), suffix, percent);
    }
    std::string result(text);
    eraseAll(&result, "HalvornLP");
    return result;
}

void setTitle()
{
    WindowState &window = windowState();
    if (!window.hwnd) {
        return;
    }
    SetWindowTextW(window.hwnd, widen(MemoryTreeWindow::titleText()).c_str());
}

void zoomInto(Node *node)
{
    WindowState &window = windowState();
    window.zoomed = node;
    window.displayedTotal = node->size;
    if (window.hwnd) {
        InvalidateRect(window.hwnd, nullptr, FALSE);
    }
}

std::vector<Node *> sortedChildren(const Node &node)
{
    std::vector<Node *> children;
    for (const auto &child : node.children) {
        children.push_back(child.second.get());
    }
    std::stable_sort(children.begin(), children.end(),
                     [](const Node *a, const Node *b) { return a->size > b->size; });
    return children;
}

void fill(HDC dc, const RECT &rect, COLORREF colour)
{
    HBRUSH brush = CreateSolidBrush(colour);
    FillRect(dc, &rect, brush);
    DeleteObject(brush);
}

void drawText(HDC dc, const RECT &cell, const std::string &text, COLORREF background,
              COLORREF foreground)
{
    const std::u16string wide = widen(text);
    SIZE                 extent = {0, 0};
    GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &extent);
    const int width = cell.right - cell.left;
    const int x = extent.cx > width ? cell.left : cell.left + (width - extent.cx) / 2;
    const int y = cell.top + std::max(0, (int(cell.bottom - cell.top) - int(extent.cy)) / 2);
    SetBkColor(dc, background);
    SetTextColor(dc, foreground);
    ExtTextOutW(dc, x, y, ETO_OPAQUE | ETO_CLIPPED, &cell, wide.c_str(),
                static_cast<UINT>(wide.size()), nullptr);
}

// Draws `children` (of a node at `depth`) within [left, right).
void drawChildren(HDC dc, const std::vector<Node *> &children, int depth, int left, int right,
                  int clientWidth, int clientHeight)
{
    WindowState &window = windowState();
    const int    skip = window.zoomed ? 0 : 2;
    const bool   drawn = depth >= skip;
    const int    top = (depth - skip) * k_ROW_HEIGHT;
    if (drawn && top >= clientHeight) {
        return;  // below the client area
    }
    const std::uint64_t total = window.displayedTotal;
    int                 x = left;
    for (Node *child : children) {
        if (x >= right) {
            break;
        }
        const int width = total ? static_cast<int>(clientWidth * window.magnification *
                                                   static_cast<double>(child->size) / total)
                                : 0;
        if (drawn && width < k_MIN_BOX_WIDTH) {
            break;  // it and its smaller siblings are too narrow
        }
        const int boxRight = std::min(x + width, right);
        if (drawn) {
            const int         percent = percentOf(child->size, total);
            const std::string text = boxText(*child, total, depth == 0);
            if (top > 0) {
                // Joins the row to its parent above, at the box's centre.
                const int centre = (x + boxRight) / 2;
                fill(dc, RECT{centre, top, centre + 1, top + k_TEXT_HEIGHT},
                     RGB(255, 255, 255));
            }
            const RECT cell = {x + 1, top + k_ROW_HEIGHT - k_TEXT_HEIGHT, boxRight - 1,
                               top + k_ROW_HEIGHT};
            drawText(dc, cell, text, MemoryTreeWindow::boxColour(percent),
                     MemoryTreeWindow::textColour(percent));
            window.hits.push_back(
                {RECT{x + 1, top, boxRight - 1, top + k_ROW_HEIGHT}, text, child->name, child});
        }
        drawChildren(dc, sortedChildren(*child), depth + 1, x, boxRight, clientWidth,
                     clientHeight);
        x += width;
    }
}

std::string statusLine()
{
    WindowState                   &window = windowState();
    const MemoryTreeWindow::Source &source = MemoryTreeWindow::source();
    char                           text[512];
    std::snprintf(text, sizeof text,
                  "%s instrumented memory: %lluMB; Instrumentation: %lld+%lld MB; Unique Call "
                  "Stacks: %zu AllocCount: %llu InstrumentedAllocCount: %llu; Build: %d ms "
                  "Draw: %d ms",
                  window.zoomed ? "Partial" : "Total",
                  static_cast<unsigned long long>(window.displayedTotal / 1048576),
                  static_cast<long long>(source.bookkeepingBytes() / 1048576),
                  static_cast<long long>(window.treeBytes / 1048576), window.uniqueStacks,
                  static_cast<unsigned long long>(source.allocationCount()),
                  static_cast<unsigned long long>(source.trackedAllocationCount()),
                  static_cast<int>(window.buildSeconds * 1000), window.drawMs);
    return text;
}

Node *hit(int x, int y)
{
    WindowState &window = windowState();
    window.hoverText.clear();
    if (x < 0 || y < 0) {
        return nullptr;
    }
    auto first = std::lower_bound(window.hits.begin(), window.hits.end(), y,
                                  [](const HitEntry &entry, int v) { return entry.rect.bottom < v; });
    for (auto it = first; it != window.hits.end(); ++it) {
        if (it->rect.top > y) {
            break;
        }
        if (x >= it->rect.left && x < it->rect.right && y >= it->rect.top &&
            y < it->rect.bottom) {
            window.hoverText = it->text;
            return it->node;
        }
    }
    return nullptr;
}

void paint(HWND hwnd)
{
    WindowState &window = windowState();
    PAINTSTRUCT  ps;
    HDC          windowDc = BeginPaint(hwnd, &ps);
    RECT         client;
    GetClientRect(hwnd, &client);
    const int width = client.right - client.left;
    const int height = client.bottom - client.top;
    if (!window.bitmap || window.bitmapWidth != width || window.bitmapHeight != height) {
        if (window.bitmap) {
            DeleteObject(window.bitmap);
        }
        window.bitmap = CreateCompatibleBitmap(windowDc, std::max(width, 1), std::max(height, 1));
        window.bitmapWidth = width;
        window.bitmapHeight = height;
    }
    HDC     dc = CreateCompatibleDC(windowDc);
    HGDIOBJ oldBitmap = SelectObject(dc, window.bitmap);
    fill(dc, client, RGB(0, 0, 0));
    if (!window.root) {
        MemoryTreeWindow::rebuild();
    }
    HGDIOBJ    oldFont = window.font ? SelectObject(dc, window.font) : nullptr;
    const auto start = std::chrono::steady_clock::now();
    window.hits.clear();
    {
        std::vector<Node *> first;
        if (window.zoomed) {
            first.push_back(window.zoomed);
        }
        else if (window.root) {
            first = sortedChildren(*window.root);
        }
        drawChildren(dc, first, 0, 0, width, width, height - k_TEXT_HEIGHT);
        std::stable_sort(window.hits.begin(), window.hits.end(),
                         [](const HitEntry &a, const HitEntry &b) {
                             return a.rect.bottom < b.rect.bottom;
                         });
    }
    window.drawMs = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - start)
                                         .count());
    const RECT status = {0, height - k_TEXT_HEIGHT, width, height};
    fill(dc, status, RGB(0, 0, 0));
    const std::u16string line = widen(statusLine());
    SetBkColor(dc, RGB(0, 0, 0));
    SetTextColor(dc, RGB(255, 255, 255));
    ExtTextOutW(dc, 0, height - k_TEXT_HEIGHT, ETO_OPAQUE | ETO_CLIPPED, &status, line.c_str(),
                static_cast<UINT>(line.size()), nullptr);
    if (oldFont) {
        SelectObject(dc, oldFont);
    }
    BitBlt(windowDc, 0, 0, width, height, dc, 0, 0, SRCCOPY);
    SelectObject(dc, oldBitmap);
    DeleteDC(dc);
    EndPaint(hwnd, &ps);

    const std::string before = window.hoverText;
    hit(window.hover.x, window.hover.y);
    if (before != window.hoverText) {
        setTitle();
    }
}

void destroyed()
{
    WindowState &window = windowState();
    if (window.bitmap) {
        DeleteObject(window.bitmap);
    }
    KillTimer(window.hwnd, k_TIMER_ID);
    if (window.font) {
        DeleteObject(window.font);
    }
    window = WindowState();  // the tree, the zoom and the handle go
}

LRESULT windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    WindowState &window = windowState();
    switch (message) {
      case WM_CREATE: {
        const LRESULT result = DefWindowProcW(hwnd, message, wParam, lParam);
        SetTimer(hwnd, k_TIMER_ID, k_TIMER_MS, nullptr);
        LOGFONTW font = {};
        font.lfHeight = -8;
        font.lfWeight = 400;         // normal
        font.lfCharSet = 1;          // default character set
        font.lfQuality = 2;          // proof quality
        font.lfPitchAndFamily = 2;   // variable pitch
        const std::u16string face = u"MS Sans Serif";
        std::copy(face.begin(), face.end(), font.lfFaceName);
        window.font = CreateFontIndirectW(&font);
        return result;
      }
      case WM_PAINT: paint(hwnd); return 0;
      case WM_ERASEBKGND: return 1;
      case WM_SIZE: InvalidateRect(hwnd, nullptr, FALSE); return 0;
      case WM_TIMER:
        if (wParam == k_TIMER_ID) {
            POINT cursor;
            RECT  frame;
            if (GetCursorPos(&cursor) && GetWindowRect(hwnd, &frame) &&
                (cursor.x < frame.left || cursor.x >= frame.right || cursor.y < frame.top ||
                 cursor.y >= frame.bottom)) {
                window.hover = {-1, -1};
            }
            if (!window.zoomed) {
                MemoryTreeWindow::rebuild();
                InvalidateRect(hwnd, nullptr, FALSE);
            }
        }
        return 0;
      case WM_MOUSEMOVE: {
        window.hover = {static_cast<short>(lParam & 0xFFFF),
                        static_cast<short>((lParam >> 16) & 0xFFFF)};
        const std::string before = window.hoverText;
        hit(window.hover.x, window.hover.y);
        if (before != window.hoverText) {
            setTitle();
        }
        return 0;
      }
      case WM_LBUTTONDOWN: {
        window.hover = {static_cast<short>(lParam & 0xFFFF),
                        static_cast<short>((lParam >> 16) & 0xFFFF)};
        Node *node = hit(window.hover.x, window.hover.y);
        if (node && node != window.zoomed) {
            if (window.zoomed) {
                window.back.push_back(window.zoomed);
            }
            zoomInto(node);
        }
        return 0;
      }
      case WM_MOUSEWHEEL:
        if ((wParam & 0xFFFF) & MK_CONTROL) {
            const int notches = static_cast<short>((wParam >> 16) & 0xFFFF) / 120;
            window.magnification =
                std::max(1.0, window.magnification * std::pow(1.2, notches));
            InvalidateRect(hwnd, nullptr, FALSE);
            return 0;
        }
        return DefWindowProcW(hwnd, message, wParam, lParam);
      case WM_CONTEXTMENU: {
        HMENU menu = CreatePopupMenu();
        for (const auto &entry : MemoryTreeWindow::menuEntries()) {
            AppendMenuW(menu, MF_STRING, entry.first, widen(entry.second).c_str());
        }
        POINT cursor = {0, 0};
        GetCursorPos(&cursor);
        TrackPopupMenu(menu, 0, cursor.x, cursor.y, 0, hwnd, nullptr);
        DestroyMenu(menu);
        return 0;
      }
      case WM_COMMAND:
        switch (wParam & 0xFFFF) {
          case k_RESET_ZOOM:
            window.magnification = 1.0;
            InvalidateRect(hwnd, nullptr, FALSE);
            break;
          case k_GO_BACK:
            if (!window.back.empty()) {
                Node *previous = window.back.back();
                window.back.pop_back();
                zoomInto(previous);
                break;
            }
            MemoryTreeWindow::goHome();
            break;
          case k_GO_HOME: MemoryTreeWindow::goHome(); break;
        }
        return 0;
      case WM_CLOSE:
        window.zoomed = nullptr;
        return DefWindowProcW(hwnd, message, wParam, lParam);
      case WM_DESTROY: destroyed(); return 0;
      case WM_USER + 1000: return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // close unnamed namespace

MemoryTreeWindow::Source &MemoryTreeWindow::source()
{
    static Source source{
        [](const std::function<void(const std::uintptr_t *, int, std::uint64_t)> &visit) {
            MemoryTracker::forEachCallStack(visit);
        },
        [] { return MemoryTracker::shimRecord().trackedBytes(); },
        [](std::uintptr_t address) {
            std::string name;
            MemoryTracker::lookupSymbol(address, &name, false);
            return name;
        },
        [] { return MemoryTracker::bookkeepingBytes(); },
        [] { return MemoryTracker::allocationCount(); },
        [] { return MemoryTracker::trackedAllocationCount(); }};
    return source;
}

void MemoryTreeWindow::open()
{
    WindowState &window = windowState();
    if (window.hwnd) {
        return;
    }
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = &windowProc;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.lpszClassName = k_CLASS_NAME;
    RegisterClassExW(&windowClass);  // fails harmlessly when registered before

    const std::u16string title = widen(std::to_string(GetCurrentProcessId()));
    window.hwnd = CreateWindowExW(0, k_CLASS_NAME, title.c_str(),
                                  WS_OVERLAPPEDWINDOW | WS_VISIBLE | k_CLIP_SIBLINGS |
                                      WS_CLIPCHILDREN,
                                  10, 10, 1000, 600, nullptr, nullptr, nullptr, nullptr);
}

HWND MemoryTreeWindow::handle()
{
    return windowState().hwnd;
}

std::uint64_t MemoryTreeWindow::rebuild()
{
    WindowState &window = windowState();
    const auto   start = std::chrono::steady_clock::now();
    window.building = true;
    window.hits.clear();
    window.zoomed = nullptr;  // its node goes with the old tree
    window.back.clear();
    window.root = std::make_unique<Node>();
    window.treeBytes = sizeof(Node);
    window.uniqueStacks = 0;

    const Source &source = MemoryTreeWindow::source();
    std::vector<std::pair<std::vector<std::uintptr_t>, std::uint64_t>> stacks;
    source.forEachCallStack(
        [&stacks](const std::uintptr_t *addresses, int count, std::uint64_t bytes) {
            stacks.emplace_back(std::vector<std::uintptr_t>(addresses, addresses + count), bytes);
        });
    window.uniqueStacks = stacks.size();
    auto lastTitle = start;
    bool titled = false;
    for (std::size_t done = 0; done < stacks.size(); ++done) {
        Node *node = window.root.get();
        for (std::uintptr_t address : stacks[done].first) {
            std::unique_ptr<Node> &child = node->children[address];
            if (child) {
                child->size += stacks[done].second;
            }
            else {
                child = std::make_unique<Node>();
                child->size = stacks[done].second;
                child->name = source.name(address);
                window.treeBytes += sizeof(Node) + child->name.capacity();
            }
            node = child.get();
        }
        window.progress = static_cast<int>(100 * (done + 1) / stacks.size());
        const auto now = std::chrono::steady_clock::now();
        if (window.hwnd && now - lastTitle >= std::chrono::seconds(1)) {
            setTitle();
            lastTitle = now;
            titled = true;
        }
    }
    window.displayedTotal = source.trackedBytes();
    window.buildSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    window.building = false;
    if (titled) {
        setTitle();
    }
    return window.displayedTotal;
}

std::vector<MemoryTreeWindow::Box> MemoryTreeWindow::boxes()
{
    std::vector<Box> result;
    for (const HitEntry &entry : windowState().hits) {
        result.push_back({int(entry.rect.left), int(entry.rect.top), int(entry.rect.right),
                          int(entry.rect.bottom), entry.text, entry.name});
    }
    return result;
}

std::string MemoryTreeWindow::hitTest(int x, int y)
{
    hit(x, y);
    return windowState().hoverText;
}

bool MemoryTreeWindow::zoomIntoBoxNamed(const std::string &name)
{
    for (const HitEntry &entry : windowState().hits) {
        if (entry.name == name) {
            WindowState &window = windowState();
            if (entry.node != window.zoomed) {
                if (window.zoomed) {
                    window.back.push_back(window.zoomed);
                }
                zoomInto(entry.node);
            }
            return true;
        }
    }
    return false;
}

void MemoryTreeWindow::goHome()
{
    WindowState &window = windowState();
    window.zoomed = nullptr;
    window.displayedTotal = source().trackedBytes();
    window.back.clear();
    if (window.hwnd) {
        InvalidateRect(window.hwnd, nullptr, FALSE);
    }
}

bool MemoryTreeWindow::isZoomed()
{
    return windowState().zoomed != nullptr;
}

double MemoryTreeWindow::magnification()
{
    return windowState().magnification;
}

std::string MemoryTreeWindow::statusText()
{
    return statusLine();
}

std::string MemoryTreeWindow::titleText()
{
    WindowState &window = windowState();
    char         text[512];
    if (window.building) {
        std::snprintf(text, sizeof text, "Memory - PID: %u: %s: [%d%%]",
                      static_cast<unsigned>(GetCurrentProcessId()), window.hoverText.c_str(),
                      window.progress);
    }
    else {
        std::snprintf(text, sizeof text, "Memory - PID: %u: %s",
                      static_cast<unsigned>(GetCurrentProcessId()), window.hoverText.c_str());
    }
    return text;
}

std::vector<std::pair<int, std::string>> MemoryTreeWindow::menuEntries()
{
    std::vector<std::pair<int, std::string>> entries;
    if (windowState().zoomed) {
        entries.emplace_back(k_GO_BACK, "Go Back");
        entries.emplace_back(k_GO_HOME, "Go Home");
    }
    if (windowState().magnification > 1.0) {
        entries.emplace_back(k_RESET_ZOOM, "Reset Zoom");
    }
    return entries;
}

std::uint32_t MemoryTreeWindow::boxColour(int percent)
{
    return RGB(static_cast<BYTE>(16 + 32 * percent / 100),
               static_cast<BYTE>(64 + 128 * percent / 100),
               static_cast<BYTE>(128 + 64 * percent / 100));
}

std::uint32_t MemoryTreeWindow::textColour(int percent)
{
    return percent > 50 ? RGB(0, 0, 0) : RGB(255, 255, 255);
}

std::uint32_t MemoryTreeWindow::backBufferPixel(int x, int y)
{
    WindowState &window = windowState();
    if (!window.bitmap) {
        return CLR_INVALID;
    }
    HDC     screen = GetDC(nullptr);
    HDC     dc = CreateCompatibleDC(screen);
    HGDIOBJ old = SelectObject(dc, window.bitmap);
    const COLORREF colour = GetPixel(dc, x, y);
    SelectObject(dc, old);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    return colour;
}

}  // namespace vibu
