/*
 * Finds the root, leaf and directory name of a path by index arithmetic on its text, then copies
 * or edits strings from those positions. One split step computes the positions, and the leaf,
 * directory and pop operations all read them, so they agree on which paths have a leaf. Appending
 * asks the same question through `hasLeaf` to decide whether a separator is due. The templates
 * hold the logic once for both string types, and the paired public overloads forward to them. No
 * state is kept between calls.
 */
#include <kems_pathutil.h>

#include <functional>

namespace kems {
namespace {

// The pieces of a path that has a leaf: the leaf [leafBegin, leafEnd), and
// the root length.
struct Split {
    std::size_t d_root;
    std::size_t d_leafBegin;
    std::size_t d_leafEnd;
};

// Splits `path`; false when it has no leaf.
bool split(Split *result, std::string_view path)
{
    const std::size_t root = PathUtil::rootLength(path);
    std::size_t       end  = path.size();
    // Stopping at the root keeps "/" from being trimmed as a trailing separator. For "/a/b//" the
    // root is 1 and `end` goes from 6 to 4.
    while (end > root && path[end - 1] == PathUtil::k_SEPARATOR) {
        --end;
    }
    // Nothing is left after the root, as for "" or "///". `*result` is not written in this case.
    if (end <= root) {
        return false;
    }
    // Walks back to the separator before the leaf or to the root: in "/a/b//" `begin` goes from 4
    // to 3, so the leaf is [3, 4), "b".
    std::size_t begin = end;
    while (begin > root && path[begin - 1] != PathUtil::k_SEPARATOR) {
        --begin;
    }
    result->d_root      = root;
    result->d_leafBegin = begin;
    result->d_leafEnd   = end;
    return true;
}

template <class STRING>
int leafOf(std::string_view path, STRING *leaf)
{
    Split parts;
    if (!split(&parts, path)) {
        return -1;
    }
    leaf->assign(path.data() + parts.d_leafBegin,
                 parts.d_leafEnd - parts.d_leafBegin);
    return 0;
}

template <class STRING>
int dirnameOf(std::string_view path, STRING *dirname)
{
    Split parts;
    if (!split(&parts, path)) {
        return -1;
    }
    // Directly under the root (or a lone relative component): the root.
    const std::size_t length = parts.d_leafBegin == parts.d_root
                             ? parts.d_root
                             : parts.d_leafBegin - 1;
    // Drops exactly one separator, so "/a//b" (leaf at 4) gives the first 3 bytes, "/a/".
    dirname->assign(path.data(), length);
    return 0;
}

template <class STRING>
int popLeafOf(STRING *path)
{
    Split parts;
    if (!split(&parts, *path)) {
        return -1;
    }
    // Erase from the separator before the leaf, never into the root.
    std::size_t cut = parts.d_leafBegin;
    // Unlike `dirnameOf`, this removes the whole run of separators: "/a//b" becomes "/a".
    while (cut > parts.d_root && (*path)[cut - 1] == PathUtil::k_SEPARATOR) {
        --cut;
    }
    path->erase(cut);
    return 0;
}

template <class STRING>
void appendRawTo(STRING *path, std::string_view segment)
{
    if (segment.empty()) {
        return;
    }
    if (PathUtil::hasLeaf(*path)) {
        path->push_back(PathUtil::k_SEPARATOR);
    }
    path->append(segment.data(), segment.size());
}

template <class STRING>
int appendIfRelativeTo(STRING *path, std::string_view segment)
{
    // Refused before `*path` is touched, so a failed call leaves it as it was.
    if (PathUtil::rootLength(segment) != 0) {
        return -1;
    }
    while (!segment.empty() && segment.back() == PathUtil::k_SEPARATOR) {
        segment.remove_suffix(1);
    }
    // A segment that views `*path` itself is copied before `*path` changes.
    const std::less<const char *> before;
    // `std::less` orders pointers into unrelated arrays too, which the built-in `<` does not
    // guarantee.
    const char *const             begin   = path->data();
    const bool                    aliases = !before(segment.data(), begin)
                               && !before(begin + path->size(), segment.data());
    std::string       copy;
    if (aliases) {
        copy.assign(segment);
        segment = copy;
    }
    std::size_t end = path->size();
    // The bound is 1, not the root length, so "//" shrinks to "/", while "//x/" becomes "//x" and
    // keeps its double root.
    while (end > 1 && (*path)[end - 1] == PathUtil::k_SEPARATOR) {
        --end;
    }
    path->erase(end);
    appendRawTo(path, segment);
    return 0;
}

}  // close unnamed namespace

std::size_t PathUtil::rootLength(std::string_view path)
{
    const std::size_t length = path.find_first_not_of(k_SEPARATOR);
    // `npos` means that the path is empty or all separators, so the root is the whole path: 3 for
    // "///".
    return length == std::string_view::npos ? path.size() : length;
}

bool PathUtil::hasLeaf(std::string_view path)
{
    Split parts;
    return split(&parts, path);
}

int PathUtil::getLeaf(std::string_view path, std::string *leaf)
{
    return leafOf(path, leaf);
}

int PathUtil::getLeaf(std::string_view path, std::pmr::string *leaf)
{
    return leafOf(path, leaf);
}

int PathUtil::getDirname(std::string_view path, std::string *dirname)
{
    return dirnameOf(path, dirname);
}

int PathUtil::getDirname(std::string_view path, std::pmr::string *dirname)
{
    return dirnameOf(path, dirname);
}

int PathUtil::popLeaf(std::string *path)
{
    return popLeafOf(path);
}

int PathUtil::popLeaf(std::pmr::string *path)
{
    return popLeafOf(path);
}

void PathUtil::appendRaw(std::string *path, std::string_view segment)
{
    appendRawTo(path, segment);
}

void PathUtil::appendRaw(std::pmr::string *path, std::string_view segment)
{
    appendRawTo(path, segment);
}

int PathUtil::appendIfRelative(std::string *path, std::string_view segment)
{
    return appendIfRelativeTo(path, segment);
}

int PathUtil::appendIfRelative(std::pmr::string *path,
                               std::string_view  segment)
{
    return appendIfRelativeTo(path, segment);
}

}  // namespace kems
