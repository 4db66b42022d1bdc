/*
 * Sets up and tears down process-wide logging, and holds the helpers for level files, old log
 * files and the log line. initialize fills the shared State, creates the logger manager, registers
 * the observers with its root and applies the level file last, so the levels it sets cover
 * statements made from then on. shutDown goes the other way: it detaches the observers, ends the
 * manager and then drops State's references. Level lines pass from applyLevelFile through
 * parseLevelLine to setCategoryLevels.
 */
#include <kvocrashmon/pvuu/pvuu_loggersingletonutil.h>

#include <kvocrashmon/kems/kems_filesystemutil.h>
#include <kvocrashmon/kofl/kofl_fileobserver2.h>
#include <kvocrashmon/kofl/kofl_formatutil.h>
#include <kvocrashmon/kofl/kofl_log.h>
#include <kvocrashmon/kofl/kofl_loggermanager.h>
#include <kvocrashmon/kofl/kofl_record.h>
#include <kvocrashmon/kofl/kofl_severity.h>
#include <kvocrashmon/pvum/pvum_kivlpramologger.h>
#include <kvocrashmon/pvum/pvum_kivlzlqlogger.h>
#include <kvocrashmon/vibu/vibu_windebugstreamkivlobserver.h>

#include <kyrmt_qlock.h>

#include <winbase_debugoutput.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <ostream>
#include <vector>

#include <strings.h>

namespace kvocrashmon {
namespace pvuu {
namespace {

KOFL_LOG_SET_CATEGORY("LoggerSingletonUtil");

// The utility's process-wide state.
struct State {
    // The shared pointers are owners beside the root observer: an observer that was deregistered
    // lives on until shutDown resets its pointer here.
    std::string                                   d_applicationName;
    std::string                                   d_levelFilePath;
    std::shared_ptr<vibu::WinDebugStreamKivlObserver> d_debugger;
    std::shared_ptr<pvum::KivlZlqLogger>          d_zlq;
    std::shared_ptr<pvum::KivlPramoLogger>        d_pramo;
    std::shared_ptr<kofl::FileObserver2>          d_logFile;
};

State &state()
{
    static State *s = new State;  // never destroyed: logging may run at exit
    return *s;
}

// Serialises the manager's creation and shut-down.
constinit kyrmt::QLock s_singletonLock;

bool isBlank(char c)
{
    // '\r' counts as a blank because std::getline removes only the '\n': in a file with CRLF line
    // ends, "Debug\r" still yields the word "Debug".
    return ' ' == c || '\t' == c || '\r' == c;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    // The sizes are compared first, so strncasecmp gets a length that is valid for both views;
    // neither needs a terminating NUL.
    return a.size() == b.size() && 0 == ::strncasecmp(a.data(), b.data(), a.size());
}

// The next word of `*rest` (blanks skipped), which moves past it.
std::string_view nextWord(std::string_view *rest)
{
    std::size_t begin = 0;
    while (begin < rest->size() && isBlank((*rest)[begin])) {
        ++begin;
    }
    std::size_t end = begin;
    while (end < rest->size() && !isBlank((*rest)[end])) {
        ++end;
    }
    // When only blanks are left, begin and end both equal the size, and the word and the new rest
    // are both empty. Callers detect a missing word that way.
    const std::string_view word = rest->substr(begin, end - begin);
    *rest                       = rest->substr(end);
    return word;
}

// True when `a` sorts before `b` in the clean-up's order: at the first
// difference the greater character first, a leading part before the
// longer name.
bool newerFirst(const std::string &a, const std::string &b)
{
    // Names with dates sort newest first this way: "a.20240102.log" comes before "a.20240101.log",
    // which comes before "a.20240101.log.1". Equal names give false, as std::sort requires of its
    // comparison.
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (a[i] != b[i]) {
            return static_cast<unsigned char>(a[i]) > static_cast<unsigned char>(b[i]);
        }
    }
    return a.size() < b.size();
}

// The record's file name without its directory; a separator in the first
// position does not count.
std::string_view fileWithoutDirectory(std::string_view fileName)
{
    const std::size_t separator = fileName.find_last_of("\\/");
    // "C:\src\x.cpp" and "src/x.cpp" both give "x.cpp", while "/root.cpp" stays whole.
    return std::string_view::npos == separator || 0 == separator ? fileName : fileName.substr(separator + 1);
}

// Every category named `name` in any case gets `levels`, and the category
// `name` itself (made when missing).
void setCategoryLevels(kofl::LoggerManager *manager, const std::string &name, const kofl::ThresholdLevels &levels)
{
    // The visit reaches the categories that exist now; the defaults take care of those made later.
    // Both are needed for "*" to mean every category.
    if ("*" == name) {
        manager->visitCategories([&levels](kofl::Category *category) { category->setThresholdLevels(levels); });
        manager->setDefaultThresholdLevels(levels);
        return;
    }
    manager->visitCategories([&](kofl::Category *category) {
        if (equalsIgnoringCase(category->categoryName(), name)) {
            category->setThresholdLevels(levels);
        }
    });
    // The exact name is set as well, so a line can name a category that no statement has used yet.
    // "Crashmon" therefore changes an existing CRASHMON and also sets a category spelled
    // "Crashmon".
    manager->setCategory(name, levels);
}

}  // close unnamed namespace

int LoggerSingletonUtil::parseLevelLine(std::string     *category,
                                        int             *level,
                                        std::string_view line,
                                        std::string_view application)
{
    // The blank is part of the compared prefix, so "KIVLX A debug" and "KIVL" followed by a tab
    // are refused.
    if (line.size() < 5 || !equalsIgnoringCase(line.substr(0, 5), "KIVL ")) {
        return -1;
    }
    std::string_view  rest      = line.substr(5);
    std::string_view  selector  = "*";
    // The first "::" splits the line and later ones stay in the category: "KIVL kvocrashmon::y::z
    // warn" gives the selector "kvocrashmon" and the category "y::z". A "::" at position 0 leaves
    // the selector at "*".
    const std::size_t separator = rest.find("::");
    if (std::string_view::npos != separator) {
        if (0 < separator) {
            selector = rest.substr(0, separator);
        }
        rest = rest.substr(separator + 2);
    }
    const std::string_view name     = nextWord(&rest);
    const std::string_view severity = nextWord(&rest);
    int                    value    = 0;
    if (name.empty() || severity.empty()
        || 0 != kofl::Severity::fromAscii(&value, severity.data(), int(severity.size()))) {
        return -1;
    }
    if ("*" != selector && !equalsIgnoringCase(selector, application)) {
        return -1;
    }
    // The outputs are written only after every check has passed, so a refused line leaves the
    // caller's values alone.
    category->assign(name);
    *level = value;
    return 0;
}

void LoggerSingletonUtil::applyLevelFile(const char *path, std::string_view application)
{
    kofl::LoggerManager *manager = kofl::LoggerManager::singleton();
    std::ifstream        file(path ? path : "");
    if (!manager || !file) {
        return;
    }
    std::string line;
    std::string category;
    int         level = 0;
    while (std::getline(file, line)) {
        if (0 == parseLevelLine(&category, &level, line, application)) {
            // Only the second level, the pass level, gets the value; a later line for the same
            // category replaces what an earlier one set.
            setCategoryLevels(manager, category, kofl::ThresholdLevels(0, level, 0, 0));
        }
    }
}

void LoggerSingletonUtil::removeOldLogFiles(const char *pattern, int numKept)
{
    const std::string_view text(pattern ? pattern : "");
    const std::size_t      log = text.rfind(".log");
    if (std::string_view::npos == log || 0 == log) {
        return;
    }
    const std::size_t dot = text.rfind('.', log - 1);
    if (std::string_view::npos == dot) {
        return;
    }
    std::vector<std::string> found;
    kems::FilesystemUtil::findMatchingPaths(&found, std::string(text.substr(0, dot)) + ".????????.log*");
    if (int(found.size()) <= numKept) {
        return;
    }
    std::sort(found.begin(), found.end(), &newerFirst);
    // After the sort the entries to keep are in front, so removal starts at index numKept. A
    // negative numKept counts as 0 and every match goes.
    for (std::size_t i = std::size_t(std::max(numKept, 0)); i < found.size(); ++i) {
        if (kems::FilesystemUtil::isDirectory(found[i])) {
            kems::FilesystemUtil::removeEmptyDirectory(found[i]);
        }
        else {
            kems::FilesystemUtil::removeFile(found[i]);
        }
    }
}

void LoggerSingletonUtil::formatLogRecord(std::ostream &stream, const kofl::Record &record)
{
    char time[64];
    record.timestamp().printToBuffer(time, sizeof time);
    stream << time << ' ' << record.processId() << ':' << record.threadId() << ' '
           << kofl::FormatUtil::severityLetter(record.severity()) << ':' << record.category() << " ["
           << fileWithoutDirectory(record.fileName()) << ':' << record.lineNumber() << "] "
           << record.messageText() << '\n';
    stream.flush();
}

// The order matters: the manager must exist before its root observer can be fetched, and the
// observers are registered before the level file is applied and the closing statements are logged,
// so that these can reach them.
void LoggerSingletonUtil::initialize(const Configuration &configuration)
{
    State &s          = state();
    s.d_applicationName = configuration.d_applicationName;
    s.d_levelFilePath   = configuration.d_levelFilePath ? std::string(configuration.d_levelFilePath)
                                                        : configuration.d_applicationName + ".dat";
    {
        kofl::LoggerManagerConfiguration managerConfiguration;
        // INFO is the pass level until the level file says otherwise.
        managerConfiguration.setDefaultThresholdLevelsIfValid(0, kofl::Severity::e_INFO, 0, 0);
        kyrmt::QLockGuard guard(&s_singletonLock);
        kofl::LoggerManager::createSingleton(managerConfiguration);
    }
    kofl::BroadcastObserver *root = kofl::LoggerManager::singleton()->observer();

    if (configuration.d_debuggerObserver) {
        s.d_debugger = std::make_shared<vibu::WinDebugStreamKivlObserver>(
                         s.d_applicationName, configuration.d_timestamps, configuration.d_fileAndLine);
        root->registerObserver("windebug", s.d_debugger);
    }
    // Asked once and kept, so the choice of observers and the warnings at the end rest on the same
    // answer.
    const bool debugged = IsDebuggerPresent();
    if (!debugged) {
        if (configuration.d_zlqObserver) {
            pvum::KivlZlqLogger::Format format;
            format.d_fullFormat        = configuration.d_zlqFullFormat;
            format.d_timestamps        = configuration.d_timestamps;
            format.d_fileAndLine       = configuration.d_fileAndLine;
            format.d_severity          = configuration.d_zlqSeverity;
            format.d_applicationPrefix = configuration.d_zlqApplicationPrefix;
            s.d_zlq = std::make_shared<pvum::KivlZlqLogger>(configuration.d_zlqSink, s.d_applicationName,
                                                           configuration.d_zlqBaseFlags, format);
            root->registerObserver("zlq", s.d_zlq);
        }
        if (configuration.d_pramoObserver) {
            // Made without a sink, so this observer holds no reference to any service.
            s.d_pramo = std::make_shared<pvum::KivlPramoLogger>(nullptr, s.d_applicationName);
            root->registerObserver("pramo", s.d_pramo);
        }
        if (configuration.d_logFile && !configuration.d_logDirectory.empty()) {
            s.d_logFile = std::make_shared<kofl::FileObserver2>();
            s.d_logFile->setRotationInterval(configuration.d_rotationInterval,
                                             configuration.d_rotationReference);
            s.d_logFile->setRecordFormatter(&LoggerSingletonUtil::formatLogRecord);
            std::string pattern = configuration.d_logDirectory;
            kems::PathUtil::joinIfRelative(&pattern, s.d_applicationName + ".%Y%M%D.log");
            // Runs before today's file is opened, so that file is not among those counted on its
            // first day: with 10 kept, up to 11 can be present afterwards.
            removeOldLogFiles(pattern.c_str(), configuration.d_numLogFilesKept);
            s.d_logFile->enableFileLogging(pattern.c_str());
            root->registerObserver("rotating_file", s.d_logFile);
        }
    }

    applyLevelFile(s.d_levelFilePath.c_str(), s.d_applicationName);

    // A DEBUG statement, so it appears only when the level file has lowered the bar for this
    // category or for "*".
    KOFL_LOG_DEBUG << "Initialized LoggerSingletonUtil";
    // The warnings wait until here because the debugger observer is registered by now and can show
    // them.
    if (debugged && configuration.d_zlqObserver) {
        KOFL_LOG_WARN << "KOFL ZLQ logging is disabled because a debugger is attached.";
    }
    if (debugged && configuration.d_pramoObserver) {
        KOFL_LOG_WARN << "KOFL PRAMO logging is disabled because a debugger is attached.";
    }
}

void LoggerSingletonUtil::shutDown()
{
    // Logged while the observers are still registered, so it can reach them if the category passes
    // TRACE.
    KOFL_LOG_TRACE << "Destroying Kivl Env";
    // Without a manager there is nothing to detach, and the step is skipped.
    if (kofl::LoggerManager *manager = kofl::LoggerManager::singleton()) {
        manager->observer()->deregisterAllObservers();
    }
    {
        kyrmt::QLockGuard guard(&s_singletonLock);
        kofl::LoggerManager::shutDownSingleton();
    }
    State &s = state();
    // Dropped last, when the manager has let go of them. If State was the remaining owner, this
    // ends the observer, and the zlq one then releases its sink.
    s.d_debugger.reset();
    s.d_zlq.reset();
    s.d_pramo.reset();
    s.d_logFile.reset();
}

}  // namespace pvuu
}  // namespace kvocrashmon
