#ifndef INCLUDED_MEJPI_TESTCONTEXT
#define INCLUDED_MEJPI_TESTCONTEXT

// A data-model context for the tests of data-layer objects: a real node
// graph (`meji::NodesRegistry`), a recording level and session that the
// test sets, a script handle the test sets, counters of the graph calls,
// and `reportError` that keeps each text and, when told to, raises it as
// the call's error (a `zukt::ConversionException` with code 1, as the
// application's transaction error function does).  Added observers hear
// of every graph change as a context tells them (after the change; a
// removed node before it is destroyed).
//
// Thread safety: one thread.
//
//   mejpi::TestContext context;
//   auto session = std::make_shared<tucp::TestSession>();
//   context.setRecording(2, session);

#include <mejgc_context.h>

#include <meji_nodesregistry.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace mejpi {

class TestContext : public mejgc::Context {
  public:
    TestContext() = default;
    TestContext(const TestContext &)            = delete;
    TestContext &operator=(const TestContext &) = delete;
    ~TestContext() override;

    void addObserver(mejgc::ContextObserver *observer) override;
    void removeObserver(mejgc::ContextObserver *observer) override;
    int  createNode() override;
    void removeNode(int id) override;
    void link(int from, int to) override;
    void unlink(int from, int to) override;
    void setNodeObject(int id, mejgc::Object *object) override;
    int  numNodes() const override;
    kyrma::ManagedPtr<mejgc::ContextNodeConstIterator> nodes() const override;
    mejgc::ContextNode *findNode(int id) const override;
    zukp::ScriptObject *scriptHandle() const override { return d_handle_p; }
    const std::shared_ptr<tucp::Session> &debugSession() override
    {
        return d_session;
    }
    int  recordingLevel() override { return d_level; }
    void reportError(std::string_view message) override;

    // ---- test controls

    void setRecording(int level, std::shared_ptr<tucp::Session> session);
    void setScriptHandle(zukp::ScriptObject *handle) { d_handle_p = handle; }
    void setRaiseErrors(bool raise) { d_raise = raise; }

    // Whether `from` -> `to` is an edge.
    bool isLinked(int from, int to) const;

    const std::vector<std::string> &reportedErrors() const { return d_errors; }
    int numCreated() const { return d_created; }
    int numRemoved() const { return d_removed; }
    int numLinks() const { return d_links; }
    int numUnlinks() const { return d_unlinks; }

  private:
    meji::NodesRegistry            d_nodes;
    std::shared_ptr<tucp::Session> d_session;
    int                            d_level    = 0;
    zukp::ScriptObject            *d_handle_p = nullptr;
    bool                           d_raise    = false;
    std::vector<std::string>       d_errors;
    int                            d_created = 0;
    int                            d_removed = 0;
    int                            d_links   = 0;
    int                            d_unlinks = 0;
    std::vector<mejgc::ContextObserver *> d_observers;
};

}  // namespace mejpi

#endif
