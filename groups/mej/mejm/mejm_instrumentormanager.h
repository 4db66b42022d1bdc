#ifndef INCLUDED_MEJM_INSTRUMENTORMANAGER
#define INCLUDED_MEJM_INSTRUMENTORMANAGER

// The recording side of a data-model context's own tables: while the
// context records, the operations the native tables perform themselves
// (transactions, row and column edits, event emission) appear in the
// recording beside the script calls.
//
// The context attaches its manager when it creates its debug session
// (`attach`, or `start` reading the context's level) and detaches it at
// dispose.  Attached, the manager observes the context's graph (through
// `meji::ContextObserverAdapter`): every node that becomes ready after the
// attach and whose object is a `mejp::Instrumentable` gets its own
// instrumentor (`InstrumentorImp`), kept in a map by node id and handed
// to the object.  An instrumentor records, when the level at its making
// was 2 or 3, each operation as a PROFILER call under the node's id;
// event emission writes the argument "event":
//   {"rowInserts": [{"Start": 3, "Length": 1}], ...}
// with only the non-empty lists, in the order columnDeletes,
// columnPermutation (move form 1, spans) or columnMoves (form 0, moves
// {"Destination", "Source": span}), columnInserts, rowDeletes,
// rowPermutation / rowMoves, rowInserts, cellUpdates (rectangles {"Rows":
// span, "Columns": span}).
//
// Removing a node silences its instrumentor (level 0, session released)
// though the object may keep it; so does `detach` for all.  Nodes that
// were ready before the attach never get one.
//
// Thread safety: the script thread.
//
//   manager->attach(context, session, 2);   // at debug-session creation
//   manager->detach();                      // at the context's dispose

#include <meji_contextobserveradapter.h>

#include <tukp_instrumentor.h>

#include <map>
#include <memory>
#include <memory_resource>

namespace kyrma {
class Allocator;
}
namespace tucp {
class Session;
}
namespace mejgc {
class Context;
}

namespace mejm {

class InstrumentorManager : public meji::ContextObserverAdapter {
  public:
    class InstrumentorImp : public tukp::Instrumentor {
      public:
        // Records on `session` under `nodeId` when `level` is 2 or 3;
        // arguments are written with `allocator`.
        InstrumentorImp(kyrma::Allocator                     *allocator,
                        int                                   nodeId,
                        const std::shared_ptr<tucp::Session> &session,
                        int                                   level);
        ~InstrumentorImp() override;

        void beginEvent(const char             *operation,
                        const tukt::TableEvent &event) override;
        void begin(const char *operation) override;
        void end() override;

        // From now on records nothing (level 0, session released).
        void silence();

        int  nodeId() const { return d_nodeId; }
        int  recordingLevel() const { return d_level; }
        bool isActive() const { return d_active; }
        const std::shared_ptr<tucp::Session> &session() const
        {
            return d_session;
        }

      private:
        kyrma::Allocator              *d_allocator_p;
        int                            d_nodeId;
        std::shared_ptr<tucp::Session> d_session;
        int                            d_level;
        bool                           d_active;
    };

    explicit InstrumentorManager(kyrma::Allocator *basicAllocator = nullptr);
    ~InstrumentorManager() override;

    // Keeps `session` and `level` and observes `context` from now on.  An
    // attached manager first leaves its former context.
    void attach(mejgc::Context                       *context,
                const std::shared_ptr<tucp::Session> &session,
                int                                   level);

    // `attach` at `context`'s own recording level.
    void start(mejgc::Context                       *context,
               const std::shared_ptr<tucp::Session> &session);

    // Stops observing, silences and forgets every instrumentor; nothing
    // when not attached.
    void detach();

    // ---- meji::ContextObserverAdapter

    void onNodeReady(const mejgc::ContextNode *node) override;
    void onNodeRemoved(const mejgc::ContextNode *node) override;
    void onNodesLinked(const mejgc::ContextNode *,
                       const mejgc::ContextNode *) override
    {
    }
    void onNodesUnlinked(const mejgc::ContextNode *,
                         const mejgc::ContextNode *) override
    {
    }

    // ---- accessors

    const std::shared_ptr<tucp::Session> &session() const { return d_session; }
    int  recordingLevel() const { return d_level; }
    bool isObserving() const { return context() != nullptr; }
    int  numInstrumentors() const { return int(d_instrumentors.size()); }

    // The instrumentor made for the node `nodeId`, or null.
    std::shared_ptr<InstrumentorImp> instrumentor(int nodeId) const;

  private:
    kyrma::Allocator                                        *d_allocator_p;
    std::shared_ptr<tucp::Session>                           d_session;
    int                                                      d_level;
    std::pmr::map<int, std::shared_ptr<InstrumentorImp>>     d_instrumentors;
};

}  // namespace mejm

#endif
