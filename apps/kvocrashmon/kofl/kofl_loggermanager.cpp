/*
 * Creates and destroys the one manager and sends both ordinary records and the base library's
 * low-level messages to its default logger. The manager is published through an atomic pointer,
 * while one lock covers the routing of low-level messages and the replacement of their handler.
 * Within a manager, `d_mutex` covers the default levels and the configuration's callbacks and is
 * released before the category registry is called. The `setCategory` overloads apply the name
 * filter; `addCategory` and `lookupCategory` take names as they stand.
 */
#include <kvocrashmon/kofl/kofl_loggermanager.h>

#include <kvocrashmon/kofl/kofl_categoryslot.h>
#include <kvocrashmon/kofl/kofl_severity.h>
#include <kvocrashmon/kyrs/kyrs_assert.h>

#include <kyrma_defaultallocator.h>
#include <kyrmt_lockguard.h>
#include <kyrmt_qlock.h>

#include <atomic>
#include <new>

namespace kvocrashmon {
namespace kofl {
namespace {

constinit std::atomic<LoggerManager *> s_singleton{nullptr};

// Held around the routed low-level messages and around installing and
// restoring the low-level log's handler.
constinit kyrmt::QLock s_lowLevelLock;

// The holder of "KYRS.LOG", attached on the first routed message.
constinit CategorySlot s_kyrsLogHolder;

// Set while this thread routes a low-level message: a message that the
// routing itself causes (a failed check in an observer) goes to the
// platform default output instead of waiting for the lock this thread
// holds.
constinit thread_local bool s_routing = false;

int severityOfLowLevel(int severity)
{
    switch (severity) {
      case ::kyrs::LogSeverity::e_FATAL: return Severity::e_FATAL;
      case ::kyrs::LogSeverity::e_ERROR: return Severity::e_ERROR;
      case ::kyrs::LogSeverity::e_WARN: return Severity::e_WARN;
      case ::kyrs::LogSeverity::e_INFO: return Severity::e_INFO;
      case ::kyrs::LogSeverity::e_DEBUG: return Severity::e_DEBUG;
      case ::kyrs::LogSeverity::e_TRACE: return Severity::e_TRACE;
    }
    // A severity outside the six, such as 9, ends here; the function relies on this not returning.
    KVOCRASHMON_ASSERT_INVOKE("Unreachable by design");
}

}  // close unnamed namespace

// Initialisation follows the member order in the class: the observer and the buffer come before
// the logger, which takes their addresses, and the registry before the default category made in
// it. Destruction runs the other way, so the logger goes while the buffer still exists.
LoggerManager::LoggerManager(const LoggerManagerConfiguration &configuration, kyrma::Allocator *allocator)
: d_allocator_p(allocator)
, d_observer(std::allocate_shared<BroadcastObserver>(std::pmr::polymorphic_allocator<char>(allocator),
                                                     allocator))
, d_defaultLevels(configuration.defaultThresholdLevels())
, d_configuration(configuration)
, d_categories(allocator)
, d_recordBuffer(configuration.defaultRecordBufferSize(), allocator)
, d_defaultLogger(d_observer.get(),
                  &d_recordBuffer,
                  configuration,
                  [this](Transmission::Cause cause) { publishAll(cause); },
                  allocator)
, d_defaultCategory_p(d_categories.addCategory(nullptr, "", configuration.defaultThresholdLevels()))
, d_previousHandler(nullptr)
{
}

LoggerManager::~LoggerManager()
{
    // The records observers and the buffer still hold go back to the
    // logger's pool before it goes.
    d_observer->deregisterAllObservers();
    // Holders can outlive the manager; after this they no longer point to categories that go with
    // it.
    d_categories.resetCategoryHolders();
    d_recordBuffer.removeAll();
}

void LoggerManager::createSingleton(const LoggerManagerConfiguration &configuration,
                                    kyrma::Allocator                 *allocator)
{
    if (LoggerManager *existing = s_singleton.load()) {
        // One copy serves the check and `logRecord`, so both see the same levels. With a threshold
        // of 96, WARN (96) is still admitted.
        const ThresholdLevels levels = existing->d_defaultCategory_p->thresholdLevels();
        if (Severity::e_WARN <= levels.threshold()) {
            Logger &logger = existing->getLogger();
            Record *record = logger.getRecord(__FILE_NAME__, __LINE__);
            record->setMessage("KOFL logger manager has already been initialized!");
            logger.logRecord(*existing->d_defaultCategory_p, Severity::e_WARN, record, levels);
        }
        return;
    }
    kyrma::Allocator *a      = kyrma::DefaultAllocator::orGlobal(allocator);
    void             *memory = a->allocate(sizeof(LoggerManager));
    LoggerManager    *manager;
    try {
        manager = ::new (memory) LoggerManager(configuration, a);
    }
    catch (...) {
        // Placement new does not free `memory` when the constructor throws. `s_singleton` is still
        // null then, so creation can be tried again.
        a->deallocate(memory);
        throw;
    }
    // Stored when fully built and before the handler is installed, so a routed message finds a
    // complete manager.
    s_singleton.store(manager);
    kyrmt::QLockGuard guard(&s_lowLevelLock);
    manager->d_previousHandler = ::kyrs::Log::setMessageHandler(&lowLevelLogHandler);
}

void LoggerManager::shutDownSingleton()
{
    LoggerManager *manager = s_singleton.load();
    if (!manager) {
        return;
    }
    {
        kyrmt::QLockGuard guard(&s_lowLevelLock);
        ::kyrs::Log::setMessageHandler(manager->d_previousHandler);
        // Taking the lock waits for a message being routed. A thread that entered the handler
        // earlier and gets the lock later finds null and uses the default output, so the manager
        // can be destroyed after the lock is released.
        s_singleton.store(nullptr);
        s_kyrsLogHolder.reset();
    }
    // Copied out because the destructor ends the member's life before the memory is freed.
    kyrma::Allocator *allocator = manager->d_allocator_p;
    manager->~LoggerManager();
    allocator->deallocate(manager);
}

LoggerManager *LoggerManager::singleton()
{
    // The acquire pairs with the store in `createSingleton`: whoever sees the pointer also sees
    // the constructed manager.
    return s_singleton.load(std::memory_order_acquire);
}

void LoggerManager::lowLevelLogHandler(int severity, const char *fileName, int line, const char *message)
{
    if (s_routing) {
        ::kyrs::Log::defaultMessageHandler(severity, fileName, line, message);
        return;
    }
    kyrmt::QLockGuard guard(&s_lowLevelLock);
    LoggerManager    *manager = s_singleton.load();
    if (!manager) {
        ::kyrs::Log::defaultMessageHandler(severity, fileName, line, message);
        return;
    }
    // A local object clears the flag on an exception too; otherwise this thread's later messages
    // would bypass the manager.
    struct RoutingMark {
        RoutingMark() { s_routing = true; }
        ~RoutingMark() { s_routing = false; }
    } mark;
    const Category *category = s_kyrsLogHolder.category();
    if (!category) {
        // Null means that the name exists already, for instance because its levels were set before
        // the first message; the holder then joins that category. The name is not filtered.
        category = manager->addCategory(&s_kyrsLogHolder, "KYRS.LOG", manager->defaultThresholdLevels());
        if (!category) {
            category = manager->lookupCategory("KYRS.LOG");
            manager->d_categories.attachHolder(&s_kyrsLogHolder, category);
        }
    }
    const int       mapped = severityOfLowLevel(severity);
    Logger         &logger = manager->getLogger();
    Record         *record = logger.getRecord(fileName, line);
    record->setMessage(message ? message : "");
    const ThresholdLevels levels = category->thresholdLevels();
    if (mapped <= levels.threshold()) {
        logger.logRecord(*category, mapped, record, levels);
    }
    else {
        logger.deleteRecord(record);
    }
}

Logger &LoggerManager::getLogger()
{
    return d_defaultLogger;
}

std::string LoggerManager::filteredName(std::string_view name)
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_mutex);
    // The filter runs with `d_mutex` held, so it must not call members that take that mutex, such
    // as `defaultThresholdLevels`. The string copy gives it a terminated name, which a string_view
    // does not promise.
    const auto &filter = d_configuration.categoryNameFilterCallback();
    if (!filter) {
        return std::string(name);
    }
    std::string result;
    filter(&result, std::string(name).c_str());
    return result;
}

const Category *LoggerManager::setCategory(CategorySlot *holder, std::string_view name)
{
    const std::string filtered = filteredName(name);
    if (const Category *found = d_categories.lookupCategory(filtered)) {
        d_categories.attachHolder(holder, found);
        return found;
    }
    ThresholdLevels levels = defaultThresholdLevels();
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_mutex);
        if (const auto &callback = d_configuration.defaultThresholdLevelsCallback()) {
            // The callback gets the filtered name and is asked just when the lookup above found
            // nothing; a level it leaves unset stays 0.
            int record = 0, pass = 0, trigger = 0, triggerAll = 0;
            callback(&record, &pass, &trigger, &triggerAll, filtered.c_str());
            levels = ThresholdLevels(record, pass, trigger, triggerAll);
        }
    }
    if (const Category *made = d_categories.addCategory(holder, filtered, levels)) {
        return made;
    }
    // Another thread may have made the category since the first lookup, in which case it is found
    // now and keeps its own levels.
    if (const Category *found = d_categories.lookupCategory(filtered)) {
        d_categories.attachHolder(holder, found);
        return found;
    }
    // Reached when the callback gave invalid levels, for instance; `holder` is not attached to the
    // default category.
    return d_defaultCategory_p;
}

Category *LoggerManager::addCategory(CategorySlot *holder, std::string_view name, const ThresholdLevels &levels)
{
    return d_categories.addCategory(holder, name, levels);
}

Category *LoggerManager::setCategory(std::string_view name, const ThresholdLevels &levels)
{
    if (!levels.isValid()) {
        return nullptr;
    }
    const std::string filtered = filteredName(name);
    if (Category *found = d_categories.lookupCategory(filtered)) {
        d_categories.setThresholdLevels(found, levels);
        return found;
    }
    if (Category *made = d_categories.addCategory(nullptr, filtered, levels)) {
        return made;
    }
    // The levels were checked on entry, so a null from `addCategory` means that the name was made
    // meanwhile, and this lookup finds it.
    Category *found = d_categories.lookupCategory(filtered);
    d_categories.setThresholdLevels(found, levels);
    return found;
}

Category *LoggerManager::lookupCategory(std::string_view name)
{
    return d_categories.lookupCategory(name);
}

void LoggerManager::setCategoryThresholdLevels(Category *category, const ThresholdLevels &levels)
{
    d_categories.setThresholdLevels(category, levels);
}

void LoggerManager::visitCategories(const std::function<void(Category *)> &visitor)
{
    d_categories.visitCategories(visitor);
}

ThresholdLevels LoggerManager::defaultThresholdLevels() const
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_mutex);
    return d_defaultLevels;
}

int LoggerManager::setDefaultThresholdLevels(const ThresholdLevels &levels)
{
    if (!levels.isValid()) {
        return -1;
    }
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_mutex);
    d_defaultLevels = levels;
    return 0;
}

// Called from `Logger::logRecord` through the function given to the default logger, which is the
// one logger dumped here.
void LoggerManager::publishAll(Transmission::Cause cause)
{
    kyrmt::ReadLockGuard<kyrmt::ReaderWriterLock> guard(&d_loggersLock);
    d_defaultLogger.publish(cause);
}

}  // namespace kofl
}  // namespace kvocrashmon
