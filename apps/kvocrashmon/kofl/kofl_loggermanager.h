#ifndef INCLUDED_KVOCRASHMON_KOFL_LOGGERMANAGER
#define INCLUDED_KVOCRASHMON_KOFL_LOGGERMANAGER

// The one process-wide logger manager of the crash monitor.  It owns the
// root observer (a broadcast observer: register the output observers
// there), the category registry, the shared record buffer and the default
// logger, through which every thread logs.  A category's four levels
// decide per record whether it is buffered, published at once or triggers
// a dump (`Logger`).  While the manager exists it also receives the base
// library's low-level log: each message becomes a record of the category
// "KYRS.LOG" (severities 0 to 5 as 32 to 192) when that category's levels
// admit it.
//
// `createSingleton` makes the manager (a second call logs the WARN record
// "KOFL logger manager has already been initialized!" and changes nothing);
// `shutDownSingleton` restores the low-level log's previous handler, resets
// every category holder (statements then fall back to the no-manager
// behaviour of `kofl::Log`) and destroys the manager.  Observers are to be
// deregistered before (they must drop the records they keep).  The caller
// serialises the two (the logging set-up's singleton lock).
//
// Thread safety: any thread may log and look categories up; creation and
// shut-down happen while no other thread logs.
//
//   kvocrashmon::kofl::LoggerManager::createSingleton(configuration);
//   kvocrashmon::kofl::LoggerManager::singleton()->observer()->registerObserver("file", observer);
//   kvocrashmon::kofl::LoggerManager::shutDownSingleton();

#include <kvocrashmon/kofl/kofl_broadcastobserver.h>
#include <kvocrashmon/kofl/kofl_categorymanager.h>
#include <kvocrashmon/kofl/kofl_fixedsizerecordbuffer.h>
#include <kvocrashmon/kofl/kofl_logger.h>
#include <kvocrashmon/kofl/kofl_loggermanagerconfiguration.h>

#include <kyrmt_mutex.h>
#include <kyrmt_readerwriterlock.h>

#include <kyrs_log.h>

#include <functional>
#include <memory>
#include <string_view>

namespace kvocrashmon {
namespace kofl {

class CategorySlot;

class LoggerManager {
  public:
    // Makes the manager from `allocator` (null: the global allocator) when
    // none exists; else logs the WARN record through the existing one.
    static void createSingleton(const LoggerManagerConfiguration &configuration,
                                kyrma::Allocator                 *allocator = nullptr);

    // Destroys the manager, if any (see the class comment).
    static void shutDownSingleton();

    // The manager, or null.
    static LoggerManager *singleton();

    // The base library's low-level log while a manager exists (installed
    // by `createSingleton`): see the class comment.
    static void lowLevelLogHandler(int severity, const char *fileName, int line, const char *message);

    // The calling thread's logger (the default logger).
    Logger &getLogger();

    // Attaches `holder` to the category `name` (after the name filter),
    // made with the default levels (or the default-levels callback's) when
    // it does not exist; returns it, or the default category when it can
    // be neither found nor made.
    const Category *setCategory(CategorySlot *holder, std::string_view name);

    // Makes the category `name` with `levels`, attaching `holder` (when not
    // null); null for an invalid level or a name that exists.
    Category *addCategory(CategorySlot *holder, std::string_view name, const ThresholdLevels &levels);

    // Gives the category `name` (after the name filter) `levels`, making it
    // when it does not exist; returns it, or null for invalid levels.
    Category *setCategory(std::string_view name, const ThresholdLevels &levels);

    // The category `name` (exactly), or null.
    Category *lookupCategory(std::string_view name);

    // Gives `category` the valid `levels`, its holders updated.
    void setCategoryThresholdLevels(Category *category, const ThresholdLevels &levels);

    // Calls `visitor` with every category (see CategoryManager).
    void visitCategories(const std::function<void(Category *)> &visitor);

    Category *defaultCategory() { return d_defaultCategory_p; }

    BroadcastObserver *observer() { return d_observer.get(); }

    ThresholdLevels defaultThresholdLevels() const;

    // 0 and new defaults for the categories made from now on; -1 and no
    // change for an invalid level.
    int setDefaultThresholdLevels(const ThresholdLevels &levels);

    RecordBuffer *recordBuffer() { return &d_recordBuffer; }

  private:
    LoggerManager(const LoggerManagerConfiguration &configuration, kyrma::Allocator *allocator);
    LoggerManager(const LoggerManager &) = delete;
    LoggerManager &operator=(const LoggerManager &) = delete;
    ~LoggerManager();

    // Every logger dumps its buffer with `cause`.
    void publishAll(Transmission::Cause cause);

    // The name `name` becomes under the name filter.
    std::string filteredName(std::string_view name);

    kyrma::Allocator                  *d_allocator_p;
    std::shared_ptr<BroadcastObserver> d_observer;
    ThresholdLevels                    d_defaultLevels;
    LoggerManagerConfiguration         d_configuration;  // its callbacks
    mutable kyrmt::Mutex               d_mutex;          // the defaults and callbacks
    CategoryManager                    d_categories;
    kyrmt::ReaderWriterLock            d_loggersLock;
    FixedSizeRecordBuffer              d_recordBuffer;
    Logger                             d_defaultLogger;
    Category                          *d_defaultCategory_p;
    ::kyrs::Log::MessageHandler        d_previousHandler;
};

}  // namespace kofl
}  // namespace kvocrashmon

#endif
