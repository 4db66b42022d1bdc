/*
 * Builds one recursive mutex on first use through pthread_once, so whichever thread locks first
 * creates it and others arriving meanwhile wait until it is ready. Beside it sit three static
 * character buffers, which setCrashGuid fills and the readers hand out as plain pointers without
 * taking the lock.
 */
#include <kvocrashmon/crashmon/crashmon_crashlock.h>

#include <cstdio>

#include <pthread.h>

namespace kvocrashmon {
namespace crashmon {

namespace {

pthread_mutex_t g_lock;
pthread_once_t  g_once = PTHREAD_ONCE_INIT;

char g_crashGuid[CrashLock::k_GUID_SIZE];
char g_errorLogBaseName[CrashLock::k_BASE_NAME_SIZE];
char g_dumpBaseName[CrashLock::k_BASE_NAME_SIZE];

void makeLock()
{
    pthread_mutexattr_t attributes;
    ::pthread_mutexattr_init(&attributes);
    ::pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    ::pthread_mutex_init(&g_lock, &attributes);
    ::pthread_mutexattr_destroy(&attributes);
}

}  // namespace

void CrashLock::create()
{
    ::pthread_once(&g_once, &makeLock);
}

void CrashLock::lock()
{
    create();
    ::pthread_mutex_lock(&g_lock);
}

void CrashLock::unlock()
{
    ::pthread_mutex_unlock(&g_lock);
}

void CrashLock::setCrashGuid(const char *guid)
{
    std::snprintf(g_crashGuid, sizeof g_crashGuid, "%s", guid);
    // Formatted from the stored GUID, not from the argument, so both names carry exactly the text
    // crashGuid returns.
    std::snprintf(g_errorLogBaseName, sizeof g_errorLogBaseName, "crash-kvocrashmon-%s", g_crashGuid);
    std::snprintf(g_dumpBaseName, sizeof g_dumpBaseName, "crash-kvocrashmon-%s", g_crashGuid);
}

const char *CrashLock::crashGuid()
{
    return g_crashGuid;
}

const char *CrashLock::errorLogBaseName()
{
    return g_errorLogBaseName;
}

const char *CrashLock::dumpBaseName()
{
    return g_dumpBaseName;
}

}  // namespace crashmon
}  // namespace kvocrashmon
