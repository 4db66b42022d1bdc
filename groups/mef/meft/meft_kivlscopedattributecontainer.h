#ifndef INCLUDED_MEFT_KIVLSCOPEDATTRIBUTECONTAINER
#define INCLUDED_MEFT_KIVLSCOPEDATTRIBUTECONTAINER

// A set of log attributes attached to the calling thread's attribute context
// for the lifetime of a scope: while it is attached, the thread's log
// records and the category rules see its attributes (which table, which
// subscription, ...).  The table transformers put one around their event
// processing.
//
// The owner fills the set, then calls `addToContext`; destruction removes
// the container from that context.  A container never added touches no
// context.
//
// Requires: the container is destroyed on the thread that added it, in
// reverse order of creation with the other scoped containers of that
// thread; attributes are added on that thread.  Not copyable.
//
//   meft::KivlScopedAttributeContainer scope(allocator);
//   scope.addAttribute(kivl_Attribute("table", tableName));
//   scope.addToContext();   // removed when `scope` ends

#include <kivl_attribute.h>
#include <kivl_attributecontainer.h>
#include <kivl_attributecontext.h>

#include <iosfwd>
#include <memory_resource>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace meft {

class KivlScopedAttributeContainer : public kivl_AttributeContainer {
  public:
    // An empty set, not in any context, allocating from `basicAllocator`
    // (null: the default allocator).
    explicit KivlScopedAttributeContainer(
                                    kyrma::Allocator *basicAllocator = nullptr);
    KivlScopedAttributeContainer(const KivlScopedAttributeContainer &) =
                                                                       delete;
    KivlScopedAttributeContainer &operator=(
                                 const KivlScopedAttributeContainer &) = delete;

    // Removes the container from the context it was added to, if any.
    ~KivlScopedAttributeContainer() override;

    // Adds a copy of `attribute` to the set unless an equal one is there;
    // returns whether it was added.
    bool addAttribute(const kivl_Attribute &attribute);

    // Adds the container to the calling thread's attribute context and
    // keeps the position it returns.  Does nothing when already added.
    void addToContext();

    // Whether the container is in a context.
    bool isInContext() const
    {
        return d_position != kivl_AttributeContext::iterator();
    }

    // The attributes, in the order they were added.
    const std::pmr::vector<kivl_Attribute> &attributes() const
    {
        return d_attributes;
    }

    // Whether the set holds an attribute equal to `attribute`.
    bool hasValue(const kivl_Attribute &attribute) const override;

    // Writes level * |spacesPerLevel| spaces (none for a negative level),
    // "[ ", each attribute followed by a space, "]", then a newline when
    // `spacesPerLevel` is not negative, else a single space.
    std::ostream &print(std::ostream &stream,
                        int           level          = 0,
                        int           spacesPerLevel = 4) const override;

  private:
    std::pmr::vector<kivl_Attribute> d_attributes;
    kivl_AttributeContext           *d_context_p;   // null while not added
    kivl_AttributeContext::iterator  d_position;    // null while not added
};

}  // namespace meft

#endif
