/*
 * Replaces two shell calls with entries in one process-wide record, and answers each with a result
 * that tests can preset. The calls and the test hook reach that record through the same accessor
 * and hold its mutex while they use it. A preset failure stays in force until it is replaced or
 * reset, and a call that fails this way is still recorded.
 */
#include <wincom_shellexecute.h>

#include <wincom_unknown.h>

#include <mutex>

namespace {

using wincom::ShellExecuteTestHook;

struct ShellRecord {
    std::mutex                               mutex;
    std::vector<ShellExecuteTestHook::Execution> executions;
    std::vector<std::u16string>              selections;
    int                                      executeFailure = 0;
    HRESULT                                  selectFailure  = 0;
};

// The record is made on first use and never destroyed, so a call made during static destruction
// still finds a usable mutex.
ShellRecord& shellRecord()
{
    static ShellRecord *r = new ShellRecord;  // lives as long as the process
    return *r;
}

// Constructing a string from a null pointer is undefined, so null becomes empty here.
std::u16string textOf(LPCWSTR text)
{
    return text ? std::u16string(text) : std::u16string();
}

constexpr INT_PTR k_SUCCESS = 42;

}  // close unnamed namespace

HINSTANCE ShellExecuteW(HWND, LPCWSTR lpOperation, LPCWSTR lpFile, LPCWSTR, LPCWSTR, INT nShowCmd)
{
    ShellRecord& r = shellRecord();
    std::lock_guard<std::mutex> guard(r.mutex);
    r.executions.push_back({textOf(lpOperation), textOf(lpFile), nShowCmd});
    // The number itself becomes the handle: a preset 31 comes back as 31, a preset 0 as 42.
    const INT_PTR answer = r.executeFailure ? r.executeFailure : k_SUCCESS;
    return reinterpret_cast<HINSTANCE>(answer);
}

HRESULT SHOpenFolderAndSelectItems(PCIDLIST_ABSOLUTE pidlFolder, UINT, PCUITEMID_CHILD_ARRAY, DWORD)
{
    if (!pidlFolder) {
        return E_INVALIDARG;
    }
    char16_t path[MAX_PATH] = {};
    SHGetPathFromIDListW(pidlFolder, path);
    ShellRecord& r = shellRecord();
    std::lock_guard<std::mutex> guard(r.mutex);
    r.selections.push_back(path);
    return r.selectFailure;
}

namespace wincom {

std::vector<ShellExecuteTestHook::Execution> ShellExecuteTestHook::executions()
{
    ShellRecord& r = shellRecord();
    std::lock_guard<std::mutex> guard(r.mutex);
    // The copy is made before the guard lets go, so the caller can read it while other threads
    // record.
    return r.executions;
}

std::vector<std::u16string> ShellExecuteTestHook::selections()
{
    ShellRecord& r = shellRecord();
    std::lock_guard<std::mutex> guard(r.mutex);
    return r.selections;
}

void ShellExecuteTestHook::reset()
{
    ShellRecord& r = shellRecord();
    std::lock_guard<std::mutex> guard(r.mutex);
    r.executions.clear();
    r.selections.clear();
    r.executeFailure = 0;
    r.selectFailure  = 0;
}

void ShellExecuteTestHook::failExecute(int code)
{
    ShellRecord& r = shellRecord();
    std::lock_guard<std::mutex> guard(r.mutex);
    r.executeFailure = code;
}

void ShellExecuteTestHook::failSelect(HRESULT result)
{
    ShellRecord& r = shellRecord();
    std::lock_guard<std::mutex> guard(r.mutex);
    r.selectFailure = result;
}

}  // close namespace wincom
