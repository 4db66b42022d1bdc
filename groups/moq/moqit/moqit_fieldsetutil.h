#ifndef INCLUDED_MOQIT_FIELDSETUTIL
#define INCLUDED_MOQIT_FIELDSETUTIL

// The operations the router and the data-layer subscribers do on field
// sets: keeping a model's per-field subscription counts, merging and
// comparing sets, and turning them into texts and field ids.  Sets are
// `moqit::FieldSet`s, ordered by symbol identity, so every walk is a merge
// of two ordered sequences.
//
// Thread safety: stateless; the arguments are the caller's.
//
//   moqit::FieldCounts counts;
//   if (moqit::FieldSetUtil::addFields(&counts, request.fields)) {
//       // a field nobody asked for before: resubscribe upstream
//   }

#include <moqit_fieldset.h>

#include <memory>
#include <string>
#include <vector>

namespace kyrma { class Allocator; }

namespace moqit {

struct FieldSetUtil {
    // Fields in `newFields` but not in `oldFields` count up (entering at
    // 0), fields in `oldFields` but not in `newFields` count down and go at
    // 0 (a field without a count is left alone).  True when a field became
    // present (0 to 1) or went.
    static bool mergeFieldCounts(FieldCounts    *counts,
                                 const FieldSet &newFields,
                                 const FieldSet &oldFields);

    // The merge with an empty old set, and with an empty new set.
    static bool addFields(FieldCounts *counts, const FieldSet &fields);
    static bool removeFields(FieldCounts *counts, const FieldSet &fields);

    // Inserts every field of `source` into `destination` (its word
    // cleared).
    static void insertAll(FieldSet *destination, const FieldSet &source);

    // Whether `b` holds fields that `a` lacks; they are inserted into
    // `*result` when given (its word cleared).
    static bool missingFields(FieldSet *result, const FieldSet &a, const FieldSet &b);

    // True when every field of `a` is in `b`.
    static bool isSubset(const FieldSet &a, const FieldSet &b);

    // Appends the text of every field, in set order.
    static void toStrings(std::vector<std::string> *strings, const FieldSet &fields);

    // Appends, in set order, the id of every field that `fieldMap` holds
    // (null: none).
    static void fieldIds(std::vector<int> *ids,
                         const FieldMap   *fieldMap,
                         const FieldSet   &fields);

    // Before a field map is changed: a holder without a map gets a new
    // empty one, a map shared with another owner is replaced by a private
    // copy (both from `allocator`), a sole owner keeps its map.
    static void makeFieldMapPrivate(std::shared_ptr<FieldMap> *fieldMap,
                                    kyrma::Allocator          *allocator);
};

}  // namespace moqit

#endif
