#include <moqit_fieldsetutil.h>

#include <kyrma_defaultallocator.h>

#include <algorithm>

namespace moqit {
namespace {

// +1 for `field` (entering at 0): true when it became present.
bool countUp(FieldCounts *counts, const moxu::Symbol &field)
{
    return ++counts->try_emplace(field, 0).first->second == 1;
}

// -1 for `field`, erased at 0: true when it went.
bool countDown(FieldCounts *counts, const moxu::Symbol &field)
{
    const FieldCounts::iterator at = counts->find(field);
    if (at == counts->end() || --at->second > 0) {
        return false;
    }
    counts->erase(at);
    return true;
}

}  // namespace

bool FieldSetUtil::mergeFieldCounts(FieldCounts    *counts,
                                    const FieldSet &newFields,
                                    const FieldSet &oldFields)
{
    bool                     changed = false;
    FieldSet::const_iterator n       = newFields.begin();
    FieldSet::const_iterator o       = oldFields.begin();
    while (n != newFields.end() || o != oldFields.end()) {
        if (o == oldFields.end() || (n != newFields.end() && *n < *o)) {
            changed = countUp(counts, *n++) || changed;
        }
        else if (n == newFields.end() || *o < *n) {
            changed = countDown(counts, *o++) || changed;
        }
        else {
            ++n;
            ++o;
        }
    }
    return changed;
}

// A merge with an empty side, without making one (once per subscription).
bool FieldSetUtil::addFields(FieldCounts *counts, const FieldSet &fields)
{
    bool changed = false;
    for (const moxu::Symbol &field : fields) {
        changed = countUp(counts, field) || changed;
    }
    return changed;
}

bool FieldSetUtil::removeFields(FieldCounts *counts, const FieldSet &fields)
{
    bool changed = false;
    for (const moxu::Symbol &field : fields) {
        changed = countDown(counts, field) || changed;
    }
    return changed;
}

void FieldSetUtil::insertAll(FieldSet *destination, const FieldSet &source)
{
    for (const moxu::Symbol &field : source) {
        destination->insert(field);
    }
    destination->setWord(0);
}

bool FieldSetUtil::missingFields(FieldSet *result, const FieldSet &a, const FieldSet &b)
{
    bool any = false;
    for (const moxu::Symbol &field : b) {
        if (a.contains(field)) {
            continue;
        }
        if (!result) {
            return true;
        }
        result->insert(field);
        any = true;
    }
    return any;
}

bool FieldSetUtil::isSubset(const FieldSet &a, const FieldSet &b)
{
    return std::includes(b.begin(), b.end(), a.begin(), a.end());
}

void FieldSetUtil::toStrings(std::vector<std::string> *strings, const FieldSet &fields)
{
    strings->reserve(strings->size() + fields.size());
    for (const moxu::Symbol &field : fields) {
        strings->emplace_back(field.str());
    }
}

void FieldSetUtil::fieldIds(std::vector<int> *ids,
                            const FieldMap   *fieldMap,
                            const FieldSet   &fields)
{
    if (!fieldMap) {
        return;
    }
    for (const moxu::Symbol &field : fields) {
        const FieldMap::const_iterator at = fieldMap->find(field);
        if (at != fieldMap->end()) {
            ids->push_back(at->second);
        }
    }
}

void FieldSetUtil::makeFieldMapPrivate(std::shared_ptr<FieldMap> *fieldMap,
                                       kyrma::Allocator          *allocator)
{
    kyrma::Allocator *a = kyrma::DefaultAllocator::orDefault(allocator);
    std::pmr::polymorphic_allocator<FieldMap> alloc(a);
    if (!*fieldMap) {
        *fieldMap = std::allocate_shared<FieldMap>(alloc);   // uses `a`
    }
    else if (fieldMap->use_count() > 1) {
        *fieldMap = std::allocate_shared<FieldMap>(alloc, **fieldMap);
    }
}

}  // namespace moqit
