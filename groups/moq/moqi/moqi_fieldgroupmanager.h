#ifndef INCLUDED_MOQI_FIELDGROUPMANAGER
#define INCLUDED_MOQI_FIELDGROUPMANAGER

// The subscriber-side bookkeeping of one subscribed data model: which
// targets use it, with which field names and group ids, the union of the
// field names the model must deliver (`fieldNames`), the field ids that
// responses gave those names (`fieldIds`), and a grouping of the targets:
// targets with the same field names share one field group, and inside a
// group targets with the same group-id list share one entry.
//
// A target is copied, ordered with the comparison object given at
// construction and compared for equality; the manager never looks into it.
// Names and ids are counted sets (`moqi::CountedSet`), so that a name
// stays in the union while some target still holds it.  `fieldIds` only
// grows: a known id is replaced by a later one, never removed.
//
// Nothing reports a status; operations on a target without a record are
// ignored.
//
// Thread safety: none; the owner calls it under the lock of the model
// record that holds it.
//
//   moqi::ModelManager<Table *> model;
//   std::vector<std::string> added;
//   model.addTarget(&added, table, {"bid", "ask"}, {});   // added: ask bid
//   model.updateFieldIds(ids);                           // from a response

#include <moqi_countedset.h>

#include <kemma_bufferedsequentialallocator.h>
#include <kyrma_defaultallocator.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <memory_resource>
#include <string>
#include <vector>

namespace moqi {

// Field name to field id, ordered by name (bytes, unsigned); -1: no id.
typedef std::pmr::map<std::string, std::int32_t> ModelManager_FieldIdMap;

// The targets that ask for one list of field names, by their group ids.
template <class TARGET>
class ModelManager_FieldGroupInfo {
  public:
    typedef std::pmr::vector<std::int32_t>               GroupKey;
    typedef std::pmr::vector<TARGET>                     Targets;
    typedef std::pmr::map<GroupKey, Targets>             TargetsByGroups;

    explicit ModelManager_FieldGroupInfo(kyrma::Allocator *allocator)
    : groupFieldIds(allocator)
    , targetsByGroups(allocator)
    {
    }

    // The ids of the group's names that have one, ascending.
    std::pmr::vector<std::int32_t> groupFieldIds;

    // Group-id list (sorted; the empty list is a key) to targets in target
    // order.
    TargetsByGroups targetsByGroups;
};

template <class TARGET>
class ModelManager {
  public:
    typedef std::vector<std::string>                       Names;
    typedef std::vector<std::int32_t>                      Ids;
    typedef std::function<bool(const TARGET &, const TARGET &)> TargetLess;
    typedef ModelManager_FieldGroupInfo<TARGET>            FieldGroupInfo;
    typedef std::pmr::vector<std::string>                  FieldKey;
    typedef std::pmr::map<FieldKey, std::shared_ptr<FieldGroupInfo>> FieldGroups;
    typedef ModelManager_FieldIdMap                        FieldIdMap;

    struct TargetInfo {
        explicit TargetInfo(kyrma::Allocator *allocator)
        : fields(allocator)
        , groups(allocator)
        {
        }

        CountedSet<std::string>                           fields;
        CountedSet<std::int32_t>                          groups;
        int                                               useCount = 0;
        typename FieldGroups::iterator                    fieldGroup;
        typename FieldGroupInfo::TargetsByGroups::iterator groupEntry;
        TARGET                                            target{};
    };

    typedef std::pmr::map<TARGET, TargetInfo, TargetLess> Targets;

    // `less` must hold a function: every comparison of targets calls it.
    explicit ModelManager(TargetLess        less      = std::less<TARGET>(),
                          kyrma::Allocator *allocator = nullptr)
    : d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
    , d_less(less)
    , d_fieldNames(d_allocator_p)
    , d_targets(less, d_allocator_p)
    , d_fieldIds(d_allocator_p)
    , d_fieldGroups(d_allocator_p)
    {
    }

    ModelManager(const ModelManager &) = delete;
    ModelManager &operator=(const ModelManager &) = delete;

    // One more use of `target` with `names` and `groupIds`.  The names new
    // to the model go to `*added` (may be null) as `CountedSet::add`
    // reports them: the whole union when it was empty, else appended.
    void addTarget(Names        *added,
                   const TARGET &target,
                   const Names  &names,
                   const Ids    &groupIds)
    {
        TargetInfo &info = d_targets.try_emplace(target, d_allocator_p).first->second;
        if (++info.useCount == 1) {
            info.target     = target;
            info.fieldGroup = d_fieldGroups.end();
        }
        changeFields(added, nullptr, &info, names, Names());
        if (!groupIds.empty()) {
            info.groups.add(groupIds);
        }
        if (info.useCount > 1) {
            detachTarget(&info, true);
        }
        attachTarget(&info, d_fieldGroups.end());
    }

    // One use less of `target`, which drops `names` and `groupIds`; the
    // record goes with its last use (names still in its set stay counted
    // in the union).
    void removeTarget(const TARGET &target, const Names &names, const Ids &groupIds)
    {
        auto found = d_targets.find(target);
        if (found == d_targets.end()) {
            return;
        }
        TargetInfo &info = found->second;
        --info.useCount;
        changeFields(nullptr, nullptr, &info, Names(), names);
        if (!groupIds.empty()) {
            info.groups.remove(groupIds);
        }
        detachTarget(&info, true);
        if (info.useCount <= 0) {
            d_targets.erase(found);
        }
        else {
            attachTarget(&info, d_fieldGroups.end());
        }
    }

    // Changes the field names of a known target; the names new to the
    // model go to `*added`, those it no longer needs to `*removed`.
    void changeTargetFields(Names        *added,
                            Names        *removed,
                            const TARGET &target,
                            const Names  &adds,
                            const Names  &removes)
    {
        auto found = d_targets.find(target);
        if (found == d_targets.end()) {
            return;
        }
        TargetInfo &info = found->second;
        changeFields(added, removed, &info, adds, removes);
        detachTarget(&info, true);
        attachTarget(&info, d_fieldGroups.end());
    }

    // Changes the group ids of a known target.  Its field names stay, so
    // it returns to its field group, which survives even when the target
    // was its only member.
    void changeTargetGroups(const TARGET &target, const Ids &adds, const Ids &removes)
    {
        auto found = d_targets.find(target);
        if (found == d_targets.end()) {
            return;
        }
        TargetInfo &info = found->second;
        if (adds != removes) {
            info.groups.apply(adds, removes);
        }
        detachTarget(&info, false);
        attachTarget(&info, info.fieldGroup);
    }

    // Merges a response's ids into `fieldIds`: only names the model needs
    // are taken; a change recomputes the ids of every field group.
    void updateFieldIds(const FieldIdMap &fieldMap)
    {
        bool        changed = false;
        auto        stored  = d_fieldIds.begin();
        std::size_t name    = 0;
        const auto &needed  = d_fieldNames.values;
        for (const auto &entry : fieldMap) {
            while (stored != d_fieldIds.end() && stored->first < entry.first) {
                ++stored;
            }
            while (name < needed.size() && needed[name] < entry.first) {
                ++name;
            }
            if (name == needed.size()) {
                break;
            }
            if (needed[name] != entry.first) {
                continue;
            }
            if (stored == d_fieldIds.end() || stored->first != entry.first) {
                stored  = d_fieldIds.emplace_hint(stored, entry.first, entry.second);
                changed = true;
            }
            else if (stored->second != entry.second) {
                stored->second = entry.second;
                changed        = true;
            }
        }
        if (changed) {
            for (auto &group : d_fieldGroups) {
                computeGroupFieldIds(group.first, group.second.get());
            }
        }
    }

    // Adds every target of `other` (left unchanged), in its order, with one
    // use each and its field names and group ids.
    void addTargetsFrom(const ModelManager &other)
    {
        for (const auto &entry : other.d_targets) {
            const TargetInfo &info = entry.second;
            addTarget(nullptr,
                      entry.first,
                      Names(info.fields.values.begin(), info.fields.values.end()),
                      Ids(info.groups.values.begin(), info.groups.values.end()));
        }
    }

    // Whether every one of `names` has an entry in `fieldIds`.
    bool knowsAll(const Names &names) const
    {
        for (const std::string &name : names) {
            if (d_fieldIds.find(name) == d_fieldIds.end()) {
                return false;
            }
        }
        return true;
    }

    const FieldIdMap              &fieldIds() const { return d_fieldIds; }
    const CountedSet<std::string> &fieldNames() const { return d_fieldNames; }
    const Targets                 &targets() const { return d_targets; }
    const FieldGroups             &fieldGroups() const { return d_fieldGroups; }

  private:
    // Names new to / gone from the target, then to / from the model.  The
    // two lists in between live on the stack while they fit.
    void changeFields(Names       *added,
                      Names       *removed,
                      TargetInfo  *info,
                      const Names &adds,
                      const Names &removes)
    {
        char                                buffer[k_CHANGE_BUFFER];
        kemma::BufferedSequentialAllocator  arena(buffer, sizeof buffer);
        std::pmr::vector<std::string>       gained(&arena);
        std::pmr::vector<std::string>       lost(&arena);
        info->fields.apply(&gained, &lost, adds, removes, false);
        d_fieldNames.apply(added, removed, gained, lost, true);
    }

    static constexpr std::size_t k_CHANGE_BUFFER = 2048;

    void detachTarget(TargetInfo *info, bool mayDropGroup)
    {
        if (info->fieldGroup == d_fieldGroups.end()) {
            return;
        }
        FieldGroupInfo &group = *info->fieldGroup->second;
        if (info->groupEntry != group.targetsByGroups.end()) {
            auto &members = info->groupEntry->second;
            auto  at = std::lower_bound(members.begin(), members.end(), info->target, d_less);
            if (at != members.end() && !d_less(info->target, *at)) {
                members.erase(at);
            }
            if (members.empty()) {
                group.targetsByGroups.erase(info->groupEntry);
                info->groupEntry = group.targetsByGroups.end();
            }
        }
        if (group.targetsByGroups.empty() && mayDropGroup) {
            d_fieldGroups.erase(info->fieldGroup);
            info->fieldGroup = d_fieldGroups.end();
        }
    }

    void attachTarget(TargetInfo *info, typename FieldGroups::iterator hint)
    {
        info->fieldGroup = hint;
        const auto &names = info->fields.values;
        if (hint == d_fieldGroups.end() || !sameValues(hint->first, names)) {
            FieldKey key(names.begin(), names.end(), d_allocator_p);
            auto     made = d_fieldGroups.try_emplace(hint, std::move(key));
            if (!made->second) {
                made->second = std::allocate_shared<FieldGroupInfo>(
                    std::pmr::polymorphic_allocator<FieldGroupInfo>(d_allocator_p),
                    d_allocator_p);
            }
            info->fieldGroup = made;
        }
        FieldGroupInfo &group = *info->fieldGroup->second;
        if (group.groupFieldIds.empty()) {
            computeGroupFieldIds(info->fieldGroup->first, &group);
        }

        const auto &ids   = info->groups.values;
        auto        entry = group.targetsByGroups.lower_bound(
            typename FieldGroupInfo::GroupKey(ids.begin(), ids.end(), d_allocator_p));
        if (entry == group.targetsByGroups.end() || !sameValues(entry->first, ids)) {
            entry = group.targetsByGroups.emplace_hint(
                entry,
                typename FieldGroupInfo::GroupKey(ids.begin(), ids.end(), d_allocator_p),
                typename FieldGroupInfo::Targets(d_allocator_p));
        }
        info->groupEntry = entry;
        auto &members    = entry->second;
        members.insert(std::lower_bound(members.begin(), members.end(), info->target, d_less),
                       info->target);
    }

    void computeGroupFieldIds(const FieldKey &key, FieldGroupInfo *group) const
    {
        group->groupFieldIds.clear();
        if (d_fieldIds.empty()) {
            return;
        }
        for (const std::string &name : key) {
            auto found = d_fieldIds.find(name);
            if (found != d_fieldIds.end() && found->second != -1) {
                group->groupFieldIds.push_back(found->second);
            }
        }
        std::sort(group->groupFieldIds.begin(), group->groupFieldIds.end());
    }

    template <class KEY, class VALUES>
    static bool sameValues(const KEY &key, const VALUES &values)
    {
        return std::equal(key.begin(), key.end(), values.begin(), values.end());
    }

    kyrma::Allocator       *d_allocator_p;
    TargetLess              d_less;
    CountedSet<std::string> d_fieldNames;
    Targets                 d_targets;
    FieldIdMap              d_fieldIds;
    FieldGroups             d_fieldGroups;
};

}  // namespace moqi

#endif
