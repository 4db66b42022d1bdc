#ifndef INCLUDED_TUZXA_PROPERTYBAG
#define INCLUDED_TUZXA_PROPERTYBAG

// The parameters of an algorithm: an ordered list of named properties, each
// empty, a datum or a nested bag.  Script parameters become a bag (an object
// a bag of named properties, an array one of unnamed ones) and native
// plug-ins read one through their adaptor; the factory and the algorithm
// receive it.
//
// Properties and nested bags are held through shared pointers made in place
// (one allocation each, from the owner's allocator), so a property handed
// out by `addProperty` stays where it is while the bag lives.  Copies are
// deep: a copied bag never shares a property or a nested bag with its
// original.
//
// Thread safety: a plain value; one thread at a time.
//
//   tuzxa::PropertyBag bag(allocator);
//   tuzxa::Property *window = bag.addProperty();
//   window->setName("window");
//   window->setDatum(kemd::Datum::createInteger(20));
//   unsigned at = 0;
//   const tuzxa::Property *found = bag.findProperty("window", &at);  // at == 0

#include <kemd_manageddatum.h>

#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace tuzxa {

class PropertyBag;

// One named property of a bag.
class Property {
  public:
    enum Kind {
        e_EMPTY = 0,
        e_DATUM = 1,
        e_BAG   = 2
    };

    // Empty, no name, on `basicAllocator` (null: the default allocator).
    explicit Property(kyrma::Allocator *basicAllocator = nullptr);

    // A deep copy of `original` (name, datum or nested bag) on
    // `basicAllocator`.
    Property(const Property &original, kyrma::Allocator *basicAllocator = nullptr);

    // The value and name of a deep copy of `rhs`; the allocator stays.
    Property &operator=(const Property &rhs);

    ~Property();

    void                    setName(std::string_view name);
    const std::pmr::string &name() const { return d_name; }

    // The value becomes a copy of `value` in this property's allocator (the
    // earlier value destroyed first).
    void setDatum(const kemd::Datum &value);

    // The value becomes a new bag, a deep copy of `bag`.
    void setBag(const PropertyBag &bag);

    // Destroys the value: the property is empty again (the name stays).
    void reset();

    Kind kind() const { return Kind(d_value.index()); }

    // The datum of a datum property; null for the other kinds.
    const kemd::Datum *datum() const;

    // The nested bag of a bag property; null for the other kinds.
    const PropertyBag *bag() const;
    PropertyBag       *bag();

    kyrma::Allocator *allocator() const { return d_allocator_p; }

  private:
    typedef std::variant<std::monostate,
                         kemd::ManagedDatum,
                         std::shared_ptr<PropertyBag>>
        Value;

    void copyValue(const Property &original);

    Value             d_value;
    kyrma::Allocator *d_allocator_p;
    std::pmr::string  d_name;
};

class PropertyBag {
  public:
    // No properties, on `basicAllocator` (null: the default allocator).
    explicit PropertyBag(kyrma::Allocator *basicAllocator = nullptr);

    // A deep copy of `original` on `basicAllocator`: entry i is a new
    // property copied from the original's entry i.
    PropertyBag(const PropertyBag &original,
                kyrma::Allocator  *basicAllocator = nullptr);

    // Replaces the properties by deep copies of `rhs`'s; the allocator
    // stays.
    PropertyBag &operator=(const PropertyBag &rhs);

    ~PropertyBag();

    // Appends a new empty, unnamed property and returns it; the bag keeps
    // it.
    Property *addProperty();

    // The first property from `*startIndex` on (0 when `startIndex` is null)
    // whose name equals `name` byte for byte; its index is written back into
    // `*startIndex` when found.  Null when none (no wrap-around; a start at or
    // beyond the end finds nothing).
    Property       *findProperty(std::string_view name, unsigned *startIndex = nullptr);
    const Property *findProperty(std::string_view name,
                                 unsigned        *startIndex = nullptr) const;

    int numProperties() const { return int(d_properties.size()); }

    // The property at `index`, in [0, numProperties()).
    Property       *property(int index) { return d_properties[index].get(); }
    const Property *property(int index) const { return d_properties[index].get(); }

    kyrma::Allocator *allocator() const;

  private:
    void copyProperties(const PropertyBag &original);

    std::pmr::vector<std::shared_ptr<Property>> d_properties;
};

}  // namespace tuzxa

#endif
