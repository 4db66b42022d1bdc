// The crash monitor's path string operations on any bytes: the root lies
// within the path and ends after its separators; the leaf holds no
// separator and ends where the trailing separators begin; popping the leaf
// leaves the directory; and a relative join ends with the segment, whose
// leaf becomes the path's (unless a share root takes it in), whether or not
// the segment lies in the path's own storage.
//
// Input: a path up to a NUL byte, then a segment.

#include <fuzz_input.h>

#include <kvocrashmon/kems/kems_filesystemutil.h>

#include <cstdint>
#include <string>

namespace fuzz_kvocrashmon_path {

namespace {

typedef kvocrashmon::kems::PathUtil PathUtil;

// The length of `text` without its trailing separators.
std::size_t trimmed(const std::string &text)
{
    std::size_t length = text.size();
    while (0 < length && PathUtil::isSeparator(text[length - 1])) {
        --length;
    }
    return length;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t         size)
{
    FuzzInput         in(data, size);
    const std::string path    = in.takeUntil('\0');
    const std::string segment = in.takeRest();

    const int root = PathUtil::rootLength(path);
    FUZZ_CHECK(0 <= root && std::size_t(root) <= path.size());
    FUZZ_CHECK(std::size_t(root) == path.size() || !PathUtil::isSeparator(path[root]));
    FUZZ_CHECK(PathUtil::rootLength(path.substr(0, root)) <= root);

    std::string leaf, directory, popped = path;
    const bool  hasLeaf = PathUtil::hasLeaf(path);
    FUZZ_CHECK(hasLeaf == (0 == PathUtil::getLeaf(&leaf, path)));
    FUZZ_CHECK(hasLeaf == (0 == PathUtil::getDirectory(&directory, path)));
    FUZZ_CHECK(hasLeaf == (0 == PathUtil::popLeaf(&popped)));
    if (hasLeaf) {
        FUZZ_CHECK(!leaf.empty() && std::string::npos == leaf.find_first_of("\\/"));
        FUZZ_CHECK(path.substr(0, trimmed(path)).ends_with(leaf));
        FUZZ_CHECK(popped == directory);
        FUZZ_CHECK(path.starts_with(directory) && directory.size() < path.size());
        FUZZ_CHECK(directory.size() >= std::size_t(root));
    }
    else {
        FUZZ_CHECK(popped == path);
    }

    std::string joined = path;
    const int   rc     = PathUtil::joinIfRelative(&joined, segment);
    if (0 != PathUtil::rootLength(segment)) {
        FUZZ_CHECK(-1 == rc && joined == path);
    }
    else {
        FUZZ_CHECK(0 == rc);
        const std::string trimmedSegment = segment.substr(0, trimmed(segment));
        FUZZ_CHECK(joined.ends_with(trimmedSegment));
        // The joined path's leaf is the segment's, unless the root takes it
        // in (a server without its share: "\\srv" joined with "s" names
        // the share "\\srv/s").
        std::string segmentLeaf, joinedLeaf;
        if (0 == PathUtil::getLeaf(&segmentLeaf, segment)) {
            if (0 == PathUtil::getLeaf(&joinedLeaf, joined)) {
                FUZZ_CHECK(joinedLeaf == segmentLeaf);
            }
            else {
                FUZZ_CHECK(std::size_t(PathUtil::rootLength(joined)) >= trimmed(joined));
            }
        }
    }

    // A segment that lies in the path's own storage joins as its copy does.
    std::string            self = path, copied = path;
    const std::string_view inside(self.data() + path.size() / 2, path.size() - path.size() / 2);
    const std::string      copy(inside);
    FUZZ_CHECK(PathUtil::joinIfRelative(&self, inside) == PathUtil::joinIfRelative(&copied, copy));
    FUZZ_CHECK(self == copied);

    std::string raw = path;
    PathUtil::joinRaw(&raw, segment);
    FUZZ_CHECK(raw.starts_with(path) && raw.ends_with(segment));
    FUZZ_CHECK(raw.size() <= path.size() + 1 + segment.size());
    return 0;
}

}  // namespace fuzz_kvocrashmon_path
