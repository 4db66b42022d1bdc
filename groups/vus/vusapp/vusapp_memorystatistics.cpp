/*
 * Builds datum maps from memory figures of the system, of a process and of its address space, and
 * turns a tree of allocator statistics into a datum tree that can also be printed. Process figures
 * come from a source passed in by the caller, whose nonzero return code becomes an error in the
 * result. For a profile, the context is first given a snapshot, then the store's context is
 * serialized node by node. The printer reads the same name, value and children layout that the
 * serializer writes, so the two must change together.
 */
#include <vusapp_memorystatistics.h>

#include <vibu_procmemoryutil.h>

#include <moxma_statcontexttaggedallocatorstore.h>
#include <moxst_statcontext.h>
#include <moxst_statsnapshotutil.h>

#include <zuku_callutil.h>
#include <zuku_reader.h>

#include <kemd_datum.h>
#include <kemd_datumarraybuilder.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kyrs_highresolutiontimer.h>

#include <exception>
#include <iomanip>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace vusapp {
namespace {

// Doubles hold integers exactly up to 2^53; a larger value is rounded, so 9007199254740993 becomes
// 9007199254740992.
kemd::Datum number(std::uint64_t value)
{
    return kemd::Datum::createDouble(static_cast<double>(value));
}

// A map of `entries` (key, value) in order, in `result`'s allocator.
void setMap(kemd::ManagedDatum                                          *result,
            std::initializer_list<std::pair<const char *, std::uint64_t>> entries)
{
    // Built in the result's own allocator, because adopt() takes the tree over and later frees it
    // there.
    kemd::DatumMapBuilder builder(static_cast<int>(entries.size()), result->allocator());
    for (const auto &[key, value] : entries) {
        builder.pushBack(key, number(value));
    }
    result->adopt(builder.commit());
}

// Replaces whatever the result held; the callers return right after it, so no figures follow an
// error.
void setError(kemd::ManagedDatum *result, const std::string &message)
{
    zuku::CallUtil::setUnspecifiedError(result, message);
}

}  // close unnamed namespace

void MemoryStatistics::systemMemoryStatistics(kemd::ManagedDatum *result,
                                              std::string_view    root)
{
    vibu::ProcMemoryUtil::PerformanceInformation info;
    vibu::ProcMemoryUtil::readPerformanceInformation(&info, root);
    // The available physical memory goes out under two spellings of its key with the same number,
    // so a lookup by either one finds it.
    setMap(result, {{"commitTotal", info.commitTotal},
                    {"commitLimit", info.commitLimit},
                    {"commitPeak", info.commitPeak},
                    {"physicalTotal", info.physicalTotal},
                    {"physicalAvailable", info.physicalAvailable},
                    {"systemCache", info.systemCache},
                    {"kernelTotal", info.kernelTotal},
                    {"kernelPaged", info.kernelPaged},
                    {"kernelNonpaged", info.kernelNonpaged},
                    {"pageSize", info.pageSize},
                    {"physicalAvalable", info.physicalAvailable}});
}

void MemoryStatistics::processMemoryStatistics(kemd::ManagedDatum   *result,
                                               std::optional<int>    processId,
                                               const CountersSource &source)
{
    // If the source throws, the result is null and not a leftover from the caller.
    result->adopt(kemd::Datum::createNull());
    // An absent id is passed on as 0, so the source cannot tell the two apart; negative ids are
    // refused before it is called.
    const int id = processId.value_or(0);
    if (id < 0) {
        setError(result, "Invalid process id " + std::to_string(id));
        return;
    }
    ProcessCounters counters;
    // Zero means success. Any other code ends up in the message, and the counters are then not
    // looked at.
    if (const int code = source(&counters, id)) {
        setError(result,
                 "Could not query process memory counters, last error: " + std::to_string(code));
        return;
    }
    setMap(result, {{"pageFaultCount", counters.pageFaultCount},
                    {"peakWorkingSetSize", counters.peakWorkingSetSize},
                    {"workingSetSize", counters.workingSetSize},
                    {"quotaPeakPagedPoolUsage", counters.quotaPeakPagedPoolUsage},
                    {"quotaPagedPoolUsage", counters.quotaPagedPoolUsage},
                    {"quotaPeakNonPagedPoolUsage", counters.quotaPeakNonPagedPoolUsage},
                    {"quotaNonPagedPoolUsage", counters.quotaNonPagedPoolUsage},
                    {"pagefileUsage", counters.pagefileUsage},
                    {"peakPagefileUsage", counters.peakPagefileUsage}});
}

void MemoryStatistics::virtualMemoryStatistics(kemd::ManagedDatum       *result,
                                               std::optional<int>        processId,
                                               const AddressSpaceSource &source)
{
    result->adopt(kemd::Datum::createNull());
    const int id = processId.value_or(0);
    if (id < 0) {
        setError(result, "Invalid process id " + std::to_string(id));
        return;
    }
    AddressSpaceTotals totals;
    if (const int code = source(&totals, id)) {
        // Tests whether an id was given, not its value: an explicit 0 reads "process 0", while an
        // absent id leaves the number out.
        const std::string scanned =
            processId ? "Could not scan process " + std::to_string(id) + " virtual memory"
                      : std::string("Could not scan process virtual memory");
        setError(result, scanned + ", last error: " + std::to_string(code));
        return;
    }
    // Sums are formed here, not by the source: 300 committed, 200 reserved and 500 free give 500
    // used and 1000 in total.
    const std::uint64_t used = totals.committed + totals.reserved;
    setMap(result, {{"commitBytes", totals.committed},
                    {"reserveBytes", totals.reserved},
                    {"freeBytes", totals.free},
                    {"usedBytes", used},
                    {"totalBytes", used + totals.free},
                    {"largestFreeBlockBytes", totals.largestFreeBlock},
                    {"totalFreeBlockCount", totals.freeBlockCount}});
}

// Calls itself for the subcontexts, so the recursion is as deep as the context tree. The whole
// tree is built in one allocator, that of `result`, as the pieces are handed from child to parent
// without copying.
void MemoryStatistics::statContextToDatum(kemd::ManagedDatum       *result,
                                          const moxst::StatContext &context)
{
    kyrma::Allocator *allocator = result->allocator();

    kemd::ManagedDatum value(allocator);
    // A context without values skips this, and its "value" entry is then the datum as constructed.
    // Otherwise the first value is taken in its direct form, without what the subcontexts hold;
    // totals are left to the printer.
    if (context.numValues() > 0) {
        moxst::StatSnapshotUtil::historyToDatum(
            &value, context.value(moxst::StatContext::e_DIRECT_VALUE, 0));
    }

    // Collected first because the sizes of the map and the array are needed before they are
    // filled. Live subcontexts come first, then the deleted ones, whose figures would otherwise be
    // missing from the tree.
    std::vector<const moxst::StatContext *> children;
    context.forEachSubcontext([&](moxst::StatContext &child) { children.push_back(&child); });
    context.forEachDeletedSubcontext(
        [&](moxst::StatContext &child) { children.push_back(&child); });

    // The capacity matches the entries pushed below: name and value, plus children if there are
    // any. A leaf has no "children" key at all, which the printer relies on.
    kemd::DatumMapBuilder builder(children.empty() ? 2 : 3, allocator);
    // Copied, so the result does not depend on the context staying alive.
    builder.pushBack("name", kemd::Datum::copyString(context.name(), allocator));
    builder.pushBack("value", value.release());
    if (!children.empty()) {
        kemd::DatumArrayBuilder array(static_cast<int>(children.size()), allocator);
        for (const moxst::StatContext *child : children) {
            kemd::ManagedDatum node(allocator);
            statContextToDatum(&node, *child);
            // Gives up ownership so that the node is not freed at the end of this pass; the array
            // holds it from here on.
            const kemd::Datum released = node.release();
            array.append(&released, 1);
        }
        builder.pushBack("children", array.commit());
    }
    result->adopt(builder.commit());
}

// Prints a node, then its subtree, then a total line if it has children. `depth` must not be
// negative, as it sets the length of the indent, and `runningTotal` is shared by the whole walk.
void MemoryStatistics::printMemoryProfile(int                depth,
                                          int                maxDepth,
                                          std::ostream      &stream,
                                          std::int64_t      *runningTotal,
                                          const kemd::Datum &node)
{
    // The reader keeps what it reads, and its errors their paths, until
    // the arena goes: it outlives the handler.
    kemma::LocalSequentialAllocator<1024> arena;
    // Caught separately for every node: a malformed child prints its error and loses its own
    // subtree, while its siblings and its parent's total line still follow.
    try {
        const zuku::Reader reader(&arena, node);
        // Takes the first snapshot of the first level, in the layout of the serialized history.
        const double value = reader.property("value")
                                 .property("levels")
                                 .element(0)
                                 .property("snapshots")
                                 .element(0)
                                 .property("value")
                                 .asDouble();
        const std::int64_t own    = static_cast<std::int64_t>(value);
        // Remembered so that the growth at the end is this subtree's sum: from 100, an own value
        // of 10 and children of 20 and 5 lead to 135, and the total line says 35.
        const std::int64_t before = *runningTotal;
        *runningTotal += own;

        // A `maxDepth` of 0 means no limit. Nodes below the limit are still walked, because their
        // values belong in the totals printed above them.
        const bool printed = maxDepth == 0 || depth <= maxDepth;
        const std::string indent(2 * depth, ' ');
        // Indent and width add up to 60, which lines up the colons: at depth 3 that is 6 + 54.
        // From depth 30 on the width is held at 0 and names are no longer padded.
        const int width = 2 * (30 - depth);
        const std::string name(reader.property("name").asString());
        if (printed) {
            // The width applies to the name alone and then resets itself; the left alignment would
            // stay on the stream, so it is switched back.
            stream << indent << std::left << std::setw(width > 0 ? width : 0) << name
                   << std::right << ": " << own << '\n';
        }
        if (reader.hasProperty("children")) {
            const zuku::Reader children = reader.property("children");
            const int          count    = children.length();
            for (int i = 0; i < count; ++i) {
                printMemoryProfile(depth + 1, maxDepth, stream, runningTotal,
                                   children.element(i).value());
            }
            if (printed) {
                stream << indent << std::left << std::setw(width > 0 ? width : 0) << name
                       << std::right << ": " << (*runningTotal - before) << " (total)\n";
            }
        }
    }
    catch (const std::exception &exception) {
        stream << "Exception: " << exception.what() << '\n';
    }
}

// Gives null for a null store and for a store of another type, so callers need no check of their
// own beforehand. The context still belongs to the store.
moxst::StatContext *MemoryStatistics::profileContext(kyrma::Allocator *store)
{
    auto *statStore = dynamic_cast<moxma::StatContextTaggedAllocatorStore *>(store);
    return statStore ? statStore->statContext() : nullptr;
}

void MemoryStatistics::snapshotMemoryProfile(moxst::StatContext *context)
{
    // A null context is accepted and does nothing, which lets the result of profileContext() be
    // passed straight in.
    if (context) {
        context->snapshot(kyrs::HighResolutionTimer::nanoseconds());
    }
}

void MemoryStatistics::serializeMemoryProfile(kemd::ManagedDatum *result,
                                              kyrma::Allocator   *store)
{
    moxst::StatContext *context = profileContext(store);
    if (!context) {
        // A store that keeps no statistics yields a null datum, not an error.
        result->adopt(kemd::Datum::createNull());
        return;
    }
    statContextToDatum(result, *context);
}

void MemoryStatistics::getMemoryProfile(kemd::ManagedDatum *result,
                                        moxst::StatContext *context,
                                        kyrma::Allocator   *store)
{
    // Must come first: serializing reads the recorded history, so without a new snapshot it would
    // repeat older figures. The snapshot is taken of `context` but the data is read from `store`,
    // so the two have to belong together for the figures to be current.
    snapshotMemoryProfile(context);
    serializeMemoryProfile(result, store);
}

}  // namespace vusapp
