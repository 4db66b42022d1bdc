#ifndef INCLUDED_MEJNS_SHAREDFORMULA
#define INCLUDED_MEJNS_SHAREDFORMULA

// One formula that serves every expression trigger of an environment whose
// program is the same pure one (equal `ryhqiv::Formula::programKey`): it is
// evaluated once per change of what it reads, the first reader asking
// evaluates and the others take that value, and each change is told to
// every reader.  A pure program gives the same value to every reader at
// any moment, and its evaluation has no effect but its value, so readers
// see what formulas of their own would give.
//
// `join` takes a reader's formula just compiled and evaluated (clean): the
// first reader of a key hands its formula over to a new shared one, later
// ones give theirs up.  An impure program (empty key) stays the reader's.
// The last reader to `leave` destroys the shared formula.  An evaluation
// that throws leaves the formula dirty, without telling anyone, so the next
// reader evaluates again as a formula of its own would.
//
// Thread safety: the script thread.
//
//   mejns::SharedFormula *shared =
//       mejns::SharedFormula::join(environment, &formula, reader);
//   ryhzx::Value value = shared->value(allocator);
//   shared->leave(reader);

#include <tuzz_lumoenvironment.h>
#include <tuzz_lumoenvironmentcomputable.h>

#include <ryhqiv_formula.h>

#include <kemd_datum.h>

#include <kyrma_managedptr.h>

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <vector>

namespace mejns {

class SharedFormula : private tuzz::LumoEnvironmentMarker {
  public:
    // What the shared formula tells of a change.  Readers lie far apart
    // in memory, so marking them fetches the lines of readers a few places
    // ahead of the one at hand: those of the span `setFetchLines` gives
    // (what a pass's visit of the reader reads of it), then the line of
    // its hint (what marking it reads elsewhere); after a change outside
    // a pass, the first reader to evaluate fetches the span's last line of
    // every reader (what any compute of it reads).
    // The readers' list keeps each span and hint beside the reader (the
    // span's last lines in an array of their own, in the same order), so
    // that fetching them reads the list, which lies in order, and not the
    // reader's own lines first, and a reader carries only its place.
    class Reader {
      public:
        virtual void formulaChanged() = 0;

      protected:
        ~Reader() = default;

      private:
        friend class SharedFormula;
        std::size_t d_readerSlot = 0;        // place in the readers' list
    };

    // The shared formula `reader` now reads instead of `*formula` (then
    // null), or null when `*formula`'s program is impure, the formula is
    // dirty, or sharing is off in `environment`.
    static SharedFormula *join(tuzz::LumoEnvironment            *environment,
                               kyrma::ManagedPtr<ryhqiv::Formula> *formula,
                               Reader                           *reader);

    // Sharing in `environment` from now on (on by default); readers that
    // joined before stay.
    static void setSharing(tuzz::LumoEnvironment *environment, bool enabled);

    SharedFormula(const SharedFormula &)            = delete;
    SharedFormula &operator=(const SharedFormula &) = delete;

    // `reader` no longer reads; the last one destroys this object.
    void leave(Reader *reader);

    // What a change fetches of `reader` (see `Reader`): none until set,
    // and none once it leaves.  The span is meant to be a line or two: its
    // first and last lines are fetched ahead of a pass, the last one for
    // the computes that follow the first evaluation after a change
    // outside a pass.  They are only
    // fetched, never read, so they may go stale.  The lines are worked out
    // here, once, and not at every change.
    void setFetchLines(const Reader *reader,
                       const void   *begin,
                       const void   *end,
                       const void   *hint)
    {
        ReaderSlot &slot = d_readers[reader->d_readerSlot];
        const char *from = static_cast<const char *>(begin);
        const char *to   = static_cast<const char *>(end);
        slot.fetchFirst  = from < to ? lineOf(from) : nullptr;
        slot.fetchHint   = hint;
        d_lastLines[reader->d_readerSlot] = from < to ? lineOf(to - 1) : nullptr;
    }

    // The line a change outside a pass fetches for `reader`: the last one
    // `setFetchLines` gave it, null before (or for an empty span).
    const void *fetchedLine(const Reader *reader) const
    {
        return d_lastLines[reader->d_readerSlot];
    }

    // From now on a change tells `reader` by advancing `generation` and
    // marking `handle` in the environment given to `join`, instead of
    // calling its `formulaChanged`: the reader is dirty while its last
    // look at `generation` saw another number, and a change outside a
    // pass only notes that the marks are owed (the environment asks for
    // them when its next pass starts), so that it costs the same however
    // many readers there are.  `handle` must stay valid while `reader`
    // reads.
    void setMarkTarget(const Reader                           *reader,
                       tuzz::LumoEnvironment::ComputableHandle handle);

    // The number of changes told so far (see `setMarkTarget`).
    std::uint64_t generation() const { return d_generation; }

    // The formula's value (evaluated when dirty).
    ryhzx::Value value(kyrma::Allocator *allocator);

    // `value(allocator)` as a number: true with `*number` when it is one,
    // else false (the value made all the same, `value` then gives it
    // without evaluating again), without a copy of the value.
    bool numberValue(double *number, kyrma::Allocator *allocator);

    // The clean formula's value as a reader converted it, when that datum
    // is its own copy (a plain number), kept until the next change: the
    // other readers take it instead of converting again.  Such a datum is
    // its word alone (no pointer), and only the word is kept, so that a
    // reader takes it in one load.  `keptDatum` (`keptWord`, its word) is
    // meaningful while `hasKeptDatum`, which is false when none was kept
    // since the change.  A kept datum is the clean formula's: it is kept
    // only while the formula is clean, and the formula becomes dirty only
    // by a change, whose telling drops it before any reader asks (its text
    // is never set again once shared), so a reader need not ask the
    // formula too.
    bool          hasKeptDatum() const { return d_hasKept; }
    std::uint64_t keptWord() const { return d_keptWord; }
    kemd::Datum   keptDatum() const
    {
        return kemd::Datum::fromRepresentation(d_keptWord);
    }
    void keepDatum(const kemd::Datum &datum)
    {
        if (datum.isOwnCopy() && !d_formula->isDirty()) {
            d_keptWord = datum.word();
            d_hasKept  = true;
        }
    }

    // `numberValue` with a scratch arena over `allocator` for the
    // evaluation's temporaries, the number kept as a datum (`keepDatum`):
    // whether a datum is kept now (false when the value is not a number,
    // which is made all the same).
    bool keepNumber(kyrma::Allocator *allocator);

    ryhqiv::Formula *formula() const { return d_formula.get(); }
    std::size_t      numReaders() const { return d_readers.size(); }

  private:
    class Table;

    // `environment`'s table, made on first use.
    static Table *tableOf(tuzz::LumoEnvironment *environment);

    SharedFormula(Table                             *table,
                  tuzz::LumoEnvironment             *environment,
                  kyrma::ManagedPtr<ryhqiv::Formula> formula);
    ~SharedFormula();

    // The start of the cache line holding `byte`.
    static const void *lineOf(const char *byte)
    {
        return reinterpret_cast<const void *>(reinterpret_cast<std::uintptr_t>(byte)
                                              & ~std::uintptr_t(63));
    }

    void add(Reader *reader);
    void tellReaders();

    // Tells each reader lacking a mark target of a change.
    void callReaders();

    // Marks the handle of every reader with a mark target.
    void markOwed() override;

    // `keepNumber` of a clean formula, or of a dirty one whose readers'
    // lines are to be fetched, the fetch already taken.
    bool keepNumberOther(kyrma::Allocator *allocator);

    // Keeps `number` made by the formula as a datum: whether one is kept.
    bool keepMadeNumber(double number);

    // Before an evaluation after a change outside a pass: whether the
    // readers' lines are to be fetched (once, in a long list only).
    bool takeFetchOwed();

    // `value` and `numberValue` of a dirty formula whose readers' lines
    // are to be fetched: the first few before the evaluation
    // (`fetchFirstReaders`), the others once it is done.
    ryhzx::Value valueFetching(kyrma::Allocator *allocator);
    bool         numberValueFetching(double *number, kyrma::Allocator *allocator);
    void         fetchFirstReaders() const;

    // After an evaluation that threw: no datum kept.  The formula is dirty
    // again by itself, silently, so that the readers not yet asked evaluate
    // as their own formulas would, and it tells the next change to every
    // reader.
    void markFailed();

    // Starts fetching the last line of the span (`setFetchLines`) of each
    // reader from place `from` on: what the computes after a change
    // outside a pass read.
    void fetchReaders(std::size_t from) const;

    Table                              *d_table_p;
    tuzz::LumoEnvironment              *d_environment_p;   // marks readers
    kyrma::ManagedPtr<ryhqiv::Formula>  d_formula;
    // One reader, what to fetch before marking it (with its span's last
    // line, in `d_lastLines`), and, once set, what telling it marks (null:
    // `formulaChanged` is called).
    struct ReaderSlot {
        Reader                                 *reader;
        const void                             *fetchFirst;   // null: none
        const void                             *fetchHint;
        tuzz::LumoEnvironment::ComputableHandle handle;
    };

    std::pmr::vector<ReaderSlot>        d_readers;
    // The last line of each slot's span, in the slots' order: apart, 8
    // bytes a reader, since it is all `fetchReaders` walks, which then
    // reads a quarter of the list's lines, and the cache keeps less of the
    // lists for it between changes.
    std::pmr::vector<const void *>      d_lastLines;
    std::size_t                         d_numTargets = 0;   // handles set
    // What readers compare, beside the kept word, in the line they read.
    std::uint64_t                       d_keptWord   = 0;
    std::uint64_t                       d_generation = 0;
    bool                                d_hasKept    = false;
    bool                                d_fetchOwed  = false;  // see `value`
};

}  // namespace mejns

#endif
