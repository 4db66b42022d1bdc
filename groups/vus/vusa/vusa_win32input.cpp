#include <vusa_win32input.h>

#include <zukp_engine.h>
#include <zukp_scriptobject.h>
#include <zukt_callcontext.h>
#include <zuku_callutil.h>

#include <kemb_charconvertutf16.h>
#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>

#include <kivl_log.h>
#include <kivl_logstream.h>

#include <winuser_inject.h>
#include <winuser_input.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

namespace vusa {
namespace {

KIVL_LOG_SET_CATEGORY("VUSA.WIN32APIADAPTER");

typedef std::pair<const void *, int> HookKey;

// One registered callback; the strong reference keeps the function alive
// while it is registered.
struct HookEntry {
    zukp::ScriptObject                              *function;
    std::shared_ptr<kyrma::ManagedPtr<zukp::ScriptObject>> kept;
};

struct MouseHookTable {
    std::mutex                    mutex;
    std::map<HookKey, HookEntry>  entries;
    int                           lastId = 0;
    HHOOK                         hook   = nullptr;
};

MouseHookTable &mouseHookTable()
{
    static MouseHookTable *table = new MouseHookTable;  // outlives static destructors
    return *table;
}

int layoutValue(HKL layout)
{
    return int(reinterpret_cast<std::intptr_t>(layout));
}

// Removes the system hook once the table is empty; under the lock.
void unhookWhenEmpty(MouseHookTable &table)
{
    if (table.entries.empty() && table.hook) {
        UnhookWindowsHookEx(table.hook);
        table.hook = nullptr;
    }
}

// Calls `function` with the message and the event's map.
void callMouseCallback(zukp::ScriptObject *function, WPARAM message, const MSLLHOOKSTRUCT &data)
{
    kemma::LocalSequentialAllocator<256> arena;
    zukt::CallContext                    context(&arena);
    kemd::ManagedDatum                   event(&arena);
    kemd::DatumError                     error;
    if (Win32ResultConversion::fromMouseHookData(&event, &error, data) != 0) {
        KIVL_LOG_ERROR << "Could not convert the mouse event: " << error.message();
        return;
    }
    const kemd::Datum arguments[2] = {
        Win32ResultConversion::fromUnsignedInt(static_cast<unsigned int>(message)),
        event.datum()};
    const kemd::Datum  value = zuku::CallUtil::callFunction(function, 2, &context, arguments, &arena);
    kemd::ManagedDatum outcome(&arena);
    zuku::CallUtil::takeResult(&context, value, &outcome);
    if (outcome.datum().type() == kemd::Datum::e_ERROR) {
        KIVL_LOG_ERROR << "Error invoking mouse hook callback: "
                       << outcome.datum().theError().message();
    }
}

}  // close unnamed namespace

// ---- Keys

bool Win32Input::getKeyState(int virtualKey)
{
    return GetKeyState(virtualKey) < 0;
}

int Win32Input::getKeyStateReal(int virtualKey)
{
    return GetKeyState(virtualKey);
}

bool Win32Input::getAsyncKeyState(int virtualKey)
{
    return GetAsyncKeyState(virtualKey) < 0;
}

int Win32Input::getAsyncKeyStateReal(int virtualKey)
{
    return GetAsyncKeyState(virtualKey);
}

// ---- Layouts

int Win32Input::getKeyboardLayout(int threadId)
{
    return layoutValue(GetKeyboardLayout(DWORD(threadId)));
}

std::pmr::string Win32Input::getKeyboardLayoutName(kemd::ManagedDatum *result)
{
    char16_t name[KL_NAMELENGTH] = {};
    std::pmr::string text(result->allocator());
    if (GetKeyboardLayoutNameW(name)) {
        // The name is what comes before the NUL, never past the buffer.
        std::u16string_view view(name, KL_NAMELENGTH);
        kemb::CharConvertUtf16::utf16ToUtf8(&text, view.substr(0, view.find(u'\0')));
    }
    return text;
}

int Win32Input::loadKeyboardLayout(std::string_view klid, int flags)
{
    std::u16string wide;
    kemb::CharConvertUtf16::utf8ToUtf16(&wide, klid);
    return layoutValue(LoadKeyboardLayoutW(wide.c_str(), UINT(flags)));
}

int Win32Input::activateKeyboardLayout(int layout, int flags)
{
    const HKL handle = reinterpret_cast<HKL>(std::uintptr_t(unsigned(layout)));
    return layoutValue(ActivateKeyboardLayout(handle, UINT(flags)));
}

int Win32Input::getKeyboardType(int typeFlag)
{
    return GetKeyboardType(typeFlag);
}

// ---- Hot keys, injection, cursor

bool Win32Input::registerHotKey(HWND window, int id, unsigned int modifiers, int virtualKey)
{
    return RegisterHotKey(window, id, modifiers, UINT(virtualKey)) != FALSE;
}

bool Win32Input::unregisterHotKey(HWND window, int id)
{
    return UnregisterHotKey(window, id) != FALSE;
}

Win32UnsignedLong Win32Input::sendInput(Win32InputList inputs)
{
    if (inputs.inputs.empty()) {
        return Win32UnsignedLong{0};
    }
    return Win32UnsignedLong{
        SendInput(UINT(inputs.inputs.size()), inputs.inputs.data(), int(sizeof(INPUT)))};
}

Win32UnsignedLong Win32Input::getLastInputInfo()
{
    LASTINPUTINFO info{};
    info.cbSize = sizeof info;
    if (!GetLastInputInfo(&info)) {
        return Win32UnsignedLong{0};
    }
    return Win32UnsignedLong{info.dwTime};
}

POINT Win32Input::getCursorPosition()
{
    POINT point{0, 0};
    if (!GetCursorPos(&point)) {
        point = POINT{0, 0};
    }
    return point;
}

bool Win32Input::setCursorPos(int x, int y)
{
    return SetCursorPos(x, y) != FALSE;
}

int Win32Input::showCursor(bool show)
{
    return ShowCursor(show ? TRUE : FALSE);
}

// ---- Mouse callbacks

int Win32MouseHooks::add(const void *owner, zukp::Engine *engine, zukp::ScriptObject *function)
{
    auto kept = std::make_shared<kyrma::ManagedPtr<zukp::ScriptObject>>(
        engine->makeStrongReference(function));
    MouseHookTable             &table = mouseHookTable();
    std::lock_guard<std::mutex> guard(table.mutex);
    const int id = ++table.lastId;
    table.entries.emplace(HookKey(owner, id), HookEntry{kept->get(), kept});
    if (table.entries.size() == 1) {
        // A failure is not reported: no events arrive, and the next
        // registrations do not try again while the table holds entries.
        table.hook = SetWindowsHookExW(WH_MOUSE_LL, &Win32MouseHooks::lowLevelMouseProc, nullptr, 0);
    }
    return id;
}

bool Win32MouseHooks::remove(const void *owner, int id)
{
    std::shared_ptr<kyrma::ManagedPtr<zukp::ScriptObject>> dropped;  // let go outside the lock
    MouseHookTable                                        &table = mouseHookTable();
    std::lock_guard<std::mutex>                            guard(table.mutex);
    const auto found = table.entries.find(HookKey(owner, id));
    if (found == table.entries.end()) {
        return false;
    }
    dropped = std::move(found->second.kept);
    table.entries.erase(found);
    unhookWhenEmpty(table);
    return true;
}

void Win32MouseHooks::removeAll(const void *owner)
{
    std::vector<std::shared_ptr<kyrma::ManagedPtr<zukp::ScriptObject>>> dropped;
    MouseHookTable             &table = mouseHookTable();
    std::lock_guard<std::mutex> guard(table.mutex);
    for (auto it = table.entries.begin(); it != table.entries.end();) {
        if (it->first.first == owner) {
            dropped.push_back(std::move(it->second.kept));
            it = table.entries.erase(it);
        }
        else {
            ++it;
        }
    }
    unhookWhenEmpty(table);
}

void Win32MouseHooks::references(std::pmr::vector<zukp::ScriptObject *> *out)
{
    MouseHookTable             &table = mouseHookTable();
    std::lock_guard<std::mutex> guard(table.mutex);
    for (const auto &entry : table.entries) {
        out->push_back(entry.second.function);
    }
}

LRESULT Win32MouseHooks::lowLevelMouseProc(int code, WPARAM message, LPARAM data)
{
    MouseHookTable &table = mouseHookTable();
    std::map<HookKey, HookEntry> snapshot;
    {
        std::lock_guard<std::mutex> guard(table.mutex);
        snapshot = table.entries;
    }
    const MSLLHOOKSTRUCT event = *reinterpret_cast<const MSLLHOOKSTRUCT *>(data);
    for (const auto &entry : snapshot) {
        bool live;
        {
            std::lock_guard<std::mutex> guard(table.mutex);
            live = table.entries.count(entry.first) != 0;
        }
        if (live) {
            callMouseCallback(entry.second.function, message, event);
        }
    }
    return CallNextHookEx(nullptr, code, message, data);
}

int Win32MouseHooks::count()
{
    MouseHookTable             &table = mouseHookTable();
    std::lock_guard<std::mutex> guard(table.mutex);
    return int(table.entries.size());
}

bool Win32MouseHooks::hookInstalled()
{
    MouseHookTable             &table = mouseHookTable();
    std::lock_guard<std::mutex> guard(table.mutex);
    return table.hook != nullptr;
}

}  // namespace vusa
