/*
 * Builds deep copies of property trees, each on the allocator of the object that receives it.
 * Copying a bag copies each Property, whose copyValue goes through setDatum or setBag; setBag
 * copies a whole bag again, so the two classes recurse until no nested bag is left. Setters and
 * assignments finish the new copy before they release the old value. Lookups return plain pointers
 * to what the bag or property still owns.
 */
#include <tuzxa_propertybag.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

namespace tuzxa {
namespace {

// The allocator is used twice: for the memory block and as the last constructor argument, so the
// object's own contents come from it too. TYPE must therefore accept an allocator last.
template <class TYPE, class... ARGS>
std::shared_ptr<TYPE> makeInPlace(kyrma::Allocator *allocator, ARGS &&...arguments)
{
    // Object and count block in one allocation from the owner's allocator.
    return std::allocate_shared<TYPE>(std::pmr::polymorphic_allocator<TYPE>(allocator),
                                      std::forward<ARGS>(arguments)...,
                                      allocator);
}

}  // namespace

// Property

Property::Property(kyrma::Allocator *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_name(d_allocator_p)
{}

Property::Property(const Property &original, kyrma::Allocator *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_name(original.d_name, d_allocator_p)
{
    copyValue(original);
}

Property &Property::operator=(const Property &rhs)
{
    if (this != &rhs) {
        // Copy first: `rhs` may live inside this property's nested bag.
        Property copy(rhs, d_allocator_p);
        d_name = copy.d_name;
        d_value = std::move(copy.d_value);
    }
    return *this;
}

Property::~Property() = default;

void Property::copyValue(const Property &original)
{
    if (const kemd::Datum *value = original.datum()) {
        setDatum(*value);
    }
    else if (const PropertyBag *nested = original.bag()) {
        setBag(*nested);
    }
    else {
        reset();
    }
}

void Property::setName(std::string_view name)
{
    d_name.assign(name.data(), name.size());
}

void Property::setDatum(const kemd::Datum &value)
{
    // The copy is made before the old value goes: `value` may be part of it.
    kemd::ManagedDatum copy(d_allocator_p);
    copy.assign(value);
    d_value.emplace<kemd::ManagedDatum>(std::move(copy));
}

void Property::setBag(const PropertyBag &bag)
{
    // Copied before d_value changes, so `bag` may be the nested bag held now or one inside it.
    std::shared_ptr<PropertyBag> copy = makeInPlace<PropertyBag>(d_allocator_p, bag);
    d_value = std::move(copy);
}

void Property::reset()
{
    d_value.emplace<std::monostate>();
}

const kemd::Datum *Property::datum() const
{
    // get_if gives null for another kind. The result points into d_value, so it holds only until
    // the value is next set, assigned or reset.
    const kemd::ManagedDatum *value = std::get_if<kemd::ManagedDatum>(&d_value);
    return value ? &value->datum() : nullptr;
}

const PropertyBag *Property::bag() const
{
    const std::shared_ptr<PropertyBag> *value =
        std::get_if<std::shared_ptr<PropertyBag>>(&d_value);
    return value ? value->get() : nullptr;
}

PropertyBag *Property::bag()
{
    std::shared_ptr<PropertyBag> *value = std::get_if<std::shared_ptr<PropertyBag>>(&d_value);
    return value ? value->get() : nullptr;
}

// PropertyBag

PropertyBag::PropertyBag(kyrma::Allocator *basicAllocator)
: d_properties(kyrma::DefaultAllocator::orDefault(basicAllocator))
{}

PropertyBag::PropertyBag(const PropertyBag &original, kyrma::Allocator *basicAllocator)
: d_properties(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
    copyProperties(original);
}

PropertyBag &PropertyBag::operator=(const PropertyBag &rhs)
{
    if (this != &rhs) {
        PropertyBag copy(rhs, allocator());
        // Swapping pmr vectors is defined only for equal allocators, which holds because `copy`
        // was built on allocator(). The old properties die with `copy`, after `rhs` has been read.
        d_properties.swap(copy.d_properties);
    }
    return *this;
}

PropertyBag::~PropertyBag() = default;

void PropertyBag::copyProperties(const PropertyBag &original)
{
    d_properties.reserve(original.d_properties.size());
    for (const std::shared_ptr<Property> &property : original.d_properties) {
        d_properties.push_back(makeInPlace<Property>(allocator(), *property));
    }
}

kyrma::Allocator *PropertyBag::allocator() const
{
    return static_cast<kyrma::Allocator *>(d_properties.get_allocator().resource());
}

Property *PropertyBag::addProperty()
{
    d_properties.push_back(makeInPlace<Property>(allocator()));
    return d_properties.back().get();
}

Property *PropertyBag::findProperty(std::string_view name, unsigned *startIndex)
{
    // The const reference selects the const overload; a call through `this` would recurse without
    // end.
    const PropertyBag &self = *this;
    return const_cast<Property *>(self.findProperty(name, startIndex));
}

const Property *PropertyBag::findProperty(std::string_view name, unsigned *startIndex) const
{
    const std::size_t start = startIndex ? *startIndex : 0;
    // The start itself is searched: with "x" at 0 and 2, starting at 0 gives 0 again until the
    // caller raises the index to 1, which gives 2. Without a match the index keeps its value.
    for (std::size_t i = start; i < d_properties.size(); ++i) {
        if (std::string_view(d_properties[i]->name()) == name) {
            if (startIndex) {
                *startIndex = unsigned(i);
            }
            return d_properties[i].get();
        }
    }
    return nullptr;
}

}  // namespace tuzxa
