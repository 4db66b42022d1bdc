#include <mejns_sharedformula.h>

#include <tuzz_lumoenvironment.h>

#include <kemma_localsequentialallocator.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace mejns {
namespace {

// How many readers ahead of the one told a change fetches lines.
constexpr std::size_t k_FETCH_AHEAD = 32;

// How many readers' lines the first evaluation after a change outside a
// pass fetches before it runs; the others' follow it (`takeFetchOwed`).
constexpr std::size_t k_FETCH_FIRST = 8;

// Starts fetching three lines (a prefetch of null is ignored): a fixed
// few, with no loop to run per reader.
void fetchLines(const void *first, const void *last, const void *hint)
{
    __builtin_prefetch(first);
    __builtin_prefetch(last);
    __builtin_prefetch(hint);
}

// A scratch arena over an upstream allocator, made at the first
// allocation: most evaluations of a shared formula run as a kernel over
// clean or literal reads and allocate nothing, and building and
// destroying an arena then cost more than the evaluation itself.  Once
// made it is the same arena, with the same upstream, as one made up
// front.
class LazyScratch final : public kyrma::Allocator {
  public:
    explicit LazyScratch(kyrma::Allocator *upstream)
    : d_upstream_p(upstream)
    {
    }
    LazyScratch(const LazyScratch &)            = delete;
    LazyScratch &operator=(const LazyScratch &) = delete;

    void *allocate(size_type size) override { return arena()->allocate(size); }

    // A block given back was allocated here, so the arena exists; null,
    // which every allocator ignores, may come before it does.
    void deallocate(void *address) override
    {
        if (d_arena) {
            d_arena->deallocate(address);
        }
    }

  private:
    kemma::LocalSequentialAllocator<1024> *arena()
    {
        if (!d_arena) {
            d_arena.emplace(d_upstream_p);
        }
        return &*d_arena;
    }

    kyrma::Allocator                                     *d_upstream_p;
    std::optional<kemma::LocalSequentialAllocator<1024>> d_arena;
};

}  // close unnamed namespace

// The shared formulas of one environment by program key.
class SharedFormula::Table {
  public:
    explicit Table(kyrma::Allocator *allocator)
    : d_allocator_p(allocator)
    , d_formulas(allocator)
    {
    }

    kyrma::Allocator                                       *d_allocator_p;
    std::pmr::unordered_map<std::string_view, SharedFormula *> d_formulas;
    bool                                                    d_enabled = true;
};

SharedFormula::Table *SharedFormula::tableOf(tuzz::LumoEnvironment *environment)
{
    std::shared_ptr<void> &slot = environment->extension();
    if (!slot) {
        kyrma::Allocator *allocator = kyrma::DefaultAllocator::orDefault(nullptr);
        slot = std::allocate_shared<Table>(
            std::pmr::polymorphic_allocator<Table>(allocator), allocator);
    }
    return static_cast<Table *>(slot.get());
}

SharedFormula *SharedFormula::join(tuzz::LumoEnvironment             *environment,
                                   kyrma::ManagedPtr<ryhqiv::Formula> *formula,
                                   Reader                            *reader)
{
    ryhqiv::Formula *own = formula->get();
    if (!own || own->isDirty() || own->needsCompile() || own->programKey().empty()) {
        return nullptr;
    }
    Table *table = tableOf(environment);
    if (!table->d_enabled) {
        return nullptr;
    }
    const auto     found = table->d_formulas.find(own->programKey());
    SharedFormula *shared;
    if (found == table->d_formulas.end()) {
        kyrma::Allocator *allocator = table->d_allocator_p;
        void             *block     = allocator->allocate(sizeof(SharedFormula));
        try {
            shared = ::new (block) SharedFormula(table, environment, std::move(*formula));
        }
        catch (...) {
            allocator->deallocate(block);
            throw;
        }
        // A formula that got no reader would never be destroyed.
        try {
            table->d_formulas.emplace(shared->d_formula->programKey(), shared);
            shared->add(reader);
        }
        catch (...) {
            shared->~SharedFormula();
            allocator->deallocate(block);
            throw;
        }
        return shared;
    }
    shared = found->second;
    // What the reader's own formula just read is clean, so bringing the
    // shared one up to date has no effect beyond its value.
    if (shared->d_formula->isDirty()) {
        kyrma::Allocator *allocator = kyrma::DefaultAllocator::orDefault(nullptr);
        shared->value(allocator);
    }
    formula->reset();
    shared->add(reader);
    return shared;
}

void SharedFormula::setSharing(tuzz::LumoEnvironment *environment, bool enabled)
{
    tableOf(environment)->d_enabled = enabled;
}

SharedFormula::SharedFormula(Table                             *table,
                             tuzz::LumoEnvironment             *environment,
                             kyrma::ManagedPtr<ryhqiv::Formula> formula)
: d_table_p(table)
, d_environment_p(environment)
, d_formula(std::move(formula))
, d_readers(table->d_allocator_p)
, d_lastLines(table->d_allocator_p)
{
    d_formula->setDirtyListener([this](ryhqiv::Formula *) { tellReaders(); });
}

SharedFormula::~SharedFormula()
{
    d_table_p->d_formulas.erase(d_formula->programKey());
    d_formula->setDirtyListener(nullptr);
    d_formula.reset();
}

void SharedFormula::add(Reader *reader)
{
    // The marks owed for changes before the reader joined are not its.
    d_environment_p->markOwedNow(this);
    reader->d_readerSlot = d_readers.size();
    d_readers.push_back(ReaderSlot{reader, nullptr, nullptr, nullptr});
    try {
        d_lastLines.push_back(nullptr);
    }
    catch (...) {
        // A reader that failed to join must not be told.
        d_readers.pop_back();
        throw;
    }
}

void SharedFormula::setMarkTarget(const Reader                           *reader,
                                  tuzz::LumoEnvironment::ComputableHandle handle)
{
    // A reader without a target was told of the changes before.
    d_environment_p->markOwedNow(this);
    ReaderSlot &slot = d_readers[reader->d_readerSlot];
    d_numTargets += std::size_t(slot.handle == nullptr) - std::size_t(handle == nullptr);
    slot.handle = handle;
}

void SharedFormula::leave(Reader *reader)
{
    // The marks owed are made while the reader is still in the list.
    d_environment_p->markOwedNow(this);
    // Readers are told in no particular order (each only marks itself),
    // so the last one takes the place of the one leaving.
    const std::size_t slot = reader->d_readerSlot;
    d_numTargets -= std::size_t(d_readers[slot].handle != nullptr);
    d_readers[slot]        = d_readers.back();
    d_readers[slot].reader->d_readerSlot = slot;
    d_readers.pop_back();
    d_lastLines[slot] = d_lastLines.back();
    d_lastLines.pop_back();
    if (d_readers.empty()) {
        kyrma::Allocator *allocator = d_table_p->d_allocator_p;
        this->~SharedFormula();
        allocator->deallocate(this);
    }
}

void SharedFormula::tellReaders()
{
    d_hasKept = false;
    ++d_generation;           // what readers with a target compare
    if (d_numTargets != d_readers.size()) {
        callReaders();
    }
    if (d_numTargets == 0) {
        return;
    }
    // Outside a pass the marks wait for the next one, which fetches the
    // readers' lines as it marks them; until then the first reader to
    // evaluate fetches them, for the computes that follow it (a pass
    // fetching them twice would wait on its own fetches).  A pass under
    // way visits them now.
    if (d_environment_p->isComputing()) {
        markOwed();
    }
    else {
        d_environment_p->owe(this);
        d_fetchOwed = true;
    }
}

void SharedFormula::fetchReaders(std::size_t from) const
{
    // Each line twice: a long list's first fetches take every miss buffer,
    // and the second of a pair is issued when one may have freed (100
    // readers lying in the last-level cache: 1.51 -> 1.44 us a change and
    // its computes, in one fetch and in two).  Fetched as read once: each
    // reader's compute after the change reads its line and the next change
    // is far off, so the lines should not push out of the cache what stays
    // in use between changes (100 readers of 10^4: about 3% less a change
    // and its computes).  Four readers a step: the loop's own count and
    // branch were a third of its instructions, and a change's computes run
    // at the core's instruction rate once the lines are in.
    const void *const *lines = d_lastLines.data();
    const std::size_t  n     = d_lastLines.size();
#pragma GCC unroll 4
    for (std::size_t i = from; i < n; ++i) {
        __builtin_prefetch(lines[i], 0, 0);
        __builtin_prefetch(lines[i], 0, 0);
    }
}

void SharedFormula::callReaders()
{
    for (std::size_t i = 0; i < d_readers.size(); ++i) {
        if (!d_readers[i].handle) {
            d_readers[i].reader->formulaChanged();
        }
    }
}

void SharedFormula::markOwed()
{
    d_fetchOwed = false;      // fetched here
    // The list holds what to fetch, so one stage ahead suffices: the
    // lines of a reader a few places on are on their way while the ones
    // before it are marked.  The first few are fetched before any is
    // marked, all of them in a list no longer than that.
    const std::size_t      n           = d_readers.size();
    const ReaderSlot      *readers     = d_readers.data();
    const void *const     *lastLines   = d_lastLines.data();
    tuzz::LumoEnvironment *environment = d_environment_p;
    for (std::size_t i = 0; i < n && i < k_FETCH_AHEAD; ++i) {
        fetchLines(readers[i].fetchFirst, lastLines[i], readers[i].fetchHint);
    }
    const auto mark = [environment](const ReaderSlot &slot) {
        if (slot.handle) {
            environment->markComputable(slot.handle);
        }
    };
    // The readers with one to fetch ahead, then the last few, so that the
    // walk asks no bound per reader.
    const std::size_t fetching = n > k_FETCH_AHEAD ? n - k_FETCH_AHEAD : 0;
    std::size_t       i        = 0;
    for (; i < fetching; ++i) {
        const ReaderSlot &ahead = readers[i + k_FETCH_AHEAD];
        fetchLines(ahead.fetchFirst, lastLines[i + k_FETCH_AHEAD],
                   ahead.fetchHint);
        mark(readers[i]);
    }
    for (; i < n; ++i) {
        mark(readers[i]);
    }
}

// In line: the first reader after every change asks it.
[[gnu::always_inline]] inline bool SharedFormula::takeFetchOwed()
{
    const bool owed = d_fetchOwed;
    d_fetchOwed     = false;
    // Of a long list only: fetching a short one's few lines ahead costs
    // more than the misses it saves (ten readers a change over 10^3
    // inputs miss L1, yet a round with their lines fetched was slower).
    return owed && d_readers.size() > k_FETCH_AHEAD;
}

void SharedFormula::fetchFirstReaders() const
{
    // The readers asked right after the evaluation, on their way while it
    // runs; the long burst of the rest waits until it is done, so that
    // its fetches, waiting for miss buffers, do not hold up the
    // evaluation's own loads (100 readers among 10^4: 1-2% less a change
    // and its computes; 1000 among 10^5: even).
    const void *const *lines = d_lastLines.data();
    for (std::size_t i = 0; i < k_FETCH_FIRST; ++i) {
        __builtin_prefetch(lines[i], 0, 0);
        __builtin_prefetch(lines[i], 0, 0);
    }
}

void SharedFormula::markFailed()
{
    // The formula is dirty again itself, told to nobody, and tells the
    // next change to the readers (those that asked went on with the value
    // before); no datum is kept of a value not made.
    d_hasKept = false;
}

ryhzx::Value SharedFormula::value(kyrma::Allocator *allocator)
{
    if (!d_formula->isDirty()) {
        return d_formula->value(allocator);
    }
    if (takeFetchOwed()) {
        return valueFetching(allocator);
    }
    try {
        return d_formula->value(allocator);
    }
    catch (...) {
        markFailed();
        throw;
    }
}

[[gnu::noinline]] ryhzx::Value SharedFormula::valueFetching(kyrma::Allocator *allocator)
{
    fetchFirstReaders();
    try {
        ryhzx::Value result = d_formula->value(allocator);
        fetchReaders(k_FETCH_FIRST);
        return result;
    }
    catch (...) {
        markFailed();
        throw;
    }
}

bool SharedFormula::numberValue(double *number, kyrma::Allocator *allocator)
{
    if (!d_formula->isDirty()) {
        return d_formula->numberValue(number, allocator, false);
    }
    if (takeFetchOwed()) {
        return numberValueFetching(number, allocator);
    }
    try {
        return d_formula->numberValue(number, allocator, false);
    }
    catch (...) {
        markFailed();
        throw;
    }
}

[[gnu::noinline]] bool SharedFormula::numberValueFetching(double           *number,
                                                          kyrma::Allocator *allocator)
{
    fetchFirstReaders();
    bool isNumber;
    try {
        isNumber = d_formula->numberValue(number, allocator, false);
    }
    catch (...) {
        markFailed();
        throw;
    }
    fetchReaders(k_FETCH_FIRST);
    return isNumber;
}

[[gnu::always_inline]] inline bool SharedFormula::keepMadeNumber(double number)
{
    // The datum `storeValue` would make of the number.
    keepDatum(kemd::Datum::createDouble(number));
    return d_hasKept;
}

bool SharedFormula::keepNumber(kyrma::Allocator *allocator)
{
    // `numberValue`, with the formula's read in line and its number
    // returned in a register: the first reader after every change comes
    // here.
    if (!d_formula->isDirty() || takeFetchOwed()) {
        return keepNumberOther(allocator);
    }
    LazyScratch                 scratch(allocator);
    ryhqiv::Formula::NumberRead read;
    try {
        read = d_formula->numberRead(&scratch, false);
    }
    catch (...) {
        markFailed();
        throw;
    }
    return read.isNumber && keepMadeNumber(read.number);
}

[[gnu::noinline]] bool SharedFormula::keepNumberOther(kyrma::Allocator *allocator)
{
    // A dirty formula comes here only when the readers' lines are owed,
    // which `keepNumber` has just taken.
    LazyScratch scratch(allocator);
    double      number;
    const bool  isNumber = d_formula->isDirty()
                               ? numberValueFetching(&number, &scratch)
                               : numberValue(&number, &scratch);
    return isNumber && keepMadeNumber(number);
}

}  // namespace mejns
