// Sequences of subscription-bookkeeping operations chosen by the input, on
// the counted set, the model field-group manager and the subscription
// manager, each checked against a plain reference after every step:
// - counted set: values and counts equal a map of counts (none below 1),
//   the reported lists and results equal the reference's;
// - field-group manager: each target in one field group and one entry
//   matching its sets, no empty entry or group, the name union counting
//   each name once per target holding it (plus the names a record kept when
//   it went), every group's ids computed from the current field-id map;
// - subscription manager: the records reach one another both ways, the
//   requested names count the subscriptions listing them, a model
//   is found by id exactly while resolved, its targets are its instances'.

#include <moqi_countedset.h>
#include <moqi_fieldgroupmanager.h>
#include <moqi_subscriptionmanager.h>

#include <fuzz_input.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fuzz_moqi_subscriptions {

namespace {

typedef std::vector<std::string> Names;

// Plain byte order sorts these differently from the order here: "B" comes before "a", "ab" falls
// between "a" and "b", and "\xFF" comes last because std::string compares its bytes as unsigned. A
// set that ordered its values by signed char or without regard to case would therefore disagree
// with the std::map used as reference.
const char *const k_NAMES[] = {"", "a", "ab", "b", "B", "z", "\xC3\xA9", "\xFF"};

std::string takeName(FuzzInput &in)
{
    // The bounds are the first and last index of k_NAMES, so a name added to or dropped from that
    // table needs the upper bound changed with it.
    return k_NAMES[in.takeInRange(0, 7)];
}

// Up to 40 names, repeats allowed: long lists take the one-pass paths.
Names takeNames(FuzzInput &in)
{
    Names names;
    // The first draw chooses between a short list and one of up to 40. Only eight names exist, so
    // a list longer than 8 must hold duplicates.
    const int n = in.takeBool() ? in.takeInRange(0, 4) : in.takeInRange(0, 40);
    for (int i = 0; i < n; ++i) {
        names.push_back(takeName(in));
    }
    return names;
}


// ---- counted set against a map of counts --------------------------------

struct Reference {
    // Holds how many additions of each name are outstanding. An entry is erased when it reaches 0,
    // so a name is present exactly while its count is at least 1, and the map's ascending order is
    // the order checkSet expects of the set.
    std::map<std::string, int> counts;

    // An empty set takes a separate path with other results. Adding {b, a, b} to an empty set
    // gives a:1 and b:1 and reports the sorted {a, b}; adding it to a set that holds only z gives
    // b:2 and a:1 and reports {b, a}, in the order first met.
    bool add(Names *added, const Names &given)
    {
        if (counts.empty()) {
            for (const std::string &v : given) {
                // Assignment, not an increment: duplicates within the list that fills an empty set
                // count once.
                counts[v] = 1;
            }
            added->clear();
            for (const auto &c : counts) {
                added->push_back(c.first);
            }
            // The result is true here even when the given list is empty and nothing was added.
            return true;
        }
        bool changed = false;
        for (const std::string &v : given) {
            // The lookup creates a missing name with count 0, and the increment raises it whether
            // or not it was there; only the first occurrence of a new name is reported.
            if (counts[v]++ == 0) {
                added->push_back(v);
                changed = true;
            }
        }
        return changed;
    }

    // Names that are not held are passed over, and a name is reported at the occurrence that
    // brings it to 0. With a:2, removing {a, a, a} lowers it to 1, then erases and reports it, and
    // the third occurrence finds nothing.
    bool remove(Names *removed, const Names &given)
    {
        bool changed = false;
        for (const std::string &v : given) {
            auto found = counts.find(v);
            // The test against end() must come first, since the decrement writes through the
            // iterator.
            if (found != counts.end() && --found->second == 0) {
                // The report below uses v, which refers to the caller's list and not to the map's
                // key, so it is still valid after the erase.
                counts.erase(found);
                removed->push_back(v);
                changed = true;
            }
        }
        return changed;
    }
};

// The values and counts are parallel arrays, walked in step with the map, so the set must be
// sorted and free of duplicates to pass. Both sizes are compared first because the loop indexes
// the arrays by the reference's length.
void checkSet(const moqi::CountedSet<std::string> &set, const Reference &ref)
{
    FUZZ_CHECK(set.values.size() == ref.counts.size());
    FUZZ_CHECK(set.counts.size() == ref.counts.size());
    std::size_t i = 0;
    for (const auto &c : ref.counts) {
        FUZZ_CHECK(set.values[i] == c.first);
        FUZZ_CHECK(set.counts[i] == c.second);
        FUZZ_CHECK(set.counts[i] >= 1);
        ++i;
    }
}

// Multiset difference of both lists, each kept sorted.
void cancel(Names *adds, Names *removes)
{
    // std::set_difference requires both ranges sorted, and it respects multiplicity: adds {a, a,
    // b} against removes {a, c} leaves adds {a, b} and removes {c}.
    std::sort(adds->begin(), adds->end());
    std::sort(removes->begin(), removes->end());
    // Both differences read the uncut lists, so the results are collected apart and swapped in
    // only when both are done.
    Names a;
    Names r;
    std::set_difference(adds->begin(), adds->end(), removes->begin(), removes->end(),
                        std::back_inserter(a));
    std::set_difference(removes->begin(), removes->end(), adds->begin(), adds->end(),
                        std::back_inserter(r));
    adds->swap(a);
    removes->swap(r);
}

void runCountedSet(FuzzInput &in)
{
    moqi::CountedSet<std::string> set;
    Reference                     ref;
    for (int step = 0; step < 64 && in.remaining(); ++step) {
        const int op    = in.takeInRange(0, 2);
        Names     adds  = takeNames(in);
        // A second list is drawn only for the combined operation; for the other two, adds serves
        // as the one list given, also when removing.
        Names     rems  = op == 2 ? takeNames(in) : Names();
        Names     got1, got2, want1, want2;
        bool      got = false, want = false;
        if (op == 0) {
            got  = set.add(&got1, adds);
            want = ref.add(&want1, adds);
        }
        else if (op == 1) {
            got  = set.remove(&got1, adds);
            want = ref.remove(&want1, adds);
        }
        else {
            const bool noCancel = in.takeBool();
            got = set.apply(&got1, &got2, adds, rems, noCancel);
            // With one list empty there is nothing to cancel, but cancel would still sort the
            // other list and so change the order of the expected report: {b, a} added to a
            // non-empty set is reported as {b, a}, not {a, b}.
            if (!noCancel && !adds.empty() && !rems.empty()) {
                cancel(&adds, &rems);
            }
            // Removals go before additions, and the order shows in the results. With a:1, no
            // cancelling and {a} in both lists, a is removed and reported, then added to the now
            // empty set and reported again; the other way round the count would go to 2 and back
            // to 1 with no report. Separate variables make sure that both calls run, which a
            // direct || would not.
            const bool r = ref.remove(&want2, rems);
            const bool a = ref.add(&want1, adds);
            want         = r || a;
        }
        FUZZ_CHECK(got == want);
        FUZZ_CHECK(got1 == want1);
        FUZZ_CHECK(got2 == want2);
        checkSet(set, ref);
    }
}

// ---- field-group manager ------------------------------------------------

typedef moqi::ModelManager<int> FieldManager;

Names valuesOf(const moqi::CountedSet<std::string> &set)
{
    return Names(set.values.begin(), set.values.end());
}

// The range includes negative ids, and repeats can occur.
std::vector<std::int32_t> takeIds(FuzzInput &in)
{
    std::vector<std::int32_t> ids;
    const int n = in.takeInRange(0, 3);
    for (int i = 0; i < n; ++i) {
        ids.push_back(in.takeInRange(-2, 3));
    }
    return ids;
}

void checkFieldManager(const FieldManager &m, const std::map<std::string, int> &kept)
{
    // The expected union starts from the names left by departed records and gains one per target
    // holding the name: with a:1 kept and two targets listing a, the manager must count 3.
    std::map<std::string, int> expected(kept);
    for (const auto &entry : m.targets()) {
        const auto &info = entry.second;
        FUZZ_CHECK(info.useCount >= 1);
        for (const std::string &name : info.fields.values) {
            ++expected[name];
        }
        int found = 0;
        for (const auto &group : m.fieldGroups()) {
            for (const auto &byGroups : group.second->targetsByGroups) {
                // Counting, rather than finding, also catches a target listed twice within one
                // entry; the sum over all groups must then be exactly 1.
                const int n = int(std::count(byGroups.second.begin(), byGroups.second.end(),
                                             entry.first));
                if (n) {
                    found += n;
                    // The form of std::equal with four iterators also compares the lengths, so a
                    // group whose key is only a prefix of the target's fields does not match.
                    FUZZ_CHECK(std::equal(group.first.begin(), group.first.end(),
                                          info.fields.values.begin(), info.fields.values.end()));
                    FUZZ_CHECK(std::equal(byGroups.first.begin(), byGroups.first.end(),
                                          info.groups.values.begin(), info.groups.values.end()));
                }
            }
        }
        FUZZ_CHECK(found == 1);
    }
    for (const auto &group : m.fieldGroups()) {
        FUZZ_CHECK(!group.second->targetsByGroups.empty());
        for (const auto &byGroups : group.second->targetsByGroups) {
            FUZZ_CHECK(!byGroups.second.empty());
        }
        std::vector<std::int32_t> ids;
        for (const std::string &name : group.first) {
            auto id = m.fieldIds().find(name);
            // A name adds no id if it is missing from the map or mapped to -1. For the group {a,
            // ab, b} with a at 3, ab at -1 and b missing, the ids are {3}.
            if (id != m.fieldIds().end() && id->second != -1) {
                ids.push_back(id->second);
            }
        }
        // The ids were gathered in name order but are compared in ascending order. Repeats stay: a
        // at 3, ab at 3 and b at 1 must give {1, 3, 3}.
        std::sort(ids.begin(), ids.end());
        FUZZ_CHECK(std::equal(ids.begin(), ids.end(), group.second->groupFieldIds.begin(),
                              group.second->groupFieldIds.end()));
    }
    const auto &names = m.fieldNames();
    FUZZ_CHECK(names.values.size() == expected.size());
    std::size_t i = 0;
    for (const auto &e : expected) {
        FUZZ_CHECK(names.values[i] == e.first);
        FUZZ_CHECK(names.counts[i] == e.second);
        ++i;
    }
}

void runFieldManager(FuzzInput &in)
{
    FieldManager               m;
    std::map<std::string, int> kept;   // names a record still held when it went
    for (int step = 0; step < 64 && in.remaining(); ++step) {
        const int target = in.takeInRange(0, 4);
        // This iterator is looked up before the operation runs, so it must not be used after a
        // call that may drop the record.
        auto      found  = m.targets().find(target);
        switch (in.takeInRange(0, 4)) {
          case 0: {
            Names added;
            m.addTarget(in.takeBool() ? &added : nullptr, target, takeNames(in), takeIds(in));
          } break;
          case 1: {
            // As the subscription manager does: the names the target holds.
            if (found == m.targets().end()) {
                // For an unknown target kept is left alone, so this removal must not alter the
                // name union.
                m.removeTarget(target, takeNames(in), {});
                break;
            }
            const Names names = valuesOf(found->second.fields);
            // The outcome is worked out on a copy, because the record may be gone after
            // removeTarget. Each name is taken off once, so a name the target held twice is still
            // in left with count 1.
            moqi::CountedSet<std::string> left(found->second.fields);
            left.remove(nullptr, names);
            // Only the last use makes the record go. With more uses left it stays among the
            // targets, and checkFieldManager counts its remaining names from there; adding them to
            // kept as well would count them twice.
            if (found->second.useCount <= 1) {
                for (const std::string &name : left.values) {
                    ++kept[name];
                }
            }
            // Copied for the same reason as the names: the arguments must not refer into the
            // record that the call may destroy.
            const std::vector<std::int32_t> groups(found->second.groups.values.begin(),
                                                   found->second.groups.values.end());
            m.removeTarget(target, names, in.takeBool() ? groups : std::vector<std::int32_t>());
          } break;
          case 2: {
            Names added, removed;
            // A statement of its own fixes that the additions are read from the input before the
            // removals; two draws within one call have no defined order.
            const Names adds = takeNames(in);
            m.changeTargetFields(&added, &removed, target, adds, takeNames(in));
          } break;
          case 3: {
            const std::vector<std::int32_t> adds = takeIds(in);
            m.changeTargetGroups(target, adds, takeIds(in));
          } break;
          default: {
            moqi::ModelManager_FieldIdMap ids;
            const int n = in.takeInRange(0, 4);
            for (int i = 0; i < n; ++i) {
                // A name drawn twice overwrites its earlier id, so the map may end up with fewer
                // than n entries. The range includes -1, which checkFieldManager treats as no id.
                ids[takeName(in)] = in.takeInRange(-1, 5);
            }
            const moqi::ModelManager_FieldIdMap before(m.fieldIds());
            m.updateFieldIds(ids);
            for (const auto &entry : before) {   // entries only grow
                FUZZ_CHECK(m.fieldIds().count(entry.first) == 1);
            }
          } break;
        }
        checkFieldManager(m, kept);
    }
}

// ---- subscription manager -----------------------------------------------

typedef moqi::SubscriptionManager<int, int, int, int> Manager;

// Three names, each with or without the tag, make six different descriptors, few enough for
// several targets to meet on the same one.
moqit::ModelDescriptor takeDescriptor(FuzzInput &in)
{
    static const char *const s_models[] = {"m0", "m1", "m2"};
    moqit::ModelDescriptor   d;
    d.name = moxu::Symbol(s_models[in.takeInRange(0, 2)]);
    if (in.takeBool()) {
        d.setTag("t", "1");
    }
    return d;
}

// Everything is reached from the targets 0 to numTargets - 1, and the totals are then compared
// with the manager's own. A subscription outside that range, or an instance left without
// subscriptions, shows up as a difference in the counts.
void checkManager(const Manager &m, int numTargets)
{
    std::set<Manager::InstancePtr> instances;
    std::size_t                    subscriptions = 0;
    for (int target = 0; target < numTargets; ++target) {
        const Manager::SubscriptionPtr sub = m.findSubscription(target);
        if (!sub) {
            continue;
        }
        ++subscriptions;
        const Manager::InstancePtr instance = sub->modelInstance;
        FUZZ_CHECK(instance);
        instances.insert(instance);
        FUZZ_CHECK(instance->subscriptions.count(sub) == 1);
        FUZZ_CHECK(m.findModelInstance(instance->subscriptionId) == instance);
        FUZZ_CHECK(m.findModelInstance(instance->descriptor) == instance);
        FUZZ_CHECK(instance->model->instances.count(instance) == 1);
    }
    FUZZ_CHECK(subscriptions == m.numSubscriptions());
    FUZZ_CHECK(instances.size() == m.numModelInstances());
    std::set<Manager::ModelPtr> resolved;
    for (const Manager::InstancePtr &instance : instances) {
        std::map<std::string, int> counts;
        for (const auto &sub : instance->subscriptions) {
            FUZZ_CHECK(m.findSubscription(sub->target) == sub);
            // A subscription counts once for each name it lists.
            const std::set<std::string> names(sub->fields.begin(), sub->fields.end());
            for (const std::string &name : names) {
                ++counts[name];
            }
        }
        FUZZ_CHECK(instance->requestedFields.values.size() == counts.size());
        for (const auto &c : counts) {
            FUZZ_CHECK(instance->requestedFields.count(c.first) == c.second);
        }
        const Manager::ModelPtr &model = instance->model;
        // This also requires that the id held by an unresolved model finds no model at all.
        FUZZ_CHECK(model->resolved() == bool(m.findModel(model->modelId)));
        if (model->resolved()) {
            FUZZ_CHECK(m.findModel(model->modelId) == model);
            // Instances may share a model, so a set is needed to count it once. Unresolved models
            // are left out, as numModels must count only the resolved ones.
            resolved.insert(model);
        }
        std::set<int> targets;
        for (const auto &other : model->instances) {
            for (const auto &sub : other->subscriptions) {
                targets.insert(sub->target);
            }
        }
        // Equal sizes together with the membership test below make the two sets of targets equal.
        // A target has one subscription, hence the use count of 1.
        FUZZ_CHECK(targets.size() == model->modelManager.targets().size());
        for (const auto &entry : model->modelManager.targets()) {
            FUZZ_CHECK(targets.count(entry.first) == 1);
            FUZZ_CHECK(entry.second.useCount == 1);
        }
    }
    FUZZ_CHECK(resolved.size() == m.numModels());
}

void runSubscriptionManager(FuzzInput &in)
{
    const int k_TARGETS = 6;
    Manager   m;
    for (int step = 0; step < 64 && in.remaining(); ++step) {
        const int                target = in.takeInRange(0, k_TARGETS - 1);
        const std::uint64_t      subId  = std::uint64_t(in.takeInRange(0, 8));
        const std::uint32_t      model  = std::uint32_t(in.takeInRange(0, 3));
        Manager::SubscriptionPtr sub;
        Manager::InstancePtr     instance;
        Manager::ModelPtr        previous;
        // Declared inside the loop so that the lists start empty at each step; the checks on b, c
        // and d read their emptiness as the result of this one call.
        Names                    a, b, c, d, e, f;
        int                      rc = 0;
        switch (in.takeInRange(0, 5)) {
          case 0: {
            // Must be read before the call, which may itself create the subscription; code 1 is
            // accepted only if the target already had one.
            const bool had = bool(m.findSubscription(target));
            const moqit::ModelDescriptor desc = takeDescriptor(in);
            rc = m.addSubscription(&sub, &instance, &a, &b, target, desc, takeNames(in));
            FUZZ_CHECK(rc == 1 ? had : (rc == 2 || rc == 4 || rc == 8 || rc == 16));
            FUZZ_CHECK((rc == 4) == (rc != 1 && rc != 2 && !b.empty()));
          } break;
          case 1: {
            const moqit::ModelDescriptor desc = takeDescriptor(in);
            rc = m.resubscribe(&sub, &instance, &a, &b, &c, &d, &e, &f, target, desc,
                               takeNames(in));
            // Codes 3 and 5 stand alone; any other result may combine only the bits 8, 16 and 32,
            // or be 0. So 24 passes as 8 + 16, while 9 fails because its lowest bit is outside the
            // mask.
            FUZZ_CHECK(rc == 3 || rc == 5 || (rc & ~(8 | 16 | 32)) == 0);
            if (rc != 3 && rc != 5) {
                FUZZ_CHECK(((rc & 8) != 0) == !c.empty());
                FUZZ_CHECK(((rc & 16) != 0) == !d.empty());
            }
          } break;
          case 2:
            rc = m.removeSubscription(&sub, &instance, target);
            FUZZ_CHECK(rc == 1 || rc == 2 || rc == 4 || rc == 8);
            if (rc == 4) {
                FUZZ_CHECK(!m.findModelInstance(instance->subscriptionId));
            }
            break;
          case 3: {
            // A subscribe response comes once per subscription id.
            const Manager::InstancePtr known = m.findModelInstance(subId);
            if (known && known->model->resolved()) {
                break;
            }
            moqi::ModelManager_FieldIdMap ids{{takeName(in), in.takeInRange(-1, 3)}};
            rc = m.handleSubscribeResponse(&previous, &instance, subId, model, ids, takeIds(in));
            // The expected code rests on known, looked up before the call: an unknown id must give
            // 1, a known one either 2 or 4.
            FUZZ_CHECK(rc == (known ? (rc == 2 ? 2 : 4) : 1));
          } break;
          case 4: {
            moqi::ModelManager_FieldIdMap ids{{takeName(in), in.takeInRange(-1, 3)}};
            rc = m.handleResubscribeResponse(&instance, subId, model, ids, takeIds(in));
            FUZZ_CHECK(rc == 1 || rc == 2 || rc == 4);
          } break;
          default: {
            std::vector<Manager::SubscriptionPtr> subs;
            std::vector<std::int32_t>             groups;
            // The list of groups is passed as null for part of the inputs, so the call is tried
            // with and without it.
            rc = m.handlePublisherLost(&instance, &previous, &subs,
                                       in.takeBool() ? &groups : nullptr, subId);
            FUZZ_CHECK(rc == 1 || rc == 2 || rc == 4);
            if (rc == 4) {
                // After code 4 the instance is no longer found under the id that was lost, yet it
                // keeps its subscriptions, and the list handed back must have as many.
                FUZZ_CHECK(!m.findModelInstance(subId));
                FUZZ_CHECK(!instance->model->resolved());
                FUZZ_CHECK(subs.size() == instance->subscriptions.size());
            }
          } break;
        }
        checkManager(m, k_TARGETS);
    }
}

}  // close unnamed namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput in(data, size);
    // The first draw selects the part to run and the rest of the input drives it. Each part builds
    // its objects locally, so nothing carries over from one input to the next.
    switch (in.takeInRange(0, 2)) {
      case 0: runCountedSet(in); break;
      case 1: runFieldManager(in); break;
      default: runSubscriptionManager(in); break;
    }
    return 0;
}

}  // namespace fuzz_moqi_subscriptions
