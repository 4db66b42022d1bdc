/*
 * Builds one bit set of required property names per entry and tests cells against those of their
 * type. Entries of one type are alternatives: a cell passes when its own names cover the whole of
 * one entry. The key text is written from the same stored bits that matching reads, so both see
 * exactly what was added.
 */
#include <tujg_cellfilter.h>

#include <tujt_propertybag.h>

#include <kemma_localsequentialallocator.h>

#include <memory_resource>

namespace tujg {

void CellFilter::add(int typeIndex, const std::vector<int> &nameIndexes)
{
    Signature signature;
    signature.typeIndex = typeIndex;
    for (int name : nameIndexes) {
        if (name < 0) {
            continue;
        }
        // Grows just far enough for the highest name: {5, 1} gives 6 bits, with 1 and 5 set. A
        // repeated name sets the same bit again.
        if (std::size_t(name) >= signature.required.size()) {
            signature.required.resize(std::size_t(name) + 1);
        }
        signature.required[std::size_t(name)] = true;
    }
    // A multimap keeps equal types in insertion order, so adding one type's entries the other way
    // round changes the key.
    d_entries.emplace(typeIndex, std::move(signature));
}

bool CellFilter::matches(int typeIndex, const tujt::PropertyBag *bag) const
{
    if (d_entries.empty()) {
        return true;
    }
    auto range = d_entries.equal_range(typeIndex);
    if (range.first == range.second) {
        return false;
    }
    // The cell's own names as bits, built on the stack.
    kemma::LocalSequentialAllocator<5120> scratch;
    // Declared after `scratch`, whose memory it uses, so that it is destroyed first.
    std::pmr::vector<bool>                present(&scratch);
    if (bag) {
        for (const auto &property : bag->properties()) {
            int name = property->nameIndex();
            if (name < 0) {
                continue;
            }
            if (std::size_t(name) >= present.size()) {
                present.resize(std::size_t(name) + 1);
            }
            present[std::size_t(name)] = true;
        }
    }
    for (auto it = range.first; it != range.second; ++it) {
        const std::vector<bool> &required = it->second.required;
        bool                     all      = true;
        for (std::size_t i = 0; i < required.size() && all; ++i) {
            // A required bit past the end of `present` counts as missing; the size test comes
            // first because indexing checks no bounds.
            all = !required[i] || (i < present.size() && present[i]);
        }
        if (all) {
            return true;
        }
    }
    return false;
}

std::string CellFilter::key() const
{
    std::string text;
    bool        first = true;
    for (const auto &entry : d_entries) {
        text += first ? "{" : ",{";
        first = false;
        text += std::to_string(entry.first);
        text += ':';
        const std::vector<bool> &required = entry.second.required;
        bool                     firstName = true;
        for (std::size_t i = 0; i < required.size(); ++i) {
            if (required[i]) {
                if (!firstName) {
                    text += ',';
                }
                firstName = false;
                text += std::to_string(i);
            }
        }
        text += '}';
    }
    return text;
}

}  // namespace tujg
