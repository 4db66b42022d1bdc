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
// - Joining: one separator goes between a path that has a leaf and the
//   appended text; a bare root ("/") or an empty path gets none.
//
// Thread safety: all functions are reentrant.
//
//   std::string leaf, dir;
//   kems::PathUtil::getLeaf("/var/log/sorvel/", &leaf);   // "sorvel"
//   kems::PathUtil::getDirname("/var/log/sorvel/", &dir); // "/var/log"
//   kems::PathUtil::appendIfRelative(&dir, "app.log");     // "/var/log/app.log"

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

    // Removes the leaf of `*path` and the separators before it, keeping the
    // root ("a/b/c" -> "a/b", "/a" -> "/", "a" -> ""), and returns 0;
    // returns -1 with `*path` unchanged when it has no leaf.
    static int popLeaf(std::string *path);
    static int popLeaf(std::pmr::string *path);

    // Appends `segment` to `*path` as it is, with one separator before it
    // when `*path` has a leaf; an empty segment appends nothing.  Trailing
    // separators of `*path` are kept (use `appendIfRelative` to avoid a
    // doubled separator).  `segment` must not refer to `*path`.
    static void appendRaw(std::string *path, std::string_view segment);
    static void appendRaw(std::pmr::string *path, std::string_view segment);

    // Returns -1 with `*path` unchanged when `segment` has a root.
    // Otherwise drops the trailing separators of `*path` (a path of
    // separators only keeps its first) and of `segment`, appends the
    // segment through `appendRaw`, and returns 0.  `segment` may refer to
    // `*path`.
    static int appendIfRelative(std::string *path, std::string_view segment);
    static int appendIfRelative(std::pmr::string *path,
                                std::string_view  segment);

    // The name other callers use for `appendIfRelative`.
    static int appendIfValid(std::string *path, std::string_view segment)
    {
        return appendIfRelative(path, segment);
    }
    static int appendIfValid(std::pmr::string *path, std::string_view segment)
    {
        return appendIfRelative(path, segment);
    }
};

}  // namespace kems

#endif
