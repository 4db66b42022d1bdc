#include <tujt_propertybag.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using kemd::Datum;
using tujt::Property;
using tujt::PropertyBag;

// top: [1: 10, 2: {3: {4: 40}, 5: 50}]
struct Tree {
    PropertyBag top;
    Property   *outer = nullptr;
    Property   *inner = nullptr;
    Property   *deep  = nullptr;
    Property   *side  = nullptr;

    Tree()
    {
        top.add(Property(1, Datum::createInteger(10)));
        PropertyBag empty;
        outer = top.add(Property(2, empty));
        inner = outer->bag()->add(Property(3, empty));
        deep  = inner->bag()->add(Property(4, Datum::createInteger(40)));
        side  = outer->bag()->add(Property(5, Datum::createInteger(50)));
    }
};

std::vector<int> names(const PropertyBag &bag, bool changedOnly)
{
    std::vector<int>      result;
    PropertyBag::Iterator it(bag, changedOnly);
    while (Property *p = it.next()) {
        result.push_back(p->nameIndex());
    }
    return result;
}

TEST(PropertyBag, PlacedItemsPointAtTheirBagAndOwner)
{
    Tree t;
    EXPECT_EQ(&t.top, t.outer->parent());
    EXPECT_EQ(t.outer, t.outer->bag()->owner());
    EXPECT_EQ(t.inner->bag(), t.deep->parent());
    EXPECT_EQ(nullptr, t.top.owner());
    EXPECT_EQ(Datum::createInteger(40), t.deep->value());
}

TEST(PropertyBag, SettingADeepMarkMarksEveryLevelAboveButClearingDoesNot)
{
    Tree t;
    t.deep->setChanged(true);
    EXPECT_TRUE(t.inner->bag()->changed());
    EXPECT_TRUE(t.inner->changed());
    EXPECT_TRUE(t.outer->bag()->changed());
    EXPECT_TRUE(t.outer->changed());
    EXPECT_TRUE(t.top.changed());
    EXPECT_FALSE(t.side->changed());

    t.deep->setChanged(false);
    EXPECT_FALSE(t.deep->changed());
    EXPECT_TRUE(t.inner->changed());
    EXPECT_TRUE(t.top.changed());
}

TEST(PropertyBag, MarkingStopsAtTheFirstBagAlreadyMarked)
{
    Tree t;
    t.inner->bag()->markAllChanged();   // marks below only
    EXPECT_FALSE(t.outer->changed());
    t.deep->setChanged(false);
    t.deep->setChanged(true);   // its bag is marked already: stops there
    EXPECT_FALSE(t.outer->changed());
    EXPECT_FALSE(t.top.changed());
}

TEST(PropertyBag, MarkAllAndClearWalkTheWholeTree)
{
    Tree t;
    t.top.markAllChanged();
    for (Property *p : {t.outer, t.inner, t.deep, t.side}) {
        EXPECT_TRUE(p->changed());
    }
    t.top.clearChanged();
    for (Property *p : {t.outer, t.inner, t.deep, t.side}) {
        EXPECT_FALSE(p->changed());
    }
    EXPECT_FALSE(t.inner->bag()->changed());
    EXPECT_FALSE(t.top.changed());
}

TEST(PropertyBag, ACopyHasNoMarksAndPointsIntoItself)
{
    Tree t;
    t.deep->setPath("1/0/0");
    t.top.markAllChanged();
    PropertyBag copy(t.top, nullptr);
    ASSERT_EQ(2u, copy.size());
    EXPECT_FALSE(copy.changed());
    Property *outer = copy.at(1);
    EXPECT_FALSE(outer->changed());
    EXPECT_NE(t.outer->bag(), outer->bag());
    EXPECT_EQ(outer, outer->bag()->owner());
    Property *deep = outer->bag()->at(0)->bag()->at(0);
    EXPECT_EQ("1/0/0", deep->path());
    EXPECT_EQ(Datum::createInteger(40), deep->value());
    EXPECT_FALSE(deep->changed());
    deep->setChanged(true);
    EXPECT_TRUE(copy.changed());
    t.top.clearChanged();
    deep->setValue(Datum::createInteger(41));
    EXPECT_EQ(Datum::createInteger(40), t.deep->value());
    EXPECT_FALSE(t.top.changed());
}

TEST(PropertyBag, ChangedOnlyIterationAlwaysYields79And120)
{
    PropertyBag bag;
    for (int name : {5, 79, 6, 120, 7}) {
        bag.add(Property(name, Datum::createInteger(name)));
    }
    EXPECT_EQ((std::vector<int>{5, 79, 6, 120, 7}), names(bag, false));
    EXPECT_EQ((std::vector<int>{79, 120}), names(bag, true));
    bag.at(2)->setChanged(true);
    EXPECT_EQ((std::vector<int>{79, 6, 120}), names(bag, true));
    EXPECT_EQ(bag.at(1), bag.find(79));
    EXPECT_EQ(nullptr, bag.find(99));
    PropertyBag empty;
    EXPECT_TRUE(names(empty, true).empty());
}

TEST(PropertyBag, StringValuesAreCopiedIntoTheProperty)
{
    std::string text(100, 'x');
    Datum       source = Datum::copyString(text, nullptr);
    Property    p(9, source, std::string("Col"), "__newValue * 2");
    Datum::destroy(source, nullptr);
    EXPECT_EQ(text, p.value().theString());
    EXPECT_EQ("Col", std::get<std::string>(p.writeBackColumn()));
    PropertyBag bag;
    Property   *copy = bag.add(p);
    EXPECT_EQ(text, copy->value().theString());
    EXPECT_EQ("__newValue * 2", copy->writeBackFormula());
}

TEST(PropertyBag, SetValuesCountAsWritesMarksAndCopiesDoNot)
{
    Tree                t;
    const std::uint64_t start = Property::writeCount();
    t.top.markAllChanged();
    t.deep->setChanged(true);
    t.top.clearChanged();
    PropertyBag copy(t.top, nullptr);
    copy.add(Property(6, Datum::createInteger(60)));
    EXPECT_EQ(start, Property::writeCount());
    t.deep->setValue(Datum::createInteger(41));
    EXPECT_EQ(start + 1, Property::writeCount());
    t.deep->setValue(Datum::createInteger(41));  // the same value: still a write
    EXPECT_EQ(start + 2, Property::writeCount());
    // A run of own copies counts as its writer says.
    t.side->setOwnCopy(Datum::createDouble(2.5));
    t.deep->setOwnCopy(Datum::createDouble(3.5));
    EXPECT_EQ(start + 2, Property::writeCount());
    Property::countWrite();
    EXPECT_EQ(start + 3, Property::writeCount());
}

TEST(PropertyBag, AnOwnCopySetsTheValueAsACopyWould)
{
    const Datum values[] = {Datum::createInteger(-3), Datum::createDouble(0.25),
                            Datum::createDouble(-0.0), Datum::createInteger(0)};
    for (const Datum &value : values) {
        ASSERT_TRUE(value.isOwnCopy());
        Tree a, b;
        a.outer->setValue(value);  // releases the nested bag
        b.outer->setOwnCopy(value);
        EXPECT_FALSE(b.outer->isBag());
        EXPECT_EQ(nullptr, b.outer->bag());
        EXPECT_EQ(a.outer->value().word(), b.outer->value().word());
        EXPECT_EQ(nullptr, b.outer->value().pointer());
        // Over a value that owns a block.
        const Datum text = Datum::copyString(std::string(40, 's'), nullptr);
        Property    p(1, text);
        Datum::destroy(text, nullptr);
        ASSERT_NE(nullptr, p.value().pointer());
        p.setOwnCopy(value);
        EXPECT_EQ(value.word(), p.value().word());
        EXPECT_EQ(nullptr, p.value().pointer());
    }
}

// The marks as a flag per item, set and cleared item by item: what every
// reader of `changed()` answered before marks were stamped.
class FlagModel {
  public:
    bool get(const void *item) const
    {
        const auto found = d_flags.find(item);
        return found != d_flags.end() && found->second;
    }

    void setChanged(Property *p, bool flag)
    {
        if (get(p) == flag) {
            return;
        }
        d_flags[p] = flag;
        if (!flag) {
            return;
        }
        for (PropertyBag *bag = p->parent(); bag && !get(bag);) {
            d_flags[bag]    = true;
            Property *owner = bag->owner();
            if (!owner || get(owner)) {
                return;
            }
            d_flags[owner] = true;
            bag            = owner->parent();
        }
    }

    void setAll(const PropertyBag *bag, bool flag)
    {
        d_flags[bag] = flag;
        for (std::size_t i = 0; i < bag->size(); ++i) {
            d_flags[bag->at(i)] = flag;
            if (bag->at(i)->bag()) {
                setAll(bag->at(i)->bag(), flag);
            }
        }
    }

    // Forgets the items of a bag about to go (their addresses may serve
    // new items, which start unmarked).
    void forget(const PropertyBag *bag)
    {
        d_flags.erase(bag);
        for (std::size_t i = 0; i < bag->size(); ++i) {
            d_flags.erase(bag->at(i));
            if (bag->at(i)->bag()) {
                forget(bag->at(i)->bag());
            }
        }
    }

  private:
    std::map<const void *, bool> d_flags;
};

void collect(PropertyBag *bag, std::vector<PropertyBag *> *bags, std::vector<Property *> *items)
{
    bags->push_back(bag);
    for (std::size_t i = 0; i < bag->size(); ++i) {
        items->push_back(bag->at(i));
        if (bag->at(i)->bag()) {
            collect(bag->at(i)->bag(), bags, items);
        }
    }
}

// Every item's mark and every bag's changed-only iteration as the model
// has them.
void expectAsModel(const FlagModel &model, PropertyBag *top, Property *holder, int step)
{
    std::vector<PropertyBag *> bags;
    std::vector<Property *>    items{holder};
    collect(top, &bags, &items);
    collect(holder->bag(), &bags, &items);
    for (Property *p : items) {
        ASSERT_EQ(model.get(p), p->changed()) << "step " << step << " name " << p->nameIndex();
    }
    for (PropertyBag *bag : bags) {
        ASSERT_EQ(model.get(bag), bag->changed()) << "step " << step;
        std::vector<int> expected;
        for (std::size_t i = 0; i < bag->size(); ++i) {
            const Property *p = bag->at(i);
            if (model.get(p) || p->nameIndex() == Property::k_CELL_ID
                || p->nameIndex() == Property::k_ALWAYS_REPORTED) {
                expected.push_back(p->nameIndex());
            }
        }
        ASSERT_EQ(expected, names(*bag, true)) << "step " << step;
    }
}

TEST(PropertyBag, StampedMarksAnswerAsFlagsSetItemByItem)
{
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::mt19937 random(seed);
        const auto   pick = [&](std::size_t n) {
            return std::size_t(std::uniform_int_distribution<std::size_t>(0, n - 1)(random));
        };
        FlagModel   model;
        PropertyBag top;
        PropertyBag empty;
        Property    holder(0, empty);  // a bag whose owner is in no bag
        int         name = 1;
        for (int step = 0; step < 300; ++step) {
            std::vector<PropertyBag *> bags;
            std::vector<Property *>    items;
            collect(&top, &bags, &items);
            collect(holder.bag(), &bags, &items);
            const std::size_t choice = pick(10);
            if (choice < 3 || items.empty()) {
                // Grow: a value, a nested bag, or a name always reported.
                PropertyBag *bag   = bags[pick(bags.size())];
                const int    which = int(pick(4));
                if (which == 0) {
                    bag->add(Property(name++, empty));
                }
                else {
                    bag->add(Property(which == 1 ? Property::k_CELL_ID : name++,
                                      Datum::createInteger(step)));
                }
            }
            else if (choice < 6) {
                Property  *p    = items[pick(items.size())];
                const bool flag = pick(3) != 0;
                model.setChanged(p, flag);
                p->setChanged(flag);
            }
            else if (choice < 8) {
                PropertyBag *bag  = bags[pick(bags.size())];
                const bool   flag = pick(2) != 0;
                model.setAll(bag, flag);
                flag ? bag->markAllChanged() : bag->clearChanged();
            }
            else if (choice < 9) {
                // A new value in place of a nested bag drops the bag.
                Property *p = items[pick(items.size())];
                if (p->bag()) {
                    model.forget(p->bag());
                }
                p->setValue(Datum::createInteger(step));
            }
            else {
                PropertyBag copy(top, nullptr);
                std::vector<PropertyBag *> copyBags;
                std::vector<Property *>    copyItems;
                collect(&copy, &copyBags, &copyItems);
                for (Property *p : copyItems) {
                    ASSERT_FALSE(p->changed());
                }
                if (!copyItems.empty()) {
                    copyItems[pick(copyItems.size())]->setChanged(true);
                    EXPECT_TRUE(copy.changed());
                }
            }
            expectAsModel(model, &top, &holder, step);
        }
    }
}

// What a bag should hold, as plain lists: each property's name and value
// (or nested list), in order.
struct ListModel {
    struct Item {
        int                        name;
        std::string                text;  // a string value, or empty: `number`
        int                        number;
        std::unique_ptr<ListModel> nested;
    };
    std::vector<Item> items;

    std::unique_ptr<ListModel> copy() const
    {
        auto result = std::make_unique<ListModel>();
        for (const Item &item : items) {
            result->items.push_back(
                Item{item.name, item.text, item.number,
                     item.nested ? item.nested->copy() : nullptr});
        }
        return result;
    }
};

// The bag answers as the model: size, every way to reach a property (the
// list, `at`, `find`, the iteration), the links back, values and nesting.
void expectAsList(const ListModel &model, const PropertyBag &bag, Property *owner,
                  const std::string &where)
{
    ASSERT_EQ(model.items.size(), bag.size()) << where;
    ASSERT_EQ(model.items.size(), bag.properties().size()) << where;
    ASSERT_EQ(owner, bag.owner()) << where;
    PropertyBag::Iterator it(bag);
    for (std::size_t i = 0; i < model.items.size(); ++i) {
        const ListModel::Item &item = model.items[i];
        Property              *p    = bag.at(i);
        const std::string      at   = where + "/" + std::to_string(i);
        ASSERT_EQ(p, bag.properties()[i]) << at;
        ASSERT_EQ(p, it.next()) << at;
        ASSERT_EQ(&bag, p->parent()) << at;
        ASSERT_EQ(item.name, p->nameIndex()) << at;
        const Property *found = bag.find(item.name);
        for (std::size_t j = 0; j < i; ++j) {
            if (model.items[j].name == item.name) {
                p = bag.at(j);  // the first of that name is found
                break;
            }
        }
        ASSERT_EQ(p, found) << at;
        p = bag.at(i);
        ASSERT_EQ(bool(item.nested), p->isBag()) << at;
        if (item.nested) {
            expectAsList(*item.nested, *p->bag(), p, at);
        }
        else if (!item.text.empty()) {
            ASSERT_EQ(Datum::e_STRING, p->value().type()) << at;
            ASSERT_EQ(item.text, p->value().theString()) << at;
        }
        else {
            ASSERT_EQ(Datum::createInteger(item.number), p->value()) << at;
        }
    }
    ASSERT_EQ(nullptr, it.next()) << where;
}

// Random trees grown by adds (values owning blocks or not, nested bags
// copied from bags of the tree), values replacing nested bags and copies
// of bags and of properties, against plain lists; every property keeps its
// address while its bag lives, the first (held in the bag) as the others.
TEST(PropertyBag, PropertiesAnswerAsAPlainListThroughAddsDropsAndCopies)
{
    for (unsigned seed = 1; seed <= 20; ++seed) {
        std::mt19937 random(seed);
        const auto   pick = [&](std::size_t n) {
            return std::size_t(std::uniform_int_distribution<std::size_t>(0, n - 1)(random));
        };
        ListModel   model;
        PropertyBag top;
        std::vector<std::pair<Property *, const PropertyBag *>> placed;  // and its bag
        for (int step = 0; step < 150; ++step) {
            std::vector<PropertyBag *> bags;
            std::vector<Property *>    items;
            collect(&top, &bags, &items);
            // The model's lists in the same walk order as `bags`.
            std::vector<ListModel *> lists;
            const std::function<void(ListModel *)> walk = [&](ListModel *list) {
                lists.push_back(list);
                for (ListModel::Item &item : list->items) {
                    if (item.nested) {
                        walk(item.nested.get());
                    }
                }
            };
            walk(&model);
            ASSERT_EQ(bags.size(), lists.size());
            const std::size_t choice = pick(10);
            const int         name   = int(pick(6));  // names repeat, for `find`
            if (choice < 4 || items.empty()) {
                // A string owning a block, or a number.
                const std::size_t b    = pick(bags.size());
                const std::string text = pick(3) == 0 ? std::string(20 + step % 7, 'a') : "";
                const Datum value = text.empty() ? Datum::createInteger(step)
                                                 : Datum::copyString(text, nullptr);
                placed.emplace_back(bags[b]->add(Property(name, value)), bags[b]);
                lists[b]->items.push_back(ListModel::Item{name, text, step, nullptr});
                if (value.pointer()) {
                    Datum::destroy(value, nullptr);  // the property holds a copy
                }
            }
            else if (choice < 6) {
                // A nested bag copied from any bag of the tree, even its own.
                const std::size_t b      = pick(bags.size());
                const std::size_t source = pick(bags.size());
                std::unique_ptr<ListModel> nested = lists[source]->copy();
                placed.emplace_back(bags[b]->add(Property(name, *bags[source])), bags[b]);
                lists[b]->items.push_back(ListModel::Item{name, "", 0, std::move(nested)});
            }
            else if (choice < 8) {
                // A value in place of whatever the property holds.
                const std::size_t b = pick(bags.size());
                if (lists[b]->items.empty()) {
                    continue;
                }
                const std::size_t i = pick(lists[b]->items.size());
                if (PropertyBag *gone = bags[b]->at(i)->bag()) {
                    // Its properties go with it, and their addresses may
                    // serve new ones.
                    std::vector<PropertyBag *> goneBags;
                    std::vector<Property *>    goneItems;
                    collect(gone, &goneBags, &goneItems);
                    std::erase_if(placed, [&](const auto &entry) {
                        return std::find(goneBags.begin(), goneBags.end(), entry.second)
                               != goneBags.end();
                    });
                }
                bags[b]->at(i)->setValue(Datum::createInteger(-step));
                ListModel::Item &item = lists[b]->items[i];
                item.nested.reset();
                item.text.clear();
                item.number = -step;
            }
            else if (choice < 9) {
                PropertyBag copy(top, nullptr);
                expectAsList(model, copy, nullptr, "copy " + std::to_string(step));
            }
            else {
                Property *source = items[pick(items.size())];
                Property  copy(*source, nullptr);
                ASSERT_EQ(source->nameIndex(), copy.nameIndex());
                ASSERT_EQ(nullptr, copy.parent());
                ASSERT_EQ(source->isBag(), copy.isBag());
                if (source->isBag()) {
                    ASSERT_EQ(source->bag()->size(), copy.bag()->size());
                    ASSERT_EQ(&copy, copy.bag()->owner());
                }
                else {
                    ASSERT_TRUE(source->value() == copy.value());
                }
            }
            expectAsList(model, top, nullptr, "step " + std::to_string(step));
        }
        // Addresses handed out by `add` still name their properties, in their
        // bags.
        std::vector<PropertyBag *> bags;
        std::vector<Property *>    items;
        collect(&top, &bags, &items);
        for (const auto &[property, bag] : placed) {
            EXPECT_NE(items.end(), std::find(items.begin(), items.end(), property));
            EXPECT_EQ(bag, property->parent());
        }
    }
}

// A bag cleared with one of its properties marked right after, in one
// call, reads as the two calls leave it, then and after any later marks:
// random trees take random marks, clearings and values, with that call on
// a property of the bag itself (a top bag or not) or of another bag.
TEST(PropertyBag, ClearingAndMarkingOnePropertyAnswersAsBothCalls)
{
    int own = 0, other = 0;
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::mt19937 random(seed);
        const auto   pick = [&](std::size_t n) {
            return std::size_t(std::uniform_int_distribution<std::size_t>(0, n - 1)(random));
        };
        FlagModel   model;
        PropertyBag top;
        PropertyBag empty;
        Property    holder(0, empty);
        int         name = 1;
        for (int step = 0; step < 300; ++step) {
            std::vector<PropertyBag *> bags;
            std::vector<Property *>    items;
            collect(&top, &bags, &items);
            collect(holder.bag(), &bags, &items);
            const std::size_t choice = pick(10);
            if (choice < 3 || items.empty()) {
                PropertyBag *bag = bags[pick(bags.size())];
                if (pick(4) == 0) {
                    bag->add(Property(name++, empty));
                }
                else {
                    bag->add(Property(name++, Datum::createInteger(step)));
                }
            }
            else if (choice < 5) {
                Property  *p    = items[pick(items.size())];
                const bool flag = pick(3) != 0;
                model.setChanged(p, flag);
                p->setChanged(flag);
            }
            else if (choice < 6) {
                PropertyBag *bag  = bags[pick(bags.size())];
                const bool   flag = pick(2) != 0;
                model.setAll(bag, flag);
                flag ? bag->markAllChanged() : bag->clearChanged();
            }
            else {
                // Mostly a property of the bag itself, else any property.
                PropertyBag *bag = bags[pick(bags.size())];
                Property    *p   = bag->size() > 0 && pick(4) != 0 ? bag->at(pick(bag->size()))
                                                                   : items[pick(items.size())];
                (p->parent() == bag && !bag->owner() ? own : other) += 1;
                model.setAll(bag, false);
                model.setChanged(p, true);
                bag->clearAndMark(p);
            }
            expectAsModel(model, &top, &holder, step);
        }
    }
    // Both the inline case and the others were taken.
    EXPECT_LT(300, own);
    EXPECT_LT(500, other);
}

// A template's pass over a top bag in one call (`markPassed`) reads as
// the calls it stands for leave it (`clearTopChanged`, then `clearAndMark`
// when changed, then `markTopAllChanged` when whole), then and after any
// later marks: random trees and marks as above, each pass with a property
// of the top bag (or now and then of another bag) and every combination
// of its two flags.
TEST(PropertyBag, APassOverATopBagAnswersAsTheCallsItStandsFor)
{
    int own = 0, other = 0, combinations[4] = {};
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::mt19937 random(seed);
        const auto   pick = [&](std::size_t n) {
            return std::size_t(std::uniform_int_distribution<std::size_t>(0, n - 1)(random));
        };
        FlagModel   model;
        PropertyBag top;
        PropertyBag empty;
        Property    holder(0, empty);
        int         name = 1;
        for (int step = 0; step < 300; ++step) {
            std::vector<PropertyBag *> bags;
            std::vector<Property *>    items;
            collect(&top, &bags, &items);
            collect(holder.bag(), &bags, &items);
            const std::size_t choice = pick(10);
            if (choice < 3 || items.empty()) {
                PropertyBag *bag = bags[pick(bags.size())];
                bag->add(Property(name++, Datum::createInteger(step)));
            }
            else if (choice < 5) {
                Property  *p    = items[pick(items.size())];
                const bool flag = pick(3) != 0;
                model.setChanged(p, flag);
                p->setChanged(flag);
            }
            else if (choice < 6) {
                PropertyBag *bag  = bags[pick(bags.size())];
                const bool   flag = pick(2) != 0;
                model.setAll(bag, flag);
                flag ? bag->markAllChanged() : bag->clearChanged();
            }
            else {
                Property *p = top.size() > 0 && pick(4) != 0 ? top.at(pick(top.size()))
                                                             : items[pick(items.size())];
                const bool changed = pick(2) != 0;
                const bool whole   = pick(2) != 0;
                (p->parent() == &top ? own : other) += 1;
                combinations[(changed ? 2 : 0) + (whole ? 1 : 0)] += 1;
                model.setAll(&top, false);
                if (changed) {
                    model.setAll(&top, false);
                    model.setChanged(p, true);
                }
                if (whole) {
                    model.setAll(&top, true);
                }
                top.markPassed(p, changed, whole);
            }
            expectAsModel(model, &top, &holder, step);
        }
    }
    // The inline case and the others were taken, with every combination.
    EXPECT_LT(300, own);
    EXPECT_LT(100, other);
    for (int count : combinations) {
        EXPECT_LT(100, count);
    }
}

// The shape stamp of a top bag moves with every change of its tree's
// structure (a property added at any depth, renamed, a nested bag
// replaced by a value) and with nothing else (values, marks, copies made
// of it); every bag made gets a stamp no other bag had.  The newest stamp
// of the process is the last one taken (by the change, or by the copy and
// its nested bag), and stays where it was through anything that takes
// none.
TEST(PropertyBag, TheShapeStampMovesWithTheStructureOnly)
{
    enum Change { e_VALUE, e_MARK, e_MARK_ALL, e_COPY, e_ADD_TOP, e_ADD_NESTED,
                  e_RENAME_TOP, e_RENAME_NESTED, e_RENAME_LOOSE, e_DROP_BAG };
    const struct {
        Change change;
        bool   moves;
    } k_CASES[] = {
        {e_VALUE, false},      {e_MARK, false},          {e_MARK_ALL, false},
        {e_COPY, false},       {e_ADD_TOP, true},        {e_ADD_NESTED, true},
        {e_RENAME_TOP, true},  {e_RENAME_NESTED, true},  {e_RENAME_LOOSE, false},
        {e_DROP_BAG, true},
    };
    std::vector<std::uint64_t> seen;
    for (const auto &c : k_CASES) {
        PropertyBag top;
        Property   *value = top.add(Property(1, Datum::createInteger(1)));
        PropertyBag inner;
        inner.add(Property(2, Datum::createInteger(2)));
        Property          *holder = top.add(Property(3, inner));
        PropertyBag       *nested = holder->bag();
        const std::uint64_t before = top.shape();
        seen.push_back(before);
        seen.push_back(nested->shape());
        Property            loose(4, Datum::createInteger(4));
        const std::uint64_t newestBefore = PropertyBag::newestShape();
        std::uint64_t       newestAfter  = newestBefore;
        switch (c.change) {
          case e_VALUE: value->setValue(Datum::createInteger(5)); break;
          case e_MARK: nested->at(0)->setChanged(true); break;
          case e_MARK_ALL: top.markAllChanged(); break;
          case e_COPY: {
            PropertyBag copy(top, nullptr);
            seen.push_back(copy.shape());
            newestAfter = copy.at(1)->bag()->shape();  // made after its top
            EXPECT_LT(copy.shape(), newestAfter);
          } break;
          case e_ADD_TOP: top.add(Property(6, Datum::createInteger(6))); break;
          case e_ADD_NESTED: nested->add(Property(7, Datum::createInteger(7))); break;
          case e_RENAME_TOP: value->setPath("a"); break;
          case e_RENAME_NESTED: nested->at(0)->setPath("b/c"); break;
          case e_RENAME_LOOSE: loose.setPath("d"); break;
          case e_DROP_BAG: holder->setValue(Datum::createInteger(8)); break;
        }
        EXPECT_EQ(c.moves, top.shape() != before) << c.change;
        if (c.moves) {
            seen.push_back(top.shape());
            newestAfter = top.shape();
        }
        EXPECT_EQ(newestAfter, PropertyBag::newestShape()) << c.change;
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen.end(), std::adjacent_find(seen.begin(), seen.end()));
}

}  // namespace
