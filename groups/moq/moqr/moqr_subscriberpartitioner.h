#ifndef INCLUDED_MOQR_SUBSCRIBERPARTITIONER
#define INCLUDED_MOQR_SUBSCRIBERPARTITIONER

// Groups the members of a model by the pair of id lists they asked for (the
// field ids and the group ids), so that a published message is rewritten
// once per distinct pair and then copied to every member of that pair's
// partition.  Equal id lists are stored once in an id-set record shared by
// every partition that uses them; a partition lives while it has members,
// an id-set record while a partition uses it.
//
// Members are `moqip::Subscriber2` pointers (a model's updates) or pairs of
// a subscriber and its request id (a recap request); a partition keeps them
// in address order, pairs then by request id.
//
// Records come from object pools and map nodes from pooled memory, so that
// subscription changes on a busy model do not allocate once warmed up.
//
// Thread safety: none; the owning model's lock serialises all use.
//
//   moqr::SubscriberPartitioner<moqip::Subscriber2 *> p;
//   auto *part = p.add(subscriber, {1, 2}, {7});
//   for (auto &entry : p) { rewrite(entry.second->firstIds(), ...); }
//   p.remove(part, subscriber);

#include <kemcc_objectpool.h>
#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory_resource>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

namespace moqip { class Subscriber2; }

namespace moqr {

// One distinct id list, shared by the partitions that use it.
struct SubscriberPartitioner_IdSetInfo {
    explicit SubscriberPartitioner_IdSetInfo(kyrma::Allocator *allocator = nullptr)
    : ids(kyrma::DefaultAllocator::orDefault(allocator))
    {
    }

    // A record given back to its pool keeps no ids.
    void reset()
    {
        refCount = 0;
        ids.clear();
    }

    std::int32_t                    refCount = 0;
    std::pmr::vector<std::uint32_t> ids;
};

// An id list with its hash word: the wrapping sum of the ids, remembered
// after the first use unless it is 0 (then it is summed again each time).
struct SubscriberPartitioner_IdSetKey {
    const std::uint32_t *data = nullptr;
    std::size_t          size = 0;
    mutable std::uint32_t hashWord = 0;

    std::uint32_t hash() const
    {
        if (hashWord != 0) {
            return hashWord;
        }
        std::uint32_t sum = 0;
        for (std::size_t i = 0; i < size; ++i) {
            sum += data[i];
        }
        hashWord = sum;
        return sum;
    }

    bool operator==(const SubscriberPartitioner_IdSetKey &other) const
    {
        if (size != other.size) {
            return false;
        }
        for (std::size_t i = 0; i < size; ++i) {
            if (data[i] != other.data[i]) {
                return false;
            }
        }
        return true;
    }
};

struct SubscriberPartitioner_IdSetHash {
    std::size_t operator()(const SubscriberPartitioner_IdSetKey &key) const
    {
        return key.hash();
    }
};

// The order of members: subscribers by address, pairs by address then id.
template <class T>
struct SubscriberPartitioner_MemberLess {
    bool operator()(const T &a, const T &b) const { return std::less<T>()(a, b); }
};

template <class P>
struct SubscriberPartitioner_MemberLess<std::pair<P *, std::uint32_t>> {
    typedef std::pair<P *, std::uint32_t> Member;
    bool operator()(const Member &a, const Member &b) const
    {
        if (a.first != b.first) {
            return std::less<const void *>()(a.first, b.first);
        }
        return a.second < b.second;
    }
};

template <class T>
class SubscriberPartitioner_Partition {
  public:
    typedef SubscriberPartitioner_IdSetInfo                        IdSetInfo;
    typedef std::set<T, SubscriberPartitioner_MemberLess<T>,
                     std::pmr::polymorphic_allocator<T>>           Members;

    explicit SubscriberPartitioner_Partition(kyrma::Allocator *allocator = nullptr)
    : d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
    , d_members(d_allocator_p)
    , d_array(d_allocator_p)
    {
    }

    // The array is only marked out of date: a walk that holds it when the
    // partition goes back to its pool still reads what it held.
    void reset()
    {
        d_first_p  = nullptr;
        d_second_p = nullptr;
        d_members.clear();
        d_arrayCurrent = false;
    }

    const IdSetInfo *firstSet() const { return d_first_p; }
    const IdSetInfo *secondSet() const { return d_second_p; }
    const std::pmr::vector<std::uint32_t> &firstIds() const { return d_first_p->ids; }
    const std::pmr::vector<std::uint32_t> &secondIds() const { return d_second_p->ids; }
    const Members &members() const { return d_members; }
    kyrma::Allocator *allocator() const { return d_allocator_p; }

    // The members in member order as one array, for walks that are far
    // more frequent than member changes.  It is made again from the set by
    // the first `memberArray` call after a change; until then it keeps the
    // members it had, so a walk that holds it stays valid while members
    // change.
    bool isMemberArrayCurrent() const { return d_arrayCurrent; }
    const std::pmr::vector<T> &memberArray() const
    {
        if (!d_arrayCurrent) {
            copyMembers(&d_array);
            d_arrayCurrent = true;
        }
        return d_array;
    }

    // Replaces `*out` by the members in member order.
    template <class VECTOR>
    void copyMembers(VECTOR *out) const
    {
        // A loop, not `assign`: the compiler misjudges assign's walk of a
        // set.
        out->clear();
        out->reserve(d_members.size());
        for (const T &member : d_members) {
            out->push_back(member);
        }
    }

  private:
    template <class> friend class SubscriberPartitioner;

    IdSetInfo                   *d_first_p  = nullptr;
    IdSetInfo                   *d_second_p = nullptr;
    kyrma::Allocator            *d_allocator_p;
    Members                      d_members;
    mutable std::pmr::vector<T>  d_array;
    mutable bool                 d_arrayCurrent = false;
};

template <class T>
class SubscriberPartitioner {
  public:
    typedef SubscriberPartitioner_IdSetInfo  IdSetInfo;
    typedef SubscriberPartitioner_Partition<T> Partition;
    typedef std::pair<const IdSetInfo *, const IdSetInfo *> PartitionKey;

    struct PartitionKeyLess {
        bool operator()(const PartitionKey &a, const PartitionKey &b) const
        {
            std::less<const void *> less;
            if (a.first != b.first) {
                return less(a.first, b.first);
            }
            return less(a.second, b.second);
        }
    };

    typedef std::map<PartitionKey, Partition *, PartitionKeyLess,
                     std::pmr::polymorphic_allocator<std::pair<const PartitionKey, Partition *>>>
        PartitionMap;
    typedef typename PartitionMap::const_iterator const_iterator;

    explicit SubscriberPartitioner(kyrma::Allocator *allocator = nullptr)
    : d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
    , d_nodes(d_allocator_p)
    , d_idSetPool(-1, d_allocator_p)
    , d_firstMap(0, SubscriberPartitioner_IdSetHash(), std::equal_to<>(), &d_nodes)
    , d_secondMap(0, SubscriberPartitioner_IdSetHash(), std::equal_to<>(), &d_nodes)
    , d_partitionPool(-1, d_allocator_p)
    , d_partitions(&d_nodes)
    {
        d_firstMap.max_load_factor(1.0f);
        d_secondMap.max_load_factor(1.0f);
    }

    SubscriberPartitioner(const SubscriberPartitioner &)            = delete;
    SubscriberPartitioner &operator=(const SubscriberPartitioner &) = delete;

    ~SubscriberPartitioner() { clear(); }

    // Places `member` in the partition of the two sorted id lists and
    // returns that partition; a member already there stays once.
    Partition *add(const T                          &member,
                   const std::vector<std::uint32_t> &first,
                   const std::vector<std::uint32_t> &second)
    {
        return add(member, first.data(), first.size(), second.data(), second.size());
    }

    template <class A, class B>
    Partition *add(const T &member, const A &first, const B &second)
    {
        return add(member, first.data(), first.size(), second.data(), second.size());
    }

    Partition *add(const T             &member,
                   const std::uint32_t *first,
                   std::size_t          firstSize,
                   const std::uint32_t *second,
                   std::size_t          secondSize)
    {
        IdSetInfo *a = findOrInsert(&d_firstMap, first, firstSize);
        IdSetInfo *b = findOrInsert(&d_secondMap, second, secondSize);
        auto found   = d_partitions.find(PartitionKey(a, b));
        Partition *partition;
        if (found == d_partitions.end()) {
            partition             = d_partitionPool.getObject();
            partition->d_first_p  = a;
            partition->d_second_p = b;
            ++a->refCount;
            ++b->refCount;
            d_partitions.emplace(PartitionKey(a, b), partition);
        }
        else {
            partition = found->second;
        }
        if (partition->d_members.insert(member).second) {
            partition->d_arrayCurrent = false;
        }
        return partition;
    }

    // Takes `member` out of `partition`; the last member frees the
    // partition and the id-set records no other partition uses.
    void remove(Partition *partition, const T &member)
    {
        if (partition->d_members.erase(member) != 0) {
            partition->d_arrayCurrent = false;
        }
        if (!partition->d_members.empty()) {
            return;
        }
        IdSetInfo *a = partition->d_first_p;
        IdSetInfo *b = partition->d_second_p;
        d_partitions.erase(PartitionKey(a, b));
        release(&d_firstMap, a);
        release(&d_secondMap, b);
        d_partitionPool.releaseObject(partition);
    }

    // Gives every record back and empties every map.
    void clear()
    {
        for (auto &entry : d_firstMap) {
            d_idSetPool.releaseObject(entry.second);
        }
        for (auto &entry : d_secondMap) {
            d_idSetPool.releaseObject(entry.second);
        }
        d_firstMap.clear();
        d_secondMap.clear();
        for (auto &entry : d_partitions) {
            d_partitionPool.releaseObject(entry.second);
        }
        d_partitions.clear();
    }

    // The partitions in partition-map order.
    const_iterator begin() const { return d_partitions.begin(); }
    const_iterator end() const { return d_partitions.end(); }

    // The first partition after `key` in that order: where a walk goes on
    // when partitions may have come or gone since it read `key`.
    const_iterator after(const PartitionKey &key) const { return d_partitions.upper_bound(key); }

    bool empty() const { return d_partitions.empty(); }
    int  numPartitions() const { return static_cast<int>(d_partitions.size()); }
    int  numFirstSets() const { return static_cast<int>(d_firstMap.size()); }
    int  numSecondSets() const { return static_cast<int>(d_secondMap.size()); }

    // Records now in use out of the pools (for balance checks).
    int numIdSetsInUse() const
    {
        return d_idSetPool.numObjects() - d_idSetPool.numAvailableObjects();
    }
    int numPartitionsInUse() const
    {
        return d_partitionPool.numObjects() - d_partitionPool.numAvailableObjects();
    }

  private:
    typedef SubscriberPartitioner_IdSetKey Key;
    typedef std::pmr::unordered_map<Key, IdSetInfo *, SubscriberPartitioner_IdSetHash,
                                    std::equal_to<>>
        IdSetMap;

    IdSetInfo *findOrInsert(IdSetMap *map, const std::uint32_t *ids, std::size_t size)
    {
        Key probe{ids, size, 0};
        auto found = map->find(probe);
        if (found != map->end()) {
            return found->second;
        }
        IdSetInfo *info = d_idSetPool.getObject();
        info->ids.assign(ids, ids + size);
        // From now on the key refers to the record's own copy of the ids.
        map->emplace(Key{info->ids.data(), info->ids.size(), probe.hashWord}, info);
        return info;
    }

    void release(IdSetMap *map, IdSetInfo *info)
    {
        if (--info->refCount > 0) {
            return;
        }
        map->erase(Key{info->ids.data(), info->ids.size(), 0});
        d_idSetPool.releaseObject(info);
    }

    typedef kemcc::ObjectPool<IdSetInfo,
                              kemcc::ObjectPoolFunctors::DefaultCreator,
                              kemcc::ObjectPoolFunctors::Reset<IdSetInfo>>
        IdSetPool;
    typedef kemcc::ObjectPool<Partition,
                              kemcc::ObjectPoolFunctors::DefaultCreator,
                              kemcc::ObjectPoolFunctors::Reset<Partition>>
        PartitionPool;

    kyrma::Allocator                     *d_allocator_p;
    std::pmr::unsynchronized_pool_resource d_nodes;   // map nodes, reused
    IdSetPool                             d_idSetPool;
    IdSetMap                              d_firstMap;
    IdSetMap                              d_secondMap;
    PartitionPool                         d_partitionPool;
    PartitionMap                          d_partitions;
};

}  // namespace moqr

#endif
