/*
 * Builds, copies and tears down trees in which properties sit in bags and may own nested bags.
 * Placing an item copies it, links the copy to its new bag or owner, and recurses through nested
 * bags. Every bag finds its tree's top through those links, and the top's clock and shape stamp
 * serve the whole tree. Links must therefore be set before a tick is taken, and cut before a bag
 * outlives its owner.
 */
#include <tujt_propertybag.h>

#include <kyrma_defaultallocator.h>

#include <memory>
#include <new>

namespace tujt {

Property::Property(int                    nameIndex,
                   const kemd::Datum     &value,
                   const WriteBackColumn &writeBackColumn,
                   const std::string     &writeBackFormula,
                   kyrma::Allocator      *allocator)
: d_nameIndex(nameIndex)
, d_value(kyrma::DefaultAllocator::orDefault(allocator))
, d_writeBackColumn(writeBackColumn)
, d_writeBackFormula(writeBackFormula)
{
    d_value.assign(value);
}

Property::Property(int                    nameIndex,
                   const PropertyBag     &source,
                   const WriteBackColumn &writeBackColumn,
                   const std::string     &writeBackFormula)
: d_nameIndex(nameIndex)
, d_value(kyrma::DefaultAllocator::orDefault(nullptr))
, d_writeBackColumn(writeBackColumn)
, d_writeBackFormula(writeBackFormula)
{
    // This property is in no bag yet, so the new bag's climb to the root ends at that bag, which
    // ticks its own clock.
    d_bag = std::make_shared<PropertyBag>(source, this, d_value.allocator());
}

Property::Property(const Property   &source,
                   PropertyBag      *parent,
                   kyrma::Allocator *allocator)
: d_nameIndex(source.d_nameIndex)
, d_value(kyrma::DefaultAllocator::orDefault(allocator))
, d_parent_p(parent)
, d_writeBackColumn(source.d_writeBackColumn)
, d_writeBackFormula(source.d_writeBackFormula)
, d_path(source.d_path)
{
    // Newer than every mark above, so that it reads unchanged.
    if (parent) {
        d_mark = parent->root()->tick();
    }
    if (source.d_bag) {
        d_bag = std::make_shared<PropertyBag>(*source.d_bag, this,
                                              d_value.allocator());
    }
    else {
        d_value.assign(source.d_value.datum());
    }
}

Property::~Property()
{
    // A nested bag a reader still holds must not point at a dead owner.
    if (d_bag) {
        d_bag->d_owner_p = nullptr;
    }
}

void Property::stamp(PropertyBag *root, bool flag)
{
    // Ticks are even, leaving the low bit for the flag: in a tree whose clock is 12, marking
    // writes 14 | 1 = 15. Outside any bag, where `root` is null, only the low bit changes.
    d_mark = (d_parent_p ? root->tick() : d_mark & ~std::uint64_t(1)) | (flag ? 1u : 0u);
}

void Property::setChangedInTree(bool flag)
{
    if (changed() == flag) {
        return;
    }
    PropertyBag *const root = d_parent_p ? d_parent_p->root() : nullptr;
    stamp(root, flag);
    if (!flag) {
        return;
    }
    // Each level takes a later tick than the one below it, so its mark also outranks an earlier
    // clearing of a bag above.
    for (PropertyBag *bag = d_parent_p; bag && !bag->changed();) {
        bag->d_mark     = root->tick() | 1u;
        Property *owner = bag->d_owner_p;
        if (!owner || owner->changed()) {
            return;
        }
        owner->stamp(root, true);
        bag = owner->d_parent_p;
    }
}

void Property::setPath(const std::string &path)
{
    d_path = path;
    if (d_parent_p) {
        d_parent_p->reshape();
    }
}

void Property::releaseBag()
{
    // Needs a nested bag. The link is cut first because other holders may keep the bag alive; it
    // is then the top of its own tree.
    d_bag->d_owner_p = nullptr;
    d_bag.reset();
    if (d_parent_p) {
        d_parent_p->reshape();
    }
}

PropertyBag::PropertyBag(kyrma::Allocator *allocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
{}

PropertyBag::PropertyBag(const PropertyBag &source,
                         Property          *owner,
                         kyrma::Allocator  *allocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
, d_owner_p(owner)
{
    // Newer than every mark above (the owner is placed already).
    d_mark = d_all = root()->tick();
    d_properties.reserve(source.d_properties.size());
    try {
        for (const Property *property : source.d_properties) {
            place(*property);
        }
    }
    catch (...) {
        // The destructor does not run for a bag whose constructor throws, and the list holds plain
        // pointers, so the copies made so far are ended here.
        destroyProperties();
        throw;
    }
}

PropertyBag::~PropertyBag() { destroyProperties(); }

void PropertyBag::destroyProperties()
{
    // Stops before index 0, which lies inside the bag and must be ended in place, not deleted.
    for (std::size_t i = d_properties.size(); i-- > 1;) {
        delete d_properties[i];
    }
    if (!d_properties.empty()) {
        d_first.property.~Property();
    }
    d_properties.clear();
}

Property *PropertyBag::place(const Property &source)
{
    if (d_properties.empty()) {
        Property *placed = new (first()) Property(source, this, d_allocator_p);
        try {
            d_properties.push_back(placed);
        }
        catch (...) {
            placed->~Property();
            throw;
        }
        return placed;
    }
    // Held by a unique pointer until the list has taken it, since `push_back` may throw.
    auto placed = std::make_unique<Property>(source, this, d_allocator_p);
    d_properties.push_back(placed.get());
    return placed.release();
}

Property *PropertyBag::add(const Property &property)
{
    Property *placed = place(property);
    reshape();
    return placed;
}

void PropertyBag::reshape()
{
    root()->d_shape = nextShape();
}

PropertyBag *PropertyBag::root()
{
    PropertyBag *bag = this;
    while (bag->d_owner_p && bag->d_owner_p->d_parent_p) {
        bag = bag->d_owner_p->d_parent_p;
    }
    return bag;
}

std::uint64_t PropertyBag::latest(std::uint64_t mark, const Property *owner)
{
    // Starts above the owner's bag's contents, so callers fold in the nested bag's own marks
    // first. The larger number wins and brings its flag: 13 (marked) against a later 14 gives 14,
    // unchanged.
    for (const PropertyBag *bag = owner->d_parent_p; bag;) {
        mark  = bag->d_all > mark ? bag->d_all : mark;
        owner = bag->d_owner_p;
        if (!owner) {
            break;
        }
        bag = owner->d_parent_p;
    }
    return mark;
}

Property *PropertyBag::find(int nameIndex) const
{
    // With duplicate names the earliest placed is returned; nested bags are not searched.
    for (Property *property : d_properties) {
        if (property->nameIndex() == nameIndex) {
            return property;
        }
    }
    return nullptr;
}

}  // namespace tujt
