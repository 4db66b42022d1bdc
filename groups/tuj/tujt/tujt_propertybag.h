#ifndef INCLUDED_TUJT_PROPERTYBAG
#define INCLUDED_TUJT_PROPERTYBAG

// The property model of template cells: a bag is an ordered list of named
// properties, each holding a value or a nested bag.  Change marks travel
// upward (a changed property marks its bag, the property owning that bag
// and so on to the top) so that a reader can skip unchanged branches;
// clearing a mark never travels.  A property knows its bag (`parent`) and
// a nested bag its property (`owner`); both are set when the item is
// placed, so copies never point into the source tree.
//
// Marks are stamped: the top bag of a tree keeps a clock, every mark
// written in the tree takes the next tick (the flag in its low bit), and
// marking or clearing a bag with everything below it is one stamp on that
// bag.  An item's mark is the latest of its own and those of the bags
// above it, so marking or clearing a template's cell costs the same
// however many properties it has.
//
// Thread safety: none; one thread (the script thread).
//
//   tujt::PropertyBag bag;
//   tujt::Property   *p = bag.add(tujt::Property(7, kemd::Datum::createInteger(1)));
//   p->setChanged(true);                   // bag.changed() is now true
//   tujt::PropertyBag::Iterator it(bag, true);
//   while (tujt::Property *q = it.next()) { report(*q); }

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrs_statictls.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace tujt {

class PropertyBag;

// Where an edit of a property is stored: nothing, a column index or a
// column name.
typedef std::variant<std::monostate, int, std::string> WriteBackColumn;

class Property {
  public:
    // Name indexes reported by a changed-only iteration whatever their mark.
    enum { k_CELL_ID = 79, k_ALWAYS_REPORTED = 120 };

    // A property holding a copy of `value` made with `allocator`.
    Property(int                    nameIndex,
             const kemd::Datum     &value,
             const WriteBackColumn &writeBackColumn = WriteBackColumn(),
             const std::string     &writeBackFormula = std::string(),
             kyrma::Allocator      *allocator        = nullptr);

    // A property whose value is a new bag copied from `source`.
    Property(int                    nameIndex,
             const PropertyBag     &source,
             const WriteBackColumn &writeBackColumn = WriteBackColumn(),
             const std::string     &writeBackFormula = std::string());

    // A copy of `source` placed in `parent` (may be null): not changed.
    Property(const Property   &source,
             PropertyBag      *parent,
             kyrma::Allocator *allocator = nullptr);

    Property(const Property &)            = delete;
    Property &operator=(const Property &) = delete;
    ~Property();

    // Sets the mark; a true mark also marks every bag and owning property
    // above, stopping at the first one already marked.  Inline for a
    // property of a top bag, as templates mark their cells' properties.
    inline void setChanged(bool flag);

    // Renames the property; a rename in a bag counts as a change of the
    // bag's shape (see `PropertyBag::shape`).
    void setPath(const std::string &path);

    // Replaces the value by a copy of `value` (a nested bag is released).
    // Always inline: templates write every property of every row they
    // show, and a large caller would otherwise call it.
    [[gnu::always_inline]] void setValue(const kemd::Datum &value)
    {
        ++s_writes;
        if (d_bag) {
            releaseBag();
        }
        d_value.assign(value);
    }

    // `setValue` of a datum that is its own copy (`isOwnCopy`), whose test
    // the caller made once for several stores; not counted as a write:
    // the caller counts its run of them with `countWrite`.
    // Laid out for a property of numbers: the compiler takes null pointers
    // for the rare case and would move the store out of line.
    void setOwnCopy(const kemd::Datum &value)
    {
        if (__builtin_expect(!d_bag && !d_value.datum().pointer(), 1)) {
            d_value.adopt(value);  // its own test is this one
            return;
        }
        if (d_bag) {
            releaseBag();
        }
        d_value.adopt(value);
    }

    // `setOwnCopy` of a property that holds an own copy already (neither
    // a bag nor a block), as its writer knows from its last store when no
    // write was counted since: nothing to test or release.
    [[gnu::always_inline]] void replaceOwnCopy(const kemd::Datum &value)
    {
        if (d_bag || d_value.datum().pointer()) {
            __builtin_unreachable();
        }
        d_value.adopt(value);
    }

    // `replaceOwnCopy` of the own copy of `word` and a null pointer: only
    // the word changes (see `kemd::ManagedDatum::replaceWord`).
    [[gnu::always_inline]] void replaceOwnWord(std::uint64_t word)
    {
        if (d_bag) {
            __builtin_unreachable();
        }
        d_value.replaceWord(word);
    }

    // Whether the property holds neither a bag nor a value that owns a
    // block: what `replaceOwnCopy` asks of it.
    bool ownsNothing() const { return !d_bag && !d_value.datum().pointer(); }

    // How many values were set on this thread's properties so far, any
    // property: a reader that saw the same count twice knows no value
    // changed in between.  Per thread, as properties belong to one thread.
    static std::uint64_t writeCount() { return s_writes; }

    // Counts one write (of one or more values) made without a count.
    static void countWrite() { ++s_writes; }

    int  nameIndex() const { return d_nameIndex; }
    inline bool changed() const;
    bool isBag() const { return d_bag != nullptr; }

    // The datum (null datum when the property holds a bag).
    const kemd::Datum &value() const { return d_value.datum(); }

    // The nested bag, or null.
    PropertyBag       *bag() { return d_bag.get(); }
    const PropertyBag *bag() const { return d_bag.get(); }

    PropertyBag            *parent() const { return d_parent_p; }
    const WriteBackColumn  &writeBackColumn() const { return d_writeBackColumn; }
    const std::string      &writeBackFormula() const { return d_writeBackFormula; }
    const std::string      &path() const { return d_path; }
    kyrma::Allocator       *allocator() const { return d_value.allocator(); }

  private:
    friend class PropertyBag;

    // Forgets the nested bag, which no longer points back here.
    void releaseBag();

    // `setChanged` of a property in a nested bag or in none.
    void setChangedInTree(bool flag);

    // Writes the own mark with the next tick of `root` (the top bag of the
    // tree; a property outside any bag keeps its flag alone).
    void stamp(PropertyBag *root, bool flag);

    // In the static TLS block (see `KYRS_STATIC_TLS`), so that a
    // template's pass keeps no values in saved registers around each count.
    static inline KYRS_STATIC_TLS std::uint64_t
        s_writes = 0;

    int                          d_nameIndex;
    kemd::ManagedDatum           d_value;
    std::shared_ptr<PropertyBag> d_bag;
    std::uint64_t                d_mark     = 0;  // tick << 1 | flag
    PropertyBag                 *d_parent_p = nullptr;
    WriteBackColumn              d_writeBackColumn;
    std::string                  d_writeBackFormula;
    std::string                  d_path;
};

class PropertyBag {
  public:
    // The properties in order.  The bag owns them; the first lies in the
    // bag itself, so that a reader of a cell's first property (as sinks
    // read a cell's value) reaches its value in one load from the bag.
    typedef std::vector<Property *> Properties;

    // Walks the properties of one bag in order; with `changedOnly` it skips
    // unmarked ones except names 79 and 120.
    class Iterator {
      public:
        explicit Iterator(const PropertyBag &bag, bool changedOnly = false)
        : d_bag_p(&bag)
        , d_changedOnly(changedOnly)
        {}

        // The next property, or null at the end.
        Property *next();

      private:
        const PropertyBag *d_bag_p;
        bool               d_changedOnly;
        std::size_t        d_next = 0;
    };

    explicit PropertyBag(kyrma::Allocator *allocator = nullptr);

    // A copy of `source` without marks, owned by `owner` (may be null).
    PropertyBag(const PropertyBag &source,
                Property          *owner,
                kyrma::Allocator  *allocator = nullptr);

    PropertyBag(const PropertyBag &)            = delete;
    PropertyBag &operator=(const PropertyBag &) = delete;
    ~PropertyBag();

    // Appends a copy of `property` placed in this bag; returns the copy.
    Property *add(const Property &property);

    // Marks (or clears) the bag and everything below it; nothing above.
    // Inline: templates mark and clear every cell of every row they show.
    [[gnu::always_inline]] void markAllChanged() { setAllChanged(true); }
    [[gnu::always_inline]] void clearChanged() { setAllChanged(false); }

    // The same two of a top bag (`owner()` null: a bag made without an
    // owner never gains one), for a caller that tested that once for
    // many calls.
    [[gnu::always_inline]] void markTopAllChanged() { d_all = tick() | 1u; }
    [[gnu::always_inline]] void clearTopChanged() { d_all = tick(); }

    // `clearChanged()`, then `property->setChanged(true)`: the same marks
    // and ticks.  Inline for a property of this bag when it is a top bag,
    // as templates queue a changed cell: its clearing is then the newest
    // mark of the tree, so the property and the bag both read unmarked
    // and take the next two ticks.
    [[gnu::always_inline]] void clearAndMark(Property *property)
    {
        if (__builtin_expect(d_owner_p != nullptr || property->d_parent_p != this, 0)) {
            clearChanged();
            property->setChanged(true);
            return;
        }
        d_all            = tick();
        property->d_mark = tick() | 1u;
        d_mark           = tick() | 1u;
    }

    // What a template's pass writes of a top bag and one property of it
    // for a row: `clearTopChanged()`, then `clearAndMark(property)` when
    // `changed`, then `markTopAllChanged()` when `whole`, in one step, with
    // the same marks and ticks.
    [[gnu::always_inline]] void markPassed(Property *property, bool changed, bool whole)
    {
        if (__builtin_expect(property->d_parent_p != this, 0)) {
            clearTopChanged();
            if (changed) {
                clearAndMark(property);
            }
            if (whole) {
                markTopAllChanged();
            }
            return;
        }
        std::uint64_t clock = d_clock + 2;
        if (changed) {
            property->d_mark = (clock + 4) | 1u;
            d_mark           = (clock + 6) | 1u;
            clock += 6;
        }
        if (whole) {
            clock += 2;
        }
        // The clearing's tick, when nothing followed it, or the whole
        // marking's, flagged; the mark's clearing (two ticks before the
        // property's) otherwise.
        d_all   = whole ? clock | 1u : changed ? clock - 4 : clock;
        d_clock = clock;
    }

    bool               changed() const
    {
        const std::uint64_t own = d_mark > d_all ? d_mark : d_all;
        return (d_owner_p ? latest(own, d_owner_p) : own) & 1u;
    }
    Property          *owner() const { return d_owner_p; }
    const Properties  &properties() const { return d_properties; }

    // A stamp of the bag's shape: its properties, their paths and which of
    // them hold bags, of the whole tree for a top bag.  Taken when the bag
    // is made and again (for the top of its tree) when a property is added
    // anywhere in the tree, renamed, or has its bag replaced by a value.
    // Stamps are unique in the process, so a reader that kept the address
    // and stamp of a top bag knows its shape is as it saw it while both
    // are the same.
    std::uint64_t      shape() const { return d_shape; }
    // The newest stamp the process took: while it stays the same, no bag
    // anywhere was made or changed its shape, so a reader that checked
    // the stamps of its bags need not check them again.
    static std::uint64_t newestShape() { return s_shapes.load(std::memory_order_relaxed); }
    std::size_t        size() const { return d_properties.size(); }
    // Inline: the first property is found without a load.
    Property *at(std::size_t i) const { return i == 0 ? first() : d_properties[i]; }
    kyrma::Allocator  *allocator() const { return d_allocator_p; }

    // The first property named `nameIndex` (this bag only), or null.
    Property *find(int nameIndex) const;

  private:
    friend class Property;

    // One stamp covers the bag and everything below it.  A top bag is
    // expected (templates mark their cells' own bags): the compiler takes
    // a null owner for the rare case and would jump out of line for it.
    [[gnu::always_inline]] void setAllChanged(bool flag)
    {
        PropertyBag *top = __builtin_expect(d_owner_p != nullptr, 0) ? root() : this;
        d_all            = top->tick() | (flag ? 1u : 0u);
    }

    // The top bag of this bag's tree: the first one up whose owner is in
    // no bag.
    PropertyBag *root();

    // The next tick of this (top) bag's clock, as a mark without the flag.
    std::uint64_t tick() { return d_clock += 2; }

    // A new shape stamp for the top of this bag's tree.
    void reshape();

    // The next stamp of the process.
    static std::uint64_t nextShape()
    {
        return s_shapes.fetch_add(1, std::memory_order_relaxed) + 1;
    }

    static inline std::atomic<std::uint64_t> s_shapes{0};

    // Places a copy of `source` at the end of the list: in the bag's own
    // slot when it is the first, else on the heap.
    Property *place(const Property &source);

    // Destroys every property, the list left empty.
    void destroyProperties();

    // The first property's slot (holding one while the bag is not empty).
    Property *first() const { return const_cast<Property *>(&d_first.property); }

    // Room for the first property, which the bag builds and destroys
    // itself.
    union FirstSlot {
        FirstSlot() {}
        ~FirstSlot() {}
        Property property;
    };

    // The latest of `mark` and the whole-bag marks of the bags above
    // `owner` (the owner of a bag), up to the top.
    static std::uint64_t latest(std::uint64_t mark, const Property *owner);

    kyrma::Allocator *d_allocator_p;
    Property         *d_owner_p = nullptr;
    std::uint64_t     d_mark    = 0;  // the bag's own, as a property's
    std::uint64_t     d_all     = 0;  // the last marking of everything below
    std::uint64_t     d_clock   = 0;  // read on the top bag only
    std::uint64_t     d_shape   = nextShape();  // see `shape`
    Properties        d_properties;  // the first is `&d_first.property`
    FirstSlot         d_first;
};

// Inline: changed-only iterations read every property of a bag, most of
// them in a top bag.
inline bool Property::changed() const
{
    const PropertyBag *bag = d_parent_p;
    if (!bag) {
        return d_mark & 1u;
    }
    const std::uint64_t mark = d_mark > bag->d_all ? d_mark : bag->d_all;
    return (bag->d_owner_p ? PropertyBag::latest(mark, bag->d_owner_p) : mark) & 1u;
}

inline void Property::setChanged(bool flag)
{
    PropertyBag *const bag = d_parent_p;
    if (!bag || bag->d_owner_p) {
        setChangedInTree(flag);
        return;
    }
    // The bag is the top of the tree: nothing above it to mark.
    if (changed() == flag) {
        return;
    }
    d_mark = bag->tick() | (flag ? 1u : 0u);
    if (flag && !bag->changed()) {
        bag->d_mark = bag->tick() | 1u;
    }
}

// Inline: readers call it for every property of every cell they show.
inline Property *PropertyBag::Iterator::next()
{
    const Properties &list = d_bag_p->d_properties;
    if (d_next >= list.size()) {
        return nullptr;  // the end, as a reader of every property asks it
    }
    // The latest whole-bag mark over the bag's properties, read once:
    // each property's own mark is then one load away from `changed()`.
    const std::uint64_t above = d_changedOnly && d_bag_p->d_owner_p
                                    ? PropertyBag::latest(d_bag_p->d_all, d_bag_p->d_owner_p)
                                    : d_bag_p->d_all;
    while (d_next < list.size()) {
        Property           *property = list[d_next++];
        const std::uint64_t mark     = property->d_mark > above ? property->d_mark : above;
        if (!d_changedOnly || (mark & 1u)
            || property->nameIndex() == Property::k_CELL_ID
            || property->nameIndex() == Property::k_ALWAYS_REPORTED) {
            return property;
        }
    }
    return nullptr;
}

}  // namespace tujt

#endif
