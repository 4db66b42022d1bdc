#ifndef INCLUDED_KEMS_PATHUTIL
#define INCLUDED_KEMS_PATHUTIL

// Splitting of file-system paths as pure text (no file-system access).
// Paths are UTF-8 byte strings with '/' as the separator.
//
// - Root: the run of leading separators ("/" of "/usr/lib", "//" of
//   "//x"); a relative path has a root of length 0.
// - Trailing separators after the root are ignored everywhere.
// - Leaf: the last component.  A path has one when something other than
//   separators follows its root: "/" and "" have none.
// - Directory name: everything before the separator that precedes the
//   leaf; the root itself when the leaf follows the root directly; empty
//   for a single relative component.
//
// Thread safety: all functions are reentrant.
//
//   std::string leaf, dir;
//   kems::PathUtil::getLeaf("/var/log/sorvel/", &leaf);   // "sorvel"
//   kems::PathUtil::getDirname("/var/log/sorvel/", &dir); // "/var/log"

#include <cstddef>
#include <memory_resource>
#include <string>
#include <string_view>

namespace kems {

struct PathUtil {
    static constexpr char k_SEPARATOR = '/';

    // Length of the root of `path`: the number of its leading separators.
    static std::size_t rootLength(std::string_view path);

    // True when `path` has a leaf (its root is shorter than the path
    // without trailing separators).
    static bool hasLeaf(std::string_view path);

    // Stores the leaf of `path`, without separators, in `*leaf` and returns
    // 0; returns -1 with `*leaf` unchanged when the path has no leaf.
    // `path` may refer to `*leaf`.
    static int getLeaf(std::string_view path, std::string *leaf);
    static int getLeaf(std::string_view path, std::pmr::string *leaf);

    // The same as `getLeaf`.
    static int getBasename(std::string_view path, std::string *leaf)
    {
        return getLeaf(path, leaf);
    }
    static int getBasename(std::string_view path, std::pmr::string *leaf)
    {
        return getLeaf(path, leaf);
    }

    // Stores the directory name of `path` (see above) in `*dirname` and
    // returns 0; returns -1 with `*dirname` unchanged when the path has no
    // leaf.  `path` may refer to `*dirname`.
    static int getDirname(std::string_view path, std::string *dirname);
    static int getDirname(std::string_view path, std::pmr::string *dirname);
};

}  // namespace kems

#endif
