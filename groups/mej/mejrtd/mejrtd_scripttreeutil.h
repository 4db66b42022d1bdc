// mejrtd_scripttreeutil.h                                            -*-C++-*-
#ifndef INCLUDED_MEJRTD_SCRIPTTREEUTIL
#define INCLUDED_MEJRTD_SCRIPTTREEUTIL

// Script values as self-contained datum trees, for the replay and test
// services, whose readers take recorded arguments as trees and whose stores
// keep values beyond the call that gave them:
// - a script array becomes an ARRAY of its elements, a plain script object
//   a MAP of its properties in the order the engine lists them, both
//   converted in turn;
// - functions, undefined and script objects that host a native object
//   become null (nothing of the script is referred to afterwards);
// - every other value is deep-copied.
// A read that fails (a throwing getter, an engine that refuses) or nesting
// deeper than `k_MAX_DEPTH` (a cycle) fails the whole conversion; what was
// made is released again.
//
// Thread safety: the script thread (script objects are read).
//
//   kemma::LocalSequentialAllocator<4096> arena;
//   kemd::Datum tree;
//   if (mejrtd::ScriptTreeUtil::toTree(&tree, argument, &arena) == 0) { ... }

namespace kemd {
class Datum;
}
namespace kyrma {
class Allocator;
}
namespace zukp {
class ScriptObject;
}

namespace mejrtd {

struct ScriptTreeUtil {
    static constexpr int k_MAX_DEPTH = 64;

    // `*result` is the tree of `value`, made with `allocator` (null: the
    // default) and destroyed with it: 0; non-zero and `*result` untouched
    // on failure.
    static int toTree(kemd::Datum       *result,
                      const kemd::Datum &value,
                      kyrma::Allocator  *allocator);

    // `*result` is a MAP with one entry per property of `object` (any kind
    // of script object), each value converted by `toTree`: 0, or non-zero
    // as `toTree`.
    static int toMap(kemd::Datum        *result,
                     zukp::ScriptObject *object,
                     kyrma::Allocator   *allocator);
};

}  // namespace mejrtd

#endif
