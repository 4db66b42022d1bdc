#ifndef INCLUDED_VUST_LOGGERCONFIGURATION
#define INCLUDED_VUST_LOGGERCONFIGURATION

// The logging configuration that the logger configurer applies: which sinks
// are on, the verbosities (-1 OFF, 0 FATAL ... 5 TRACE; any other value
// FATAL) of all categories and of the two quiet families "JAT." and
// "SQE.", the log directory and base name, and how many files of each kind
// are kept (5 when absent).
//
// Thread safety: a value; one thread at a time per object.
//
//   vust::LoggerConfiguration config("/var/log/sorvel", "sorvel");
//   config.verbosity   = 4;
//   config.maxLogFiles = 10;
//   vusm::LoggerConfigurer::configure(config);

#include <cstdint>
#include <memory_resource>
#include <optional>
#include <string_view>

namespace kyrma { class Allocator; }

namespace vust {

class LoggerConfiguration {
  public:
    bool                        kivlStandardOutput = false;  // stdout + debugger
    bool                        consoleLog         = false;
    bool                        console2Log        = true;
    bool                        obfuscatedLog      = true;
    bool                        wybLogging         = false;  // routing file
    std::int32_t                jatVerbosity       = -1;
    std::int32_t                sqeVerbosity       = 3;
    std::int32_t                verbosity          = 3;
    std::pmr::string            logPath;
    std::pmr::string            logFileBase;
    std::optional<std::int32_t> maxLogFiles;

    // The defaults above with the given directory and base name; strings
    // allocate from `basicAllocator` (null: the default allocator).
    LoggerConfiguration(std::string_view  logPath,
                        std::string_view  logFileBase,
                        kyrma::Allocator *basicAllocator = nullptr);
    LoggerConfiguration(const LoggerConfiguration &original,
                        kyrma::Allocator          *basicAllocator = nullptr);
    LoggerConfiguration &operator=(const LoggerConfiguration &) = default;
};

}  // namespace vust

#endif
