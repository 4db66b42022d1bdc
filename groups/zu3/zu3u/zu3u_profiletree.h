#ifndef INCLUDED_ZU3U_PROFILETREE
#define INCLUDED_ZU3U_PROFILETREE

// A CPU profile's call tree in native form, between the engine's profile
// and the profile value that scripts and profile files see.  The engine
// gives only the top-down tree with each node's own sample count; this
// component computes the rest: the bottom-up tree (the top-down tree
// inverted: each node's own samples credited along its reversed call
// path, its outermost caller holding them as its own), subtree totals,
// times from sample counts, and a stable call id per function.
//
// Node values (MAP with owned keys, entries in this order): "functionName",
// "url", "lineNumber" (INTEGER), "totalTime" and "selfTime" (DOUBLE,
// milliseconds), "numberOfSelfCalls" and "numberOfCalls" (DOUBLE: the
// node's own and its subtree's sample counts), "visible" (true), "callUID"
// (INTEGER, the id's 32 bits), "children" (ARRAY, in the tree's order).
//
// Thread safety: values only; no shared state.
//
//   zu3u::ProfileTree::Node root = readFromEngine();
//   zu3u::ProfileTree::computeTotals(&root);
//   kemd::Datum head = zu3u::ProfileTree::toDatum(root, 1.0, allocator);

#include <kemd_datum.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace zu3u {

struct ProfileTree {
    struct Node {
        std::string                        functionName;
        std::string                        url;
        int                                lineNumber = 0;
        std::uint64_t                      selfSamples  = 0;
        std::uint64_t                      totalSamples = 0;  // computed
        std::vector<std::unique_ptr<Node>> children;

        Node() = default;
        Node(std::string_view name, std::string_view script, int line,
             std::uint64_t self = 0)
        : functionName(name), url(script), lineNumber(line), selfSamples(self)
        {
        }

        // The child of the same function (name, script and line), or null.
        Node *findChild(const Node &like) const;

        // Appends a child and returns it.
        Node *addChild(std::unique_ptr<Node> child);
    };

    // A stable 32-bit id of a function: the same name, script and line give
    // the same id in every profile and process.
    static std::uint32_t callUid(std::string_view functionName,
                                 std::string_view url,
                                 int              lineNumber);

    // Sets every node's `totalSamples` to the sum of its subtree's own
    // samples.
    static void computeTotals(Node *root);

    // The bottom-up tree of the top-down tree `root`: a root like `root`'s
    // (no samples of its own) whose children are the functions that were
    // sampled, each with its callers below it; nodes of one function under
    // one parent merge.  Totals are computed.
    static std::unique_ptr<Node> invert(const Node &root);

    // The node value of `node` (and its subtree), times from
    // `millisecondsPerSample`, built with `allocator`.
    static kemd::Datum toDatum(const Node       &node,
                               double            millisecondsPerSample,
                               kyrma::Allocator *allocator);
};

}  // namespace zu3u

#endif
