#include <kems_pathutil.h>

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
    while (end > root && path[end - 1] == PathUtil::k_SEPARATOR) {
        --end;
    }
    if (end <= root) {
        return false;
    }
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
    dirname->assign(path.data(), length);
    return 0;
}

}  // close unnamed namespace

std::size_t PathUtil::rootLength(std::string_view path)
{
    const std::size_t length = path.find_first_not_of(k_SEPARATOR);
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

}  // namespace kems
