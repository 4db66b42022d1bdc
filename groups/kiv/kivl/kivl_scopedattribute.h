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

#include <kivl_attributecontainer.h>
#include <kivl_attributecontext.h>

#include <cstdint>
#include <iosfwd>

// The one 64-bit integer attribute of a `kivl_ScopedAttribute`, made once
// and pushed around many scopes by its owner (`kivl_HeldAttribute::Scope`):
// what a view that pushes its "ObjectId" around every event keeps, so that
// a push is the deferred entry alone.  Observers see and print it exactly as
// the scoped attribute of the same name and value.
//
// Requires: `name` outlives it; it outlives its scopes.  Not copyable.
//
//   kivl_HeldAttribute objectId("ObjectId", std::int64_t(address));
//   {
//       kivl_HeldAttribute::Scope scope(objectId);
//       process(event);   // records logged here carry the attribute
//   }
class kivl_HeldAttribute : public kivl_AttributeContainer {
  public:
    // Pushes `held` on the calling thread's context for the scope, deferred
    // as `kivl_ScopedAttribute` pushes itself.  Destroyed in reverse order
    // of creation with the thread's other scoped containers.
    class Scope {
      public:
        explicit Scope(const kivl_HeldAttribute &held)
        {
            kivl_AttributeContext::deferAttributes(&d_entry, &held);
        }
        ~Scope() { kivl_AttributeContext::removeDeferred(&d_entry); }

        Scope(const Scope &)            = delete;
        Scope &operator=(const Scope &) = delete;

      private:
        kivl_AttributeContext::DeferredEntry d_entry;
    };

    // The attribute `name` = `value`, pushed nowhere.
    kivl_HeldAttribute(const char *name, std::int64_t value)
    : d_name_p(name)
    , d_value(value)
    {
    }

    kivl_HeldAttribute(const kivl_HeldAttribute &)            = delete;
    kivl_HeldAttribute &operator=(const kivl_HeldAttribute &) = delete;

    // Whether `attribute` is the 64-bit integer attribute held.
    bool hasValue(const kivl_Attribute &attribute) const override;

    // Writes level * |spacesPerLevel| spaces (none for a negative level),
    // "[ ", the attribute, " ]", then a newline when `spacesPerLevel` is
    // not negative, else a single space.
    std::ostream &print(std::ostream &stream,
                        int           level          = 0,
                        int           spacesPerLevel = 4) const override;

    const char  *name() const { return d_name_p; }
    std::int64_t value() const { return d_value; }

  private:
    const char  *d_name_p;
    std::int64_t d_value;
};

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
