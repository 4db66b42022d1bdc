#ifndef INCLUDED_MEFT_FIELDVISITOR
#define INCLUDED_MEFT_FIELDVISITOR

// The receivers of a one-pass read of an object's fields or an array's
// elements: told first how many there are, then given each in turn.  Script
// objects offer these reads (zukp::ScriptObject::visitFields and
// `visitElements`) so that converters need not ask for the names or the
// length and then read each one on its own, which costs the engine a
// context switch (and for fields a lookup) per value.
//
// Thread safety: as the reader that calls it.
//
//   struct Count : meft::FieldVisitor {
//       int n = 0;
//       bool visit(std::string_view, const kemd::Datum &) override { return ++n, true; }
//   };

#include <kemd_datum.h>

#include <string_view>

namespace meft {

class FieldVisitor {
  public:
    // Called once, before the fields, with how many will follow at most
    // (the walk stops early on a failure or when `visit` says so).  The
    // default ignores it.
    virtual void expect(int count);

    // One field: its UTF-8 name and its value, both valid during the call
    // only.  Returns false to stop the walk.
    virtual bool visit(std::string_view name, const kemd::Datum &value) = 0;

  protected:
    ~FieldVisitor();
};

class ElementVisitor {
  public:
    // Called once, before the elements, with the array's length.  The
    // default ignores it.
    virtual void expect(int count);

    // Element `index` (0, 1, ... in turn), valid during the call only.
    // Returns false to stop the walk.
    virtual bool visit(int index, const kemd::Datum &value) = 0;

  protected:
    ~ElementVisitor();
};

}  // namespace meft

#endif
