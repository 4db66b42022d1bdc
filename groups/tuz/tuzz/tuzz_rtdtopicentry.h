#ifndef INCLUDED_TUZZ_RTDTOPICENTRY
#define INCLUDED_TUZZ_RTDTOPICENTRY

// One topic of the second-generation real-time subscription manager: its
// key (topic text and interned options list), its field table and its
// subscription id.
//
// `RtdFieldTable` keeps
// - the field names, an interned list kept in ascending byte order (a
//   field's index is its position there);
// - the listener pairs (field index, listener), ordered by index and then
//   by listener address; index -1 marks an end-of-tick listener, so those
//   come first;
// - one value per field, in the order of the names (a new field is NIL);
// - the new flag (set until the topic was sent in a subscribe call) and
//   the end-of-tick counter.
//
// `RtdTopicEntry` keys order by topic bytes (a prefix first), then by the
// options list.  The entry holds one reference on each of its lists and
// gives them back to the pool when it is destroyed.  Its subscription id is
// its address, sign-extended, so it never changes and no two live entries
// share one.
//
// Thread safety: one thread (the manager's dispatcher thread).
//
//   tuzz::RtdTopicEntry entry("IBM", options, &pool, allocator);
//   int index = entry.fields().addField("BID");
//   entry.fields().insertPair(index, &listener);

#include <tuzz_stringlistpool.h>

#include <ryhqiv_functionvariable.h>

#include <kemd_manageddatum.h>

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace tuzz {

class RtdFieldTable {
  public:
    typedef ryhqiv::FunctionParametricVariable_ChangeListener Listener;
    typedef std::pair<std::int32_t, Listener *>              Pair;

    static constexpr std::int32_t k_END_OF_TICK = -1;

    // No fields: the interned empty list of `pool`, vectors from
    // `allocator`.
    RtdFieldTable(StringListPool *pool, kyrma::Allocator *allocator);
    RtdFieldTable(const RtdFieldTable &)            = delete;
    RtdFieldTable &operator=(const RtdFieldTable &) = delete;

    // Gives the names list back to the pool.
    ~RtdFieldTable();

    const StringList &names() const { return *d_names_p; }
    const std::pmr::vector<Pair> &pairs() const { return d_pairs; }
    const std::pmr::vector<kemd::ManagedDatum> &values() const
    {
        return d_values;
    }

    // The index of `name`, or -1.
    int find(std::string_view name) const;

    // The same, trying `hint` first (events usually name the fields in the
    // same order, so the caller passes the index after the last found).
    int find(std::string_view name, int hint) const
    {
        if (hint >= 0 && std::size_t(hint) < d_names_p->size()
            && (*d_names_p)[std::size_t(hint)] == name) {
            return hint;
        }
        return find(name);
    }

    // The index of `name`, which is added first (in its sorted place, with
    // a NIL value, the later fields' pairs renumbered) when it is missing.
    int addField(std::string_view name);

    // Inserts (`index`, `listener`) at its sorted place.
    void insertPair(std::int32_t index, Listener *listener);

    // Removes the first pair of `listener`; false when it has none.
    bool removeFirstPair(Listener *listener);

    // Whether some pair has index -1.
    bool hasEndOfTickListener() const
    {
        return !d_pairs.empty() && d_pairs.front().first == k_END_OF_TICK;
    }

    // Stores a copy of `value` as the value of field `index`.
    void setValue(int index, const kemd::Datum &value)
    {
        d_values[std::size_t(index)].assign(value);
    }

    // Calls `notify(listener)` for each listener paired with `index`, in
    // pair order.  Listeners may connect and disconnect meanwhile: the
    // pairs are copied before the first change made during the walk, and
    // after one only the listeners that `isConnected` still confirms are
    // told.  The walk starts at position `hint` when the pairs of `index`
    // start there (a caller walking the fields in order passes what the
    // previous walk returned); it returns the position after the pairs of
    // `index`, or 0 when the walk changed the pairs.
    template <class IS_CONNECTED, class NOTIFY>
    std::size_t notifyPairs(std::int32_t  index,
                            IS_CONNECTED  isConnected,
                            NOTIFY        notify,
                            std::size_t   hint = 0);

    bool isNew() const { return d_isNew; }
    void setNew(bool value) { d_isNew = value; }

    std::int32_t tickCounter() const { return d_tickCounter; }
    void         setTickCounter(std::int32_t value) { d_tickCounter = value; }

  private:
    // The position of the first pair whose index is not below `index`.
    std::size_t firstPair(std::int32_t index) const;

    // The pairs as a walk in progress found them, once they changed.
    struct Walk {
        std::pmr::vector<Pair> pairs;
        bool                   changed;
    };

    // Keeps the pairs as they are for `walk`, unless it has them already.
    void freeze(Walk *walk)
    {
        if (walk && !walk->changed) {
            walk->pairs   = d_pairs;
            walk->changed = true;
        }
    }
    void freeze() { freeze(d_walk_p); }

    kyrma::Allocator                     *d_allocator_p;
    StringListPool                       *d_pool_p;
    const StringList                     *d_names_p;
    std::pmr::vector<Pair>                d_pairs;
    std::pmr::vector<kemd::ManagedDatum>  d_values;
    bool                                  d_isNew;
    std::int32_t                          d_tickCounter;
    Walk                                 *d_walk_p;  // walk in progress
};

template <class IS_CONNECTED, class NOTIFY>
std::size_t RtdFieldTable::notifyPairs(std::int32_t  index,
                                       IS_CONNECTED  isConnected,
                                       NOTIFY        notify,
                                       std::size_t   hint)
{
    const std::size_t size = d_pairs.size();
    const bool startsThere = hint <= size
                             && (hint == size || d_pairs[hint].first >= index)
                             && (hint == 0 || d_pairs[hint - 1].first < index);
    std::size_t i = startsThere ? hint : firstPair(index);
    if (i == size || d_pairs[i].first != index) {
        return i;
    }
    Walk walk{std::pmr::vector<Pair>(d_allocator_p), false};
    if (d_walk_p) {
        freeze(&walk);                // a walk inside a walk: copy at once
    }
    Walk *outer = d_walk_p;
    d_walk_p    = &walk;
    struct Restore {
        Walk **slot;
        Walk  *value;
        ~Restore() { *slot = value; }
    } restore{&d_walk_p, outer};

    // Straight through the pairs until a call changes them ...
    const Pair *pair = d_pairs.data() + i;
    const Pair *end  = d_pairs.data() + d_pairs.size();
    while (!walk.changed && pair != end && pair->first == index) {
        notify(pair->second);
        ++i;
        ++pair;                       // not read once the pairs changed
    }
    if (!walk.changed) {
        return i;
    }
    // ... then through their copy, skipping those that left.
    for (; i < walk.pairs.size() && walk.pairs[i].first == index; ++i) {
        Listener *listener = walk.pairs[i].second;
        if (isConnected(listener)) {
            notify(listener);
        }
    }
    return 0;
}

class RtdTopicEntry {
  public:
    // The key of a lookup: the topic and an options list (interned or
    // not).
    struct LookupKey {
        std::string_view  topic;
        const StringList *options;
    };

    // Orders entries (and lookup keys) by key.
    struct KeyLess {
        typedef void is_transparent;
        bool operator()(const RtdTopicEntry *lhs, const RtdTopicEntry *rhs) const
        {
            return less(lhs->lookupKey(), rhs->lookupKey());
        }
        bool operator()(const RtdTopicEntry *lhs, const LookupKey &rhs) const
        {
            return less(lhs->lookupKey(), rhs);
        }
        bool operator()(const LookupKey &lhs, const RtdTopicEntry *rhs) const
        {
            return less(lhs, rhs->lookupKey());
        }
        static bool less(const LookupKey &lhs, const LookupKey &rhs);
    };

    // A new entry of `topic` with `options`, an element of `pool` on which
    // the entry takes its own reference; no fields, new, tick counter 0.
    RtdTopicEntry(std::string_view  topic,
                  const StringList *options,
                  StringListPool   *pool,
                  kyrma::Allocator *allocator);
    RtdTopicEntry(const RtdTopicEntry &)            = delete;
    RtdTopicEntry &operator=(const RtdTopicEntry &) = delete;

    // Gives the lists back to the pool.
    ~RtdTopicEntry();

    const std::pmr::string &topic() const { return d_topic; }
    const StringList       &options() const { return *d_options_p; }
    LookupKey lookupKey() const { return LookupKey{d_topic, d_options_p}; }

    RtdFieldTable       &fields() { return d_fields; }
    const RtdFieldTable &fields() const { return d_fields; }

    std::int64_t subscriptionId() const
    {
        return std::int64_t(reinterpret_cast<std::intptr_t>(this));
    }

  private:
    std::pmr::string  d_topic;
    StringListPool   *d_pool_p;
    const StringList *d_options_p;
    RtdFieldTable     d_fields;
};

}  // namespace tuzz

#endif
