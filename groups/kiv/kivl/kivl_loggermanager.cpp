/*
 * Runs a process-wide manager that creates categories with their levels, owns a default logger and
 * makes itself reachable through kivl_Log::s_managerSingleton. initSingleton builds one and routes
 * the low-level log into it; shutDownSingleton unhooks that route, waits for handler runs under
 * way and only then destroys the manager. In setCategory a name passes the filter, then a lookup,
 * then the limit check, and finally creation. The getRecord and logMessage here need no manager:
 * they make a record on their own and print it to standard error.
 */
#include <kivl_loggermanager.h>

#include <kivl_attributecontext.h>
#include <kivl_category.h>
#include <kivl_categoryholder.h>
#include <kivl_log.h>
#include <kivl_record.h>
#include <kivl_severity.h>

#include <kemt_currenttime.h>

#include <kyrma_defaultallocator.h>
#include <kyrmt_lockguard.h>
#include <kyrmt_once.h>
#include <kyrmt_qlock.h>
#include <kyrmt_threadutil.h>
#include <kyrs_assert.h>
#include <kyrs_log.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>


namespace {

const char k_COMPONENT[] = "kivl_loggermanager";
const char k_LOW_LEVEL_CATEGORY[] = "KYRS.LOG";

// Orders installing and removing the low-level handler with its runs.
constinit kyrmt::QLock s_singletonLock;

constinit kyrmt::Once s_initOnce;

// Handler runs that have taken the manager from the singleton and not yet
// finished with it.  The handler publishes outside `s_singletonLock` (an
// observer may hold its own lock and raise a low-level message on another
// thread meanwhile), so `shutDownSingleton` waits for this to reach 0
// before it destroys the manager.
std::atomic<int> s_handlersInFlight(0);

// The manager `initSingleton` made; only it is destroyed by
// `shutDownSingleton`.
kivl_LoggerManager *s_madeByInit_p = nullptr;

// Set while this thread runs the low-level handler: a message raised inside
// it goes to the default handler instead of waiting for the lock it holds.
thread_local bool t_inLowLevelHandler = false;

// The log severity of a low-level severity 0..5.
int mapLowLevelSeverity(int severity)
{
    static const int k_MAP[] = {kivl_Severity::e_FATAL, kivl_Severity::e_ERROR,
                                kivl_Severity::e_WARN,  kivl_Severity::e_INFO,
                                kivl_Severity::e_DEBUG, kivl_Severity::e_TRACE};
    // The severity is the index into the table: 0 gives e_FATAL, 5 gives e_TRACE. A value outside,
    // such as 6, fails the assertion, and where that lets execution go on the result is e_ERROR.
    if (0 <= severity && severity < 6) {
        return k_MAP[severity];
    }
    KYRS_ASSERT(false && "Unreachable by design");
    return kivl_Severity::e_ERROR;
}

// Logs that the manager exists already, as a WARN statement of the default
// category would (the fallback line when no manager exists any more).
void warnAlreadyInitialized()
{
    static const char k_TEXT[] =
        "KIVL logger manager has already been initialized!";
    kivl_LoggerManager  *manager  = kivl_LoggerManager::singleton();
    const kivl_Category *category =
                              manager ? &manager->defaultCategory() : nullptr;
    kivl_Record *record = kivl_Log::getRecord(&category, manager, k_COMPONENT,
                                              __LINE__);
    record->fixedFields().setMessage(k_TEXT);
    kivl_Log::logMessage(category, kivl_Severity::e_WARN, record);
}

}  // close unnamed namespace

// ---------------------------------------------------------------------------
// The singleton

void kivl_LoggerManager::initSingleton(
                            kivl_Observer                         *observer,
                            const kivl_LoggerManagerConfiguration &configuration,
                            kyrma::Allocator                      *basicAllocator)
{
    // Records whether this call built the manager, so that the warning is logged after the once
    // guard's scope has ended, not inside it.
    bool made = false;
    {
        kyrmt::OnceGuard onceGuard;
        // Entering is not enough: a manager constructed directly may already be the singleton, and
        // then none is made and the warning follows.
        if (s_initOnce.enter(&onceGuard) && !singleton()) {
            kyrma::Allocator *global =
                kyrma::DefaultAllocator::orGlobal(basicAllocator);
            void *block = global->allocate(sizeof(kivl_LoggerManager));
            try {
                // The constructor installs the new object as singleton itself; this pointer only
                // records that shutDownSingleton is to destroy it.
                s_madeByInit_p = ::new (block)
                    kivl_LoggerManager(observer, configuration, global);
            }
            catch (...) {
                global->deallocate(block);
                throw;
            }
            kyrmt::QLockGuard lock(&s_singletonLock);
            // Installed last, since a low-level message may arrive at once and needs a finished
            // manager.
            kyrs::Log::setMessageHandler(&lowLevelLogHandler);
            made = true;
        }
    }
    if (!made) {
        warnAlreadyInitialized();
    }
}

// Does nothing when initSingleton made no manager, and a repeated call finds the pointer null.
// Callers must have stopped using the manager: the wait covers low-level handler runs only, not
// ordinary log statements.
void kivl_LoggerManager::shutDownSingleton()
{
    kivl_LoggerManager *manager = s_madeByInit_p;
    if (!manager) {
        return;
    }
    {
        // Unhooking and clearing the singleton under the lock means that a handler run either has
        // already been counted or finds this manager gone. The exchange leaves the singleton alone
        // if it holds another manager.
        kyrmt::QLockGuard lock(&s_singletonLock);
        kyrs::Log::setMessageHandler(nullptr);
        kivl_LoggerManager *expected = manager;
        kivl_Log::s_managerSingleton.compare_exchange_strong(expected, nullptr);
    }
    // No new handler run can find the manager now; let those under way end.
    while (s_handlersInFlight.load(std::memory_order_acquire) != 0) {
        kyrmt::ThreadUtil::yield();
    }
    s_madeByInit_p = nullptr;
    // Read out first, because the member is gone once the destructor has run.
    kyrma::Allocator *allocator = manager->d_allocator_p;
    manager->~kivl_LoggerManager();
    allocator->deallocate(manager);
}

kivl_LoggerManager *kivl_LoggerManager::singleton()
{
    return kivl_Log::s_managerSingleton.load(std::memory_order_acquire);
}

// ---------------------------------------------------------------------------
// Creators

kivl_LoggerManager::kivl_LoggerManager(
                        kivl_Observer                         *observer,
                        const kivl_LoggerManagerConfiguration &configuration,
                        kyrma::Allocator                      *basicAllocator)
: d_observer_p(observer)
, d_categoryNameFilter(configuration.categoryNameFilterCallback())
, d_defaultThresholdsFunction(configuration.defaultThresholdLevelsCallback())
, d_defaultLevels{
      static_cast<unsigned char>(configuration.defaultRecordLevel()),
      static_cast<unsigned char>(configuration.defaultPassLevel()),
      static_cast<unsigned char>(configuration.defaultTriggerLevel()),
      static_cast<unsigned char>(configuration.defaultTriggerAllLevel())}
, d_userFieldSchema(configuration.userFieldSchema(),
                    kyrma::DefaultAllocator::orGlobal(basicAllocator))
, d_loggerBufferSize(configuration.loggerBufferSize())
, d_logOrder(configuration.logOrder())
, d_triggerMarkers(configuration.triggerMarkers())
, d_allocator_p(kyrma::DefaultAllocator::orGlobal(basicAllocator))
, d_categoryManager(d_allocator_p)
, d_maxNumCategoriesMinusOne(-1)
, d_loggers(d_allocator_p)
, d_defaultRecordBuffer(configuration.recordBufferSize(), d_allocator_p)
, d_defaultLogger(observer,
                  &d_defaultRecordBuffer,
                  configuration.userFieldsPopulatorCallback(),
                  &d_userFieldSchema,
                  configuration.schemaPopulatorCallback(),
                  [this](kivl_Transmission::Cause cause) { publishAll(cause); },
                  d_loggerBufferSize,
                  d_logOrder,
                  d_triggerMarkers,
                  d_allocator_p)
, d_defaultCategory_p(nullptr)
, d_lowLevelCategory_p(nullptr)
{
    kivl_AttributeContext::initialize(kyrma::DefaultAllocator::orGlobal(nullptr));
    d_loggers.insert(&d_defaultLogger);
    // The default category has the empty name and is what setCategory falls back on, so it has to
    // exist before the manager becomes visible below.
    d_defaultCategory_p = d_categoryManager.addCategory(nullptr, "",
                                                        d_defaultLevels[0],
                                                        d_defaultLevels[1],
                                                        d_defaultLevels[2],
                                                        d_defaultLevels[3]);
    kivl_LoggerManager *expected = nullptr;
    // Succeeds only when there is no singleton; a second manager is built all the same but is not
    // found through singleton(). It comes last, because other threads can use the manager from
    // here on.
    kivl_Log::s_managerSingleton.compare_exchange_strong(expected, this);
}

kivl_LoggerManager::~kivl_LoggerManager()
{
    // Goes first, while the logger and its pool are intact: the observer is asked to let go of
    // records that belong to that pool.
    d_defaultLogger.releaseObserverRecords(
                                  "ERROR: kivl_LoggerManager: "
                                  "Observer is destroyed but still being used.");
    kivl_LoggerManager *expected = this;
    kivl_Log::s_managerSingleton.compare_exchange_strong(expected, nullptr);
    // Comes after the singleton is cleared, so that a call site unlinked here does not find this
    // manager again and link itself anew.
    d_categoryManager.resetCategoryHolders();
    for (kivl_Logger *logger : d_loggers) {
        // Dropping the buffered handles here returns their records to the logger's pool while the
        // logger still exists.
        logger->recordBuffer().removeAll();
    }
}

// ---------------------------------------------------------------------------
// Categories

const char *kivl_LoggerManager::filterName(std::string *storage,
                                           const char  *name) const
{
    // The result points either at the given name or into the storage string, so the storage must
    // live, unchanged, as long as the result is used.
    if (!d_categoryNameFilter) {
        return name;
    }
    d_categoryNameFilter(storage, name);
    return storage->c_str();
}

bool kivl_LoggerManager::isAtCategoryLimit() const
{
    // The unsigned comparison makes -1 mean no limit, as it becomes the largest unsigned value.
    // With 9 stored, a length of 9 gives 9 < 9, which is false, and a tenth category is allowed;
    // at length 10 the limit is reached.
    return static_cast<unsigned>(d_maxNumCategoriesMinusOne)
         < static_cast<unsigned>(d_categoryManager.length());
}

void kivl_LoggerManager::newCategoryLevels(int *levels, const char *name)
{
    // Held while the function runs, so the function cannot be replaced under the call; it must not
    // itself install another one.
    kyrmt::ReadLockGuard<kyrmt::ReaderWriterLock> guard(&d_callbackLock);
    if (d_defaultThresholdsFunction) {
        d_defaultThresholdsFunction(&levels[0], &levels[1], &levels[2],
                                    &levels[3], name);
        return;
    }
    for (int i = 0; i < 4; ++i) {
        levels[i] = d_defaultLevels[i];
    }
}

void kivl_LoggerManager::setDefaultThresholdLevelsCallback(
                                const DefaultThresholdLevelsCallback &function)
{
    kyrmt::WriteLockGuard<kyrmt::ReaderWriterLock> guard(&d_callbackLock);
    d_defaultThresholdsFunction = function;
}

// Does not return null once the manager is built: at the limit, or when creation fails and no such
// category exists, the default category stands in.
kivl_Category *kivl_LoggerManager::setCategory(kivl_CategoryHolder *holder,
                                               const char          *name)
{
    std::string storage;
    name = filterName(&storage, name);
    if (kivl_Category *category = d_categoryManager.lookupCategory(holder, name)) {
        return category;
    }
    if (isAtCategoryLimit()) {
        return d_defaultCategory_p;
    }
    int levels[4];
    newCategoryLevels(levels, name);
    if (kivl_Category *category = d_categoryManager.addCategory(
                  holder, name, levels[0], levels[1], levels[2], levels[3])) {
        return category;
    }
    // Another thread made it meanwhile, or the function gave a bad level.
    kivl_Category *category = d_categoryManager.lookupCategory(holder, name);
    return category ? category : d_defaultCategory_p;
}

// Unlike setCategory it gives null at the limit and does not fall back. The name is filtered here
// too, so callers pass the raw name.
kivl_Category *kivl_LoggerManager::addCategory(const char *name,
                                               int         recordLevel,
                                               int         passLevel,
                                               int         triggerLevel,
                                               int         triggerAllLevel)
{
    std::string storage;
    name = filterName(&storage, name);
    if (isAtCategoryLimit()) {
        return nullptr;
    }
    return d_categoryManager.addCategory(nullptr, name, recordLevel, passLevel,
                                         triggerLevel, triggerAllLevel);
}

kivl_Category *kivl_LoggerManager::lookupCategory(const char *name)
{
    std::string storage;
    return d_categoryManager.lookupCategory(filterName(&storage, name));
}

int kivl_LoggerManager::setDefaultThresholdLevels(int recordLevel,
                                                  int passLevel,
                                                  int triggerLevel,
                                                  int triggerAllLevel)
{
    const int levels[4] = {recordLevel, passLevel, triggerLevel,
                           triggerAllLevel};
    // All four are checked before one is stored, so {64, 256, 0, 0} returns -1 and leaves the
    // defaults untouched. Only the defaults change; categories already made were given their
    // levels as plain numbers.
    for (int level : levels) {
        if (level < 0 || 255 < level) {
            return -1;
        }
    }
    for (int i = 0; i < 4; ++i) {
        d_defaultLevels[i] = static_cast<unsigned char>(levels[i]);
    }
    return 0;
}

int kivl_LoggerManager::setPassLevels(const char *pattern, int passLevel)
{
    if (passLevel < 0 || 255 < passLevel) {
        return -1;
    }
    const std::size_t length = std::strlen(pattern);
    // Without a final star the pattern is one exact name: the result is 1, or 0 when it is
    // unknown. That path applies the name filter; the prefix path compares stored names directly.
    if (length == 0 || pattern[length - 1] != '*') {
        kivl_Category *category = lookupCategory(pattern);
        if (!category) {
            return 0;
        }
        // The other three levels are set to 0, not kept.
        category->setLevels(0, passLevel, 0, 0);
        return 1;
    }
    // The pattern "KIVL.*" gives the prefix "KIVL.", and "*" alone an empty one that matches every
    // category, the default one included.
    const std::string_view prefix(pattern, length - 1);
    int count = 0;
    const int numCategories = d_categoryManager.length();
    for (int i = 0; i < numCategories; ++i) {
        kivl_Category *category = d_categoryManager.categoryAt(i);
        const std::string_view name(category->categoryName());
        if (name.substr(0, prefix.size()) == prefix
            && name.size() >= prefix.size()) {
            category->setLevels(0, passLevel, 0, 0);
            ++count;
        }
    }
    return count;
}

// ---------------------------------------------------------------------------
// Loggers

void kivl_LoggerManager::publishAll(kivl_Transmission::Cause cause)
{
    // Keeps the set of loggers stable while each is dumped in turn; the lock stays held during the
    // calls into the observer.
    kyrmt::ReadLockGuard<kyrmt::ReaderWriterLock> guard(&d_loggersLock);
    for (kivl_Logger *logger : d_loggers) {
        logger->publish(cause);
    }
}

// ---------------------------------------------------------------------------
// Fallback output

kivl_Record *kivl_LoggerManager::getRecord(const char *fileName, int lineNumber)
{
    // The record keeps its allocator, and logMessage below frees it through that, so the two
    // functions must be used as a pair.
    kyrma::Allocator *allocator = kyrma::DefaultAllocator::orDefault(nullptr);
    void *block = allocator->allocate(sizeof(kivl_Record));
    kivl_Record *record;
    try {
        record = ::new (block) kivl_Record(allocator);
    }
    catch (...) {
        allocator->deallocate(block);
        throw;
    }
    record->fixedFields().setFileName(fileName ? fileName : "");
    record->fixedFields().setLineNumber(lineNumber);
    return record;
}

void kivl_LoggerManager::logMessage(int severity, kivl_Record *record)
{
    const kivl_RecordAttributes &fields = record->fixedFields();
    char time[32];
    kemt::CurrentTime::utc().printToBuffer(time, sizeof time);

    std::string_view text = fields.messageRef();
    // The message can carry its terminating NUL in its length: "full" then counts 5 characters,
    // and 4 are written.
    if (!text.empty() && text.back() == '\0') {
        text.remove_suffix(1);
    }
    std::fprintf(stderr, "\n%s %d %llu %s %s %d %s ", time,
                 kivl_Logger::callerProcessId(),
                 static_cast<unsigned long long>(kivl_Logger::callerThreadId()),
                 kivl_Severity::toAscii(severity), fields.fileName().c_str(),
                 fields.lineNumber(), "UNINITIALIZED_LOGGER_MANAGER");
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputs("\n", stderr);
    std::fflush(stderr);

    // The allocator is fetched while the record is alive, as it is needed after the destructor.
    // The caller must not touch the record again.
    kyrma::Allocator *allocator = record->allocator();
    record->~kivl_Record();
    allocator->deallocate(record);
}

// ---------------------------------------------------------------------------
// The low-level log

void kivl_LoggerManager::lowLevelLogHandler(int         severity,
                                            const char *fileName,
                                            int         lineNumber,
                                            const char *message)
{
    if (t_inLowLevelHandler) {
        kyrs::Log::defaultMessageHandler(severity, fileName, lineNumber,
                                         message);
        return;
    }
    struct ReentryGuard {
        ReentryGuard() { t_inLowLevelHandler = true; }
        ~ReentryGuard() { t_inLowLevelHandler = false; }
    } reentryGuard;

    kivl_LoggerManager *manager;
    {
        // The lock only orders taking the manager with `shutDownSingleton`;
        // the record is published after it is released.
        kyrmt::QLockGuard lock(&s_singletonLock);
        manager = singleton();
        if (manager) {
            // Counted before the lock is released; otherwise shutDownSingleton could see 0 and
            // destroy the manager while this run still uses it.
            s_handlersInFlight.fetch_add(1, std::memory_order_acq_rel);
        }
    }
    if (!manager) {
        kyrs::Log::defaultMessageHandler(severity, fileName, lineNumber,
                                         message);
        return;
    }
    // Declared only after a manager was counted, so the return above does not lower a count it
    // never raised.
    struct InFlightGuard {
        ~InFlightGuard()
        {
            s_handlersInFlight.fetch_sub(1, std::memory_order_acq_rel);
        }
    } inFlightGuard;
    kivl_Logger &logger = manager->getLogger();
    kivl_Record *record = logger.getRecord(fileName, lineNumber);
    // The category is made on the first message. The result of addCategory is ignored and the name
    // looked up instead, which also finds a category made earlier under the same name; at the
    // category limit the lookup may give null.
    if (!manager->d_lowLevelCategory_p) {
        manager->addCategory(k_LOW_LEVEL_CATEGORY,
                             manager->d_defaultLevels[0],
                             manager->d_defaultLevels[1],
                             manager->d_defaultLevels[2],
                             manager->d_defaultLevels[3]);
        manager->d_lowLevelCategory_p =
            manager->lookupCategory(k_LOW_LEVEL_CATEGORY);
    }
    record->fixedFields().setMessage(message ? message : "");
    const int mapped = mapLowLevelSeverity(severity);

    const kivl_Category *category = manager->d_lowLevelCategory_p;
    if (!category) {
        logger.releaseRecord(record);  // no category: not the fallback line
        return;
    }
    kivl_Log::logMessage(category, mapped, record);
}
