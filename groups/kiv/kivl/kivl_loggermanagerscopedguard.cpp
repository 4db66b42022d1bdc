/*
 * Starts and stops the process's logger manager through static calls. The guard stores nothing, so
 * its destructor calls shutDownSingleton without knowing what its constructor's call did.
 */
#include <kivl_loggermanagerscopedguard.h>

#include <kivl_loggermanager.h>

kivl_LoggerManagerScopedGuard::kivl_LoggerManagerScopedGuard(
                         kivl_Observer                         *observer,
                         const kivl_LoggerManagerConfiguration &configuration,
                         kyrma::Allocator                      *basicAllocator)
{
    kivl_LoggerManager::initSingleton(observer, configuration, basicAllocator);
}

kivl_LoggerManagerScopedGuard::~kivl_LoggerManagerScopedGuard()
{
    kivl_LoggerManager::shutDownSingleton();
}
