#ifndef INCLUDED_MEJGC_OBJECT
#define INCLUDED_MEJGC_OBJECT

// A data-layer object as the data-model context sees it through the node
// that stands for it: its node id, its kind and name (for statistics), its
// allocator, and the notice that the context is gone, after which the
// object must not call its context again.
//
// Thread safety: the script thread.
//
//   class Table : public mejgc::Object {
//       void detach() override { d_context_p = nullptr; }
//       ...
//   };

#include <string_view>

namespace kyrma {
class Allocator;
}
namespace zukp {
class ScriptObject;
}

namespace mejgc {

class Object {
  public:
    virtual ~Object();

    // The context is being disposed: the object records its shutdown when
    // it records, forgets its context and does not ask for its node's
    // removal.
    virtual void detach() = 0;

    // The id of the object's node in its context.
    virtual int nodeId() const = 0;

    // "Model" for models, "Table" for tables, the object's kind otherwise.
    virtual std::string_view kindName() const = 0;

    // The name the script gave the object (may be empty).
    virtual std::string_view name() const = 0;

    virtual kyrma::Allocator *allocator() const = 0;

    // The script object wrapping the object, or null before it is wrapped
    // (and for objects that scripts never see).
    virtual zukp::ScriptObject *scriptObject() const;
};

}  // namespace mejgc

#endif
