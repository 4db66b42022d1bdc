#ifndef INCLUDED_KIVL_LOGGERMANAGER
#define INCLUDED_KIVL_LOGGERMANAGER

// The process-wide root of logging: the category registry with its default
// category (the empty name), the default logger through which every thread
// logs, the buffer of recent records that triggers dump, and the root
// observer (not owned) to which records are published.  While the manager
// made by `initSingleton` exists, the low-level log (kyrs::Log) is forwarded
// into it under the category "KYRS.LOG", its severities 0..5 mapped to
// FATAL .. TRACE (32 .. 192).
//
// Lifetime.  `initSingleton` makes the manager once per process (a later
// call, even after `shutDownSingleton`, only logs "KIVL logger manager has
// already been initialized!" at WARN); `shutDownSingleton` gives the
// low-level log its default handler back and destroys the manager, whose
// destructor returns every call-site holder to the unlinked state.  A
// manager may also be constructed directly (tests, scoped tools): it becomes
// `singleton()` when none exists, and is not the low-level log's target
// unless its handler is installed.
//
// Fallback.  `getRecord` and `logMessage` (static) serve statements made
// while no manager exists: they write one line marked
// "UNINITIALIZED_LOGGER_MANAGER" to standard error.
//
// Thread safety: category operations, `getLogger`, `publishAll` and the
// low-level handler from any thread.  `singleton()` is read without a lock;
// logging while the manager is being destroyed is not supported.  A
// low-level message raised while the handler runs on the same thread (from
// an observer, say) goes to the default low-level handler instead.
//
//   kivl_MultiplexObserver root;
//   kivl_LoggerManager::initSingleton(&root, kivl_LoggerManagerConfiguration());
//   ...  kivl_LoggerManager::shutDownSingleton();

#include <kivl_categorymanager.h>
#include <kivl_fixedsizerecordbuffer.h>
#include <kivl_logger.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_transmission.h>

#include <konm_schema.h>

#include <kyrmt_readerwriterlock.h>

#include <atomic>
#include <memory_resource>
#include <set>

namespace kyrma { class Allocator; }

class kivl_Category;
class kivl_CategoryHolder;
class kivl_Observer;
class kivl_Record;

class kivl_LoggerManager {
  public:
    typedef kivl_LoggerManagerConfiguration::CategoryNameFilterCallback
        CategoryNameFilterCallback;
    typedef kivl_LoggerManagerConfiguration::DefaultThresholdLevelsCallback
        DefaultThresholdLevelsCallback;

    // Makes the process's manager, publishing to `observer`, from
    // `basicAllocator` (null: the global allocator), and forwards the
    // low-level log into it; see above for later calls.
    static void initSingleton(kivl_Observer                         *observer,
                              const kivl_LoggerManagerConfiguration &configuration,
                              kyrma::Allocator *basicAllocator = nullptr);

    // When `initSingleton` made a manager that still exists: restores the
    // low-level log's default handler and destroys it.
    static void shutDownSingleton();

    // The manager, or null (read without a lock).
    static kivl_LoggerManager *singleton();
    static bool isInitialized() { return singleton() != nullptr; }

    // A manager publishing to `observer` (not owned, may be null), set up by
    // `configuration`, memory from `basicAllocator` (null: the global
    // allocator).  It becomes the singleton when there is none.
    kivl_LoggerManager(kivl_Observer                         *observer,
                       const kivl_LoggerManagerConfiguration &configuration,
                       kyrma::Allocator *basicAllocator = nullptr);
    kivl_LoggerManager(const kivl_LoggerManager &) = delete;
    kivl_LoggerManager &operator=(const kivl_LoggerManager &) = delete;

    // Releases the observer's records (or reports on standard error that
    // it was destroyed while in use), stops being the singleton, unlinks
    // every call-site holder, and frees loggers, buffers and categories.
    ~kivl_LoggerManager();

    // The logger of the calling thread: the default logger.
    kivl_Logger &getLogger() { return d_defaultLogger; }

    // Dumps every logger's record buffer with `cause`.
    void publishAll(kivl_Transmission::Cause cause);

    // The call-site entry point: the category `name` (after the name
    // filter), created with the default levels (or those of the
    // default-thresholds function) when new, with `holder` linked to it.
    // Never null: when the category cannot be made, the default category.
    kivl_Category *setCategory(kivl_CategoryHolder *holder, const char *name);

    // Creates the category `name` (after the name filter) with the given
    // levels; null when a level lies outside 0..255, the name exists, or the
    // category limit is reached.
    kivl_Category *addCategory(const char *name,
                               int         recordLevel,
                               int         passLevel,
                               int         triggerLevel,
                               int         triggerAllLevel);

    // The category `name` (after the name filter), or null.
    kivl_Category *lookupCategory(const char *name);

    // Sets record 0, pass `passLevel`, trigger 0, triggerAll 0 on the
    // categories `pattern` names: exactly one name (the filter applies);
    // "*" for all; "ABC.*" for every name that begins with "ABC.".  Returns
    // how many were set, or -1 when `passLevel` lies outside 0..255.
    int setPassLevels(const char *pattern, int passLevel);

    // The category with the empty name, made at construction.
    kivl_Category &defaultCategory() { return *d_defaultCategory_p; }

    // Number of categories (the default one included).
    int numCategories() const { return d_categoryManager.length(); }

    // The category at `index` in order of creation (0 <= index <
    // numCategories()); the registry's reader lock is taken for the read.
    // Categories are never removed, so an index read once stays valid.
    kivl_Category *categoryAt(int index) const
    {
        return d_categoryManager.categoryAt(index);
    }

    // Limits the number of categories to `maximum` (0: no limit, the
    // initial state); at the limit `setCategory` returns the default one.
    void setMaxNumCategories(int maximum) { d_maxNumCategoriesMinusOne = maximum - 1; }

    // Replaces the default-thresholds function (empty: the default levels).
    void setDefaultThresholdLevelsCallback(
                                   const DefaultThresholdLevelsCallback &function);

    // Replaces the four default levels that new categories get (when no
    // default-thresholds function decides) and returns 0; returns -1 and
    // changes nothing when a level lies outside 0..255.  Existing categories
    // keep their levels.
    int setDefaultThresholdLevels(int recordLevel,
                                  int passLevel,
                                  int triggerLevel,
                                  int triggerAllLevel);

    int defaultRecordLevel() const { return d_defaultLevels[0]; }
    int defaultPassLevel() const { return d_defaultLevels[1]; }
    int defaultTriggerLevel() const { return d_defaultLevels[2]; }
    int defaultTriggerAllLevel() const { return d_defaultLevels[3]; }

    kivl_Observer *observer() const { return d_observer_p; }
    kyrma::Allocator *allocator() const { return d_allocator_p; }

    // A record for a statement made with no manager: default allocator,
    // `fileName` and `lineNumber` set.  Handed back through `logMessage`.
    static kivl_Record *getRecord(const char *fileName, int lineNumber);

    // Writes `record` (from `getRecord`) at `severity` to standard error as
    // the fallback line, then destroys and frees it.
    static void logMessage(int severity, kivl_Record *record);

    // The low-level log's handler while `initSingleton`'s manager exists.
    static void lowLevelLogHandler(int         severity,
                                   const char *fileName,
                                   int         lineNumber,
                                   const char *message);

  private:
    // The name `name` stands for, after the filter.
    const char *filterName(std::string *storage, const char *name) const;

    // The levels of a new category named `name`.
    void newCategoryLevels(int *levels, const char *name);

    // Whether no more categories may be added.
    bool isAtCategoryLimit() const;

    kivl_Observer                   *d_observer_p;
    CategoryNameFilterCallback       d_categoryNameFilter;
    DefaultThresholdLevelsCallback   d_defaultThresholdsFunction;
    mutable kyrmt::ReaderWriterLock  d_callbackLock;
    std::atomic<unsigned char>       d_defaultLevels[4];  // read without a lock
    konm_Schema                      d_userFieldSchema;
    int                              d_loggerBufferSize;
    int                              d_logOrder;
    int                              d_triggerMarkers;
    kyrma::Allocator                *d_allocator_p;
    kivl_CategoryManager             d_categoryManager;
    int                              d_maxNumCategoriesMinusOne;
    std::pmr::set<kivl_Logger *>     d_loggers;
    mutable kyrmt::ReaderWriterLock  d_loggersLock;
    kivl_FixedSizeRecordBuffer       d_defaultRecordBuffer;
    kivl_Logger                      d_defaultLogger;
    kivl_Category                   *d_defaultCategory_p;
    std::atomic<kivl_Category *>     d_lowLevelCategory_p;  // "KYRS.LOG"
};

#endif
