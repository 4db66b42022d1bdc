/*
 * Runs file dialogs as a meeting between two threads. The calling thread records its request,
 * queues an entry that lives on its own stack and sleeps; a test thread fills in the oldest
 * entry's answer and wakes it, and the caller then writes the text into its own buffer. Everything
 * shared sits in one Dialogs object under one mutex. A single condition variable announces both
 * new dialogs and new answers, so each waiter rechecks its own condition.
 */
#include <wincom_filedialog.h>

#include <winbase_lasterror.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace {

typedef wincom::FileDialogTestHook Hook;

// The answer to one dialog: the units to write, or none for cancel.
struct Answer {
    std::optional<std::u16string> text;             // multiple form
    std::u16string                singleFallback;   // the form without multi-select
};

// Lives on the stack of runDialog. The queue may point to it because runDialog can't return before
// an answer is set, and answerOldest sets the answer and removes the pointer under one lock.
struct OpenDialog {
    std::size_t           call;
    bool                  multiSelect;
    std::optional<Answer> answer;
};

struct Dialogs {
    std::mutex              mutex;
    std::condition_variable changed;
    std::vector<Hook::Call> calls;
    std::deque<OpenDialog *> open;
    // Keeps call numbers stable across resets: after three calls and a reset base is 3, so the
    // next call is number 3 and sits at calls[0].
    std::size_t             base = 0;  // index of calls[0] among all calls
};

Dialogs &dialogs()
{
    static Dialogs *instance = new Dialogs;  // never destroyed: used at exit
    return *instance;
}

std::u16string textAt(LPCWSTR text)
{
    return text ? std::u16string(text) : std::u16string();
}

// The strings of a filter list (each terminated, one more terminator at
// the end).
std::vector<std::u16string> splitFilters(LPCWSTR filter)
{
    std::vector<std::u16string> strings;
    while (filter && *filter) {
        strings.emplace_back(filter);
        filter += strings.back().size() + 1;
    }
    return strings;
}

// Copies the texts, so the record stays valid after the caller frees or changes its buffers.
Hook::Call record(const OPENFILENAMEW &ofn, bool save)
{
    Hook::Call call;
    call.save          = save;
    call.structSize    = ofn.lStructSize;
    call.owner         = ofn.hwndOwner;
    call.flags         = ofn.Flags;
    call.filterIndex   = ofn.nFilterIndex;
    call.maxFile       = ofn.nMaxFile;
    call.custData      = ofn.lCustData;
    call.hasFilter     = ofn.lpstrFilter != nullptr;
    call.filters       = splitFilters(ofn.lpstrFilter);
    call.hasTitle      = ofn.lpstrTitle != nullptr;
    call.title         = textAt(ofn.lpstrTitle);
    call.hasInitialDir = ofn.lpstrInitialDir != nullptr;
    call.initialDir    = textAt(ofn.lpstrInitialDir);
    if (ofn.lpstrFile && ofn.nMaxFile) {
        LPCWSTR begin = ofn.lpstrFile;
        // The search stops at nMaxFile, so a buffer without a terminator is taken whole and never
        // read past its end.
        LPCWSTR end   = std::find(begin, begin + ofn.nMaxFile, u'\0');
        call.proposedName.assign(begin, end);
    }
    return call;
}

// Writes `text` into the caller's buffer; false (the units needed in the
// first unit) when it does not fit.
bool deliver(OPENFILENAMEW *ofn, const std::u16string &text)
{
    // `text` already counts its terminators, so a length equal to nMaxFile still fits: "/a" needs
    // 3 units.
    if (!ofn->lpstrFile || text.size() > ofn->nMaxFile) {
        if (ofn->lpstrFile && ofn->nMaxFile) {
            // The needed length has to fit in one 16-bit unit, so it is capped at 0xffff. With no
            // buffer, or one of zero units, nothing is written.
            ofn->lpstrFile[0] = static_cast<WCHAR>(std::min<std::size_t>(text.size(), 0xffff));
        }
        return false;
    }
    std::copy(text.begin(), text.end(), ofn->lpstrFile);
    return true;
}

// Handles both dialogs from request to result. The lock is held throughout except during the wait,
// and a null record is turned away before anything is recorded.
BOOL runDialog(OPENFILENAMEW *ofn, bool save)
{
    Dialogs &state = dialogs();
    std::unique_lock<std::mutex> guard(state.mutex);
    if (!ofn) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    state.calls.push_back(record(*ofn, save));
    // Numbered over all calls, not by position, since reset may empty the vector while this dialog
    // waits.
    const std::size_t call = state.base + state.calls.size() - 1;
    // The call is already recorded, and its result stays at the default FALSE.
    if (ofn->lStructSize != sizeof(OPENFILENAMEW)) {
        return FALSE;
    }
    OpenDialog dialog{call,
                      !save && (ofn->Flags & OFN_ALLOWMULTISELECT) &&
                          (ofn->Flags & OFN_EXPLORER),
                      std::nullopt};
    state.open.push_back(&dialog);
    state.changed.notify_all();
    // Waiting releases the mutex, which lets the hook and other dialogs in. The predicate matters
    // because notify_all wakes every waiter, including dialogs whose answer hasn't come.
    state.changed.wait(guard, [&] { return dialog.answer.has_value(); });
    const Answer &answer = *dialog.answer;
    bool          ok     = false;
    if (answer.text) {
        ok = deliver(ofn, dialog.multiSelect ? *answer.text : answer.singleFallback);
    }
    // A reset during the wait drops this record. If call is 3 and base has moved to 4, there is
    // nothing left to update, and the subtraction would wrap around.
    if (call >= state.base) {
        state.calls[call - state.base].result = ok ? TRUE : FALSE;
    }
    state.changed.notify_all();
    return ok ? TRUE : FALSE;
}

// The answer is copied into the dialog, so the caller's temporary may go away. A true result means
// the answer was handed over; the waiting thread may not yet have written its buffer or its
// recorded result.
bool answerOldest(const Answer &answer)
{
    Dialogs                    &state = dialogs();
    std::lock_guard<std::mutex> guard(state.mutex);
    if (state.open.empty()) {
        return false;
    }
    state.open.front()->answer = answer;
    state.open.pop_front();
    state.changed.notify_all();
    return true;
}

}  // close unnamed namespace

BOOL GetOpenFileNameW(LPOPENFILENAMEW lpofn)
{
    return runDialog(lpofn, false);
}

BOOL GetSaveFileNameW(LPOPENFILENAMEW lpofn)
{
    return runDialog(lpofn, true);
}

namespace wincom {

bool FileDialogTestHook::waitForOpen(std::size_t count, std::chrono::milliseconds timeout)
{
    Dialogs                     &state = dialogs();
    std::unique_lock<std::mutex> guard(state.mutex);
    // More open dialogs than asked for also count, so a late waiter doesn't miss its moment.
    return state.changed.wait_for(guard, timeout, [&] { return state.open.size() >= count; });
}

std::vector<FileDialogTestHook::Call> FileDialogTestHook::calls()
{
    Dialogs                    &state = dialogs();
    std::lock_guard<std::mutex> guard(state.mutex);
    return state.calls;
}

std::size_t FileDialogTestHook::openCount()
{
    Dialogs                    &state = dialogs();
    std::lock_guard<std::mutex> guard(state.mutex);
    return state.open.size();
}

bool FileDialogTestHook::chooseFile(const std::u16string &path)
{
    std::u16string text = path;
    text += u'\0';
    // For "/tmp/a.txt", 10 units, the single form is 11 units long and the multiple form 12.
    return answerOldest(Answer{text + u'\0', text});
}

bool FileDialogTestHook::chooseFiles(const std::u16string              &folder,
                                     const std::vector<std::u16string> &names)
{
    std::u16string text = folder;
    text += u'\0';
    // Folder "/d" with names "a" and "b" gives "/d\0a\0b\0\0", 8 units, while the single form is
    // "/d/a\0". With no names, both forms hold just the folder and its terminators.
    for (const std::u16string &name : names) {
        text += name;
        text += u'\0';
    }
    text += u'\0';
    std::u16string single = folder;
    if (!names.empty()) {
        single += u'/';
        single += names.front();
    }
    single += u'\0';
    return answerOldest(Answer{text, single});
}

bool FileDialogTestHook::cancel()
{
    // The missing text is what marks a cancel; the fallback is then never read.
    return answerOldest(Answer{std::nullopt, std::u16string()});
}

void FileDialogTestHook::reset()
{
    Dialogs                    &state = dialogs();
    std::lock_guard<std::mutex> guard(state.mutex);
    // Must come before the clear, while size() still tells how many numbers have been used.
    state.base += state.calls.size();
    state.calls.clear();
}

}  // namespace wincom
