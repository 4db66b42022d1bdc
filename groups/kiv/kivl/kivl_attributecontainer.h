#ifndef INCLUDED_KIVL_ATTRIBUTECONTAINER
#define INCLUDED_KIVL_ATTRIBUTECONTAINER

// The protocol of a container of log attributes (name/value pairs) that
// code pushes on its thread's attribute context for the length of a scope,
// for observers to read.
//
// Thread safety: a container is used by the thread whose context holds it.
//
//   struct Request : kivl_AttributeContainer {
//       bool hasValue(const kivl_Attribute &a) const override;
//       std::ostream &print(std::ostream &, int, int) const override; };

#include <iosfwd>

class kivl_Attribute;

class kivl_AttributeContainer {
  public:
    // Inline: a scoped container ends around every event a view
    // processes, and a call would cost more than its pop.
    virtual ~kivl_AttributeContainer() = default;

    // Whether the container holds an attribute equal to `attribute`.
    virtual bool hasValue(const kivl_Attribute &attribute) const = 0;

    // Prints the attributes by the print convention (level, spacesPerLevel);
    // returns `stream`.
    virtual std::ostream &print(std::ostream &stream,
                                int           level          = 0,
                                int           spacesPerLevel = 4) const = 0;
};

#endif
