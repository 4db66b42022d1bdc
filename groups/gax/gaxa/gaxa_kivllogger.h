#ifndef INCLUDED_GAXA_KIVLLOGGER
#define INCLUDED_GAXA_KIVLLOGGER

// Script access to the process-wide logging system: the script class
// "KivlLog" (the kernel's "Log": records to categories named per call,
// batches of records, category verbosity) and the script class
// "KivlLogger" (the kernel's "Logger" constructor: one category, six
// methods named after the severities).  Records from scripts are ordinary
// records: the same thresholds, observers and buffers as native ones, all
// with this component's file name and the line 120.
//
// A call at a severity its category does not pass costs a cache look-up and
// a comparison and reads nothing else (its attributes are not examined).
// Attributes (a script object or map) become user fields, name then value,
// in property order: integers as INT64, doubles, strings, datetimes as
// DATETIMETZ with offset 0, a Blob's bytes as CHAR_ARRAY, anything else an
// empty string.
//
// A category name seen while no logger manager exists (by "Log" or by a
// "Logger") is resolved at a later call once one does; until then the records take the logging
// system's no-manager path (standard error for WARN or worse).
//
// Thread safety: the script thread; the logging system locks for itself.
//
//   // script: Log.writeLog("APP.MAIN", Log.Severity.INFO, "up", {n: 1});
//   //         new Logger("APP.NET").warn("slow", null);

#include <zuki_adaptedobject.h>

#include <kyrma_managedptr.h>

#include <memory_resource>
#include <string>
#include <string_view>
#include <unordered_map>

class kivl_Category;


namespace gaxa {

class KivlLog : public zuki::AdaptedObject<KivlLog, KivlLog> {
  public:
    explicit KivlLog(zukp::Engine     *engine,
                     kyrma::Allocator *basicAllocator = nullptr);
    ~KivlLog() override;

    // A new "KivlLog" script object; the process ends when the engine
    // cannot wrap it.
    static kyrma::ManagedPtr<zukp::ScriptObject> create(
                                           zukp::Engine     *engine,
                                           kyrma::Allocator *allocator);

    // "KivlLog": setVerbosityForCategories, bulkWriteLogs, writeLog and the
    // constant Severity.
    static void blueprint(zukt::Blueprint *blueprint);

    // Gives the categories that `categories` names (exact, "PREFIX*" or
    // "*") the pass level `verbosity` (a severity name, NONE accepted, or
    // an integer; outside 0..255 changes nothing).  The kernel's
    // "setLoggerVerbosityForCategories" is this function.
    static void setVerbosityForCategories(zukt::CallContext *context,
                                          std::string_view   categories,
                                          const zuku::Reader &verbosity);

    void bulkWriteLogs(zukt::CallContext *context, const zuku::Reader &records);
    void writeLog(zukt::CallContext  *context,
                  std::string_view    category,
                  int                 severity,
                  std::string_view    message,
                  const zuku::Reader &attributes);

    // Writes one record to `category` (null: the no-manager path) when its
    // threshold passes `severity`.
    static void write(zukt::CallContext    *context,
                      const kivl_Category  *category,
                      int                   severity,
                      std::string_view      message,
                      const zuku::Reader   &attributes);

  private:
    // The category `name`, from the cache or resolved (and cached).
    const kivl_Category *category(std::string_view name);

    typedef std::pmr::unordered_map<std::pmr::string, kivl_Category *>
        CategoryMap;

    CategoryMap d_categories;
};

class KivlLogger : public zuki::AdaptedObject<KivlLogger, KivlLogger> {
  public:
    // A logger of the category `name`, resolved now (none while no logger
    // manager exists).
    KivlLogger(zukp::Engine     *engine,
               std::string_view  name,
               kyrma::Allocator *basicAllocator = nullptr);
    ~KivlLogger() override;

    // "KivlLogger": trace, debug, info, warn, error, fatal.
    static void blueprint(zukt::Blueprint *blueprint);

    // The script constructor "Logger"(category) of `engine`.
    static zukp::ScriptObject *createConstructor(zukp::Engine     *engine,
                                                 kyrma::Allocator *allocator);

    // The category: resolved now when it was not at construction and a
    // logger manager exists by now (and kept); null while there is none.
    const kivl_Category *category();

  private:
    std::pmr::string     d_name;
    const kivl_Category *d_category_p;
};

}  // namespace gaxa

#endif
