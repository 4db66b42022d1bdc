/*
 * Picks one resource out of a load group and does the selector's work that needs neither the key
 * nor the resource type. `refresh` sorts a group's members into blocks and counts them; `tryGroup`
 * turns the counts into index ranges of `plain`, `tryRange` cuts a range into a window and its
 * remainder, and `tryWindow` narrows by criteria until round robin draws one member, which
 * `choose` records. Selections can run concurrently, so the group state they write is atomic: the
 * round-robin counters and the last-selection stamps. `addToSummary` and `finishSummary` fold a
 * key's groups into the change to report.
 */
#include <moxu_resourceselector.h>

#include <moxu_datacenter.h>

#include <kemb_printer.h>
#include <kemb_randomdevice.h>
#include <kemma_localsequentialallocator.h>
#include <kivl_log.h>
#include <kyrh_spookyhasher.h>
#include <kyrma_allocator.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <tuple>

namespace moxu {
namespace {

KIVL_LOG_SET_CATEGORY("MOX.U");

typedef ResourceSelector_InfoBase Info;

const std::int64_t k_MIN = std::numeric_limits<std::int64_t>::min();
const std::int64_t k_MAX = std::numeric_limits<std::int64_t>::max();

// The criterion bits in the order in which they decide.
const int k_CRITERIA[] = {ResourceSelector_ConfigurationBase::e_SMALLEST_SCORE,
                          ResourceSelector_ConfigurationBase::e_LARGEST_SCORE,
                          ResourceSelector_ConfigurationBase::e_MOST_RECENTLY_SELECTED,
                          ResourceSelector_ConfigurationBase::e_LEAST_RECENTLY_SELECTED};

// Either bit makes `tryRange` start at the request's hash. The two differ only in where
// `orderHash` takes a member's position from.
const int k_WINDOW_BITS =
    ResourceSelector_ConfigurationBase::e_MACHINE_HASH_WINDOW
    | ResourceSelector_ConfigurationBase::e_RANDOM_WINDOW;

const char *presence(bool present)
{
    return present ? "Provided" : "Not Provided";
}

// Writes one " name = " of a one-line print.
void attribute(const kemb::Printer &printer, const char *name)
{
    printer.printIndentation();
    printer.stream() << name << " = ";
}

bool isLocal(const Info &info, const ResourceSelector_ConfigurationBase &c)
{
    return info.dataCenter == c.dataCenter;
}

// A member whose data centre is 0, when the configured one is not, is neither local nor remote. It
// counts in the active totals but has no part in the awareness ratio.
bool isRemote(const Info &info, const ResourceSelector_ConfigurationBase &c)
{
    return !isLocal(info, c) && info.dataCenter != 0;
}

// -score without overflow.
std::int64_t negated(std::int64_t value)
{
    // The minimum has no positive counterpart in 64 bits, so it maps to the maximum and ties there
    // with the negation of `k_MIN + 1`.
    return value == k_MIN ? k_MAX : -value;
}

// The value a criterion ranks by; false when the score bounds reject.
bool criterionValue(std::int64_t                  *value,
                    const ResourceSelector_Request &request,
                    const Info                     &info,
                    int                             criterion)
{
    std::int64_t score = 0;
    // The callback runs for the recency criteria too, because the bounds apply whichever value
    // ranks. Both bounds are inclusive. A member without a callback has score 0 and skips the
    // bounds.
    if (info.scoringCallback) {
        score = info.scoringCallback();
        if (score > request.maximumScore || score < request.minimumScore) {
            return false;
        }
    }
    // Each criterion is turned into "larger is better", so `byCriterion` needs one comparison
    // only. Under the smallest score, 3 and 7 become -3 and -7 and the 3 wins; under least
    // recently selected, a stamp of 0 beats a stamp of 100.
    switch (criterion) {
      case ResourceSelector_ConfigurationBase::e_SMALLEST_SCORE:
        *value = negated(score);
        break;
      case ResourceSelector_ConfigurationBase::e_LARGEST_SCORE:
        *value = score;
        break;
      case ResourceSelector_ConfigurationBase::e_MOST_RECENTLY_SELECTED:
        *value = info.lastSelection.load();
        break;
      default:
        *value = negated(info.lastSelection.load());
        break;
    }
    return true;
}

// The order of `k_CRITERIA` decides, not the bit values: strategy 0x05 yields the smallest score
// (0x04) first and most recently selected (0x01) once that bit is cleared. Window bits alone yield
// 0, which means plain round robin.
int firstCriterion(int strategy)
{
    for (int criterion : k_CRITERIA) {
        if (strategy & criterion) {
            return criterion;
        }
    }
    return 0;
}

typedef std::pmr::vector<Info *> Candidates;

// Declared ahead because `tryWindow` and `byCriterion` call each other. The recursion ends because
// each level clears the criterion bit it used, and a strategy without criterion bits goes to round
// robin.
bool tryWindow(ResourceSelector_Request  *request,
               const Candidates          &candidates,
               std::atomic<std::int64_t> *counter,
               bool                       skipTest,
               int                        strategy);

// Round robin over the `w` candidates that `at(k)` gives for k in [0, w).
template <class AT>
bool roundRobinOver(ResourceSelector_Request  *request,
                    std::size_t                w,
                    const AT                  &at,
                    std::atomic<std::int64_t> *counter,
                    bool                       skipTest)
{
    // With `w` at 0 the loop body never runs, so the modulo below cannot divide by zero.
    const std::int64_t count = std::int64_t(w);
    for (std::int64_t tries = 0; tries < count; ++tries) {
        // The counter is shared by concurrent selections, so each draw is one atomic step and each
        // thread gets its own number. With the counter at 4 and three candidates, `c` is 5 and the
        // index is 4 % 3 = 1; further draws by the same thread alone give 2 and then 0.
        const std::int64_t c         = counter->fetch_add(1) + 1;
        Info              *candidate = at(std::size_t((c - 1) % count));
        // `skipTest` means the caller has tested the candidates already, so the first draw wins
        // and the pre-selection callbacks are not called again.
        if (skipTest || ResourceSelector_Util::isAvailable(request, candidate)) {
            ResourceSelector_Util::choose(request, candidate);
            return true;
        }
    }
    return false;
}

bool roundRobin(ResourceSelector_Request  *request,
                const Candidates          &candidates,
                std::atomic<std::int64_t> *counter,
                bool                       skipTest)
{
    return roundRobinOver(
        request, candidates.size(), [&](std::size_t k) { return candidates[k]; }, counter,
        skipTest);
}

// Each pass collects the available candidates that tie for the best value and hands them to the
// next criterion. If that fails, the tied ones are rejected and the next pass looks for the best
// of the others. Every pass without a choice adds to `rejected`, which bounds the loop.
bool byCriterion(ResourceSelector_Request  *request,
                 const Candidates          &candidates,
                 std::atomic<std::int64_t> *counter,
                 bool                       skipTest,
                 int                        strategy,
                 int                        criterion)
{
    kemma::LocalSequentialAllocator<1024> arena;
    std::pmr::unordered_set<const Info *> rejected(&arena);
    Candidates                            best(&arena);
    const std::size_t                     w = candidates.size();
    while (rejected.size() < w) {
        std::int64_t bestValue = k_MIN;
        best.clear();
        for (Info *candidate : candidates) {
            std::int64_t value;
            if (!criterionValue(&value, *request, *candidate, criterion)) {
                rejected.insert(candidate);
                continue;
            }
            // Comes before the availability test so that a pre-selection callback is asked only
            // about a candidate that can still lead or tie. With values 5, 3, 8, 8, the 3 is
            // passed over untested, the first 8 displaces the 5, and the second 8 joins it.
            if (value < bestValue || rejected.count(candidate)) {
                continue;
            }
            if (!skipTest
                && !ResourceSelector_Util::isAvailable(request, candidate)) {
                rejected.insert(candidate);
                continue;
            }
            // `bestValue` rises only after the candidate has passed the availability test. Raising
            // it earlier would let an unavailable candidate hide lower-valued ones that could
            // serve. A value equal to `k_MIN` still enters `best`, since only strictly smaller
            // values are passed over.
            if (value > bestValue) {
                best.clear();
                bestValue = value;
            }
            best.push_back(candidate);
        }
        // `best` stays empty only when this pass has found every candidate rejected, so the loop
        // condition then ends the search.
        if (best.empty()) {
            continue;
        }
        // The tied candidates passed the test in this pass or the caller vouched for them, hence
        // `true` for `skipTest`. The call can still fail, since a further criterion calls the
        // scoring callbacks again and applies the bounds to the new scores.
        if (tryWindow(request, best, counter, true, strategy & ~criterion)) {
            return true;
        }
        rejected.insert(best.begin(), best.end());
    }
    return false;
}

bool tryWindow(ResourceSelector_Request  *request,
               const Candidates          &candidates,
               std::atomic<std::int64_t> *counter,
               bool                       skipTest,
               int                        strategy)
{
    if (candidates.empty()) {
        return false;
    }
    const int criterion = firstCriterion(strategy);
    if (!criterion) {
        return roundRobin(request, candidates, counter, skipTest);
    }
    return byCriterion(request, candidates, counter, skipTest, strategy,
                       criterion);
}

// The window of `size` candidates starting at range offset `start` of the
// range [first, first + n) of `plain`, wrapping round.
bool tryRangeWindow(ResourceSelector_Request            *request,
                    const std::pmr::vector<Info *>      &plain,
                    std::size_t                          first,
                    std::size_t                          n,
                    std::size_t                          start,
                    std::size_t                          size,
                    std::atomic<std::int64_t>           *counter)
{
    // Happens for the first window when the fraction is not positive, and for the second when the
    // first already covers the whole range.
    if (size == 0) {
        return false;
    }
    // Without a criterion nothing has to be compared, so the copy into a candidate vector is
    // saved.
    if (!firstCriterion(request->strategy)) {
        // Round robin over the window as it lies in `plain`: the same
        // candidates, in the same order, as the copy below would hold.
        return roundRobinOver(
            request, size, [&](std::size_t k) { return plain[first + (start + k) % n]; },
            counter, false);
    }
    kemma::LocalSequentialAllocator<1024> arena;
    Candidates                            candidates(&arena);
    candidates.reserve(size);
    // `start` may be `n` or more, and the modulo brings it back into the range. With `n` 5,
    // `start` 4 and `size` 3 the offsets are 4, 0 and 1.
    for (std::size_t j = 0; j < size; ++j) {
        candidates.push_back(plain[first + (start + j) % n]);
    }
    return tryWindow(request, candidates, counter, false, request->strategy);
}

bool tryRange(ResourceSelector_Request       *request,
              const std::pmr::vector<Info *> &plain,
              std::size_t                     first,
              std::size_t                     n,
              std::atomic<std::int64_t>      *counter)
{
    // Keeps `n` above zero for the modulo in `tryRangeWindow`.
    if (n == 0) {
        return false;
    }
    if (!(request->strategy & k_WINDOW_BITS)) {
        return tryRangeWindow(request, plain, first, n, 0, n, counter);
    }
    const auto begin = plain.begin() + std::ptrdiff_t(first);
    const auto end   = begin + std::ptrdiff_t(n);
    // `p` is an offset within the range, not an index into `plain`. It equals `n` when the search
    // finds no order hash at or above the request's, and the window then begins at offset 0.
    const std::size_t p = std::size_t(
        std::lower_bound(begin, end, request->hash,
                         [](const Info *info, std::uint32_t hash) {
                             return info->orderHash < hash;
                         })
        - begin);
    const std::size_t w = ResourceSelector_Util::windowSize(n,
                                                    request->windowFraction);
    // The two windows together cover the range once, and the second is tried only when the first
    // yields nothing. With `n` 5, `p` 4 and `w` 3, the first holds offsets 4, 0, 1 and the second
    // starts at 7 % 5 = 2 and holds 2 and 3.
    return tryRangeWindow(request, plain, first, n, p, w, counter)
           || tryRangeWindow(request, plain, first, n, p + w, n - w, counter);
}

}  // namespace

// ResourceSelector_LoadGroupBase

ResourceSelector_LoadGroupBase::ResourceSelector_LoadGroupBase(
                                                  kyrma::Allocator *allocator)
: members(kyrma::DefaultAllocator::orDefault(allocator))
, plain(kyrma::DefaultAllocator::orDefault(allocator))
{
}

// `config` must be set before the call, as `insertNode` does. Call it after any change to the
// membership or to a member's `active` flag, because `tryGroup` uses the counts as block
// boundaries in `plain`.
void ResourceSelector_LoadGroupBase::refresh()
{
    const ResourceSelector_ConfigurationBase &c = *config;
    // `false` sorts before `true`, so the negated flags put active members first and, among them,
    // local ones. Within a block the order hash decides, and the address breaks ties so that the
    // order is strict.
    std::sort(members.begin(), members.end(),
              [&c](const std::shared_ptr<Info> &a,
                   const std::shared_ptr<Info> &b) {
                  return std::make_tuple(!a->active, !isLocal(*a, c),
                                         a->orderHash, a.get())
                         < std::make_tuple(!b->active, !isLocal(*b, c),
                                           b->orderHash, b.get());
              });
    // `plain` mirrors `members` index by index; `remove` relies on this to erase the same position
    // in both.
    plain.clear();
    for (const std::shared_ptr<Info> &member : members) {
        plain.push_back(member.get());
    }
    activeMachines = activeResources = 0;
    localActiveMachines = localActiveResources = 0;
    remoteActiveMachines = remoteActiveResources = 0;
    inactiveMachines = 0;
    localCounter.store(0);
    remoteCounter.store(0);
    // The range starts inverted, so the first score replaces both ends. A group without scores
    // keeps these values, which change nothing when `addToSummary` merges them.
    maxScore = k_MIN;
    minScore = k_MAX;

    kemma::LocalSequentialAllocator<1024> arena;
    // The views point into the machines' names, which stay alive because `members` holds the infos
    // and these hold the machines.
    std::pmr::unordered_set<std::string_view> names(&arena);
    for (Info *member : plain) {
        // A member without a machine counts as a machine of its own. The set spans all blocks and
        // active members come first, so a machine with both active and inactive resources counts
        // as active only: two active and one inactive resource on one machine give
        // `activeMachines` 1 and `inactiveMachines` 0.
        const int newMachine =
            !member->machine || names.insert(member->machine->name()).second;
        if (!member->active) {
            inactiveMachines += newMachine;
            continue;
        }
        ++activeResources;
        activeMachines += newMachine;
        if (isLocal(*member, c)) {
            ++localActiveResources;
            localActiveMachines += newMachine;
        }
        else if (isRemote(*member, c)) {
            ++remoteActiveResources;
            remoteActiveMachines += newMachine;
        }
        if (c.scoreRangeTracking && member->scoringCallback) {
            const std::int64_t score = member->scoringCallback();
            minScore = std::min(minScore, score);
            maxScore = std::max(maxScore, score);
        }
    }
    awareness = ResourceSelector_Util::isAware(localActiveMachines,
                                               remoteActiveMachines,
                                               c.dcaMinNumber, c.dcaMinRatio);
}

// Leaves the counts as they were, so the caller must refresh the group or discard it when empty,
// as `removeNode` does. The erase drops the group's reference to the info; a caller that goes on
// using it needs a reference of its own.
bool ResourceSelector_LoadGroupBase::remove(const ResourceSelector_InfoBase *info)
{
    for (std::size_t i = 0; i < plain.size(); ++i) {
        if (plain[i] == info) {
            plain.erase(plain.begin() + std::ptrdiff_t(i));
            members.erase(members.begin() + std::ptrdiff_t(i));
            return true;
        }
    }
    return false;
}

// ResourceSelector_Util

void ResourceSelector_Util::printConfiguration(
                              std::ostream                             &stream,
                              const ResourceSelector_ConfigurationBase &c,
                              bool hasInactiveMachineAction,
                              bool hasAvailabilityCallback)
{
    kemb::Printer printer(&stream, 0, -1);
    printer.start();
    printer.printAttribute("LocalHostname", c.localHostname);
    printer.printAttribute("InactiveMachineAction",
                           presence(hasInactiveMachineAction));
    printer.printAttribute("ResourceAvailibilityCallback",
                           presence(hasAvailabilityCallback));
    // The data centre is an `int` that `DataCenter::print` renders, so the name and the value are
    // written separately instead of through `printAttribute`.
    attribute(printer, "DataCenter");
    DataCenter::print(stream, c.dataCenter);
    printer.printAttribute("DcaMinNumber", c.dcaMinNumber);
    printer.printAttribute("DcaMinRatio", c.dcaMinRatio);
    printer.printAttribute("MachineStateObserverPriority",
                           c.machineStateObserverPriority);
    printer.printAttribute("SelectionStrategy", c.selectionStrategy);
    printer.end();
}

void ResourceSelector_Util::printDescription(
                          std::ostream                           &stream,
                          const std::optional<std::string>       &key,
                          const MachineStateManager_MachineState *machine,
                          int                                     dataCenter,
                          const std::optional<int>               &priority,
                          const std::optional<double>            &load,
                          bool                                    hasPreSelection,
                          bool                                    hasScoring)
{
    kemb::Printer printer(&stream, 0, -1);
    printer.start();
    // An absent key, machine, priority or load prints as a quoted NULL. This keeps a missing
    // priority distinct from an explicit 0, although `registerResource` stores 0 for both.
    attribute(printer, "ResourceKey");
    stream << (key ? *key : std::string("\"NULL\""));
    attribute(printer, "Machine");
    if (machine) {
        stream << machine->name();
    }
    else {
        stream << "\"NULL\"";
    }
    attribute(printer, "DataCenter");
    DataCenter::print(stream, dataCenter);
    attribute(printer, "Priority");
    if (priority) {
        stream << *priority;
    }
    else {
        stream << "\"NULL\"";
    }
    attribute(printer, "Load");
    if (load) {
        stream << *load;
    }
    else {
        stream << "\"NULL\"";
    }
    printer.printAttribute("ResourcePreSelectionCallback",
                           presence(hasPreSelection));
    printer.printAttribute("ResourceScoringCallback", presence(hasScoring));
    printer.end();
}

std::uint32_t ResourceSelector_Util::orderHash(
                                 int                                     strategy,
                                 const MachineStateManager_MachineState *machine)
{
    // The random bit takes precedence over the machine name. The value is drawn once at
    // registration and stays with the info, so a refresh does not reshuffle the group. If no
    // random bytes are available the hash is 0, and members with equal hashes are ordered by
    // address.
    if (strategy & ResourceSelector_ConfigurationBase::e_RANDOM_WINDOW) {
        std::uint32_t random = 0;
        if (kemb::RandomDevice::getRandomBytes(&random, sizeof random) != 0) {
            return 0;
        }
        return random;
    }
    if (!machine) {
        return 0;
    }
    // The machine name alone, without its length.
    kyrh::SpookyHasher hasher(1, 2);
    // Only the name and the fixed seeds enter the hash, so resources on the same machine get equal
    // hashes and sit side by side within their block.
    hasher.append(machine->name().data(), machine->name().size());
    std::uint64_t h1;
    std::uint64_t h2;
    hasher.finalize(&h1, &h2);
    return static_cast<std::uint32_t>(h1);
}

bool ResourceSelector_Util::addToSummary(
                                  SummaryWalk                          *walk,
                                  int                                   priority,
                                  const ResourceSelector_LoadGroupBase &group)
{
    // A group without an active member affects neither the top priority nor the score range, and
    // the walk goes on to the next one.
    if (group.activeMachines < 1) {
        return true;
    }
    // The walk visits priorities from high to low, so the first group with an active member sets
    // the top priority. With groups at 10 (all inactive), 5 and 1, the result is 5.
    if (!walk->topPriority) {
        walk->topPriority = priority;
    }
    // Without score tracking the top priority is all there is to find, so the walk stops here.
    // With tracking the remaining groups must still widen the range.
    if (!walk->tracking) {
        return false;
    }
    walk->minScore = std::min(walk->minScore, group.minScore);
    walk->maxScore = std::max(walk->maxScore, group.maxScore);
    return true;
}

ResourceSelector_SummaryReport ResourceSelector_Util::finishSummary(
                                         ResourceSelector_KeySummary *stored,
                                         const SummaryWalk           &walk)
{
    ResourceSelector_SummaryReport report;
    std::optional<std::int64_t>    minScore;
    std::optional<std::int64_t>    maxScore;
    if (walk.tracking) {
        minScore = walk.minScore;
        maxScore = walk.maxScore;
    }
    // `transition` has three states: true for a key that became available, false for one that
    // became unavailable, and empty when availability is unchanged.
    if (!stored->topPriority && walk.topPriority) {
        report.transition = true;
    }
    else if (stored->topPriority && !walk.topPriority) {
        report.transition = false;
    }
    // The comparisons must come before the assignments below, which overwrite the old summary. An
    // empty optional differs from any value, so the first score range found under tracking counts
    // as a change.
    const bool topChanged = stored->topPriority != walk.topPriority;
    const bool minChanged = stored->minScore != minScore;
    const bool maxChanged = stored->maxScore != maxScore;
    stored->topPriority   = walk.topPriority;
    stored->minScore      = minScore;
    stored->maxScore      = maxScore;
    // `transition` is tested here for holding a value, not for being true, so a change to
    // unavailable is reported as well.
    report.report = report.transition || topChanged || minChanged || maxChanged;
    if (topChanged) {
        report.topPriority = walk.topPriority;
    }
    // A key that has just become unavailable is reported without a score range, though the new
    // range is stored. Going from top priority 5 to none gives `transition` false and the other
    // three fields empty.
    const bool unavailable = report.transition && !*report.transition;
    if (minChanged && !unavailable) {
        report.minScore = minScore;
    }
    if (maxChanged && !unavailable) {
        report.maxScore = maxScore;
    }
    return report;
}

bool ResourceSelector_Util::isAvailable(ResourceSelector_Request        *request,
                                        const ResourceSelector_InfoBase *info)
{
    // The pre-selection callback comes last, so it is never asked about an excluded or inactive
    // resource, and neither of these sets `vetoed`.
    if (request->isExcluded && request->isExcluded(request->selection, info)) {
        return false;
    }
    if (!info->active) {
        return false;
    }
    if (!info->preSelectionCallback) {
        return true;
    }
    if (info->preSelectionCallback()) {
        return true;
    }
    // Stays set for the rest of the request: `select` reports a veto even if a later candidate is
    // chosen.
    request->vetoed = true;
    return false;
}

bool ResourceSelector_Util::tryGroup(ResourceSelector_Request       *request,
                                     ResourceSelector_LoadGroupBase &group)
{
    const std::size_t active = std::size_t(group.activeResources);
    // Without awareness all active members form one range and share `localCounter`.
    if (!group.awareness) {
        return tryRange(request, group.plain, 0, active, &group.localCounter);
    }
    const std::size_t local = std::size_t(group.localActiveResources);
    // The second range is `active - local` long rather than `remoteActiveResources`, so that it
    // takes in active members with data centre 0. With 5 active, 2 local and 1 such member, it
    // covers indexes 2 to 4, while the remote count is only 2.
    return tryRange(request, group.plain, 0, local, &group.localCounter)
           || tryRange(request, group.plain, local, active - local,
                       &group.remoteCounter);
}

void ResourceSelector_Util::choose(ResourceSelector_Request  *request,
                                   ResourceSelector_InfoBase *info)
{
    // The stamp comes from the caller and is what the recency criteria compare in later
    // selections. The store is atomic because other selections may be reading it under the shared
    // lock.
    info->lastSelection.store(request->stamp);
    request->chosen = info;
}

std::size_t ResourceSelector_Util::windowSize(std::size_t n, double fraction)
{
    if (!(fraction > 0)) {
        return 0;   // also for NaN: converting it would be undefined
    }
    // Rounding up gives any positive fraction at least one member: 5 * 0.3 = 1.5 becomes 2. The
    // comparison with `n` is made in `double`, before the conversion, because a huge or infinite
    // size does not fit `std::size_t`.
    const double size = std::ceil(double(n) * fraction);
    return size >= double(n) ? n : std::size_t(size);
}

bool ResourceSelector_Util::isAware(int    localActiveMachines,
                                    int    remoteActiveMachines,
                                    int    minNumber,
                                    double minRatio)
{
    const int all = localActiveMachines + remoteActiveMachines;
    if (all == 0) {
        return false;   // 0/0 fails the ratio
    }
    // Both conditions must hold. With a minimum of 1 and a ratio of 0.5, 2 local and 1 remote
    // machines give 0.67 and awareness is on; 1 local and 3 remote give 0.25 and it is off.
    return localActiveMachines >= minNumber
           && double(localActiveMachines) / double(all) >= minRatio;
}

namespace {

void releaseCompanion(void *, void *holder)
{
    std::shared_ptr<void> *reference = static_cast<std::shared_ptr<void> *>(holder);
    // The allocator pointer lies in the block being freed, so it is read before the deallocation.
    // Destroying the reference may destroy the companion, if it was the last one.
    kyrma::Allocator      *allocator =
        *reinterpret_cast<kyrma::Allocator **>(reference + 1);
    reference->~shared_ptr();
    allocator->deallocate(reference);
}

}  // namespace

kyrma::ManagedPtr<void> ResourceSelector_Util::managedCompanion(
                                       const std::shared_ptr<void> &companion,
                                       kyrma::Allocator            *allocator)
{
    // A null companion costs no allocation.
    if (!companion) {
        return kyrma::ManagedPtr<void>();
    }
    allocator = kyrma::DefaultAllocator::orDefault(allocator);
    // One block: the extra reference, then the allocator to free it with.
    void *block = allocator->allocate(sizeof(std::shared_ptr<void>)
                                      + sizeof(kyrma::Allocator *));
    std::shared_ptr<void> *reference = ::new (block) std::shared_ptr<void>(companion);
    *reinterpret_cast<kyrma::Allocator **>(reference + 1) = allocator;
    // The managed pointer shows the companion but carries the block as its cookie, so the
    // companion survives an unregistration while the caller holds the pointer. The allocator must
    // outlive it.
    return kyrma::ManagedPtr<void>(companion.get(), reference, &releaseCompanion);
}

void ResourceSelector_Util::logInfo(const std::string &text)
{
    // The text goes in as an argument, not as the format, since keys and host names may contain
    // percent signs.
    KIVL_LOGF_INFO("%s", text.c_str());
}

void ResourceSelector_Util::logDebug(const std::string &text)
{
    KIVL_LOGF_DEBUG("%s", text.c_str());
}

void ResourceSelector_Util::logTrace(const std::string &text)
{
    KIVL_LOGF_TRACE("%s", text.c_str());
}

}  // namespace moxu
