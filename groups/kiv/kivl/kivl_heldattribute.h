#ifndef INCLUDED_KIVL_HELDATTRIBUTE
#define INCLUDED_KIVL_HELDATTRIBUTE

// One 64-bit integer log attribute, made once and pushed around many
// scopes by its owner (`kivl_HeldAttribute::Scope`): what a view that
// pushes its "ObjectId" around every event keeps, so that a push is the
// deferred entry alone.  Observers see and print it exactly as the
// `kivl_ScopedAttribute` of the same name and value.
//
// Requires: `name` outlives it; it outlives its scopes.  Not copyable.
//
//   kivl_HeldAttribute objectId("ObjectId", std::int64_t(address));
//   {
//       kivl_HeldAttribute::Scope scope(objectId);
//       process(event);   // records logged here carry the attribute
//   }

#include <kivl_attributecontainer.h>
#include <kivl_attributecontext.h>

#include <cstdint>
#include <iosfwd>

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

    // The `Scope`s of COUNT held attributes (at most
    // `kivl_AttributeContext::k_MAX_RUN`), the first outermost, opened one
    // after another with nothing read in between: one deferred entry for
    // all of them, one removal.  `extend` adds one more scope inside.
    template <int COUNT>
    class RunScope {
      public:
        template <class... HELD>
        explicit RunScope(const HELD &...held)
        {
            static_assert(sizeof...(HELD) == COUNT);
            kivl_AttributeContext::deferRun(&d_run, &held...);
        }
        ~RunScope() { kivl_AttributeContext::removeDeferred(&d_run); }

        RunScope(const RunScope &)            = delete;
        RunScope &operator=(const RunScope &) = delete;

        // Pushes `held` inside the run as its `Scope` would, and returns
        // true; false, nothing done, once the context was read since the
        // run was opened (the caller opens `held`'s `Scope` then).  Once
        // only.
        //
        // Requires: COUNT below `k_MAX_RUN`; no scope opened since the
        // run and still open.
        bool extend(const kivl_HeldAttribute &held)
        {
            static_assert(COUNT < kivl_AttributeContext::k_MAX_RUN);
            return kivl_AttributeContext::extendRun(&d_run, COUNT, &held);
        }

      private:
        kivl_AttributeContext::DeferredRun d_run;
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

#endif
