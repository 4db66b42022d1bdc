/*
 * Keeps a process-wide table of key states, which `SendInput` and injected keys change at once
 * under one mutex. `GetKeyState` instead reads the calling thread's queue, under the object lock,
 * so the two answers can differ. The test hooks reset the table and hand out the recorded
 * `SendInput` events.
 */
#include <winuser_input.h>

#include <winuser_keyboard.h>
#include <winuser_state.h>

#include <winbase_object.h>

#include <cstring>
#include <mutex>

namespace {

struct Keyboard {
    std::mutex              mutex;
    BYTE                    state[256] = {};
    std::vector<KEYBDINPUT> injected;
    int                     calls = 0;
};

Keyboard& keyboard()
{
    static Keyboard *k = new Keyboard;   // outlives every static destructor
    return *k;
}

void apply(BYTE *state, const KEYBDINPUT& ki)
{
    winuser::State::applyKey(state, ki.wVk, !(ki.dwFlags & KEYEVENTF_KEYUP));
}

SHORT asKeyState(BYTE key)
{
    // The down bit moves from 0x80 to the sign bit: 0x81 gives 0x8001, negative as a `SHORT`.
    return static_cast<SHORT>(((key & 0x80) ? 0x8000 : 0) | (key & 0x01));
}

}  // close unnamed namespace

BOOL GetKeyboardState(BYTE *lpKeyState)
{
    if (!lpKeyState) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    Keyboard& k = keyboard();
    std::lock_guard<std::mutex> guard(k.mutex);
    std::memcpy(lpKeyState, k.state, sizeof k.state);
    return TRUE;
}

SHORT GetKeyState(int nVirtKey)
{
    std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
    // The mask keeps the index within the 256 entries.
    return asKeyState(winuser::State::currentQueue()->keyState[nVirtKey & 0xFF]);
}

SHORT GetAsyncKeyState(int vKey)
{
    Keyboard& k = keyboard();
    std::lock_guard<std::mutex> guard(k.mutex);
    // Drops the toggle bit, so 0x81 gives 0x8000.
    return static_cast<SHORT>(asKeyState(k.state[vKey & 0xFF]) & 0x8000);
}

UINT SendInput(UINT cInputs, const INPUT *pInputs, int cbSize)
{
    if (cbSize != static_cast<int>(sizeof(INPUT)) || (cInputs && !pInputs)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Every entry is checked before the first is applied, so a rejected call changes nothing.
    for (UINT i = 0; i < cInputs; ++i) {
        if (pInputs[i].type != INPUT_KEYBOARD) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
    }
    if (cInputs == 0) {
        return 0;
    }
    Keyboard& k = keyboard();
    std::lock_guard<std::mutex> guard(k.mutex);
    for (UINT i = 0; i < cInputs; ++i) {
        apply(k.state, pInputs[i].ki);
        k.injected.push_back(pInputs[i].ki);
    }
    ++k.calls;
    // The mutex is still held and is not recursive, so `noteInput` must not call back into
    // anything here that locks it.
    winuser::KeyboardInput::noteInput();
    return cInputs;
}

namespace winuser {

void KeyboardState::applyInjected(WPARAM vk, bool down)
{
    Keyboard& k = keyboard();
    std::lock_guard<std::mutex> guard(k.mutex);
    State::applyKey(k.state, vk, down);
}

void InputTestHook::reset(const BYTE state[256])
{
    Keyboard& k = keyboard();
    std::lock_guard<std::mutex> guard(k.mutex);
    if (state) {
        std::memcpy(k.state, state, sizeof k.state);
    }
    else {
        std::memset(k.state, 0, sizeof k.state);
    }
    k.injected.clear();
    k.calls = 0;
}

std::vector<KEYBDINPUT> InputTestHook::takeInjected()
{
    Keyboard& k = keyboard();
    std::lock_guard<std::mutex> guard(k.mutex);
    std::vector<KEYBDINPUT> out;
    // Swapping empties the record, so each event is handed out once; key states and the call count
    // stay.
    out.swap(k.injected);
    return out;
}

int InputTestHook::sendCalls()
{
    Keyboard& k = keyboard();
    std::lock_guard<std::mutex> guard(k.mutex);
    return k.calls;
}

}  // close namespace winuser
