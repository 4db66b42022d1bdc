#ifndef INCLUDED_KIVL_LOGGERMANAGERCONFIGURATION
#define INCLUDED_KIVL_LOGGERMANAGERCONFIGURATION

// What the application's logging set-up gives the logger manager: buffer
// sizes, the default levels of new categories, the user-field machinery,
// the category-name filter, the default-thresholds function and the dump
// options.  Defaults: a 32768-byte record buffer, an 8192-byte formatting
// buffer, default levels record OFF, pass ERROR, trigger OFF, trigger-all
// OFF, no functions, an empty user-field schema, most recent record first
// in dumps, with begin/end marker records.
//
// Thread safety: a plain value built by one thread.
//
//   kivl_LoggerManagerConfiguration configuration;
//   configuration.setDefaultThresholdLevels(192, 96, 32, 0);
//   kivl_LoggerManager::initSingleton(&rootObserver, configuration);

#include <kivl_transmission.h>

#include <konm_schema.h>

#include <functional>
#include <string>

namespace kyrma { class Allocator; }

class kivl_UserFields;
class konm_List;

class kivl_LoggerManagerConfiguration {
  public:
    // Fills the user field values of a record through its view.
    typedef std::function<void(kivl_UserFields *)> UserFieldsPopulatorCallback;

    // Fills a record's user-field list, given the user-field schema.
    typedef std::function<void(konm_List *, const konm_Schema &)>
        SchemaPopulatorCallback;

    // Rewrites a category name: (output name, input name).
    typedef std::function<void(std::string *, const char *)>
        CategoryNameFilterCallback;

    // Chooses the levels of a new category: (record, pass, trigger,
    // triggerAll level outputs, category name).
    typedef std::function<void(int *, int *, int *, int *, const char *)>
        DefaultThresholdLevelsCallback;

    // Dump orders.
    enum LogOrder { e_FIFO = 0, e_LIFO = 1 };

    // Marker records around a dump.
    enum TriggerMarkers { e_NO_MARKERS = 0, e_BEGIN_END_MARKERS = 1 };

    // The defaults above; memory from `basicAllocator` (null: the default
    // allocator).
    explicit kivl_LoggerManagerConfiguration(
                                    kyrma::Allocator *basicAllocator = nullptr);
    kivl_LoggerManagerConfiguration(
                          const kivl_LoggerManagerConfiguration &original,
                          kyrma::Allocator *basicAllocator = nullptr);
    kivl_LoggerManagerConfiguration &operator=(
                                  const kivl_LoggerManagerConfiguration &rhs);
    ~kivl_LoggerManagerConfiguration();

    // Setters.
    void setRecordBufferSize(int bytes) { d_recordBufferSize = bytes; }
    void setLoggerBufferSize(int bytes) { d_loggerBufferSize = bytes; }
    void setDefaultThresholdLevels(int recordLevel,
                                   int passLevel,
                                   int triggerLevel,
                                   int triggerAllLevel);
    void setUserFieldsPopulatorCallback(const UserFieldsPopulatorCallback &f)
    {
        d_userFieldsPopulator = f;
    }
    void setUserFieldSchema(const konm_Schema &schema)
    {
        d_userFieldSchema = schema;
    }
    void setSchemaPopulatorCallback(const SchemaPopulatorCallback &f)
    {
        d_schemaPopulator = f;
    }
    void setCategoryNameFilterCallback(const CategoryNameFilterCallback &f)
    {
        d_categoryNameFilter = f;
    }
    void setDefaultThresholdLevelsCallback(
                                      const DefaultThresholdLevelsCallback &f)
    {
        d_defaultThresholdsFunction = f;
    }
    void setLogOrder(int logOrder) { d_logOrder = logOrder; }
    void setTriggerMarkers(int triggerMarkers)
    {
        d_triggerMarkers = triggerMarkers;
    }

    // Getters.
    int recordBufferSize() const { return d_recordBufferSize; }
    int loggerBufferSize() const { return d_loggerBufferSize; }
    int defaultRecordLevel() const { return d_defaultRecordLevel; }
    int defaultPassLevel() const { return d_defaultPassLevel; }
    int defaultTriggerLevel() const { return d_defaultTriggerLevel; }
    int defaultTriggerAllLevel() const { return d_defaultTriggerAllLevel; }
    const UserFieldsPopulatorCallback &userFieldsPopulatorCallback() const
    {
        return d_userFieldsPopulator;
    }
    const konm_Schema &userFieldSchema() const { return d_userFieldSchema; }
    const SchemaPopulatorCallback &schemaPopulatorCallback() const
    {
        return d_schemaPopulator;
    }
    const CategoryNameFilterCallback &categoryNameFilterCallback() const
    {
        return d_categoryNameFilter;
    }
    const DefaultThresholdLevelsCallback &defaultThresholdLevelsCallback() const
    {
        return d_defaultThresholdsFunction;
    }
    int logOrder() const { return d_logOrder; }
    int triggerMarkers() const { return d_triggerMarkers; }
    kyrma::Allocator *allocator() const { return d_allocator_p; }

  private:
    kyrma::Allocator               *d_allocator_p;
    int                             d_recordBufferSize;
    int                             d_loggerBufferSize;
    int                             d_defaultRecordLevel;
    int                             d_defaultPassLevel;
    int                             d_defaultTriggerLevel;
    int                             d_defaultTriggerAllLevel;
    UserFieldsPopulatorCallback     d_userFieldsPopulator;
    konm_Schema                     d_userFieldSchema;
    SchemaPopulatorCallback         d_schemaPopulator;
    CategoryNameFilterCallback      d_categoryNameFilter;
    DefaultThresholdLevelsCallback  d_defaultThresholdsFunction;
    int                             d_logOrder;
    int                             d_triggerMarkers;
};

#endif
