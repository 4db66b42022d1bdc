#include <vusm_loggerconfigurer.h>

#include <vust_loggerconfiguration.h>

#include <gaxi_appmetadatamanager.h>

#include <vibm_debugstreambuf.h>

#include <moxu_asynclogobserver.h>

#include <mefs_logrecordutil.h>
#include <mefs_memoutstream.h>
#include <mefs_obfuscatingformatter.h>

#include <ephm_fileobserver.h>
#include <ephm_filterobserver.h>
#include <ephm_formattingobserver.h>

#include <ephu_streamutil.h>

#include <kivl_category.h>
#include <kivl_log.h>
#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_loggermanagerscopedguard.h>
#include <kivl_logstream.h>
#include <kivl_multiplexobserver.h>
#include <kivl_record.h>
#include <kivl_severity.h>
#include <kivl_userfields.h>

#include <konm_descriptor.h>
#include <konm_elemtype.h>
#include <konm_list.h>

#include <kems_filesystemutil.h>
#include <kems_pathutil.h>

#include <kemt_currenttime.h>

#include <kemma_localsequentialallocator.h>

#include <kyrma_defaultallocator.h>
#include <kyrs_assert.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <iomanip>
#include <iostream>
#include <mutex>
#include <new>
#include <vector>

namespace vusm {
namespace {

KIVL_LOG_SET_CATEGORY("VUSM.LOGGERCONFIGURER");

const std::string_view k_WYB_PREFIX     = "WYB.";
const std::string_view k_QUINTAR_PREFIX = "QUINTAR.";
const int              k_DEFAULT_MAX_LOG_FILES = 5;

std::atomic<LoggerConfigurerImp::AppMetadataJsonFunction> s_appMetadata(
                                       &gaxi::AppMetadataManager::currentJson);

std::string_view messageOf(const kivl_Record &record)
{
    std::string_view text = record.fixedFields().messageRef();
    if (!text.empty() && text.back() == '\0') {
        text.remove_suffix(1);
    }
    return text;
}

bool beginsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

// The index of the value that follows the first name (at an even position)
// equal to `name`, or -1; the value is printed through the record's own
// printer.
int userFieldIndex(const kivl_Record &record, std::string_view name)
{
    const kivl_UserFields &fields = record.userFields();
    for (int i = 0; i + 1 < fields.length(); i += 2) {
        if (fields.type(i) != kivl_UserFields::e_STRING) {
            continue;
        }
        const kivl_UserFields::FieldRef &ref = fields.fieldRef(i);
        konm_ConstElemRef element = ref.list->elemRef(ref.index);
        if (!element.isNull()
            && std::string_view(*static_cast<const std::pmr::string *>(
                   element.data()))
                   == name) {
            return i + 1;
        }
    }
    return -1;
}

// Gives the stream (not its buffer) `locale`: detaching the buffer first
// keeps the buffer's own locale, and re-attaching resets the state.
void imbueStreamOnly(std::ostream &stream, const std::locale &locale)
{
    std::streambuf *buffer = stream.rdbuf(nullptr);
    stream.imbue(locale);
    stream.rdbuf(buffer);
}

// "<datetime> pid:tid L:"
void writeLineHead(std::ostream &stream, const kivl_Record &record)
{
    const kivl_RecordAttributes &f = record.fixedFields();
    f.timestamp().printToStream(stream);
    stream << ' ' << f.processID() << ':' << f.threadID() << ' '
           << LoggerConfigurerImp::severityLetter(f.severity()) << ':';
}

void writePlainLine(std::ostream &stream, const kivl_Record &record)
{
    writeLineHead(stream, record);
    stream << record.fixedFields().category() << ' ' << messageOf(record)
           << '\n'
           << std::flush;
}

// ".e" in front of a final ".log".
void insertObfuscationMark(std::string *name)
{
    static const std::string_view k_LOG = ".log";
    if (name->size() >= k_LOG.size()
        && std::string_view(*name).substr(name->size() - k_LOG.size())
               == k_LOG) {
        name->insert(name->size() - k_LOG.size(), ".e");
    }
}

}  // close unnamed namespace

// ---------------------------------------------------------------------------
// Record formats

char LoggerConfigurerImp::severityLetter(int severity)
{
    switch (severity) {
      case kivl_Severity::e_FATAL: return 'F';
      case kivl_Severity::e_ERROR: return 'E';
      case kivl_Severity::e_WARN:  return 'W';
      case kivl_Severity::e_INFO:  return 'I';
      case kivl_Severity::e_DEBUG: return 'D';
      case kivl_Severity::e_TRACE: return 'T';
      default: return 'X';
    }
}

int LoggerConfigurerImp::verbosityToSeverity(int verbosity)
{
    switch (verbosity) {
      case -1: return kivl_Severity::e_OFF;
      case 0:  return kivl_Severity::e_FATAL;
      case 1:  return kivl_Severity::e_ERROR;
      case 2:  return kivl_Severity::e_WARN;
      case 3:  return kivl_Severity::e_INFO;
      case 4:  return kivl_Severity::e_DEBUG;
      case 5:  return kivl_Severity::e_TRACE;
      default: return kivl_Severity::e_FATAL;
    }
}

std::locale LoggerConfigurerImp::makeLocale()
{
    return std::locale(std::locale::classic(),
                       new ephu::StreamUtil::SimpleNumPut());
}

void LoggerConfigurerImp::formatStandardOutput(std::ostream      &stream,
                                               const kivl_Record &record)
{
    writePlainLine(stream, record);
}

void LoggerConfigurerImp::formatPlainRecord(std::ostream      &stream,
                                            const std::locale &locale,
                                            const kivl_Record &record)
{
    imbueStreamOnly(stream, locale);
    writePlainLine(stream, record);
}

void LoggerConfigurerImp::formatWybRecord(std::ostream      &stream,
                                          const kivl_Record &record)
{
    writeLineHead(stream, record);
    stream << messageOf(record) << '\n' << std::flush;
}

void LoggerConfigurerImp::formatDebuggerOutput(std::ostream      &stream,
                                               const kivl_Record &record)
{
    const kivl_RecordAttributes &f = record.fixedFields();
    kemma::LocalSequentialAllocator<256> scratch;
    mefs::MemOutStream prefix(&scratch);
    prefix.imbue(stream.getloc());
    prefix << "quintar " << f.processID() << ':' << f.threadID() << ' '
           << severityLetter(f.severity()) << ':' << f.category() << ' ';
    const std::string_view head = prefix.str();
    stream << head;
    // Every line of the message starts with the prefix.
    for (char c : messageOf(record)) {
        stream.put(c);
        if (c == '\n') {
            stream << head;
        }
    }
    stream << '\n' << std::flush;
}

void LoggerConfigurerImp::formatConsoleRecord(std::ostream      &stream,
                                              const std::locale &locale,
                                              const kivl_Record &record)
{
    imbueStreamOnly(stream, locale);
    const kivl_RecordAttributes &f = record.fixedFields();
    const kemt::Datetime        &t = f.timestamp();
    const char fill = stream.fill('0');
    stream << std::setw(4) << t.year() << '/' << std::setw(2) << t.month()
           << '/' << std::setw(2) << t.day() << ' ' << std::setw(2)
           << t.hour() << ':' << std::setw(2) << t.minute() << ':'
           << std::setw(2) << t.second() << '.' << std::setw(3)
           << t.millisecond() << ' ';
    stream.fill(' ');
    stream << std::right << std::setw(5) << f.processID() << ' '
           << std::setw(5) << f.threadID() << " [" << std::setw(5)
           << kivl_Severity::toAscii(f.severity()) << "] (legacy) ";
    stream.fill(fill);

    const kivl_UserFields &fields = record.userFields();
    const int descriptor = userFieldIndex(record, mefs::LogRecordUtil::k_DESCRIPTOR);
    if (descriptor >= 0) {
        kivl_Record::printUserField(stream, fields.fieldRef(descriptor)) << '/';
    }
    stream << f.category() << ": ";
    const int data = userFieldIndex(record, mefs::LogRecordUtil::k_CONSOLE_DATA);
    if (data >= 0) {
        stream << "FROM_SCRIPT ";
        kivl_Record::printUserField(stream, fields.fieldRef(data));
    }
    else {
        stream << "NATIVE " << messageOf(record);
    }
    stream << '\n' << std::flush;
}

void LoggerConfigurerImp::formatConsole2Record(
                                 const ApplicationListCallback &applications,
                                 std::ostream                  &stream,
                                 const std::locale             &locale,
                                 const kivl_Record             &record)
{
    imbueStreamOnly(stream, locale);
    mefs::LogRecordUtil::printJson(stream, record, applications);
    stream << '\n' << std::flush;
}

bool LoggerConfigurerImp::isWybRecord(const kivl_Record &record)
{
    return beginsWith(record.fixedFields().category(), k_WYB_PREFIX);
}

bool LoggerConfigurerImp::isNotWybRecord(const kivl_Record &record)
{
    return !isWybRecord(record);
}

LoggerConfigurerImp::AppMetadataJsonFunction
LoggerConfigurerImp::setAppMetadataJsonFunction(AppMetadataJsonFunction function)
{
    return s_appMetadata.exchange(function);
}

void LoggerConfigurerImp::populateUserFields(kivl_UserFields *fields)
{
    const AppMetadataJsonFunction metadata = s_appMetadata.load();
    const std::pmr::string *json = metadata ? metadata() : nullptr;
    if (!json) {
        return;
    }
    const konm_Descriptor *string = konm_Descriptor::forType(konm_ElemType::STRING);
    const std::pmr::string name("appMetadata");
    const std::pmr::string value(*json);
    fields->list()->appendElement(&name, string);
    fields->list()->appendElement(&value, string);
    fields->refresh();
}

// ---------------------------------------------------------------------------
// File names and pruning

void LoggerConfigurerImp::appendDateSuffix(std::string *name)
{
    const kemt::Datetime now = kemt::CurrentTime::utc();
    // The tail is exactly 13 characters whatever the fields hold.
    char suffix[40];
    std::snprintf(suffix, sizeof suffix, ".%04d%02d%02d.log",
                  now.year() % 10000, now.month() % 100, now.day() % 100);
    name->append(suffix, 13);
}

void LoggerConfigurerImp::computeFileNames(LogFileNames     *names,
                                           std::string_view  directory,
                                           std::string_view  baseName)
{
    std::string stem(directory);
    if (0 != kems::PathUtil::appendIfValid(&stem, baseName)) {
        stem.assign(directory);  // a rooted base name is refused
    }
    names->plainName = stem;
    names->consolePattern  = stem + ".console.%Y%M%D.log";
    names->console2Pattern = stem + ".console2.%Y%M%D.log";
    names->consoleName     = stem + ".console";
    appendDateSuffix(&names->consoleName);
    names->console2Name = stem + ".console2";
    appendDateSuffix(&names->console2Name);
    names->wybPattern = stem + ".wyb.%Y%M%D.log";
    names->wybName    = stem + ".wyb";
    appendDateSuffix(&names->wybName);
    names->obfuscatedPattern = stem + ".%Y%M%D.e.log";
    names->obfuscatedName    = stem;
    appendDateSuffix(&names->obfuscatedName);
    insertObfuscationMark(&names->obfuscatedName);
    names->plainPattern = stem + ".%Y%M%D.log";
    names->plainName    = stem;
    appendDateSuffix(&names->plainName);
}

void LoggerConfigurerImp::setUndatedFileNames(LogFileNames     *names,
                                              std::string_view  path)
{
    names->plainName.assign(path);
    names->obfuscatedName.assign(path);
    insertObfuscationMark(&names->obfuscatedName);
    names->consoleName  = std::string(path) + ".console";
    names->console2Name = std::string(path) + ".console2";
    names->wybName      = std::string(path) + ".wyb";
}

bool LoggerConfigurerImp::compareLogFileNames(std::string_view a,
                                              std::string_view b)
{
    if (a.size() < b.size() && b.substr(0, a.size()) == a) {
        return true;
    }
    if (b.size() < a.size() && a.substr(0, b.size()) == b) {
        return false;
    }
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char ca = static_cast<unsigned char>(a[i]);
        const unsigned char cb = static_cast<unsigned char>(b[i]);
        if (ca != cb) {
            return cb < ca;
        }
    }
    return false;
}

void LoggerConfigurerImp::pruneLogFiles(std::string_view nameOrPattern,
                                        int              numToKeep)
{
    if (numToKeep < 0) {
        numToKeep = k_DEFAULT_MAX_LOG_FILES;
    }
    std::string_view extension = ".e.log";
    std::size_t      p         = nameOrPattern.rfind(extension);
    if (p == std::string_view::npos) {
        extension = ".log";
        p         = nameOrPattern.rfind(extension);
    }
    if (p == std::string_view::npos || p == 0) {
        return;  // not a log file name
    }
    const std::size_t dot = nameOrPattern.rfind('.', p - 1);
    if (dot == std::string_view::npos || dot == 0) {
        return;
    }
    const std::string_view stem = nameOrPattern.substr(0, dot);
    if (stem.find_first_of("*?") != std::string_view::npos
        || !kems::PathUtil::hasLeaf(stem)) {
        // Wildcards of the directory itself would reach other directories.
        KIVL_LOG_WARN << "not pruning log files of '" << stem
                      << "': the name has wildcard characters or no leaf";
        return;
    }
    std::string pattern(stem);
    pattern += ".????????";
    pattern += extension;
    pattern += '*';
    std::vector<std::string> matches;
    kems::FilesystemUtil::findMatchingPaths(&matches, pattern);
    if (static_cast<std::size_t>(numToKeep) >= matches.size()) {
        return;
    }
    std::sort(matches.begin(), matches.end(),
              [](const std::string &a, const std::string &b) {
                  return compareLogFileNames(a, b);
              });
    for (std::size_t i = numToKeep; i < matches.size(); ++i) {
        if (kems::FilesystemUtil::isDirectory(matches[i])) {
            kems::FilesystemUtil::removeEmptyDirectory(matches[i]);
        }
        else {
            kems::FilesystemUtil::removeFile(matches[i]);
        }
    }
}

void LoggerConfigurerImp::onFileRotation(int                status,
                                         const std::string &fileName,
                                         int                numToKeep)
{
    if (status == 0) {
        pruneLogFiles(fileName, numToKeep);
    }
}

// ---------------------------------------------------------------------------
// The configurer

class LoggerConfigurerImp::Members {
  public:
    struct QuietCategory {
        const char       *d_prefix;
        std::atomic<int>  d_level;
    };

    explicit Members(kyrma::Allocator *allocator);
    ~Members();

    void defaultThresholds(int *record, int *pass, int *trigger,
                           int *triggerAll, const char *name) const;
    void onFileRotation(int status, const std::string &name);
    void configure(const vust::LoggerConfiguration &configuration);
    void installFileFormatters();
    void installConsole2Formatter();
    void setLogFile(std::string_view path);
    void disableLogging();
    void setPassLevelsOf(std::string_view prefix, int level, bool skipQuiet);
    const QuietCategory *findQuietCategory(std::string_view name) const;

    kyrma::Allocator              *d_allocator_p;
    int                            d_appliedVerbosity;
    QuietCategory                  d_quietCategories[2];
    std::string                    d_logDirectory;
    std::string                    d_logFileBase;
    LogFileNames                   d_names;
    std::locale                    d_locale;
    bool                           d_standardOutputOn;
    bool                           d_wybOn;
    kivl_LoggerManagerConfiguration d_managerConfiguration;
    kivl_MultiplexObserver         d_mainMultiplexer;
    moxu::AsyncLogObserver         d_asyncObserver;
    std::unique_ptr<kivl_LoggerManagerScopedGuard> d_managerGuard;
    ephm::FormattingObserver       d_standardOutputSink;
    ephm::FilterObserver           d_standardOutputFilter;
    vibm::DebugStreamBuf           d_debugBuffer;
    std::ostream                   d_debugStream;
    ephm::FormattingObserver       d_debuggerSink;
    ephm::FilterObserver           d_debuggerFilter;
    ephm::FileObserver             d_consoleSink;
    ephm::FilterObserver           d_consoleFilter;
    ephm::FileObserver             d_console2Sink;
    ephm::FilterObserver           d_console2Filter;
    ephm::FileObserver             d_wybSink;
    ephm::FilterObserver           d_wybFilter;
    ephm::FileObserver             d_plainSink;
    bool                           d_plainLogEnabled;
    ephm::FileObserver             d_obfuscatedSink;
    kivl_MultiplexObserver         d_humanMultiplexer;
    ephm::FilterObserver           d_humanFilter;
    ApplicationListCallback        d_applicationList;
    std::atomic<int>               d_maxLogFiles;
};

LoggerConfigurerImp::Members::Members(kyrma::Allocator *allocator)
: d_allocator_p(allocator)
, d_appliedVerbosity(0)
, d_quietCategories{{"JAT.", 0}, {"SQE.", 0}}
, d_locale(makeLocale())
, d_standardOutputOn(false)
, d_wybOn(false)
, d_mainMultiplexer(allocator)
, d_asyncObserver(&d_mainMultiplexer, allocator)
, d_standardOutputSink(&std::cout, allocator)
, d_standardOutputFilter(&d_standardOutputSink, allocator)
, d_debugStream(&d_debugBuffer)
, d_debuggerSink(&d_debugStream, allocator)
, d_debuggerFilter(&d_debuggerSink, allocator)
, d_consoleSink(allocator)
, d_consoleFilter(&d_consoleSink, allocator)
, d_console2Sink(allocator)
, d_console2Filter(&d_console2Sink, allocator)
, d_wybSink(allocator)
, d_wybFilter(&d_wybSink, allocator)
, d_plainSink(allocator)
, d_plainLogEnabled(false)
, d_obfuscatedSink(allocator)
, d_humanMultiplexer(allocator)
, d_humanFilter(&d_humanMultiplexer, allocator)
, d_maxLogFiles(k_DEFAULT_MAX_LOG_FILES)
{
    for ([[maybe_unused]] const QuietCategory &quiet : d_quietCategories) {
        KYRS_ASSERT(quiet.d_prefix && *quiet.d_prefix);
    }
    d_managerConfiguration.setDefaultThresholdLevels(0, kivl_Severity::e_ERROR,
                                                     0, 0);
    d_managerConfiguration.setDefaultThresholdLevelsCallback(
        [this](int *record, int *pass, int *trigger, int *triggerAll,
               const char *name) {
            defaultThresholds(record, pass, trigger, triggerAll, name);
        });
    d_managerConfiguration.setUserFieldsPopulatorCallback(
                                      &LoggerConfigurerImp::populateUserFields);
    d_asyncObserver.startPublicationThread();
    d_managerGuard = std::make_unique<kivl_LoggerManagerScopedGuard>(
                         &d_asyncObserver, d_managerConfiguration, allocator);

    std::cout.imbue(d_locale);
    d_standardOutputSink.setFormatter(&LoggerConfigurerImp::formatStandardOutput);
    d_standardOutputFilter.setFilter(&LoggerConfigurerImp::isNotWybRecord);
    d_debugStream.imbue(d_locale);
    d_debuggerSink.setFormatter(&LoggerConfigurerImp::formatDebuggerOutput);
    d_debuggerFilter.setFilter(&LoggerConfigurerImp::isNotWybRecord);

    const auto rotation = [this](int status, const std::string &name) {
        onFileRotation(status, name);
    };
    d_consoleFilter.setFilter(&LoggerConfigurerImp::isNotWybRecord);
    d_consoleSink.rotateDaily();
    d_consoleSink.setOnFileRotationCallback(rotation);
    d_mainMultiplexer.registerObserver(&d_consoleFilter);

    d_console2Filter.setFilter(&LoggerConfigurerImp::isNotWybRecord);
    d_console2Sink.rotateDaily();
    d_console2Sink.setOnFileRotationCallback(rotation);
    d_mainMultiplexer.registerObserver(&d_console2Filter);

    d_wybSink.rotateDaily();
    d_wybSink.setOnFileRotationCallback(rotation);

    d_humanFilter.setFilter(&LoggerConfigurerImp::isNotWybRecord);
    d_obfuscatedSink.rotateDaily();
    d_obfuscatedSink.setOnFileRotationCallback(rotation);
    d_plainSink.rotateDaily();
    d_plainSink.setOnFileRotationCallback(rotation);
    d_humanMultiplexer.registerObserver(&d_plainSink);
    d_humanMultiplexer.registerObserver(&d_obfuscatedSink);
    d_mainMultiplexer.registerObserver(&d_humanFilter);

    d_applicationList = [] {
        return kyrma::ManagedPtr<mefs::LogRecordUtil::ApplicationList>();
    };
}

LoggerConfigurerImp::Members::~Members()
{
    // Records already queued are written before anything is taken apart.
    d_asyncObserver.stopPublicationThread();
    d_mainMultiplexer.deregisterObserver(&d_humanFilter);
    if (d_wybOn) {
        d_mainMultiplexer.deregisterObserver(&d_wybFilter);
    }
    d_mainMultiplexer.deregisterObserver(&d_consoleFilter);
    d_mainMultiplexer.deregisterObserver(&d_console2Filter);
    if (d_standardOutputOn) {
        d_mainMultiplexer.deregisterObserver(&d_debuggerFilter);
        d_mainMultiplexer.deregisterObserver(&d_standardOutputFilter);
    }
    d_managerGuard.reset();
    LoggerConfigurer::consoleLogFailed    = false;
    LoggerConfigurer::console2LogFailed   = false;
    LoggerConfigurer::obfuscatedLogFailed = false;
    LoggerConfigurer::plainLogFailed      = false;
    LoggerConfigurer::wybLogFailed        = false;
}

const LoggerConfigurerImp::Members::QuietCategory *
LoggerConfigurerImp::Members::findQuietCategory(std::string_view name) const
{
    for (const QuietCategory &quiet : d_quietCategories) {
        if (beginsWith(name, quiet.d_prefix)) {
            return &quiet;
        }
    }
    return nullptr;
}

void LoggerConfigurerImp::Members::defaultThresholds(int        *record,
                                                     int        *pass,
                                                     int        *trigger,
                                                     int        *triggerAll,
                                                     const char *name) const
{
    const kivl_LoggerManager *manager = kivl_LoggerManager::singleton();
    *record     = manager ? manager->defaultRecordLevel() : 0;
    *trigger    = manager ? manager->defaultTriggerLevel() : 0;
    *triggerAll = manager ? manager->defaultTriggerAllLevel() : 0;
    const std::string_view n(name ? name : "");
    if (beginsWith(n, k_QUINTAR_PREFIX)) {
        *pass = kivl_Severity::e_TRACE;
    }
    else if (const QuietCategory *quiet = findQuietCategory(n)) {
        *pass = quiet->d_level.load();
    }
    else {
        *pass = manager ? manager->defaultPassLevel() : kivl_Severity::e_ERROR;
    }
}

void LoggerConfigurerImp::Members::onFileRotation(int                status,
                                                  const std::string &name)
{
    LoggerConfigurerImp::onFileRotation(status, name, d_maxLogFiles.load());
}

void LoggerConfigurerImp::Members::setPassLevelsOf(std::string_view prefix,
                                                   int              level,
                                                   bool             skipQuiet)
{
    kivl_LoggerManager *manager = kivl_LoggerManager::singleton();
    if (!manager) {
        return;
    }
    for (int i = 0; i < manager->numCategories(); ++i) {
        kivl_Category *category = manager->categoryAt(i);
        const std::string_view name(category->categoryName());
        if (!beginsWith(name, prefix)) {
            continue;
        }
        if (skipQuiet && findQuietCategory(name)) {
            continue;
        }
        category->setLevels(0, level, 0, 0);
    }
}

void LoggerConfigurerImp::Members::installConsole2Formatter()
{
    const ApplicationListCallback applications = d_applicationList;
    const std::locale             locale       = d_locale;
    d_console2Sink.setLogFormatFunctor(
        [applications, locale](std::ostream &stream, const kivl_Record &record) {
            formatConsole2Record(applications, stream, locale, record);
        });
}

void LoggerConfigurerImp::Members::installFileFormatters()
{
    const std::locale locale = d_locale;
    d_consoleSink.setLogFormatFunctor(
        [locale](std::ostream &stream, const kivl_Record &record) {
            formatConsoleRecord(stream, locale, record);
        });
    installConsole2Formatter();
    const auto plain = [locale](std::ostream &stream, const kivl_Record &record) {
        formatPlainRecord(stream, locale, record);
    };
    d_plainSink.setLogFormatFunctor(plain);
    d_obfuscatedSink.setLogFormatFunctor(mefs::ObfuscatingFormatter(plain));
}

void LoggerConfigurerImp::Members::configure(
                                 const vust::LoggerConfiguration &configuration)
{
    if (configuration.maxLogFiles) {
        int count = *configuration.maxLogFiles;
        if (count < 0) {
            KIVL_LOG_WARN << "maxLogFiles " << count
                          << " is negative: keeping " << k_DEFAULT_MAX_LOG_FILES
                          << " files of each kind";
            count = k_DEFAULT_MAX_LOG_FILES;
        }
        d_maxLogFiles = count;
    }

    if (configuration.verbosity != d_appliedVerbosity) {
        d_appliedVerbosity = configuration.verbosity;
        const int level = verbosityToSeverity(configuration.verbosity);
        setPassLevelsOf("", level, true);
        if (kivl_LoggerManager *manager = kivl_LoggerManager::singleton()) {
            manager->setDefaultThresholdLevels(0, level, 0, 0);
        }
    }

    const int quietLevels[2] = {verbosityToSeverity(configuration.jatVerbosity),
                                verbosityToSeverity(configuration.sqeVerbosity)};
    bool changed[2] = {false, false};
    for (int i = 0; i < 2; ++i) {
        if (d_quietCategories[i].d_level.load() != quietLevels[i]) {
            d_quietCategories[i].d_level = quietLevels[i];
            changed[i] = true;
        }
    }
    for (int i = 0; i < 2; ++i) {
        if (changed[i]) {
            setPassLevelsOf(d_quietCategories[i].d_prefix, quietLevels[i], false);
        }
    }

    if (std::string_view(configuration.logPath) != d_logDirectory
        || std::string_view(configuration.logFileBase) != d_logFileBase) {
        d_consoleSink.disableFileLogging();
        d_console2Sink.disableFileLogging();
        d_obfuscatedSink.disableFileLogging();
        d_plainSink.disableFileLogging();
        d_wybSink.disableFileLogging();

        d_logDirectory.assign(configuration.logPath);
        d_logFileBase.assign(configuration.logFileBase);
        computeFileNames(&d_names, d_logDirectory, d_logFileBase);

        LoggerConfigurer::consoleLogFailed =
            configuration.consoleLog
                && 0 != d_consoleSink.enableFileLogging(d_names.consolePattern);
        LoggerConfigurer::console2LogFailed =
            configuration.console2Log
                && 0 != d_console2Sink.enableFileLogging(d_names.console2Pattern);
        LoggerConfigurer::obfuscatedLogFailed =
            configuration.obfuscatedLog
                && 0 != d_obfuscatedSink.enableFileLogging(
                            d_names.obfuscatedPattern);
        if (d_plainLogEnabled) {
            LoggerConfigurer::plainLogFailed =
                0 != d_plainSink.enableFileLogging(d_names.plainPattern);
        }
        const int keep = d_maxLogFiles.load();
        pruneLogFiles(d_names.consolePattern, keep);
        pruneLogFiles(d_names.console2Pattern, keep);
        pruneLogFiles(d_names.plainPattern, keep);
        pruneLogFiles(d_names.obfuscatedPattern, keep);
        if (d_wybOn && configuration.wybLogging) {
            LoggerConfigurer::wybLogFailed =
                0 != d_wybSink.enableFileLogging(d_names.wybPattern);
            pruneLogFiles(d_names.wybPattern, keep);
        }
    }

    if (configuration.kivlStandardOutput != d_standardOutputOn) {
        d_standardOutputOn = configuration.kivlStandardOutput;
        if (d_standardOutputOn) {
            d_mainMultiplexer.registerObserver(&d_standardOutputFilter);
            d_mainMultiplexer.registerObserver(&d_debuggerFilter);
        }
        else {
            d_mainMultiplexer.deregisterObserver(&d_standardOutputFilter);
            d_mainMultiplexer.deregisterObserver(&d_debuggerFilter);
        }
    }

    if (configuration.wybLogging != d_wybOn) {
        d_wybOn = configuration.wybLogging;
        if (d_wybOn) {
            d_wybSink.setLogFormatFunctor(&LoggerConfigurerImp::formatWybRecord);
            LoggerConfigurer::wybLogFailed =
                0 != d_wybSink.enableFileLogging(d_names.wybPattern);
            d_wybFilter.setFilter(&LoggerConfigurerImp::isWybRecord);
            d_mainMultiplexer.registerObserver(&d_wybFilter);
            pruneLogFiles(d_names.wybPattern, d_maxLogFiles.load());
        }
        else {
            LoggerConfigurer::wybLogFailed = false;
            d_wybSink.disableFileLogging();
            d_mainMultiplexer.deregisterObserver(&d_wybFilter);
        }
    }

    installFileFormatters();
}

void LoggerConfigurerImp::Members::setLogFile(std::string_view path)
{
    setUndatedFileNames(&d_names, path);
    LoggerConfigurer::obfuscatedLogFailed =
        0 != d_obfuscatedSink.enableFileLogging(d_names.obfuscatedPattern);
    if (d_plainLogEnabled) {
        LoggerConfigurer::plainLogFailed =
            0 != d_plainSink.enableFileLogging(d_names.plainPattern);
    }
    LoggerConfigurer::consoleLogFailed =
        0 != d_consoleSink.enableFileLogging(d_names.consoleName);
    LoggerConfigurer::console2LogFailed =
        0 != d_console2Sink.enableFileLogging(d_names.console2Name);
    if (d_wybOn) {
        LoggerConfigurer::wybLogFailed =
            0 != d_wybSink.enableFileLogging(d_names.wybName);
    }
}

void LoggerConfigurerImp::Members::disableLogging()
{
    d_consoleSink.disableFileLogging();
    d_console2Sink.disableFileLogging();
    d_obfuscatedSink.disableFileLogging();
    d_plainSink.disableFileLogging();
    d_wybSink.disableFileLogging();
    d_mainMultiplexer.deregisterObserver(&d_debuggerFilter);
    d_mainMultiplexer.deregisterObserver(&d_standardOutputFilter);
    LoggerConfigurer::consoleLogFailed    = false;
    LoggerConfigurer::console2LogFailed   = false;
    LoggerConfigurer::obfuscatedLogFailed = false;
    LoggerConfigurer::plainLogFailed      = false;
    LoggerConfigurer::wybLogFailed        = false;
}

// ---------------------------------------------------------------------------
// The process-wide operations

bool LoggerConfigurer::consoleLogFailed    = false;
bool LoggerConfigurer::console2LogFailed   = false;
bool LoggerConfigurer::obfuscatedLogFailed = false;
bool LoggerConfigurer::plainLogFailed      = false;
bool LoggerConfigurer::wybLogFailed        = false;

namespace {

std::once_flag                          s_initOnce;
LoggerConfigurerImp::Members           *s_members_p = nullptr;

}  // close unnamed namespace

void LoggerConfigurer::init(kyrma::Allocator *basicAllocator)
{
    std::call_once(s_initOnce, [basicAllocator] {
        kyrma::Allocator *allocator =
            kyrma::DefaultAllocator::orGlobal(basicAllocator);
        void *block = allocator->allocate(sizeof(LoggerConfigurerImp::Members));
        try {
            s_members_p = ::new (block) LoggerConfigurerImp::Members(allocator);
        }
        catch (...) {
            allocator->deallocate(block);
            throw;
        }
    });
}

void LoggerConfigurer::shutdown()
{
    LoggerConfigurerImp::Members *members = s_members_p;
    if (!members) {
        return;
    }
    s_members_p = nullptr;
    kyrma::Allocator *allocator = members->d_allocator_p;
    members->~Members();
    allocator->deallocate(members);
}

void LoggerConfigurer::finishForExit()
{
    if (s_members_p) {
        s_members_p->d_asyncObserver.stopPublicationThread();
    }
}

void LoggerConfigurer::configure(const vust::LoggerConfiguration &configuration)
{
    if (s_members_p) {
        s_members_p->configure(configuration);
    }
}

void LoggerConfigurer::enablePlainLog()
{
    if (s_members_p) {
        s_members_p->d_plainLogEnabled = true;
        s_members_p->d_plainSink.enableFileLogging(
                                          s_members_p->d_names.plainPattern);
    }
}

int LoggerConfigurer::enableConsoleLog()
{
    if (!s_members_p) {
        return 0;
    }
    const int rc = s_members_p->d_consoleSink.enableFileLogging(
                                         s_members_p->d_names.consolePattern);
    consoleLogFailed = rc != 0;
    return rc;
}

void LoggerConfigurer::setLogFile(std::string_view path)
{
    if (s_members_p) {
        s_members_p->setLogFile(path);
    }
}

void LoggerConfigurer::disableLogging()
{
    if (s_members_p) {
        s_members_p->disableLogging();
    }
}

void LoggerConfigurer::setApplicationListCallback(
                                       const ApplicationListCallback &callback)
{
    if (s_members_p) {
        s_members_p->d_applicationList = callback;
        s_members_p->installConsole2Formatter();
    }
}

void LoggerConfigurer::logDirectory(std::string *result)
{
    if (s_members_p) {
        *result = s_members_p->d_logDirectory;
    }
}

void LoggerConfigurer::logFileBase(std::string *result)
{
    if (s_members_p) {
        *result = s_members_p->d_logFileBase;
    }
}

void LoggerConfigurer::plainLogFileName(std::string *result)
{
    if (s_members_p) {
        *result = s_members_p->d_names.plainName;
    }
}

void LoggerConfigurer::obfuscatedLogFileName(std::string *result)
{
    if (s_members_p) {
        *result = s_members_p->d_names.obfuscatedName;
    }
}

void LoggerConfigurer::consoleLogFileName(std::string *result)
{
    if (s_members_p) {
        *result = s_members_p->d_names.consoleName;
    }
}

void LoggerConfigurer::console2LogFileName(std::string *result)
{
    if (s_members_p) {
        *result = s_members_p->d_names.console2Name;
    }
}

void LoggerConfigurer::wybLogFileName(std::string *result)
{
    if (s_members_p) {
        *result = s_members_p->d_names.wybName;
    }
}

}  // namespace vusm
