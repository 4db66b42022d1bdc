#ifndef INCLUDED_RYHQIV_SINGLESOURCE
#define INCLUDED_RYHQIV_SINGLESOURCE

// Single values that variables publish to formulas: the source protocol
// `SingleSource`, its listener protocol, and `Connector`, the foreign
// function (ryhzx_foreignfunction.h) a compiled formula calls to read a
// source.  A connector listens to its source and marks its formula's node
// dirty when the value changes or the source goes away; a gone source
// reads as the error "source destroyed".
//
// Connectors are made by `connectSingleSource`, shared, in the runtime's
// shared pool of their size; a connector is a listener of its source from
// construction until it is destroyed or the source is.
//
// Thread safety: one thread, the worksheet's.
//
//   std::shared_ptr<ryhqiv::Connector> connector = ryhqiv::connectSingleSource(
//                          runtime.allocatorStore(), owner, allocator, source);
//   connector->call(&value, context);

#include <ryhzx_foreignfunction.h>

#include <memory>

namespace kyrma {
class Allocator;
}
namespace ryhzx {
class AllocatorStore;
class Global;
}
namespace ryhzx {
class Value;
}

namespace ryhqiv {

// Slots: [0] destructor, [1] `changed`, [2] `destroyed`.
class SingleSource_ChangeListener {
  public:
    virtual ~SingleSource_ChangeListener();

    // The source's value changed.
    virtual void changed() = 0;

    // The source is going away: it must not be used again.
    virtual void destroyed() = 0;
};

// Slots: [0] destructor, [1] `value`, [2] `addListener`, [3]
// `removeListener`.
class SingleSource {
  public:
    virtual ~SingleSource();

    virtual void value(ryhzx::Value *result) = 0;

    virtual void addListener(SingleSource_ChangeListener *listener)    = 0;
    virtual void removeListener(SingleSource_ChangeListener *listener) = 0;
};

class Connector final : public SingleSource_ChangeListener,
                        public ryhzx::ForeignFunction {
  public:
    // Listens to `source`; marks `node` (may be null) dirty; errors from
    // `allocator` (null: the default allocator) tagged "errorstack".
    Connector(ryhzx::AllocatorStore *store,
              ryhzx::Global          *node,
              kyrma::Allocator       *allocator,
              SingleSource           *source);
    Connector(const Connector &)            = delete;
    Connector &operator=(const Connector &) = delete;

    // Stops listening while the source lives.
    ~Connector() override;

    // The source's value (success unless it is an error value), or the
    // error "source destroyed" (details as `context` asks) and false.
    bool call(ryhzx::Value *result, const ryhzx::CallContext &context) override;

    void changed() override;
    void destroyed() override;

    SingleSource *source() const { return d_source_p; }

  private:
    void markDirty();

    SingleSource           *d_source_p;
    ryhzx::Global          *d_node_p;
    kyrma::Allocator       *d_allocator_p;
};

// A connector to `source` for `node`, in `store`'s shared pool.
std::shared_ptr<Connector> connectSingleSource(ryhzx::AllocatorStore *store,
                                               ryhzx::Global          *node,
                                               kyrma::Allocator       *allocator,
                                               SingleSource           *source);

}  // namespace ryhqiv

#endif
