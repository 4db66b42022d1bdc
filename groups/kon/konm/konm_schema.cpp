/*
 * Creates, finds, copies and destroys the definitions of a schema. A definition is built in
 * write-once memory and reached through a vector by index, and a name map leads to that index. The
 * two create methods check the name against both maps and leave the construction to one shared
 * template. Assignment empties the schema and rebuilds it through the same create methods, so a
 * copy gets equal indexes and no pointers into its source. Definitions must be destroyed before
 * the write-once memory is released, an order that removeAll keeps for assignment and destruction
 * alike.
 */
#include <konm_schema.h>

#include <konm_elemtype.h>
#include <konm_fielddesc.h>

#include <kyrma_defaultallocator.h>

#include <new>

namespace {

// The common steps of creating a record or an enumeration: the slot is
// reserved, the name copied and entered, the definition made by `make`
// (index, name copy) and appended; the name entry is undone on failure.
template <class DEF, class MAKE>
DEF *createDefinition(
           std::pmr::vector<DEF *>                                *defs,
           std::pmr::map<const char *, int, konm_RecordDef::NameLess> *names,
           kyrma::Allocator                                       *writeOnce,
           const char                                             *name,
           const MAKE                                             &make)
{
    // Adding and removing a dummy forces the vector to have room for one more pointer. The
    // push_back after the construction then cannot throw, which would otherwise leave a finished
    // definition that no vector knows and nobody destroys.
    defs->push_back(nullptr);
    defs->pop_back();
    const int   index    = int(defs->size());
    // The map's keys are bare pointers, so the key must be this copy, which lives as long as the
    // definition, and not the caller's text.
    const char *nameCopy = writeOnce->copyText(name);
    // The end iterator stands for "nothing entered"; it stays valid when the map grows, so the
    // handler can compare against it.
    auto        entry    = names->end();
    try {
        if (nameCopy) {
            // The callers have already refused names in use, so this is a new entry; with a
            // duplicate, the handler would erase another definition's name.
            entry = names->emplace(nameCopy, index).first;
        }
        void *memory = writeOnce->allocate(sizeof(DEF));
        DEF  *def    = make(memory, index, nameCopy);
        defs->push_back(def);
        return def;
    }
    catch (...) {
        // Only the name entry is undone: without this it would lead to an index that has no
        // definition. The name copy and the definition's memory stay in the write-once allocator
        // until its next release.
        if (entry != names->end()) {
            names->erase(entry);
        }
        throw;
    }
}

}  // namespace

// The vectors and maps use the basic allocator directly because they grow and shrink, and so they
// outlast a release of the write-once memory. That allocator is declared first and is therefore
// destroyed last.
konm_Schema::konm_Schema(kyrma::Allocator *basicAllocator)
: d_writeOnceAllocator(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_records(d_allocator_p)
, d_recordNames(d_allocator_p)
, d_enumerations(d_allocator_p)
, d_enumerationNames(d_allocator_p)
{
}

// Because of the delegation the object counts as constructed before the assignment starts, so the
// destructor runs if copying throws.
konm_Schema::konm_Schema(const konm_Schema &original,
                         kyrma::Allocator  *basicAllocator)
: konm_Schema(basicAllocator)
{
    *this = original;
}

konm_Schema::~konm_Schema()
{
    // The vectors hold raw pointers and would not run the definitions' destructors themselves.
    removeAll();
}

bool konm_Schema::isNameTaken(const char *name) const
{
    // A null name is never taken, so a schema can hold several unnamed definitions; a record "A"
    // also blocks an enumeration "A".
    return name && (d_recordNames.count(name)
                    || d_enumerationNames.count(name));
}

konm_RecordDef *konm_Schema::createRecord(const char *name, int recordType)
{
    if (isNameTaken(name)) {
        return nullptr;
    }
    return createDefinition(
        &d_records, &d_recordNames, &d_writeOnceAllocator, name,
        [&](void *memory, int index, const char *nameCopy) {
            return new (memory) konm_RecordDef(this, index, nameCopy,
                                               recordType, d_allocator_p,
                                               &d_writeOnceAllocator);
        });
}

konm_EnumerationDef *konm_Schema::createEnumeration(const char *name)
{
    if (isNameTaken(name)) {
        return nullptr;
    }
    return createDefinition(
        &d_enumerations, &d_enumerationNames, &d_writeOnceAllocator, name,
        [&](void *memory, int index, const char *nameCopy) {
            return new (memory) konm_EnumerationDef(this, index, nameCopy,
                                                    &d_writeOnceAllocator);
        });
}

const konm_RecordDef *konm_Schema::lookupRecord(const char *name) const
{
    // A null name is answered before the map has to compare it with its keys.
    if (!name) {
        return nullptr;
    }
    auto entry = d_recordNames.find(name);
    return entry == d_recordNames.end() ? nullptr : d_records[entry->second];
}

konm_RecordDef *konm_Schema::lookupRecord(const char *name)
{
    // The const pointer selects the const overload; calling through this would recurse without
    // end. Casting the result back is allowed because the schema itself is not const here.
    const konm_Schema *self = this;
    return const_cast<konm_RecordDef *>(self->lookupRecord(name));
}

const konm_EnumerationDef *konm_Schema::lookupEnumeration(
                                                      const char *name) const
{
    if (!name) {
        return nullptr;
    }
    auto entry = d_enumerationNames.find(name);
    return entry == d_enumerationNames.end() ? nullptr
                                             : d_enumerations[entry->second];
}

konm_EnumerationDef *konm_Schema::lookupEnumeration(const char *name)
{
    const konm_Schema *self = this;
    return const_cast<konm_EnumerationDef *>(self->lookupEnumeration(name));
}

void konm_Schema::removeAll()
{
    for (konm_RecordDef *record : d_records) {
        // The definitions were constructed in place in write-once memory, so their destructors are
        // called by hand, and before the release below takes that memory away.
        record->~konm_RecordDef();
    }
    d_records.clear();
    // The keys point into the write-once memory, so the entries must not outlive it.
    d_recordNames.clear();
    for (konm_EnumerationDef *enumeration : d_enumerations) {
        enumeration->removeAll();
        enumeration->~konm_EnumerationDef();
    }
    d_enumerations.clear();
    d_enumerationNames.clear();
    d_writeOnceAllocator.release();
}

konm_Schema &konm_Schema::operator=(const konm_Schema &rhs)
{
    // Without this check, assigning a schema to itself would destroy the source before it is
    // copied.
    if (this != &rhs) {
        removeAll();
        try {
            copyFrom(rhs);
        }
        catch (...) {
            // A failure can come halfway through, with some fields or enumerators missing; the
            // partial copy is dropped so that it is not taken for a whole one.
            removeAll();
            throw;
        }
    }
    return *this;
}

void konm_Schema::copyFrom(const konm_Schema &rhs)
{
    // All records and enumerations are created before the first field, because a field may be
    // constrained by a later definition: a field of record 0 can refer to record 2. This schema is
    // empty at the start, so creation in order reproduces the indexes.
    for (int i = 0; i < rhs.numRecords(); ++i) {
        const konm_RecordDef &from = rhs.record(i);
        createRecord(from.recordName(), from.recordType());
    }
    for (int i = 0; i < rhs.numEnumerations(); ++i) {
        createEnumeration(rhs.enumeration(i).enumerationName());
    }
    for (int i = 0; i < rhs.numRecords(); ++i) {
        const konm_RecordDef &from = rhs.record(i);
        konm_RecordDef       &to   = record(i);
        for (int j = 0; j < from.numFields(); ++j) {
            const konm_FieldDef &field = from.field(j);
            konm_FieldDesc       desc(field.elemType(), d_allocator_p);
            desc.setIsNullable(field.isNullable());
            desc.setFormattingMode(field.formattingMode());
            desc.defaultValue().replaceValue(field.defaultValue());
            // Records that do not use ids pass the marker instead of an id, so that copying does
            // not turn them into records with ids.
            const int id = from.hasFieldIds() ? field.fieldId()
                                              : konm_RecordDef::k_NO_ID;
            konm_FieldDef *appended;
            if (const konm_EnumerationDef *enumeration =
                                               field.enumerationConstraint()) {
                // The constraint is translated by index: the source's enumeration 1 becomes
                // enumeration 1 of this schema. Keeping the source's pointer would tie the copy to
                // the lifetime of the other schema.
                appended = to.appendField(
                        desc,
                        &this->enumeration(enumeration->enumerationIndex()),
                        field.fieldName(),
                        id);
            }
            else {
                // Record constraints are translated by index in the same way; a field with no
                // constraint passes a null that is typed as a record pointer.
                const konm_RecordDef *constraint = field.recordConstraint();
                appended = to.appendField(
                        desc,
                        constraint ? &record(constraint->recordIndex())
                                   : static_cast<const konm_RecordDef *>(
                                                                    nullptr),
                        field.fieldName(),
                        id);
            }
            // The comparison is with the new record, since the constraint has been translated by
            // now. This overrides the flag copied from the source, and it applies to a list of the
            // record's own type, not to a cycle through a second record.
            if (appended && appended->elemType() == konm_ElemType::LIST
                && appended->recordConstraint() == &to) {
                appended->setIsNullable(true);
            }
        }
    }
    for (int i = 0; i < rhs.numEnumerations(); ++i) {
        konm_EnumerationDef &to = enumeration(i);
        // The two halves of an entry change places: the key of the id map is the second argument
        // of addEnumerator.
        for (const auto &entry : rhs.enumeration(i).ids()) {
            to.addEnumerator(entry.second, entry.first);
        }
    }
}
