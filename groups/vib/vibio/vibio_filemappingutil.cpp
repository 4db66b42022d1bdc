#include <vibio_filemappingutil.h>

#include <kivl_log.h>
#include <kivl_logstream.h>

#include <winbase_handles.h>
#include <winbase_lasterror.h>
#include <winbase_process.h>

#include <cerrno>

#include <sys/mman.h>

namespace vibio {
namespace {

KIVL_LOG_SET_CATEGORY("vibio.FileMappingUtil");

}  // close unnamed namespace

int FileMappingUtil::mapView(const void **address, int fd, std::size_t size)
{
    void *view = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) {
        KIVL_LOG_ERROR << "Failed to open open view of mapped file, err: "
                       << errno;
        return -1;
    }
    *address = view;
    return 0;
}

int FileMappingUtil::unmapView(const void *address, std::size_t size)
{
    return ::munmap(const_cast<void *>(address), size) == 0 ? 0 : -1;
}

int FileMappingUtil::duplicateHandle(HANDLE *result,
                                     DWORD   processId,
                                     HANDLE  source)
{
    HANDLE process = OpenProcess(PROCESS_DUP_HANDLE, FALSE, processId);
    if (!process) {
        KIVL_LOG_ERROR << "Failed to open handle to process, err: "
                       << GetLastError();
        return -1;
    }
    const BOOL ok = DuplicateHandle(process, source, GetCurrentProcess(),
                                    result, 0, FALSE, DUPLICATE_SAME_ACCESS);
    const DWORD error = GetLastError();
    CloseHandle(process);
    if (!ok) {
        KIVL_LOG_ERROR << "Failed to duplicate handle, err: " << error;
        return -1;
    }
    return 0;
}

}  // namespace vibio
