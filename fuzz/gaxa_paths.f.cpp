// The path arithmetic of the script class FileSystem (split and join) on
// fuzzed paths.  Checks: joining the split of a path always succeeds and
// gives the path with its trailing separators dropped and each run of
// separators after the root made one (the root itself kept); a join of
// fuzzed parts fails only at a later part that has a root, and its result
// then is the join of the parts before.  No input may crash or hang.
//
// Input: the path, then (after a 0xFF byte) parts separated by 0xFE bytes.

#include <fuzz_input.h>

#include <gaxa_filesystem.h>

#include <cstdint>
#include <memory_resource>
#include <string>
#include <vector>

namespace fuzz_gaxa_paths {

namespace {

typedef std::pmr::vector<std::pmr::string> Parts;

// The root as it stands, then the components each after one separator.
std::string normalized(const std::string &path)
{
    const std::size_t root = path.find_first_not_of('/');
    if (root == std::string::npos) {
        return path;
    }
    std::string result(path, 0, root);
    bool        pending = false;
    bool        first   = true;
    for (std::size_t i = root; i < path.size(); ++i) {
        if (path[i] == '/') {
            pending = true;
            continue;
        }
        if (pending && !first) {
            result.push_back('/');
        }
        pending = false;
        first   = false;
        result.push_back(path[i]);
    }
    return result;
}

}  // close unnamed namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t         size)
{
    FuzzInput         input(data, size);
    const std::string path = input.takeUntil('\xFF');

    Parts split;
    gaxa::FileSystem::splitPath(&split, path);
    for (std::size_t i = 0; i < split.size(); ++i) {
        FUZZ_CHECK(!split[i].empty());
        // Only the first element may hold separators (the root).
        FUZZ_CHECK(i == 0 || split[i].find('/') == std::string::npos);
    }
    std::pmr::string joined;
    FUZZ_CHECK(0 == gaxa::FileSystem::joinPaths(&joined, split));
    FUZZ_CHECK(std::string(joined) == normalized(path));

    Parts parts;
    while (input.remaining()) {
        parts.emplace_back(input.takeUntil('\xFE'));
    }
    std::pmr::string result;
    const int        failed = gaxa::FileSystem::joinPaths(&result, parts);
    if (failed) {
        FUZZ_CHECK(failed > 0 && std::size_t(failed) < parts.size());
        FUZZ_CHECK(parts[failed][0] == '/');
        Parts            before(parts.begin(), parts.begin() + failed);
        std::pmr::string prefix;
        FUZZ_CHECK(0 == gaxa::FileSystem::joinPaths(&prefix, before));
        FUZZ_CHECK(prefix == result);
    }
    else {
        for (std::size_t i = 1; i < parts.size(); ++i) {
            FUZZ_CHECK(parts[i].empty() || parts[i][0] != '/');
        }
    }
    return 0;
}

}  // namespace fuzz_gaxa_paths
