#include <vust_loggerconfiguration.h>

#include <kyrma_defaultallocator.h>

namespace vust {

LoggerConfiguration::LoggerConfiguration(std::string_view  logPath,
                                         std::string_view  logFileBase,
                                         kyrma::Allocator *basicAllocator)
: logPath(logPath, kyrma::DefaultAllocator::orDefault(basicAllocator))
, logFileBase(logFileBase, kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

LoggerConfiguration::LoggerConfiguration(const LoggerConfiguration &original,
                                         kyrma::Allocator *basicAllocator)
: kivlStandardOutput(original.kivlStandardOutput)
, consoleLog(original.consoleLog)
, console2Log(original.console2Log)
, obfuscatedLog(original.obfuscatedLog)
, wybLogging(original.wybLogging)
, jatVerbosity(original.jatVerbosity)
, sqeVerbosity(original.sqeVerbosity)
, verbosity(original.verbosity)
, logPath(original.logPath, kyrma::DefaultAllocator::orDefault(basicAllocator))
, logFileBase(original.logFileBase,
              kyrma::DefaultAllocator::orDefault(basicAllocator))
, maxLogFiles(original.maxLogFiles)
{
}

}  // namespace vust
