/*
 * Forwards each graph call to the node registry `d_nodes` and then tells the added observers about
 * it, so data-layer code under test sees a working graph. Each graph-changing call asks the
 * registry first and notifies only when the registry hands back the nodes concerned. The counters,
 * the error list and `isLinked` let a test check afterwards what was called and what the graph
 * looks like.
 */
#include <mejpi_testcontext.h>

#include <mejgc_contextobserver.h>

#include <zukt_conversionexception.h>

#include <algorithm>

namespace mejpi {

TestContext::~TestContext() = default;

void TestContext::addObserver(mejgc::ContextObserver *observer)
{
    // Only the pointer is kept and nothing here deletes it, so the observer must outlive its
    // registration. Adding it twice makes it hear each change twice.
    d_observers.push_back(observer);
}

void TestContext::removeObserver(mejgc::ContextObserver *observer)
{
    // Drops each occurrence of the pointer, so one call undoes repeated adds; an unknown pointer
    // changes nothing.
    d_observers.erase(
        std::remove(d_observers.begin(), d_observers.end(), observer),
        d_observers.end());
}

int TestContext::createNode()
{
    ++d_created;
    meji::NodesRegistry::NodeImp *node = d_nodes.createNode();
    // Iterates over a copy of the list, so an observer may add or remove observers from inside the
    // callback without invalidating the loop. One removed midway is still called in this round.
    for (mejgc::ContextObserver *observer : std::vector(d_observers)) {
        observer->nodeCreated(node);
    }
    return node->id();
}

void TestContext::removeNode(int id)
{
    // Counted before the lookup, so the counter tells how often the call was made, including calls
    // with an unknown id.
    ++d_removed;
    // `node` holds the removed node until this function returns, which keeps the pointer given to
    // the observers valid during the loop.
    meji::NodesRegistry::NodePtr node = d_nodes.removeNode(id);
    if (!node) {
        return;
    }
    for (mejgc::ContextObserver *observer : std::vector(d_observers)) {
        observer->nodeRemoved(node.get());
    }
}

void TestContext::link(int from, int to)
{
    ++d_links;
    const auto nodes = d_nodes.link(from, to);
    // Unless both ends come back, the observers hear nothing, though the call has been counted.
    if (!nodes.first || !nodes.second) {
        return;
    }
    for (mejgc::ContextObserver *observer : std::vector(d_observers)) {
        observer->nodesLinked(nodes.first, nodes.second);
    }
}

void TestContext::unlink(int from, int to)
{
    ++d_unlinks;
    const auto nodes = d_nodes.unlink(from, to);
    if (!nodes.first || !nodes.second) {
        return;
    }
    for (mejgc::ContextObserver *observer : std::vector(d_observers)) {
        observer->nodesUnlinked(nodes.first, nodes.second);
    }
}

void TestContext::setNodeObject(int id, mejgc::Object *object)
{
    meji::NodesRegistry::NodeImp *node = d_nodes.setNodeObject(id, object);
    if (!node) {
        return;
    }
    for (mejgc::ContextObserver *observer : std::vector(d_observers)) {
        observer->nodeObjectChanged(node);
    }
}

int TestContext::numNodes() const
{
    return d_nodes.numNodes();
}

kyrma::ManagedPtr<mejgc::ContextNodeConstIterator> TestContext::nodes() const
{
    return d_nodes.nodes();
}

mejgc::ContextNode *TestContext::findNode(int id) const
{
    return d_nodes.findNode(id);
}

void TestContext::reportError(std::string_view message)
{
    // The text is stored before the throw, so `reportedErrors` has it in both modes.
    d_errors.emplace_back(message);
    if (d_raise) {
        throw zukt::ConversionException(1, message, nullptr);
    }
}

void TestContext::setRecording(int level, std::shared_ptr<tucp::Session> session)
{
    d_level   = level;
    d_session = std::move(session);
}

bool TestContext::isLinked(int from, int to) const
{
    const meji::NodesRegistry::NodeImp *node = d_nodes.findNode(from);
    if (!node) {
        return false;
    }
    // Looks only at the direct dependents of `from`: with edges 1 -> 2 and 2 -> 3, asking for 1 ->
    // 3 gives false, as does 2 -> 1.
    for (const auto *dependent : node->dependentSet()) {
        if (dependent->id() == to) {
            return true;
        }
    }
    return false;
}

}  // namespace mejpi
