#ifndef INCLUDED_VUSU_QUINTARCOMMANDLINEPARSERUTIL
#define INCLUDED_VUSU_QUINTARCOMMANDLINEPARSERUTIL

// The command line of a script application turned into its start-up
// settings: the bootstrap mode, the bundle and its version, the
// application's name, the configuration map and the application's own
// arguments.
//
// The text is split into arguments by its own rule (never by a shell),
// parsed against the application option table with the classic
// command-line parser, and the parsed values are merged, in rising
// precedence, over the options file and the "-o" option strings into the
// configuration.  The command line and options files are outside input:
// anything malformed gives a negative result and an ERROR record, never a
// crash.
//
// Requires: the outputs outlive the call.  Thread safety: the functions
// touch only the caller's objects (and the bundle-override merger, which is
// set at start-up before any parse).
//
//   std::pmr::string mode, bundle, version, name;
//   vusu::QuintarCommandLineParserUtil::Configuration config;
//   kemd::ManagedDatum appArgs;
//   int rc = vusu::QuintarCommandLineParserUtil::parse(text, true, logDir,
//                &mode, &bundle, &version, &name, &config, &appArgs);

#include <kiva_commandlineoptioninfo.h>

#include <kemd_datummapconvertutil.h>
#include <kemd_manageddatum.h>

#include <kyrma_managedptr.h>

#include <functional>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace kyrma { class Allocator; }

namespace vusu {

struct QuintarCommandLineParserUtil {
    // Setting name -> value, ordered by key.
    typedef kemd::DatumMapConvertUtil::ManagedMap Configuration;

    typedef std::pmr::vector<std::pmr::string> StringList;

    // Records "-b" bundle overrides in the configuration (under
    // "loaderAugmentation"); 0 on success, non-zero when they are rejected.
    typedef std::function<int(Configuration *, const StringList &)>
        BundleOverrideMerger;

    // The values the option table is linked to, with their values before
    // parsing.  The outputs are the caller's and are not owned.  Strings
    // and vectors use the allocator given at construction.
    struct ParsedOptions {
        // Outputs.  Construction sets the four texts to "basic", "", "1"
        // and "default".
        std::pmr::string   *bootstrapMode;
        std::pmr::string   *bundleName;
        std::pmr::string   *bundleVersion;
        std::pmr::string   *applicationName;
        Configuration      *configuration;
        kemd::ManagedDatum *applicationArguments;

        std::pmr::string applicationArgumentsText;
        bool             standardOutput = false;
        StringList       bundleOverrides;
        bool             debugStackFrameLog = false;
        std::pmr::string debuggerServiceUrl;
        bool             wait = false;
        bool             console = false;
        bool             doNotSpawn = false;
        bool             focusDebugger = false;
        bool             fullMemoryDump = false;
        std::pmr::string jsFlags;
        std::pmr::string logPath;
        std::pmr::string machineOverride;
        bool             memoryProfiling = false;
        bool             offline = false;
        std::pmr::string optionsFile;
        StringList       optionStrings;
        std::pmr::string priorityClass;
        std::pmr::string profilePath;
        bool             routingLogging = false;
        bool             standalone = false;
        int              verbosity = -1;
        int              watchdogTimeout = -1;
        int              idleNotifyPeriod = -1;
        std::pmr::string workerPrefix;
        bool             dataLayerProfiling = false;
        int              v8MaxOldSpaceSizeMB = 0;
        bool             ignoreDeprecations = false;

        // Initial values; `logPath` starts as `defaultLogPath`.
        ParsedOptions(std::pmr::string   *bootstrapMode,
                      std::pmr::string   *bundleName,
                      std::pmr::string   *bundleVersion,
                      std::pmr::string   *applicationName,
                      Configuration      *configuration,
                      kemd::ManagedDatum *applicationArguments,
                      std::string_view    defaultLogPath,
                      kyrma::Allocator   *basicAllocator = nullptr);
        ParsedOptions(const ParsedOptions &) = delete;
        ParsedOptions &operator=(const ParsedOptions &) = delete;
    };

    // The split arguments: `argv` points at `argc` NUL-terminated texts;
    // pointers and texts live in one block released with `block`.
    struct Arguments {
        kyrma::ManagedPtr<char *> block;
        int                       argc = 0;
        char                    **argv() const { return block.get(); }
    };

    // Splits, parses and builds the configuration.  Returns 0, -1 when the
    // arguments do not parse (the configuration is then unchanged), or the
    // non-zero result of `buildConfiguration`.  The outputs are set to
    // their initial values first.
    static int parse(std::string_view    commandLine,
                     bool                allowOptionsFile,
                     std::string_view    defaultLogPath,
                     std::pmr::string   *bootstrapMode,
                     std::pmr::string   *bundleName,
                     std::pmr::string   *bundleVersion,
                     std::pmr::string   *applicationName,
                     Configuration      *configuration,
                     kemd::ManagedDatum *applicationArguments,
                     kyrma::Allocator   *basicAllocator = nullptr);

    // Parses `argv[1 .. argc)` (argv[0] is the program's path) against the
    // option table ("O|optionsFile" only when `allowOptionsFile`).  On
    // failure logs the parser's messages and every argument at ERROR and
    // returns -1; on success sets "logFileBase" to `executableName(argv[0])`
    // and returns `buildConfiguration`.  The parse's temporaries use a
    // 1,024-byte stack buffer; only the outputs use `basicAllocator`.
    static int parseArguments(int                 argc,
                              const char *const  *argv,
                              std::pmr::string   *bootstrapMode,
                              std::pmr::string   *bundleName,
                              std::pmr::string   *bundleVersion,
                              std::pmr::string   *applicationName,
                              Configuration      *configuration,
                              kemd::ManagedDatum *applicationArguments,
                              std::string_view    defaultLogPath,
                              bool                allowOptionsFile,
                              kyrma::Allocator   *basicAllocator = nullptr);

    // The option table linked to the fields of `*options`, in its
    // documented order: 32 rows, or 31 without "O|optionsFile" when
    // `allowOptionsFile` is false.  Rows use `basicAllocator`.
    static std::pmr::vector<kiva_CommandLineOptionInfo>
    optionTable(ParsedOptions    *options,
                bool              allowOptionsFile,
                kyrma::Allocator *basicAllocator = nullptr);

    // Splits `text` at C white space outside double quotes; quotes toggle
    // the quoted state and stay in the argument; no empty arguments.  The
    // block comes from `basicAllocator`.
    static Arguments splitCommandLine(std::string_view  text,
                                      kyrma::Allocator *basicAllocator
                                                                  = nullptr);

    // The leaf of `firstArgument` without a final ".exe" (case-sensitive);
    // the argument unchanged when it has no leaf.
    static std::pmr::string executableName(std::string_view  firstArgument,
                                           kyrma::Allocator *basicAllocator
                                                                  = nullptr);

    // Builds the configuration and application arguments from `options`
    // (see the component's documentation): 0, or -1 (options file not
    // JSON), -2 (an option string not JSON), -3 (application arguments not
    // JSON), -4 (no bundle name), -5 ("-b" overrides rejected).  Keys
    // written before a failure stay.
    static int buildConfiguration(kyrma::Allocator *basicAllocator,
                                  ParsedOptions    *options);

    // Merges the JSON object `text` into `*configuration` (each entry
    // replaces the key's value).  A JSON value that is not an object
    // changes nothing.  Returns 0, or -1 with an ERROR record when `text`
    // is not JSON.
    static int mergeOptionsString(Configuration    *configuration,
                                  std::string_view  text);

    // Installs the function that records "-b" overrides in the
    // configuration.  From the start it is the bundle-loader
    // configuration's merge (`gaxi::LoaderAugmentationUtil::merge`); an
    // empty function makes "-b" overrides refused (-5): they are never
    // dropped silently.  Call at start-up, before any parse.
    static void setBundleOverrideMerger(const BundleOverrideMerger &merger);
};

}  // namespace vusu

#endif
