/*
 * Fills, copies and assigns the settings a logger manager is started with. Both constructors
 * settle on one allocator first and build the user-field schema from it, while assignment replaces
 * the settings and leaves the target on its own allocator. Sizes and levels are stored as given,
 * with no range check here. A new setting has to be added to both initializer lists and to the
 * assignment, or copies would lose it.
 */
#include <kivl_loggermanagerconfiguration.h>

#include <kivl_severity.h>

#include <kyrma_defaultallocator.h>

// The schema is built from d_allocator_p, which works because that member is declared first and so
// is initialized first. The four callbacks are not listed and start empty; calling an empty
// std::function throws std::bad_function_call, so test one before using it.
kivl_LoggerManagerConfiguration::kivl_LoggerManagerConfiguration(
                                             kyrma::Allocator *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_recordBufferSize(32768)
, d_loggerBufferSize(8192)
, d_defaultRecordLevel(kivl_Severity::e_OFF)
, d_defaultPassLevel(kivl_Severity::e_ERROR)
, d_defaultTriggerLevel(kivl_Severity::e_OFF)
, d_defaultTriggerAllLevel(kivl_Severity::e_OFF)
, d_userFieldSchema(d_allocator_p)
, d_logOrder(e_LIFO)
, d_triggerMarkers(e_BEGIN_END_MARKERS)
{
}

// The copy takes its allocator from the argument and not from the original: with null it uses the
// default allocator, even when the original was built on another one.
kivl_LoggerManagerConfiguration::kivl_LoggerManagerConfiguration(
                          const kivl_LoggerManagerConfiguration &original,
                          kyrma::Allocator                      *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_recordBufferSize(original.d_recordBufferSize)
, d_loggerBufferSize(original.d_loggerBufferSize)
, d_defaultRecordLevel(original.d_defaultRecordLevel)
, d_defaultPassLevel(original.d_defaultPassLevel)
, d_defaultTriggerLevel(original.d_defaultTriggerLevel)
, d_defaultTriggerAllLevel(original.d_defaultTriggerAllLevel)
, d_userFieldsPopulator(original.d_userFieldsPopulator)
, d_userFieldSchema(original.d_userFieldSchema, d_allocator_p)
, d_schemaPopulator(original.d_schemaPopulator)
, d_categoryNameFilter(original.d_categoryNameFilter)
, d_defaultThresholdsFunction(original.d_defaultThresholdsFunction)
, d_logOrder(original.d_logOrder)
, d_triggerMarkers(original.d_triggerMarkers)
{
}

kivl_LoggerManagerConfiguration &kivl_LoggerManagerConfiguration::operator=(
                                  const kivl_LoggerManagerConfiguration &rhs)
{
    // Every setting is copied except d_allocator_p, which stays as chosen at construction.
    if (this != &rhs) {
        d_recordBufferSize          = rhs.d_recordBufferSize;
        d_loggerBufferSize          = rhs.d_loggerBufferSize;
        d_defaultRecordLevel        = rhs.d_defaultRecordLevel;
        d_defaultPassLevel          = rhs.d_defaultPassLevel;
        d_defaultTriggerLevel       = rhs.d_defaultTriggerLevel;
        d_defaultTriggerAllLevel    = rhs.d_defaultTriggerAllLevel;
        d_userFieldsPopulator       = rhs.d_userFieldsPopulator;
        d_userFieldSchema           = rhs.d_userFieldSchema;
        d_schemaPopulator           = rhs.d_schemaPopulator;
        d_categoryNameFilter        = rhs.d_categoryNameFilter;
        d_defaultThresholdsFunction = rhs.d_defaultThresholdsFunction;
        d_logOrder                  = rhs.d_logOrder;
        d_triggerMarkers            = rhs.d_triggerMarkers;
    }
    return *this;
}

kivl_LoggerManagerConfiguration::~kivl_LoggerManagerConfiguration() = default;

void kivl_LoggerManagerConfiguration::setDefaultThresholdLevels(
                                                       int recordLevel,
                                                       int passLevel,
                                                       int triggerLevel,
                                                       int triggerAllLevel)
{
    // The four levels are replaced together, so a caller who wants to change one must pass the
    // current values of the others.
    d_defaultRecordLevel     = recordLevel;
    d_defaultPassLevel       = passLevel;
    d_defaultTriggerLevel    = triggerLevel;
    d_defaultTriggerAllLevel = triggerAllLevel;
}
