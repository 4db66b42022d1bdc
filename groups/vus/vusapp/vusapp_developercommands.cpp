/*
 * Carries out four named developer commands: setting engine flags, writing a memory report,
 * opening the memory tree and forcing a collection. `handleCommand` drops unknown names on the
 * calling thread and dispatches the rest to the script thread, where `runCommand` picks the work.
 * Three of the commands go through the replaceable functions in `actions()`; the report is written
 * directly by `reportNativeMemory`, section by section, to a file named after the application.
 */
#include <vusapp_developercommands.h>

#include <vusapp_engineservices.h>
#include <vusapp_enginefunctions.h>
#include <vusapp_performanceutil.h>

#include <vibu_memorytracker.h>
#include <vibu_memorytreewindow.h>
#include <vibu_perftools.h>

#include <mefp_eventdispatcher.h>

#include <moxma_statcontexttaggedallocatorstore.h>
#include <moxst_statcontext.h>
#include <moxst_statcontexttableinfoprovider.h>
#include <moxst_statvalue.h>
#include <moxu_tableutil.h>

#include <kyrs_highresolutiontimer.h>

#include <kivl_log.h>
#include <kivl_logstream.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

namespace vusapp {
namespace {

KIVL_LOG_SET_CATEGORY("VUSAPP.TERMINALAPPLICATION");

const int k_LIBRARY_STATS_CAPACITY = 16384;

void writeText(std::FILE *file, const char *text, std::size_t length)
{
    if (length) {
        std::fwrite(text, 1, length, file);
    }
}

void writeText(std::FILE *file, const std::string &text)
{
    writeText(file, text.data(), text.size());
}

void writeLibraryStats(std::FILE *file, int level)
{
    if (!vibu::PerfTools::GetMemoryStats) {
        return;  // the section stays empty
    }
    // One byte more than the library is told of, so the text stays terminated even if it fills the
    // whole capacity.
    std::vector<char> buffer(k_LIBRARY_STATS_CAPACITY + 1, '\0');
    const int written = vibu::PerfTools::GetMemoryStats(buffer.data(), k_LIBRARY_STATS_CAPACITY,
                                                        level);
    if (written > 0) {
        // Trusts neither length alone: a result of 200 over a text of 150 characters writes 150,
        // and a result above the capacity cannot read past the buffer.
        writeText(file, buffer.data(),
                  std::min<std::size_t>(written, strnlen(buffer.data(), k_LIBRARY_STATS_CAPACITY)));
    }
}

// A `maxLevel` of 0 gives one line with the root's total, and only if the root has exactly one
// value. Other levels give the table, where -1 lifts the depth limit. The snapshot is taken first
// so that either form shows current figures.
void writeTaggedAllocatorDetail(std::FILE *file, moxst::StatContext *root, int maxLevel)
{
    root->snapshot(kyrs::HighResolutionTimer::nanoseconds());
    std::ostringstream text;
    if (maxLevel == 0) {
        if (root->numValues() == 1) {
            text << root->name() << ": "
                 << root->value(moxst::StatContext::e_TOTAL_VALUE, 0).value() << "\n";
        }
    }
    else {
        moxst::StatContextTableInfoProvider table;
        table.setContext(root);
        moxma::StatContextTaggedAllocatorStore::configureTableInfoProvider(&table);
        table.setFilter([maxLevel](const moxst::StatContext *context, int kind, int level) {
            // With `maxLevel` 2, levels up to 2 stay and level 3 is dropped.
            if ((maxLevel != -1 && level > maxLevel) || context->numValues() < 2) {
                return false;  // the columns read the two values of a store
            }
            // Rows whose first value never rose above zero are left out, except the total of a
            // deleted context, which is kept even then.
            return (context->isDeleted() && kind == moxst::StatContext::e_TOTAL_VALUE) ||
                   moxst::StatValueFunctions::absoluteMax(context->value(kind, 0)) > 0;
        });
        table.update();
        moxu::TableUtil::printTable(text, table);
    }
    writeText(file, text.str());
}

// Runs on the script thread. `argument` matters only to "v8option", and `context` only to
// "dump-memory", where it becomes the depth limit of the report.
void runCommand(const DeveloperCommands::Host &host, const std::string &name,
                const std::string &argument, int context)
{
    DeveloperCommands::Actions &actions = DeveloperCommands::actions();
    if (name == "v8option") {
        actions.setFlags(argument);
    }
    else if (name == "dump-memory") {
        DeveloperCommands::reportNativeMemory(host, context);
    }
    else if (name == "memory-tree") {
        actions.openMemoryTree();
    }
    else if (name == "force-gc") {
        // A host that does not supply `toolkitLoaded` counts as not loaded, and the command does
        // nothing.
        if (host.toolkitLoaded && host.toolkitLoaded()) {
            actions.forceCollection();
        }
    }
}

}  // close unnamed namespace

// Hands out a mutable reference to one process-wide set, so replacing an entry changes what later
// commands do. The initializers are positional and must follow the member order of `Actions`.
DeveloperCommands::Actions &DeveloperCommands::actions()
{
    static Actions actions{
        [](std::string_view flags) { EngineServices::setFlags(flags); },
        [] { EngineFunctions::forceGarbageCollection(nullptr); },
        [] { vibu::MemoryTreeWindow::open(); }};
    return actions;
}

// The host, name and argument are copied into the dispatched function, so the caller's may be gone
// when it runs. A null argument becomes an empty string.
void DeveloperCommands::handleCommand(const Host *host, const char *name, const char *argument,
                                      int context)
{
    if (!name || !host || !host->scriptThread) {
        return;
    }
    const std::string command(name);
    // Must list the same names as `runCommand`: a command added only there would be dropped here.
    if (command != "v8option" && command != "dump-memory" && command != "memory-tree" &&
        command != "force-gc") {
        return;
    }
    // The texts are the caller's: copied before the hop.
    host->scriptThread->dispatch(
        [host = *host, command, text = std::string(argument ? argument : ""), context] {
            runCommand(host, command, text, context);
        });
}

// Everything but ASCII letters, digits, '.' and '-' becomes '-', byte by byte, so "My App/2" gives
// "sorvel-memory-My-App-2.log". Path separators cannot survive, which keeps the file in the
// working directory.
std::string DeveloperCommands::reportFileName(std::string_view applicationName)
{
    std::string name = "sorvel-memory-" + std::string(applicationName) + ".log";
    for (char &c : name) {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                             (c >= '0' && c <= '9') || c == '.' || c == '-';
        if (!allowed) {
            c = '-';
        }
    }
    return name;
}

// Returns 0, or -1 if the file cannot be created. An earlier report of the same name is
// overwritten. `maxLevel` limits only the tagged allocator section.
int DeveloperCommands::reportNativeMemory(const Host &host, int maxLevel)
{
    const std::string name =
        reportFileName(host.applicationName ? host.applicationName() : std::string());
    std::FILE *file = std::fopen(name.c_str(), "w");
    if (!file) {
        KIVL_LOG_STREAM(kivl_Severity::e_ERROR)
            << "ReportNativeMemory: Couldn't create file " << name;
        return -1;
    }
    KIVL_LOG_STREAM(kivl_Severity::e_WARN)
        << "ReportNativeMemory: Writing to file " << name << " (maxLevel=" << maxLevel << ")";

    // 22 is the length of this heading with its newline; change both together.
    writeText(file, "Memory Stats Summary:\n", 22);
    writeLibraryStats(file, 0);

    writeText(file, std::string("\nTagged Allocator Detail:\n"));
    // Without a profile the heading stands alone.
    if (moxst::StatContext *profile = host.memoryProfile ? host.memoryProfile() : nullptr) {
        writeTaggedAllocatorDetail(file, profile, maxLevel);
    }

    writeText(file, std::string("\n\nPerformance statistics\n"));
    {
        std::vector<char> text(65536, '\0');
        const int length = PerformanceUtil::printV8Performance(text.data(),
                                                               static_cast<int>(text.size()));
        writeText(file, text.data(), length > 0 ? length : 0);
    }

    {
        // The tracker is given no size, so the buffer must have the full capacity it declares.
        std::unique_ptr<char[]> report(new char[vibu::MemoryTracker::k_REPORT_CAPACITY]);
        const std::size_t       length = vibu::MemoryTracker::reportNativeMemory(report.get());
        writeText(file, report.get(), length);
        KIVL_LOG_STREAM(kivl_Severity::e_WARN)
            << "ReportNativeMemory: Added " << length << " bytes of memory information";
    }

    writeText(file, std::string("\nMemory Stats Detail:\n"));
    // The same library statistics as in the summary, now at level 1 instead of 0.
    writeLibraryStats(file, 1);

    KIVL_LOG_STREAM(kivl_Severity::e_WARN) << "ReportNativeMemory: Finished writing to file "
                                           << name;
    std::fclose(file);
    return 0;
}

}  // namespace vusapp
