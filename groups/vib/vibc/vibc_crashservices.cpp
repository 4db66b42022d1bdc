#include <vibc_crashservices.h>

#include <vibc_crashutil.h>
#include <vibu_fileinfoutil.h>

#include <winbase_module.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unistd.h>

namespace vibc {

namespace {

const int k_SERVICE_PATH_BYTES = CrashUtil::k_MAX_PATH + 1;

}  // namespace

bool CrashServices::writeAll(int fd, const char *text, std::size_t length)
{
    while (length > 0) {
        const ssize_t n = ::write(fd, text, length);
        if (n < 0 && EINTR == errno) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        text += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

void CrashServices::runCallbacks(int             fd,
                                 const Callback *callbacks,
                                 int             count,
                                 const char     *what,
                                 char           *buffer)
{
    for (int i = 0; i < count; ++i) {
        char      line[96];
        const int n = CrashUtil::print(line, sizeof line, "Calling %s callback 0x%016lx\n", what,
                                       reinterpret_cast<unsigned long>(callbacks[i].callback));
        CrashServices::writeAll(fd, line, static_cast<std::size_t>(n));
        buffer[0] = '\0';
        callbacks[i].callback(buffer, k_CALLBACK_BUFFER_SIZE, callbacks[i].userData);
        buffer[k_CALLBACK_BUFFER_SIZE - 1] = '\0';
        CrashServices::writeAll(fd, buffer, std::strlen(buffer));
        CrashServices::writeAll(fd, "\n", 1);
    }
}

HMODULE CrashServices::loadMiniDumpWriter(MiniDumpWriteDumpFn *writer)
{
    char local[k_SERVICE_PATH_BYTES] = "";
    char current[k_SERVICE_PATH_BYTES];
    if (::getcwd(current, sizeof current)) {
        const int n = std::snprintf(local, sizeof local, "%s/Extras/Winnt/dbghelp.dll", current);
        if (n < 0 || n >= k_SERVICE_PATH_BYTES) {
            local[0] = '\0';  // a cut path would name another file
        }
    }
    char localVersion[vibu::FileInfoUtil::k_VERSION_SIZE]  = "";
    char systemVersion[vibu::FileInfoUtil::k_VERSION_SIZE] = "";
    if (*local && vibu::FileInfoUtil::fileVersion(localVersion, local) != 0) {
        localVersion[0] = '\0';
    }
    if (vibu::FileInfoUtil::fileVersion(systemVersion, "dbghelp.dll") != 0) {
        systemVersion[0] = '\0';
    }
    const char *order[2] = {"dbghelp.dll", *local ? local : nullptr};
    if (*local && CrashUtil::compareVersions(localVersion, systemVersion) > 0) {
        order[0] = local;
        order[1] = "dbghelp.dll";
    }
    for (const char *name : order) {
        if (!name) {
            continue;
        }
        HMODULE module = LoadLibraryA(name);
        if (!module) {
            continue;
        }
        *writer = reinterpret_cast<MiniDumpWriteDumpFn>(GetProcAddress(module, "MiniDumpWriteDump"));
        if (*writer) {
            return module;
        }
        FreeLibrary(module);
    }
    return nullptr;
}

}  // namespace vibc
