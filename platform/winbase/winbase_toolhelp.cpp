#include <winbase_toolhelp.h>

#include <winbase_handles.h>
#include <winbase_lasterror.h>
#include <winbase_object.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

// Nothing here may take heap memory: a crash report walks these snapshots.

namespace winbase {
namespace {

// A growable array on pages from mmap.
template <class TYPE>
class PageArray {
  public:
    PageArray() = default;
    PageArray(const PageArray&) = delete;
    PageArray& operator=(const PageArray&) = delete;
    ~PageArray()
    {
        if (d_data) {
            freePages(d_data, d_capacity * sizeof(TYPE));
        }
    }

    bool append(const TYPE *items, std::size_t count)
    {
        if (d_size + count > d_capacity && !grow(d_size + count)) {
            return false;
        }
        std::memcpy(static_cast<void *>(d_data + d_size), items, count * sizeof(TYPE));
        d_size += count;
        return true;
    }

    bool push(const TYPE& item) { return append(&item, 1); }

    TYPE       *data() { return d_data; }
    std::size_t size() const { return d_size; }
    TYPE&       operator[](std::size_t i) { return d_data[i]; }

  private:
    bool grow(std::size_t needed)
    {
        std::size_t capacity = d_capacity ? d_capacity : 4096 / sizeof(TYPE) + 1;
        while (capacity < needed) {
            capacity *= 2;
        }
        auto *fresh = static_cast<TYPE *>(allocatePages(capacity * sizeof(TYPE)));
        if (!fresh) {
            return false;
        }
        if (d_data) {
            std::memcpy(static_cast<void *>(fresh), d_data, d_size * sizeof(TYPE));
            freePages(d_data, d_capacity * sizeof(TYPE));
        }
        d_data     = fresh;
        d_capacity = capacity;
        return true;
    }

    TYPE       *d_data     = nullptr;
    std::size_t d_size     = 0;
    std::size_t d_capacity = 0;
};

// Reads the file at `path` whole; false with errno set on failure.
bool readWholeFile(PageArray<char> *out, const char *path)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char    chunk[4096];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0) {
        if (!out->append(chunk, static_cast<std::size_t>(n))) {
            close(fd);
            errno = ENOMEM;
            return false;
        }
    }
    const int readErrno = errno;
    close(fd);
    errno = readErrno;
    return n == 0;
}

struct DirectoryEntry64 {
    std::uint64_t  d_ino;
    std::int64_t   d_off;
    unsigned short d_reclen;
    unsigned char  d_type;
    char           d_name[1];
};

// Calls `visit(number)` for each entry of `directory` whose name is a
// decimal number; false when the directory cannot be read.
template <class VISITOR>
bool forEachNumberedEntry(const char *directory, VISITOR visit)
{
    const int fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    alignas(8) char buffer[8192];
    long            n;
    while ((n = syscall(SYS_getdents64, fd, buffer, sizeof buffer)) > 0) {
        for (long offset = 0; offset < n;) {
            const auto *entry = reinterpret_cast<const DirectoryEntry64 *>(buffer + offset);
            offset += entry->d_reclen;
            char         *end    = nullptr;
            unsigned long number = std::strtoul(entry->d_name, &end, 10);
            if (end != entry->d_name && *end == '\0') {
                visit(static_cast<DWORD>(number));
            }
        }
    }
    close(fd);
    return true;
}

void copyText(char *destination, std::size_t capacity, const char *source, std::size_t length)
{
    if (length >= capacity) {
        length = capacity - 1;
    }
    std::memcpy(destination, source, length);
    destination[length] = '\0';
}

struct MappedFile {
    std::uintptr_t start;
    std::uintptr_t end;
    bool           executable;
    char           path[MAX_PATH];
};

// Parses /proc/<pid>/maps into one span per file.
bool collectMappedFiles(PageArray<MappedFile> *files, PageArray<char>& maps)
{
    char             *cursor = maps.data();
    char *const       limit  = cursor + maps.size();
    while (cursor < limit) {
        char *lineEnd = static_cast<char *>(std::memchr(cursor, '\n', limit - cursor));
        if (!lineEnd) {
            lineEnd = limit;
        }
        *lineEnd = '\0';
        char          *next  = nullptr;
        std::uintptr_t start = std::strtoull(cursor, &next, 16);
        std::uintptr_t end   = std::strtoull(next + 1, &next, 16);
        const bool     exec  = next + 3 < lineEnd && next[3] == 'x';
        char          *path  = std::strchr(next, '/');
        if (path) {
            MappedFile *found = nullptr;
            for (std::size_t i = 0; i < files->size() && !found; ++i) {
                if (std::strncmp((*files)[i].path, path, MAX_PATH - 1) == 0) {
                    found = &(*files)[i];
                }
            }
            if (found) {
                found->start       = start < found->start ? start : found->start;
                found->end         = end > found->end ? end : found->end;
                found->executable |= exec;
            }
            else {
                MappedFile file = {start, end, exec, {}};
                copyText(file.path, sizeof file.path, path, std::strlen(path));
                if (!files->push(file)) {
                    errno = ENOMEM;
                    return false;
                }
            }
        }
        cursor = lineEnd + 1;
    }
    return true;
}

MODULEENTRY32 moduleEntry(const MappedFile& file, DWORD pid)
{
    MODULEENTRY32 entry = {};
    entry.dwSize        = sizeof entry;
    entry.th32ModuleID  = 1;
    entry.th32ProcessID = pid;
    entry.GlblcntUsage  = 1;
    entry.ProccntUsage  = 1;
    entry.modBaseAddr   = reinterpret_cast<BYTE *>(file.start);
    entry.modBaseSize   = static_cast<DWORD>(file.end - file.start);
    entry.hModule       = reinterpret_cast<HMODULE>(file.start);
    const char *slash   = std::strrchr(file.path, '/');
    const char *leaf    = slash ? slash + 1 : file.path;
    copyText(entry.szModule, sizeof entry.szModule, leaf, std::strlen(leaf));
    copyText(entry.szExePath, sizeof entry.szExePath, file.path, std::strlen(file.path));
    return entry;
}

class SnapshotObject : public Object {
  public:
    SnapshotObject()
    : Object(ObjectKind::e_SNAPSHOT)
    {
    }

    ~SnapshotObject() override = default;

    // Each returns 0 or an errno value.
    int addModules(DWORD pid);
    int addThreads();
    int addProcesses();

    template <class ENTRY>
    BOOL walk(PageArray<ENTRY> *entries, std::size_t *cursor, ENTRY *out, bool first);

    PageArray<MODULEENTRY32>  d_modules;
    PageArray<THREADENTRY32>  d_threads;
    PageArray<PROCESSENTRY32> d_processes;
    std::size_t               d_moduleCursor  = 0;
    std::size_t               d_threadCursor  = 0;
    std::size_t               d_processCursor = 0;

  protected:
    void destroy() override { destroyOnPages(this); }
};

int SnapshotObject::addModules(DWORD pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%u/maps", pid);
    PageArray<char> maps;
    if (!readWholeFile(&maps, path) || !maps.push('\0')) {
        return errno ? errno : ENOMEM;
    }
    PageArray<MappedFile> files;
    if (!collectMappedFiles(&files, maps)) {
        return errno;
    }
    char    program[MAX_PATH] = {};
    std::snprintf(path, sizeof path, "/proc/%u/exe", pid);
    ssize_t length = readlink(path, program, sizeof program - 1);
    std::size_t first = files.size();
    for (std::size_t i = 0; i < files.size() && length > 0; ++i) {
        if (files[i].executable && std::strcmp(files[i].path, program) == 0) {
            first = i;
        }
    }
    if (first == files.size()) {  // program unknown: the first file mapped
        for (std::size_t i = 0; i < files.size() && first == files.size(); ++i) {
            first = files[i].executable ? i : first;
        }
    }
    for (std::size_t pass = 0; pass < 2; ++pass) {
        for (std::size_t i = 0; i < files.size(); ++i) {
            const bool wanted = pass == 0 ? i == first : i != first && files[i].executable;
            if (wanted && !d_modules.push(moduleEntry(files[i], pid))) {
                return ENOMEM;
            }
        }
    }
    return 0;
}

int SnapshotObject::addThreads()
{
    int result = 0;
    forEachNumberedEntry("/proc", [this, &result](DWORD pid) {
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%u/task", pid);
        forEachNumberedEntry(path, [this, pid, &result](DWORD tid) {
            THREADENTRY32 entry      = {};
            entry.dwSize             = sizeof entry;
            entry.th32ThreadID       = tid;
            entry.th32OwnerProcessID = pid;
            entry.tpBasePri          = 8;
            if (!d_threads.push(entry)) {
                result = ENOMEM;
            }
        });
    });
    return result;
}

int SnapshotObject::addProcesses()
{
    int result = 0;
    forEachNumberedEntry("/proc", [this, &result](DWORD pid) {
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%u/stat", pid);
        const int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return;  // ended meanwhile
        }
        char    stat[1024];
        ssize_t n = read(fd, stat, sizeof stat - 1);
        close(fd);
        if (n <= 0) {
            return;
        }
        stat[n] = '\0';
        const char *open  = std::strchr(stat, '(');
        const char *close = std::strrchr(stat, ')');
        if (!open || !close || close < open) {
            return;
        }
        PROCESSENTRY32 entry = {};
        entry.dwSize         = sizeof entry;
        entry.th32ProcessID  = pid;
        entry.pcPriClassBase = 8;
        copyText(entry.szExeFile, sizeof entry.szExeFile, open + 1, close - open - 1);
        // After the name: state, ppid, then 16 more fields to num_threads.
        char *field = const_cast<char *>(close + 2);
        for (int index = 0; index < 18 && *field; ++index) {
            char *next = std::strchr(field, ' ');
            if (index == 1) {
                entry.th32ParentProcessID = static_cast<DWORD>(std::strtoul(field, nullptr, 10));
            }
            if (index == 17) {
                entry.cntThreads = static_cast<DWORD>(std::strtoul(field, nullptr, 10));
            }
            if (!next) {
                break;
            }
            field = next + 1;
        }
        if (!d_processes.push(entry)) {
            result = ENOMEM;
        }
    });
    return result;
}

template <class ENTRY>
BOOL SnapshotObject::walk(PageArray<ENTRY> *entries, std::size_t *cursor, ENTRY *out, bool first)
{
    if (!out || out->dwSize < sizeof(ENTRY)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (first) {
        *cursor = 0;
    }
    if (*cursor >= entries->size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    const DWORD size = out->dwSize;
    *out             = (*entries)[(*cursor)++];
    out->dwSize      = size;
    return TRUE;
}

SnapshotObject *lookupSnapshot(HANDLE handle, ObjectPtr<Object> *holder)
{
    *holder = HandleTable::lookup(handle, ObjectKind::e_SNAPSHOT, nullptr);
    return static_cast<SnapshotObject *>(holder->get());
}

}  // close unnamed namespace
}  // namespace winbase

HANDLE CreateToolhelp32Snapshot(DWORD dwFlags, DWORD th32ProcessID)
{
    using namespace winbase;
    const DWORD known = TH32CS_SNAPALL | TH32CS_SNAPMODULE32 | TH32CS_INHERIT;
    if (dwFlags & ~known) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if (dwFlags & TH32CS_SNAPHEAPLIST) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return INVALID_HANDLE_VALUE;
    }
    ObjectPtr<SnapshotObject> snapshot = makeOnPages<SnapshotObject>();
    if (!snapshot) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    int error = 0;
    if (dwFlags & (TH32CS_SNAPMODULE | TH32CS_SNAPMODULE32)) {
        const DWORD pid = th32ProcessID ? th32ProcessID : static_cast<DWORD>(getpid());
        error           = snapshot->addModules(pid);
        if (error == ENOENT || error == ESRCH) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return INVALID_HANDLE_VALUE;
        }
        if (error == EACCES || error == EPERM) {
            SetLastError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
    }
    if (!error && (dwFlags & TH32CS_SNAPTHREAD)) {
        error = snapshot->addThreads();
    }
    if (!error && (dwFlags & TH32CS_SNAPPROCESS)) {
        error = snapshot->addProcesses();
    }
    if (error) {
        setLastErrorFromErrno(error);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE handle = HandleTable::insert(ObjectPtr<Object>::share(snapshot.get()), 0);
    return handle ? handle : INVALID_HANDLE_VALUE;
}

BOOL Module32First(HANDLE hSnapshot, LPMODULEENTRY32 lpme)
{
    using namespace winbase;
    ObjectPtr<Object> holder;
    SnapshotObject   *s = lookupSnapshot(hSnapshot, &holder);
    return s ? s->walk(&s->d_modules, &s->d_moduleCursor, lpme, true) : FALSE;
}

BOOL Module32Next(HANDLE hSnapshot, LPMODULEENTRY32 lpme)
{
    using namespace winbase;
    ObjectPtr<Object> holder;
    SnapshotObject   *s = lookupSnapshot(hSnapshot, &holder);
    return s ? s->walk(&s->d_modules, &s->d_moduleCursor, lpme, false) : FALSE;
}

BOOL Thread32First(HANDLE hSnapshot, LPTHREADENTRY32 lpte)
{
    using namespace winbase;
    ObjectPtr<Object> holder;
    SnapshotObject   *s = lookupSnapshot(hSnapshot, &holder);
    return s ? s->walk(&s->d_threads, &s->d_threadCursor, lpte, true) : FALSE;
}

BOOL Thread32Next(HANDLE hSnapshot, LPTHREADENTRY32 lpte)
{
    using namespace winbase;
    ObjectPtr<Object> holder;
    SnapshotObject   *s = lookupSnapshot(hSnapshot, &holder);
    return s ? s->walk(&s->d_threads, &s->d_threadCursor, lpte, false) : FALSE;
}

BOOL Process32First(HANDLE hSnapshot, LPPROCESSENTRY32 lppe)
{
    using namespace winbase;
    ObjectPtr<Object> holder;
    SnapshotObject   *s = lookupSnapshot(hSnapshot, &holder);
    return s ? s->walk(&s->d_processes, &s->d_processCursor, lppe, true) : FALSE;
}

BOOL Process32Next(HANDLE hSnapshot, LPPROCESSENTRY32 lppe)
{
    using namespace winbase;
    ObjectPtr<Object> holder;
    SnapshotObject   *s = lookupSnapshot(hSnapshot, &holder);
    return s ? s->walk(&s->d_processes, &s->d_processCursor, lppe, false) : FALSE;
}
