#ifndef INCLUDED_KIVL_SCOPEDATTRIBUTE
#define INCLUDED_KIVL_SCOPEDATTRIBUTE

// One 64-bit integer log attribute attached to the calling thread's
// attribute context for the lifetime of a scope, without allocating: what a
// view pushes around every event it processes ("ObjectId" and its address),
// where a general container would cost more than the event.  It is pushed
// deferred (`kivl_AttributeContext::deferAttributes`): a scope in which
// nobody reads or adds to the context costs a few stores, and one in which
// somebody does sees it where an immediate push would have put it.
// Observers see it as a container holding that one attribute; it prints as
// a `meft::KivlScopedAttributeContainer` holding it would.
//
// Requires: destroyed on the thread that made it, in reverse order of
// creation with the thread's other scoped containers; `name` outlives it.
// Not copyable.
//
//   kivl_ScopedAttribute objectId("ObjectId", std::int64_t(address));
//   process(event);   // records logged here carry the attribute

#include <kivl_attributecontext.h>
#include <kivl_heldattribute.h>

#include <cstdint>

// The held attribute pushed for its own lifetime.
class kivl_ScopedAttribute : public kivl_HeldAttribute {
  public:
    // Pushes the attribute `name` = `value` on the calling thread's
    // context.
    kivl_ScopedAttribute(const char *name, std::int64_t value)
    : kivl_HeldAttribute(name, value)
    {
        kivl_AttributeContext::deferAttributes(&d_entry, this);
    }

    kivl_ScopedAttribute(const kivl_ScopedAttribute &)            = delete;
    kivl_ScopedAttribute &operator=(const kivl_ScopedAttribute &) = delete;

    // Removes the attribute from the context.
    ~kivl_ScopedAttribute() override { kivl_AttributeContext::removeDeferred(&d_entry); }

  private:
    kivl_AttributeContext::DeferredEntry d_entry;
};

#endif
