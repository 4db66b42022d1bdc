#include <vusu_quintarcommandlineparserutil.h>

#include <gaxi_loaderaugmentationutil.h>

#include <kiva_commandline.h>
#include <kiva_commandlineoccurrenceinfo.h>
#include <kiva_commandlineoptioninfo.h>
#include <kiva_commandlinetypeinfo.h>

#include <kivl_log.h>
#include <kivl_logstream.h>

#include <kemd_datum.h>
#include <kemd_datumjsonutil.h>
#include <kemd_datummapbuilder.h>

#include <kems_fdstreambuf.h>
#include <kems_filesystemutil.h>
#include <kems_pathutil.h>

#include <kemsb_fixedmeminstreambuf.h>

#include <kemma_localsequentialallocator.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <cctype>
#include <cstring>
#include <mutex>
#include <sstream>

namespace vusu {
namespace {

KIVL_LOG_SET_CATEGORY("VUSU.QUINTARCOMMANDLINEPARSERUTIL");

typedef QuintarCommandLineParserUtil        Util;
typedef Util::Configuration                 Configuration;
typedef kiva_CommandLineOccurrenceInfo      Occurrence;
typedef kiva_CommandLineTypeInfo            Type;

std::mutex                 s_mergerMutex;
// "-b" overrides go to the bundle-loader configuration's merge unless the
// application installs another function.
Util::BundleOverrideMerger s_merger = &gaxi::LoaderAugmentationUtil::merge;

void releaseBlock(void *object, void *allocator)
{
    static_cast<kyrma::Allocator *>(allocator)->deallocate(object);
}

}  // close unnamed namespace

std::pmr::vector<kiva_CommandLineOptionInfo>
QuintarCommandLineParserUtil::optionTable(ParsedOptions    *o,
                                          bool              allowOptionsFile,
                                          kyrma::Allocator *basicAllocator)
{
    kyrma::Allocator *a = kyrma::DefaultAllocator::orDefault(basicAllocator);
    std::pmr::vector<kiva_CommandLineOptionInfo> t(a);
    t.reserve(32);
    const Occurrence none(a);
    auto row = [&](std::string_view tag, std::string_view name,
                   std::string_view description, const Type &type,
                   const Occurrence &occurrence) {
        t.emplace_back(tag, name, description, type, occurrence, a);
    };
    row("B|bootstrapMode", "bootstrap mode",
        "mode to pass to the bootstrapper",
        Type(o->bootstrapMode, a), Occurrence("basic", a));
    row("C|priorityClass", "priority class",
        "Specifies the process priority class.  Valid values include "
        "'normal', 'aboveNormal', 'high', 'realtime', 'belowNormal', and "
        "'idle'",
        Type(&o->priorityClass, a), none);
    row("D|fullMemoryDump", "Full Memory Dump", "Full memory Dump",
        Type(&o->fullMemoryDump, a), none);
    row("F|offline", "offline (no ostrel)",
        "Will run without a connection to Halvorn",
        Type(&o->offline, a), none);
    row("I|idleNotifyPeriod",
        "Period of time between idle (GC) notification.",
        "Set the period of time between attempts to perform idle "
        "notification for V8, allowing garbage collection work to be "
        "performed.  If the value is 0, the idle work is disabled.",
        Type(&o->idleNotifyPeriod, a), none);
    row("G|ignoreDeprecations", "Ignore Deprecations",
        "Treat deprecations as non-fatal",
        Type(&o->ignoreDeprecations, a), none);
    row("M|memoryProfiling", "Memory Profiling",
        "Enable memory profiling for native code.",
        Type(&o->memoryProfiling, a), none);
    row("N|applicationName", "application name",
        "the name of the application to run",
        Type(o->applicationName, a), Occurrence("default", a));
    if (allowOptionsFile) {
        row("O|optionsFile", "system options config file",
            "JSON file containing arguments to system",
            Type(&o->optionsFile, a), Occurrence("default.config", a));
    }
    row("P|wybLogging", "wyb logging", "Enables WYB logging",
        Type(&o->routingLogging, a), none);
    row("S|standalone", "standalone",
        "run the requested bundle in standalone mode via app manager",
        Type(&o->standalone, a), none);
    row("a|workerPrefix", "worker prefix",
        "HUD service prefix to contact to reach the worker (default: app)",
        Type(&o->workerPrefix, a), none);
    row("b|bundleOverrides", "bundle overrides",
        "disk-based overrides to the bundle path",
        Type(&o->bundleOverrides, a), none);
    row("c|console", "console", "display the Console application",
        Type(&o->console, a), none);
    row("d|debugger", "debugger", "url to open debugger service at",
        Type(&o->debuggerServiceUrl, a), none);
    row("e|kivlStandardOutput", "kivl standard output",
        "enable Kivl output to the windows debugger and standard out",
        Type(&o->standardOutput, a), none);
    row("f|focusDebugger", "focus debugger",
        "show the windows hwnd focus debugger",
        Type(&o->focusDebugger, a), none);
    row("j|js-flags", "jsFlags",
        "Set the flags to be passed to the underlying JavaScsript engine.",
        Type(&o->jsFlags, a), none);
    row("k|debugStackFrameLog", "debugStackFrameLog",
        "Enable verbose debug trace of JS stack frames",
        Type(&o->debugStackFrameLog, a), none);
    row("l|logPath", "logging path",
        "The path to where log files will be stored",
        Type(&o->logPath, a), none);
    row("m|machineOverride", "machine override",
        "Machine to redirect HUD server messages to",
        Type(&o->machineOverride, a), none);
    row("n|doNotSpawn", "do not spawn",
        "Prevents the application manager from spawning new processes. "
        "Note, this mode is not entirely stable.",
        Type(&o->doNotSpawn, a), none);
    row("o|options", "system options",
        "JSON string containing arguments to system",
        Type(&o->optionStrings, a), none);
    row("p|profilePath", "profile output path",
        "If given, enable profiling and output to this path",
        Type(&o->profilePath, a), none);
    row("r|arguments", "application arguments",
        "JSON string containing arguments to application",
        Type(&o->applicationArgumentsText, a), none);
    row("s|verSion", "bundle version",
        "the version of the bundle to run for the main application",
        Type(o->bundleVersion, a), none);
    row("t|watchdogTimeout", "watchdog timeout",
        "time interval in milliseconds that this program is allowed to "
        "hang before it should forcibly terminate",
        Type(&o->watchdogTimeout, a), none);
    row("v|verbosity", "verbosity", "verbosity level in the range [0 .. 5]",
        Type(&o->verbosity, a), none);
    row("w|wait", "wait", "pause debugger on first statement",
        Type(&o->wait, a), none);
    row("", "application bundle name",
        "Name of the bundle for the main application bundle to run",
        Type(o->bundleName, a), none);
    row("datalayerProfiling", "DataLayer Profiling",
        "Enable DataLayer profiling for native code.",
        Type(&o->dataLayerProfiling, a), none);
    row("v8MaxOldSpaceSizeMB",
        "Maximum V8 heap old-space size limit (in MB)",
        "Maximum size of the V8 heap's old-space, specified in MB.  The "
        "valid range is between 0 and approximately 2000. Note that "
        "setting this field to be too big (or too small) may have "
        "unintended performance consequences, such as OOM or  unacceptable "
        "levels of garbage-collection busyness.",
        Type(&o->v8MaxOldSpaceSizeMB, a), none);
    return t;
}

namespace {

// The slot of `key`, inserted NIL (in `allocator`) when absent.
kemd::ManagedDatum &slot(Configuration    *configuration,
                         std::string_view  key,
                         kyrma::Allocator *allocator)
{
    auto it = configuration->find(key);
    if (it == configuration->end()) {
        it = configuration->emplace(std::pmr::string(key),
                                    kemd::ManagedDatum(allocator)).first;
    }
    return it->second;
}

void setBoolean(Configuration *c, std::string_view key, kyrma::Allocator *a)
{
    slot(c, key, a).adopt(kemd::Datum::createBoolean(true));
}

void setInteger(Configuration    *c,
                std::string_view  key,
                int               value,
                kyrma::Allocator *a)
{
    slot(c, key, a).adopt(kemd::Datum::createInteger(value));
}

void setString(Configuration    *c,
               std::string_view  key,
               std::string_view  value,
               kyrma::Allocator *a)
{
    kemd::ManagedDatum &s = slot(c, key, a);
    s.adopt(kemd::Datum::copyString(value, s.allocator()));
}

// Reads the file at `path` whole into `*text`; false when it cannot be
// opened.
bool readFile(std::pmr::string *text, const std::pmr::string &path)
{
    typedef kems::FilesystemUtil FS;
    FS::FileDescriptor fd = FS::open(path, FS::e_OPEN, FS::e_READ_ONLY);
    if (fd == FS::k_INVALID_FD) {
        return false;
    }
    kems::FdStreamBuf buffer(fd, false, true, true);
    std::ostringstream contents;
    contents << &buffer;
    buffer.release();
    text->assign(contents.str());
    return true;
}

// Step 7: the keys written from the individual options, in table order.
void writeOptionKeys(Util::ParsedOptions *o, kyrma::Allocator *a)
{
    Configuration *c = o->configuration;
    const std::pair<const char *, bool> flags[] = {
        {"kivlStandardOutput", o->standardOutput},
        {"datalayerProfiling", o->dataLayerProfiling},
        {"debugStackFrameLog", o->debugStackFrameLog},
        {"debuggerWait", o->wait},
        {"doNotSpawn", o->doNotSpawn},
        {"enableConsole", o->console},
        {"focusTest", o->focusDebugger},
        {"fullMemoryDump", o->fullMemoryDump},
        {"ignoreDeprecations", o->ignoreDeprecations},
        {"memoryProfiling", o->memoryProfiling},
        {"offline", o->offline},
        {"wybLogging", o->routingLogging},
    };
    for (const auto &[key, given] : flags) {
        if (given) {
            setBoolean(c, key, a);
        }
    }
    if (o->v8MaxOldSpaceSizeMB != 0) {
        setInteger(c, "v8MaxOldSpaceSizeMB", o->v8MaxOldSpaceSizeMB, a);
    }
    if (o->idleNotifyPeriod >= 0) {
        setInteger(c, "idleNotifyPeriod", o->idleNotifyPeriod, a);
    }
    if (o->watchdogTimeout >= 0) {
        setInteger(c, "watchdogTimeout", o->watchdogTimeout, a);
    }
    const std::pair<const char *, const std::pmr::string *> strings[] = {
        {"debuggerServiceUrl", &o->debuggerServiceUrl},
        {"machineOverride", &o->machineOverride},
        {"optionsFile", &o->optionsFile},
        {"priorityClass", &o->priorityClass},
        {"profilePath", &o->profilePath},
        {"workerPrefix", &o->workerPrefix},
        {"jsFlags", &o->jsFlags},
    };
    for (const auto &[key, value] : strings) {
        if (!value->empty()) {
            setString(c, key, *value, a);
        }
    }
    if (c->find(std::string_view("logPath")) == c->end()) {
        setString(c, "logPath", o->logPath, a);
    }
    if (c->find(std::string_view("verbosity")) == c->end()) {
        const int v = o->verbosity;
        setInteger(c, "verbosity", (v < 0 || v > 6) ? 1 : v, a);
    }
}

// Step 8: the start-up rewritten for the standalone mode.
void makeStandalone(Util::ParsedOptions *o)
{
    kemd::ManagedDatum *args  = o->applicationArguments;
    kyrma::Allocator   *a     = args->allocator();
    kemd::DatumMapBuilder builder(4, a);
    builder.pushBack("app", kemd::Datum::copyString(*o->bundleName, a));
    builder.pushBack("appVersion",
                     kemd::Datum::copyString(*o->bundleVersion, a));
    builder.pushBack("appName",
                     kemd::Datum::copyString(*o->applicationName, a));
    builder.pushBack("appArgs", args->release());
    args->adopt(builder.commit());
    *o->bootstrapMode   = "basic";
    *o->bundleName      = "inf-startup";
    *o->bundleVersion   = "1";
    *o->applicationName = "standalone";
}

void logArguments(int argc, const char *const *argv)
{
    KIVL_LOG_ERROR << "Arguments: ";
    for (int i = 0; i < argc; ++i) {
        KIVL_LOG_ERROR << "  argv[" << i << "]: '" << argv[i] << "'";
    }
}

}  // close unnamed namespace

QuintarCommandLineParserUtil::ParsedOptions::ParsedOptions(
                                   std::pmr::string   *bootstrapModeOut,
                                   std::pmr::string   *bundleNameOut,
                                   std::pmr::string   *bundleVersionOut,
                                   std::pmr::string   *applicationNameOut,
                                   Configuration      *configurationOut,
                                   kemd::ManagedDatum *applicationArgumentsOut,
                                   std::string_view    defaultLogPath,
                                   kyrma::Allocator   *basicAllocator)
: bootstrapMode(bootstrapModeOut)
, bundleName(bundleNameOut)
, bundleVersion(bundleVersionOut)
, applicationName(applicationNameOut)
, configuration(configurationOut)
, applicationArguments(applicationArgumentsOut)
, applicationArgumentsText(kyrma::DefaultAllocator::orDefault(basicAllocator))
, bundleOverrides(kyrma::DefaultAllocator::orDefault(basicAllocator))
, debuggerServiceUrl(kyrma::DefaultAllocator::orDefault(basicAllocator))
, jsFlags(kyrma::DefaultAllocator::orDefault(basicAllocator))
, logPath(defaultLogPath, kyrma::DefaultAllocator::orDefault(basicAllocator))
, machineOverride(kyrma::DefaultAllocator::orDefault(basicAllocator))
, optionsFile(kyrma::DefaultAllocator::orDefault(basicAllocator))
, optionStrings(kyrma::DefaultAllocator::orDefault(basicAllocator))
, priorityClass(kyrma::DefaultAllocator::orDefault(basicAllocator))
, profilePath(kyrma::DefaultAllocator::orDefault(basicAllocator))
, workerPrefix(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
    *bootstrapMode   = "basic";
    bundleName->clear();
    *bundleVersion   = "1";
    *applicationName = "default";
}

QuintarCommandLineParserUtil::Arguments
QuintarCommandLineParserUtil::splitCommandLine(std::string_view  text,
                                               kyrma::Allocator *basicAllocator)
{
    kyrma::Allocator *allocator =
                             kyrma::DefaultAllocator::orDefault(basicAllocator);

    // First pass: where each argument starts and ends.
    std::pmr::vector<std::pair<std::size_t, std::size_t>> spans(allocator);
    bool        quoted = false;
    bool        inArg  = false;
    std::size_t start  = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        if (!quoted && std::isspace(static_cast<unsigned char>(ch))) {
            if (inArg) {
                spans.emplace_back(start, i);
                inArg = false;
            }
            continue;
        }
        if ('"' == ch) {
            quoted = !quoted;
        }
        if (!inArg) {
            start = i;
            inArg = true;
        }
    }
    if (inArg) {
        spans.emplace_back(start, text.size());
    }

    // One block: the pointers (and a terminating null), then the texts.
    std::size_t textBytes = 0;
    for (const auto &span : spans) {
        textBytes += span.second - span.first + 1;
    }
    const std::size_t pointerBytes = (spans.size() + 1) * sizeof(char *);
    void  *block = allocator->allocate(pointerBytes + textBytes);
    char **argv  = static_cast<char **>(block);
    char  *out   = static_cast<char *>(block) + pointerBytes;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        const std::size_t length = spans[i].second - spans[i].first;
        std::memcpy(out, text.data() + spans[i].first, length);
        out[length] = '\0';
        argv[i]     = out;
        out        += length + 1;
    }
    argv[spans.size()] = nullptr;

    Arguments result;
    result.block = kyrma::ManagedPtr<char *>(
                  argv, kyrma::ManagedPtrDeleter(block, allocator,
                                                 &releaseBlock));
    result.argc  = static_cast<int>(spans.size());
    return result;
}

std::pmr::string
QuintarCommandLineParserUtil::executableName(std::string_view  firstArgument,
                                             kyrma::Allocator *basicAllocator)
{
    std::pmr::string name(kyrma::DefaultAllocator::orDefault(basicAllocator));
    if (0 != kems::PathUtil::getLeaf(firstArgument, &name)) {
        name.assign(firstArgument);
        return name;
    }
    static constexpr std::string_view k_SUFFIX = ".exe";
    if (name.size() >= k_SUFFIX.size() &&
        0 == name.compare(name.size() - k_SUFFIX.size(), k_SUFFIX.size(),
                          k_SUFFIX)) {
        name.resize(name.size() - k_SUFFIX.size());
    }
    return name;
}

int QuintarCommandLineParserUtil::parse(std::string_view    commandLine,
                                        bool                allowOptionsFile,
                                        std::string_view    defaultLogPath,
                                        std::pmr::string   *bootstrapMode,
                                        std::pmr::string   *bundleName,
                                        std::pmr::string   *bundleVersion,
                                        std::pmr::string   *applicationName,
                                        Configuration      *configuration,
                                        kemd::ManagedDatum *applicationArgs,
                                        kyrma::Allocator   *basicAllocator)
{
    kemma::LocalSequentialAllocator<1024> scratch(basicAllocator);
    const Arguments arguments = splitCommandLine(commandLine, &scratch);
    return parseArguments(arguments.argc, arguments.argv(), bootstrapMode,
                          bundleName, bundleVersion, applicationName,
                          configuration, applicationArgs, defaultLogPath,
                          allowOptionsFile, basicAllocator);
}

int QuintarCommandLineParserUtil::parseArguments(
                                    int                 argc,
                                    const char *const  *argv,
                                    std::pmr::string   *bootstrapMode,
                                    std::pmr::string   *bundleName,
                                    std::pmr::string   *bundleVersion,
                                    std::pmr::string   *applicationName,
                                    Configuration      *configuration,
                                    kemd::ManagedDatum *applicationArguments,
                                    std::string_view    defaultLogPath,
                                    bool                allowOptionsFile,
                                    kyrma::Allocator   *basicAllocator)
{
    kyrma::Allocator *allocator =
                             kyrma::DefaultAllocator::orDefault(basicAllocator);
    kemma::LocalSequentialAllocator<1024> scratch(allocator);

    ParsedOptions options(bootstrapMode, bundleName, bundleVersion,
                          applicationName, configuration,
                          applicationArguments, defaultLogPath, &scratch);
    {
        const std::pmr::vector<kiva_CommandLineOptionInfo> table =
                       optionTable(&options, allowOptionsFile, &scratch);
        kiva_CommandLine   commandLine(table.data(),
                                       static_cast<int>(table.size()),
                                       &scratch);
        std::basic_ostringstream<char, std::char_traits<char>,
                                 std::pmr::polymorphic_allocator<char>>
            messages(std::ios_base::out, &scratch);
        if (argc < 1 || 0 != commandLine.parse(argc, argv, messages)) {
            KIVL_LOG_ERROR << "Invalid arguments: " << messages.view();
            logArguments(argc, argv);
            return -1;
        }
    }
    setString(configuration, "logFileBase",
              executableName(argv[0], &scratch), allocator);
    return buildConfiguration(allocator, &options);
}

int QuintarCommandLineParserUtil::mergeOptionsString(
                                              Configuration    *configuration,
                                              std::string_view  text)
{
    kemd::ManagedDatum value;
    if (0 != kemd::DatumJsonUtil::decodeFromString(&value, text)) {
        KIVL_LOG_ERROR << "Failed to parse options string: " << text;
        return -1;
    }
    if (value.datum().type() == kemd::Datum::e_MAP) {
        kemd::DatumMapConvertUtil::toManagedMap(configuration, value.datum());
    }
    return 0;
}

int QuintarCommandLineParserUtil::buildConfiguration(
                                             kyrma::Allocator *basicAllocator,
                                             ParsedOptions    *options)
{
    kyrma::Allocator *allocator =
                             kyrma::DefaultAllocator::orDefault(basicAllocator);
    Configuration *configuration = options->configuration;

    // 1. The options file; one that is missing or cannot be opened is
    // skipped.
    if (!options->optionsFile.empty() &&
        kems::FilesystemUtil::exists(options->optionsFile)) {
        std::pmr::string text(allocator);
        if (readFile(&text, options->optionsFile) &&
            0 != mergeOptionsString(configuration, text)) {
            return -1;
        }
    }

    // 2. The "-o" option strings, in command-line order.
    for (const std::pmr::string &text : options->optionStrings) {
        if (!text.empty() && 0 != mergeOptionsString(configuration, text)) {
            return -2;
        }
    }

    // 3. The application arguments text.
    kemd::ManagedDatum *args = options->applicationArguments;
    if (!options->applicationArgumentsText.empty()) {
        const std::pmr::string &text = options->applicationArgumentsText;
        kemsb::FixedMemInStreamBuf buffer(text.data(), text.size());
        kemd::ManagedDatum         parsed(args->allocator());
        if (0 != kemd::DatumJsonUtil::decodeFromStream(&parsed, &buffer)) {
            KIVL_LOG_ERROR << "Failed to parse arguments string: " << text;
            return -3;
        }
        *args = std::move(parsed);
    }

    // 4. Application arguments are always a map.
    if (args->datum().type() != kemd::Datum::e_MAP) {
        kemd::DatumMapBuilder empty(0, args->allocator());
        args->adopt(empty.commit());
    }

    // 5. A bundle must be named.
    if (options->bundleName->empty()) {
        KIVL_LOG_ERROR << "No application bundle name specified";
        return -4;
    }

    // 6. "-b" overrides go to the bundle-loader configuration.
    if (!options->bundleOverrides.empty()) {
        BundleOverrideMerger merger;
        {
            std::lock_guard<std::mutex> guard(s_mergerMutex);
            merger = s_merger;
        }
        if (!merger || 0 != merger(configuration, options->bundleOverrides)) {
            KIVL_LOG_ERROR << "Failed to parse -b flag";
            return -5;
        }
    }

    // 7. The individual options, then 8. the standalone rewrite.
    writeOptionKeys(options, allocator);
    if (options->standalone) {
        makeStandalone(options);
    }
    return 0;
}

void QuintarCommandLineParserUtil::setBundleOverrideMerger(
                                          const BundleOverrideMerger &merger)
{
    std::lock_guard<std::mutex> guard(s_mergerMutex);
    s_merger = merger;
}

}  // namespace vusu
