#include <winbase_thread.h>

#include <winbase_handles.h>
#include <winbase_lasterror.h>
#include <winbase_object.h>

#include <cstdio>

#include <unistd.h>

namespace winbase {
namespace {

class ThreadObject : public Object {
  public:
    explicit ThreadObject(DWORD tid)
    : Object(ObjectKind::e_THREAD)
    , d_tid(tid)
    {
    }

    DWORD tid() const { return d_tid; }

    ~ThreadObject() override = default;

  protected:
    void destroy() override { destroyOnPages(this); }

  private:
    const DWORD d_tid;
};

}  // close unnamed namespace

bool ThreadObjectUtil::lookup(HANDLE thread, DWORD *threadId, DWORD *access)
{
    if (thread == k_CURRENT_THREAD_HANDLE) {
        *threadId = currentThreadId();
        *access   = THREAD_ALL_ACCESS;
        return true;
    }
    ObjectPtr<Object> object = HandleTable::lookup(thread, ObjectKind::e_THREAD, access);
    if (!object) {
        return false;
    }
    *threadId = static_cast<ThreadObject *>(object.get())->tid();
    return true;
}

}  // namespace winbase

HANDLE OpenThread(DWORD dwDesiredAccess, BOOL, DWORD dwThreadId)
{
    using namespace winbase;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%u", dwThreadId);
    if (dwThreadId == 0 || access(path, F_OK) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    ObjectPtr<ThreadObject> thread = makeOnPages<ThreadObject>(dwThreadId);
    if (!thread) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return HandleTable::insert(ObjectPtr<Object>::share(thread.get()), dwDesiredAccess);
}

DWORD GetThreadId(HANDLE Thread)
{
    using namespace winbase;
    DWORD tid    = 0;
    DWORD access = 0;
    return ThreadObjectUtil::lookup(Thread, &tid, &access) ? tid : 0;
}
