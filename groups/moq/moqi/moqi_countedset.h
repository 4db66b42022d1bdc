#ifndef INCLUDED_MOQI_COUNTEDSET
#define INCLUDED_MOQI_COUNTEDSET

// A sorted set of values, each with a use count: what several users ask
// for at once (field names, group ids).  Adding a present value raises its
// count, removing it lowers the count until the last use goes; the
// operations report the values that appeared or vanished.  Values and
// counts are two parallel sorted vectors: look-ups are binary searches and
// the first filling of an empty set sorts the whole list once.
//
// Two instances are used: strings (byte-wise order) and 32-bit integers.
//
// Thread safety: none; owners call it under their own locks.
//
//   moqi::CountedSet<std::string> fields;
//   std::vector<std::string> added;
//   fields.add(&added, {"a", "b", "a"});   // a:1 b:1, added = a b
//   fields.add(&added, {"a"});             // a:2, added empty, false

#include <kyrma_defaultallocator.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory_resource>
#include <string>
#include <vector>

namespace moqi {

template <class VALUE>
class CountedSet {
  public:
    typedef std::vector<VALUE>               List;
    typedef std::function<bool(const VALUE &, const VALUE &)> Less;

    explicit CountedSet(kyrma::Allocator *allocator = nullptr)
    : values(kyrma::DefaultAllocator::orDefault(allocator))
    , counts(kyrma::DefaultAllocator::orDefault(allocator))
    , d_less(std::less<VALUE>())
    {
    }

    // Counts one use of each of `given`.  An empty set takes them sorted
    // and without duplicates, each with count 1, copies them into `*added`
    // and answers true (also for no values).  Otherwise each new value is
    // inserted with count 1 and appended to `*added`; answers whether one
    // was.  The lists may be vectors of any allocator.
    bool add(List *added, const List &given) { return add<List, List>(added, given); }

    template <class OUT, class IN>
    bool add(OUT *added, const IN &given)
    {
        if (values.empty()) {
            values.assign(given.begin(), given.end());
            std::sort(values.begin(), values.end(), d_less);
            values.erase(std::unique(values.begin(), values.end(),
                                     [this](const VALUE &a, const VALUE &b) {
                                         return !d_less(a, b) && !d_less(b, a);
                                     }),
                         values.end());
            counts.assign(values.size(), 1);
            if (added) {
                added->assign(values.begin(), values.end());
            }
            return true;
        }
        if (given.size() > k_SMALL) {
            return addMany(added, given);
        }
        bool changed = false;
        for (const VALUE &value : given) {
            const std::size_t at = position(value);
            if (at < values.size() && equal(values[at], value)) {
                ++counts[at];
                continue;
            }
            values.insert(values.begin() + at, value);
            counts.insert(counts.begin() + at, 1);
            if (added) {
                added->push_back(value);
            }
            changed = true;
        }
        return changed;
    }

    // Takes one use from each present value of `given` (absent ones are
    // skipped); a value whose count reaches 0 leaves and is appended to
    // `*removed`.  Answers whether one left.
    bool remove(List *removed, const List &given)
    {
        return remove<List, List>(removed, given);
    }

    template <class OUT, class IN>
    bool remove(OUT *removed, const IN &given)
    {
        if (given.size() > k_SMALL) {
            return removeMany(removed, given);
        }
        bool changed = false;
        for (const VALUE &value : given) {
            const std::size_t at = position(value);
            if (at >= values.size() || !equal(values[at], value)) {
                continue;
            }
            if (--counts[at] == 0) {
                if (removed) {
                    removed->push_back(values[at]);
                }
                values.erase(values.begin() + at);
                counts.erase(counts.begin() + at);
                changed = true;
            }
        }
        return changed;
    }

    // Both changes: unless `noCancel`, values in both lists cancel one
    // occurrence against one; then the removes, then the adds.
    bool apply(List       *added,
               List       *removed,
               const List &adds,
               const List &removes,
               bool        noCancel = false)
    {
        return apply<List, List>(added, removed, adds, removes, noCancel);
    }

    template <class OUT, class IN>
    bool apply(OUT      *added,
               OUT      *removed,
               const IN &adds,
               const IN &removes,
               bool      noCancel = false)
    {
        if (noCancel || adds.empty() || removes.empty()) {
            const bool r = remove<OUT, IN>(removed, removes);
            const bool a = add<OUT, IN>(added, adds);
            return r || a;
        }
        List a(adds.begin(), adds.end());
        List r(removes.begin(), removes.end());
        cancel(&a, &r);
        const bool lost   = remove<OUT, List>(removed, r);
        const bool gained = add<OUT, List>(added, a);
        return lost || gained;
    }

    // The forms without report lists (the integer instance's).
    bool add(const List &given) { return add(nullptr, given); }
    bool remove(const List &given) { return remove(nullptr, given); }
    bool apply(const List &adds, const List &removes)
    {
        return apply(nullptr, nullptr, adds, removes, false);
    }

    // The use count of `value`, 0 when absent.
    int count(const VALUE &value) const
    {
        const std::size_t at = position(value);
        return at < values.size() && equal(values[at], value) ? counts[at] : 0;
    }

    bool empty() const { return values.empty(); }

    std::pmr::vector<VALUE>        values;
    std::pmr::vector<std::int32_t> counts;

  private:
    // Lists longer than this change the vectors in one pass at the end
    // instead of inserting or erasing value by value, which would cost the
    // length of the set per value.
    static constexpr std::size_t k_SMALL = 16;

    // `add` of many values to a filled set: counts the present ones up,
    // then merges the new ones, sorted and counted, in one pass.  Reports
    // the new values in the given order, each once.
    template <class OUT, class IN>
    bool addMany(OUT *added, const IN &given)
    {
        List fresh;
        for (const VALUE &value : given) {
            const std::size_t at = position(value);
            if (at < values.size() && equal(values[at], value)) {
                ++counts[at];
            }
            else {
                fresh.push_back(value);
            }
        }
        if (fresh.empty()) {
            return false;
        }
        List sorted(fresh);
        std::sort(sorted.begin(), sorted.end(), d_less);
        List                      unique;
        std::vector<std::int32_t> uses;
        for (const VALUE &value : sorted) {
            if (!unique.empty() && equal(unique.back(), value)) {
                ++uses.back();
            }
            else {
                unique.push_back(value);
                uses.push_back(1);
            }
        }
        if (added) {
            std::vector<char> reported(unique.size(), 0);
            for (const VALUE &value : fresh) {
                const std::size_t at = std::size_t(
                    std::lower_bound(unique.begin(), unique.end(), value, d_less) - unique.begin());
                if (!reported[at]) {
                    reported[at] = 1;
                    added->push_back(value);
                }
            }
        }
        merge(&unique, uses);
        return true;
    }

    // Merges the sorted values `more`, absent from the set, with their
    // counts.
    void merge(List *more, const std::vector<std::int32_t> &uses)
    {
        std::pmr::vector<VALUE>        mergedValues(values.get_allocator());
        std::pmr::vector<std::int32_t> mergedCounts(counts.get_allocator());
        mergedValues.reserve(values.size() + more->size());
        mergedCounts.reserve(values.size() + more->size());
        std::size_t i = 0;
        std::size_t j = 0;
        while (i < values.size() || j < more->size()) {
            if (j == more->size() || (i < values.size() && d_less(values[i], (*more)[j]))) {
                mergedValues.push_back(std::move(values[i]));
                mergedCounts.push_back(counts[i++]);
            }
            else {
                mergedValues.push_back(std::move((*more)[j]));
                mergedCounts.push_back(uses[j++]);
            }
        }
        values.swap(mergedValues);
        counts.swap(mergedCounts);
    }

    // `remove` of many values: a value whose count reaches 0 stays in place
    // (a later look-up treats count 0 as absent) until one compaction at
    // the end.
    template <class OUT, class IN>
    bool removeMany(OUT *removed, const IN &given)
    {
        bool changed = false;
        for (const VALUE &value : given) {
            const std::size_t at = position(value);
            if (at >= values.size() || counts[at] == 0 || !equal(values[at], value)) {
                continue;
            }
            if (--counts[at] == 0) {
                if (removed) {
                    removed->push_back(values[at]);
                }
                changed = true;
            }
        }
        if (changed) {
            std::size_t kept = 0;
            for (std::size_t i = 0; i < values.size(); ++i) {
                if (counts[i] != 0) {
                    if (kept != i) {
                        values[kept] = std::move(values[i]);
                        counts[kept] = counts[i];
                    }
                    ++kept;
                }
            }
            values.erase(values.begin() + kept, values.end());
            counts.erase(counts.begin() + kept, counts.end());
        }
        return changed;
    }

    std::size_t position(const VALUE &value) const
    {
        return std::size_t(std::lower_bound(values.begin(), values.end(), value, d_less)
                           - values.begin());
    }

    bool equal(const VALUE &a, const VALUE &b) const { return !d_less(a, b) && !d_less(b, a); }

    // Drops from both sorted copies each value they share, one occurrence
    // from each per match.
    void cancel(List *adds, List *removes) const
    {
        std::sort(adds->begin(), adds->end(), d_less);
        std::sort(removes->begin(), removes->end(), d_less);
        List        keptAdds;
        List        keptRemoves;
        std::size_t i = 0;
        std::size_t j = 0;
        while (i < adds->size() && j < removes->size()) {
            if (d_less((*adds)[i], (*removes)[j])) {
                keptAdds.push_back((*adds)[i++]);
            }
            else if (d_less((*removes)[j], (*adds)[i])) {
                keptRemoves.push_back((*removes)[j++]);
            }
            else {
                ++i;
                ++j;
            }
        }
        keptAdds.insert(keptAdds.end(), adds->begin() + i, adds->end());
        keptRemoves.insert(keptRemoves.end(), removes->begin() + j, removes->end());
        adds->swap(keptAdds);
        removes->swap(keptRemoves);
    }

    Less d_less;
};

extern template class CountedSet<std::string>;
extern template class CountedSet<std::int32_t>;

}  // namespace moqi

#endif
