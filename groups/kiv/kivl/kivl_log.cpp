/*
 * Decides whether a log statement runs, supplies its record and passes the finished record on. A
 * call site that survives the inline test comes to the slow test, which links its holder on first
 * use; getRecord and logMessage then serve the statement. A null category is the signal between
 * those two that the record belongs to the fallback path, not to a logger.
 */
#include <kivl_log.h>

#include <kivl_category.h>
#include <kivl_logger.h>
#include <kivl_loggermanager.h>
#include <kivl_record.h>

#include <cstdarg>
#include <cstdio>

// Constant initialization makes the pointer null before any dynamic initializer runs, so
// statements logged during start-up already see that no manager exists.
constinit std::atomic<kivl_LoggerManager *> kivl_Log::s_managerSingleton(nullptr);

bool kivl_Log::isCategoryEnabled(const kivl_Category *category, int severity)
{
    return category->threshold() >= severity;
}

bool kivl_Log::isHolderEnabled(const kivl_CategoryHolder &holder, int severity)
{
    const kivl_Category *category = holder.category();
    if (holder.threshold() == kivl_CategoryHolder::k_UNINITIALIZED_CATEGORY
        || !kivl_LoggerManager::singleton() || !category) {
        return severity <= kivl_Severity::e_WARN;
    }
    return isCategoryEnabled(category, severity);
}

bool kivl_Log::checkThresholds(int                 *levels,
                               const kivl_Category &category,
                               int                  severity)
{
    levels[e_RECORD]      = category.recordLevel();
    levels[e_PASS]        = category.passLevel();
    levels[e_TRIGGER]     = category.triggerLevel();
    levels[e_TRIGGER_ALL] = category.triggerAllLevel();
    return category.threshold() >= severity;
}

int kivl_Log::format(char *buffer, int size, const char *format, ...)
{
    std::va_list args;
    va_start(args, format);
    // A size of zero or less is passed as 0, so nothing is written and the result is -1. With size
    // 8, seven characters return 7, while eight return -1 because the terminator needs the last
    // byte.
    const int length = std::vsnprintf(buffer, size > 0 ? size : 0, format,
                                      args);
    va_end(args);
    return 0 <= length && length < size ? length : -1;
}

kivl_Record *kivl_Log::getRecord(const kivl_Category **category,
                                 kivl_LoggerManager   *manager,
                                 const char           *fileName,
                                 int                   lineNumber)
{
    if (*category && manager) {
        return manager->getLogger().getRecord(fileName, lineNumber);
    }
    *category = nullptr;  // the fallback record goes to the fallback
    return kivl_LoggerManager::getRecord(fileName, lineNumber);
}

void kivl_Log::logMessage(const kivl_Category *category,
                          int                  severity,
                          kivl_Record         *record)
{
    if (!category) {
        kivl_LoggerManager::logMessage(severity, record);
        return;
    }
    kivl_Logger &logger = kivl_LoggerManager::singleton()->getLogger();
    // The levels are copied together with the threshold test and handed to the logger, which needs
    // them to decide what to do with the record.
    int levels[4];
    if (checkThresholds(levels, *category, severity)) {
        logger.logMessage(*category, severity, record, levels);
    }
    else {
        // The threshold may have been lowered since the call site was tested; the record must
        // still go back to its logger.
        logger.releaseRecord(record);
    }
}

bool kivl_Log::isCallSiteEnabledSlow(kivl_CategoryHolder *holder,
                                     const char          *categoryName,
                                     int                  severity)
{
    kivl_LoggerManager *const manager = kivl_LoggerManager::singleton();
    if (!manager) {
        // What `isHolderEnabled` answers without a manager, linked or not,
        // without asking for the manager again.
        return severity <= kivl_Severity::e_WARN;
    }
    if (!holder->category()) {
        manager->setCategory(holder, categoryName);
        // The inline test saw the unlinked value 256, which stops nothing, so the real threshold
        // has to be compared once linking has set it.
        if (holder->threshold() < severity) {
            return false;
        }
    }
    return isHolderEnabled(*holder, severity);
}
