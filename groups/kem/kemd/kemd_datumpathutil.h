#ifndef INCLUDED_KEMD_DATUMPATHUTIL
#define INCLUDED_KEMD_DATUMPATHUTIL

// Walks a tree of datums along a path of map keys and array indices, as
// configuration readers do ("logging" -> "observers" -> 0 -> "level").
// A path is up to ten steps; a missing key, an index out of range or a
// value of the wrong type along the way gives null, never a failure.
//
// Requires: the root (and the steps' keys) outlive the call; the result
// points into the root's tree.  Thread safety: read-only; any number of
// threads may walk one committed tree.
//
//   kemd::DatumPathStep logging("logging"), first(0);
//   const kemd::Datum *v = kemd::DatumPathUtil::lookup(config, &logging,
//                                                       &first);

#include <kemd_datum.h>

#include <string_view>

namespace kemd {

// One step of a path: the end (kind 0), a map key (kind 1) or an array index
// (kind 2).
class DatumPathStep {
  public:
    enum Kind { e_END = 0, e_KEY = 1, e_INDEX = 2 };

    // The end of the path.
    DatumPathStep() = default;

    // The value under `key` of a map; the key's bytes must outlive the
    // step.
    explicit DatumPathStep(std::string_view key)
    : d_kind(e_KEY)
    , d_key(key)
    {}
    explicit DatumPathStep(const char *key)
    : DatumPathStep(std::string_view(key))
    {}

    // Element `index` of an array.
    explicit DatumPathStep(int index)
    : d_kind(e_INDEX)
    , d_index(index)
    {}

    // A step of any `kind` (others than the three above end a lookup with
    // null).
    DatumPathStep(int kind, std::string_view key, int index)
    : d_kind(kind)
    , d_key(key)
    , d_index(index)
    {}

    int              kind() const { return d_kind; }
    std::string_view key() const { return d_key; }
    int              index() const { return d_index; }

  private:
    int              d_kind  = e_END;
    std::string_view d_key;
    int              d_index = 0;
};

struct DatumPathUtil {
    static constexpr int k_MAX_STEPS = 10;

    // The datum reached from `root` by the steps in order, or null.  A null
    // step or a step of kind 0 ends the path (so no step at all gives
    // `&root`); a key step requires a MAP and finds the key with
    // `DatumMapRef::find`; an index step requires an ARRAY and an index in
    // 0 .. length - 1; any other kind, or a requirement not met, gives null.
    static const Datum *lookup(const Datum         &root,
                               const DatumPathStep *step0 = nullptr,
                               const DatumPathStep *step1 = nullptr,
                               const DatumPathStep *step2 = nullptr,
                               const DatumPathStep *step3 = nullptr,
                               const DatumPathStep *step4 = nullptr,
                               const DatumPathStep *step5 = nullptr,
                               const DatumPathStep *step6 = nullptr,
                               const DatumPathStep *step7 = nullptr,
                               const DatumPathStep *step8 = nullptr,
                               const DatumPathStep *step9 = nullptr);
};

}  // namespace kemd

#endif
