/*
 * Computes what a sampled call tree does not carry itself: subtree totals, the bottom-up view,
 * function ids and the datum form. Inversion walks the top-down tree with a stack of the callers
 * above the current node, and each node with samples adds its reversed path to the result.
 * Functions are matched by name, script and line, both when paths merge and when ids are hashed.
 * The datum conversion reads the totals without computing them, so they must be set beforehand.
 */
#include <zu3u_profiletree.h>

#include <kemd_datumarraybuilder.h>
#include <kemd_datummapowningkeysbuilder.h>

#include <string>

namespace zu3u {

namespace {

bool sameFunction(const ProfileTree::Node &lhs, const ProfileTree::Node &rhs)
{
    return lhs.lineNumber == rhs.lineNumber &&
           lhs.functionName == rhs.functionName && lhs.url == rhs.url;
}

// Takes the running hash as a parameter so that several fields can be chained into one id. Bytes
// are read as unsigned char because a signed value above 127 would be sign-extended and change the
// result; the multiplication wraps modulo 2^32.
std::uint32_t fnv1a(std::uint32_t hash, std::string_view bytes)
{
    for (unsigned char byte : bytes) {
        hash ^= byte;
        hash *= 16777619u;
    }
    return hash;
}

// Credits `samples` along the reversed call path of `path` (sampled
// function first) below `root`; the last node takes them as its own.
void addReversedPath(ProfileTree::Node                             *root,
                     const std::vector<const ProfileTree::Node *> &path,
                     std::uint64_t                                  samples)
{
    // For the path main, a, c with 2 samples this descends from the root to c, then a, then main,
    // and adds the 2 to main.
    ProfileTree::Node *current = root;
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        ProfileTree::Node *child = current->findChild(**it);
        if (!child) {
            child = current->addChild(std::make_unique<ProfileTree::Node>(
                (*it)->functionName, (*it)->url, (*it)->lineNumber));
        }
        current = child;
    }
    // Added rather than assigned, since several nodes of the source tree can share the same
    // reversed path.
    current->selfSamples += samples;
}

// Walks the top-down tree keeping the path from the root's child to the
// current node (outermost caller first).
void invertFrom(const ProfileTree::Node                 &node,
                std::vector<const ProfileTree::Node *> *path,
                ProfileTree::Node                       *result)
{
    path->push_back(&node);
    // A node without own samples adds no path of its own, but its children are still visited and
    // it still appears as their caller.
    if (node.selfSamples) {
        addReversedPath(result, *path, node.selfSamples);
    }
    for (const std::unique_ptr<ProfileTree::Node> &child : node.children) {
        invertFrom(*child, path, result);
    }
    // Restores the path for the next sibling; without it, siblings would show up as each other's
    // callers.
    path->pop_back();
}

}  // close unnamed namespace

ProfileTree::Node *ProfileTree::Node::findChild(const Node &like) const
{
    for (const std::unique_ptr<Node> &child : children) {
        if (sameFunction(*child, like)) {
            return child.get();
        }
    }
    return nullptr;
}

ProfileTree::Node *ProfileTree::Node::addChild(std::unique_ptr<Node> child)
{
    children.push_back(std::move(child));
    // The pointer stays valid when the vector grows, because the nodes are held by unique_ptr and
    // do not move.
    return children.back().get();
}

std::uint32_t ProfileTree::callUid(std::string_view functionName,
                                   std::string_view url,
                                   int              lineNumber)
{
    std::uint32_t hash = 2166136261u;
    hash = fnv1a(hash, functionName);
    // The length is given explicitly because a view made from the literal alone would end at the
    // NUL and be empty, leaving the fields unseparated.
    hash = fnv1a(hash, std::string_view("\0", 1));
    hash = fnv1a(hash, url);
    hash = fnv1a(hash, std::string_view("\0", 1));
    return fnv1a(hash, std::to_string(lineNumber));
}

void ProfileTree::computeTotals(Node *root)
{
    // Starts from the node's own samples and overwrites any old total, so the function can be run
    // again after counts change. A child must be finished before its total is added.
    root->totalSamples = root->selfSamples;
    for (std::unique_ptr<Node> &child : root->children) {
        computeTotals(child.get());
        root->totalSamples += child->totalSamples;
    }
}

std::unique_ptr<ProfileTree::Node> ProfileTree::invert(const Node &root)
{
    std::unique_ptr<Node> result = std::make_unique<Node>(
                            root.functionName, root.url, root.lineNumber);
    std::vector<const Node *> path;
    for (const std::unique_ptr<Node> &child : root.children) {
        // The walk begins at the children, so the root never appears as a caller at the end of a
        // reversed path.
        invertFrom(*child, &path, result.get());
    }
    // The root's own samples (if any) stay the root's.
    result->selfSamples = root.selfSamples;
    computeTotals(result.get());
    return result;
}

kemd::Datum ProfileTree::toDatum(const Node       &node,
                                 double            millisecondsPerSample,
                                 kyrma::Allocator *allocator)
{
    kemd::DatumArrayBuilder children(int(node.children.size()), allocator);
    for (const std::unique_ptr<Node> &child : node.children) {
        kemd::Datum value = toDatum(*child, millisecondsPerSample, allocator);
        children.append(&value, 1);
    }
    kemd::Datum childArray = children.commit();

    kemd::DatumMapOwningKeysBuilder map(10, 128, allocator);
    map.pushBack("functionName",
                 kemd::Datum::copyString(node.functionName, allocator));
    map.pushBack("url", kemd::Datum::copyString(node.url, allocator));
    map.pushBack("lineNumber", kemd::Datum::createInteger(node.lineNumber));
    // With 2 samples at 0.5 milliseconds each the time is 1.
    map.pushBack("totalTime",
                 kemd::Datum::createDouble(double(node.totalSamples) *
                                           millisecondsPerSample));
    map.pushBack("selfTime",
                 kemd::Datum::createDouble(double(node.selfSamples) *
                                           millisecondsPerSample));
    map.pushBack("numberOfSelfCalls",
                 kemd::Datum::createDouble(double(node.selfSamples)));
    map.pushBack("numberOfCalls",
                 kemd::Datum::createDouble(double(node.totalSamples)));
    map.pushBack("visible", kemd::Datum::createBoolean(true));
    // Ids of 2^31 and above come out as negative integers with the same 32 bits.
    map.pushBack("callUID",
                 kemd::Datum::createInteger(static_cast<int>(callUid(
                     node.functionName, node.url, node.lineNumber))));
    map.pushBack("children", childArray);
    return map.commit();
}

}  // namespace zu3u
