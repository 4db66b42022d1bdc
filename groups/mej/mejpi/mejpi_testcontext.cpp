#include <mejpi_testcontext.h>

#include <zukt_conversionexception.h>

namespace mejpi {

TestContext::~TestContext() = default;

void TestContext::addObserver(mejgc::ContextObserver *) {}

void TestContext::removeObserver(mejgc::ContextObserver *) {}

int TestContext::createNode()
{
    ++d_created;
    return d_nodes.createNode()->id();
}

void TestContext::removeNode(int id)
{
    ++d_removed;
    d_nodes.removeNode(id);
}

void TestContext::link(int from, int to)
{
    ++d_links;
    d_nodes.link(from, to);
}

void TestContext::unlink(int from, int to)
{
    ++d_unlinks;
    d_nodes.unlink(from, to);
}

void TestContext::setNodeObject(int id, mejgc::Object *object)
{
    d_nodes.setNodeObject(id, object);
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
    for (const auto *dependent : node->dependentSet()) {
        if (dependent->id() == to) {
            return true;
        }
    }
    return false;
}

}  // namespace mejpi
