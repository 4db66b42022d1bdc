/*
 * Joins the records of several sections into one continuous numbering and gives each section its
 * own instance of every named template. Each section entry holds the offset of its first record,
 * and `d_numRows` holds the total. A section's events gather in its entry until no section is
 * pending; they are then merged into one event in the joint numbering. That event goes to the
 * listener at once or, inside a transaction, is folded with others until `endTransaction`.
 * Attached cursors form a linked list and are told when sections, records or templates change.
 */
#include <tujg_recordtemplatetranslator.h>

#include <tujg_eventlistener.h>
#include <tujg_recordcellcursor.h>
#include <tujg_recordevent.h>
#include <tujg_recordtemplatetranslatorsection.h>

#include <tukp_instrumentor.h>
#include <tukp_instrumentorguard.h>
#include <tukp_table.h>
#include <tukpi_nullinstrumentor.h>
#include <tukt_tableeventutil.h>

#include <kivl_log.h>
#include <kyrma_defaultallocator.h>

#include <algorithm>
#include <cctype>
#include <cstring>

KIVL_LOG_SET_CATEGORY("tujg.RecordTemplateTranslator");

namespace tujg {
namespace {

// The blocks the pool's chunks are carved from: 8 KiB doubling to 1 MiB,
// each size taken once; a set-up needs the first few, and chunks past them
// are blocks of their own as before.
constexpr std::size_t k_FIRST_CHUNK_BLOCK = 8192;
// This is 1,048,576 bytes, seven doublings above the first block.
constexpr std::size_t k_MAX_CHUNK_BLOCK   = std::size_t(1) << 20;

}  // close unnamed namespace

RecordTemplateTranslator::CountedPool::CountedPool(int               numPools,
                                                   size_type         maxChunkSize,
                                                   kyrma::Allocator *chunkAllocator,
                                                   kyrma::Allocator *basicAllocator)
: d_multipool(numPools, maxChunkSize, chunkAllocator, basicAllocator)
{}

void *RecordTemplateTranslator::CountedPool::allocate(size_type size)
{
    void *block = d_multipool.allocate(size);
    // The comparison adds 1 or 0, so a null result is not counted.
    d_numBlocksInUse += block != nullptr;
    return block;
}

void RecordTemplateTranslator::CountedPool::deallocate(void *address)
{
    // Mirrors `allocate`: a null address was never counted, so it must not lower the count.
    d_numBlocksInUse -= address != nullptr;
    d_multipool.deallocate(address);
}

void RecordTemplateTranslator::CountedPool::release()
{
    d_multipool.release();
    // All blocks went at once without passing through `deallocate`, so the count is set rather
    // than lowered. A block from before this point must not be deallocated afterwards.
    d_numBlocksInUse = 0;
}

RecordTemplateTranslator::RecordTemplateTranslator(kyrma::Allocator *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_chunks(k_FIRST_CHUNK_BLOCK, k_MAX_CHUNK_BLOCK, d_allocator_p)
// The pools' chunks, a source's set-up (30-odd requests of growing size,
// several large), are carved in sequence from a few growing blocks, given
// back only as the pool goes (pools give chunks back only all at once);
// the oversized blocks (the row states' and value caches' pools) come and
// go on the heap.
, d_pool(kemma::Multipool::k_DEFAULT_NUM_POOLS, 0, &d_chunks, d_allocator_p)
, d_instrumentor_p(tukpi::NullInstrumentorUtil::instance())
, d_sectionsById(&d_pool)
, d_namesById(&d_pool)
, d_idsByName(&d_pool)
, d_transactionEvents(d_allocator_p)
{}

RecordTemplateTranslator::~RecordTemplateTranslator()
{
    // Sections and their entries were built on `d_pool`, so they go here, in the body, while the
    // pool member still exists. Each entry leaves the list before it is deleted.
    while (!d_sections.empty()) {
        SectionEntry *entry = d_sections.back();
        d_sections.pop_back();
        delete entry->section;
        delete entry;
    }
}

// ------------------------------ templates ----------------------------------

int RecordTemplateTranslator::addTemplate(const std::string                        &name,
                                          kyrma::ManagedPtr<RecordTemplateFactory> *factory)
{
    const std::string key = RecordTemplateTranslatorSection::lowerCaseName(name);
    // A taken name fails before anything is moved, so the caller still holds its factory.
    if (d_templates.count(key)) {
        return -1;
    }
    TemplateEntry &entry = d_templates[key];
    entry.id             = d_nextTemplateId++;
    entry.factory =
        std::make_shared<kyrma::ManagedPtr<RecordTemplateFactory>>(std::move(*factory));
    // Sections already present get their own instance now; sections inserted later get theirs in
    // `insertSection`.
    for (SectionEntry *section : d_sections) {
        section->section->addTemplate(key, (*entry.factory)->createTemplate());
    }
    return 0;
}

int RecordTemplateTranslator::replaceTemplate(const std::string &name,
                                              kyrma::ManagedPtr<RecordTemplateFactory> *factory)
{
    auto it = d_templates.find(RecordTemplateTranslatorSection::lowerCaseName(name));
    if (it == d_templates.end()) {
        return -1;
    }
    // The old factory may own what its templates share.
    std::shared_ptr<kyrma::ManagedPtr<RecordTemplateFactory>> old = it->second.factory;
    // A replacement takes a fresh id, so the id tells the new template from the one that had the
    // same name.
    it->second.id      = d_nextTemplateId++;
    it->second.factory =
        std::make_shared<kyrma::ManagedPtr<RecordTemplateFactory>>(std::move(*factory));
    for (SectionEntry *section : d_sections) {
        // Whatever the section leaves in `t` is destroyed at the end of each pass, while `old`
        // still holds the previous factory.
        kyrma::ManagedPtr<RecordTemplate> t = (*it->second.factory)->createTemplate();
        section->section->replaceTemplate(it->first, &t);
    }
    // Told last, when every section already has the new template.
    forgetTemplates();
    return 0;
}

int RecordTemplateTranslator::removeTemplate(const std::string &name)
{
    auto it = d_templates.find(RecordTemplateTranslatorSection::lowerCaseName(name));
    if (it == d_templates.end()) {
        return -1;
    }
    // The sections drop their templates before the entry is erased: the loop reads the key through
    // `it`, and the factory should outlast what it made.
    for (SectionEntry *section : d_sections) {
        section->section->removeTemplate(it->first);
    }
    d_templates.erase(it);
    forgetTemplates();
    return 0;
}

bool RecordTemplateTranslator::hasTemplate(const std::string &name) const
{
    return d_templates.count(RecordTemplateTranslatorSection::lowerCaseName(name)) != 0;
}

// ------------------------------- sections ----------------------------------

int RecordTemplateTranslator::insertSection(
                          int                                       index,
                          kyrma::ManagedPtr<RecordTemplateFactory>  defaultFactory,
                          Selectors                                 selectors,
                          kyrma::ManagedPtr<tukp::Table>            table)
{
    // An index equal to the number of sections is valid and appends.
    if (index < 0 || index > numSections()) {
        KIVL_LOGF_ERROR("section index %d outside 0 .. %d", index, numSections());
        return -1;
    }
    d_instrumentor_p->begin("insertSection");
    tukp::InstrumentorGuard scope(d_instrumentor_p);
    auto *section = new RecordTemplateTranslatorSection(std::move(defaultFactory), this,
                                                        &d_pool);
    if (d_useGetColumnIndexFast) {
        section->setUseGetColumnIndexFast(true);
    }
    section->setInstrumentor(d_instrumentor_p);
    // The section gets its templates and selectors before its table, so they are in place when the
    // first rows arrive.
    for (auto &entry : d_templates) {
        section->addTemplate(entry.first, (*entry.second.factory)->createTemplate());
    }
    for (auto &selector : selectors) {
        if (selector) {
            section->addSelector(std::move(selector));
        }
    }
    auto *entry      = new SectionEntry(&d_pool);
    entry->section   = section;
    // The new section starts where the one it displaces starts, or at the end. With offsets 0 and
    // 5 and 8 records in all, inserting at index 1 gives offset 5, and at index 2 gives 8. It
    // counts as empty for now, so no other offset moves.
    entry->rowOffset = index < numSections() ? d_sections[std::size_t(index)]->rowOffset
                                             : d_numRows;
    entry->id        = d_nextSectionId;
    d_sections.insert(d_sections.begin() + index, entry);
    for (RecordCellCursor *cursor = d_cursors; cursor; cursor = cursor->d_nextCursor_p) {
        cursor->sectionInserted(index);
    }
    // The entry must already be in `d_sections`: an event the section sends from here is matched
    // to it by `processSectionEvent`. This method changes neither `d_numRows` nor the later
    // offsets; `combineSectionEvents` does that from the reported inserts.
    section->setTable(std::move(table));
    d_sectionsById[d_nextSectionId++] = section;
    return 0;
}

int RecordTemplateTranslator::removeSection(int index)
{
    if (index < 0 || index >= numSections()) {
        KIVL_LOGF_ERROR("no section %d of %d to remove", index, numSections());
        return -1;
    }
    SectionEntry *entry  = d_sections[std::size_t(index)];
    // The count and offset are saved now because the event below is built after the section is
    // gone.
    const int     n      = entry->section->numRecords();
    const int     offset = entry->rowOffset;
    // With counts 3, 5 and 4 the offsets are 0, 3 and 8. Removing index 1 moves the last section
    // to 3, lowers the total to 7, and reports a delete of 5 records at 3.
    for (std::size_t i = std::size_t(index) + 1; i < d_sections.size(); ++i) {
        d_sections[i]->rowOffset -= n;
    }
    d_numRows -= n;
    d_sections.erase(d_sections.begin() + index);
    d_sectionsById.erase(entry->id);
    // Cursors hear of it while the section is still alive, since they are handed its pointer, but
    // after it has left the list and the offsets are final.
    for (RecordCellCursor *cursor = d_cursors; cursor; cursor = cursor->d_nextCursor_p) {
        cursor->sectionRemoved(index, entry->section);
    }
    delete entry->section;
    delete entry;
    // Reported after all the bookkeeping, so a listener that reads back sees the new numbering.
    if (d_listener_p) {
        RecordEventBuilder builder(d_allocator_p);
        builder.deletes.push_back(tukt::IndexRange{offset, n});
        const RecordEvent &event = builder.event();
        if (d_transactionActive) {
            d_transactionEvents.add(event);
        }
        else {
            d_listener_p->processEvent(event);
        }
    }
    return 0;
}

void RecordTemplateTranslator::forgetTemplates() const
{
    // The next link is read after the call, so a cursor must not be destroyed inside its own
    // callback. The same holds for the other loops over cursors.
    for (RecordCellCursor *cursor = d_cursors; cursor; cursor = cursor->d_nextCursor_p) {
        cursor->templatesChanged();
    }
}

void RecordTemplateTranslator::renumberCursors() const
{
    for (RecordCellCursor *cursor = d_cursors; cursor; cursor = cursor->d_nextCursor_p) {
        cursor->sectionsRenumbered();
    }
}

void RecordTemplateTranslator::tellRowsChanging(
                                  const RecordTemplateTranslatorSection *section) const
{
    for (RecordCellCursor *cursor = d_cursors; cursor; cursor = cursor->d_nextCursor_p) {
        cursor->rowsChanging(section);
    }
}

void RecordTemplateTranslator::tellRowGoing(const RecordTemplateTranslatorSection *section,
                                            const void                            *state,
                                            bool                                   removed) const
{
    // `state` is only passed through; nothing here reads what it points to.
    for (RecordCellCursor *cursor = d_cursors; cursor; cursor = cursor->d_nextCursor_p) {
        cursor->rowGoing(section, state, removed);
    }
}

void RecordTemplateTranslator::attachCursor(RecordCellCursor *cursor) const
{
    // The links live in the cursors themselves, so attaching allocates nothing and the newest
    // cursor comes first.
    cursor->d_nextCursor_p = d_cursors;
    d_cursors              = cursor;
}

void RecordTemplateTranslator::detachCursor(RecordCellCursor *cursor) const
{
    // Cursors end in the reverse order they began, mostly: the first link.
    RecordCellCursor **link = &d_cursors;
    // `link` points at the pointer to change, so the head needs no special case. The cursor must
    // be attached: the loop has no test for the end of the list.
    while (*link != cursor) {
        link = &(*link)->d_nextCursor_p;
    }
    *link = cursor->d_nextCursor_p;
}

RecordTemplateTranslator::SectionEntry *
RecordTemplateTranslator::entryOf(const RecordTemplateTranslatorSection *section) const
{
    for (SectionEntry *entry : d_sections) {
        if (entry->section == section) {
            return entry;
        }
    }
    return nullptr;
}

void RecordTemplateTranslator::markSectionPending(
                                     const RecordTemplateTranslatorSection *section)
{
    // Holds back the merged event until this section has reported; `processSectionEvent` clears
    // the mark. An unknown section is ignored.
    if (SectionEntry *entry = entryOf(section)) {
        entry->pending = true;
    }
}

void RecordTemplateTranslator::processSectionEvent(
                                     const RecordTemplateTranslatorSection *section,
                                     const RecordEvent                     &event)
{
    SectionEntry *entry = entryOf(section);
    if (!entry) {
        // A section reporting while it is set up (before its entry is in
        // place) has nothing to report yet.
        return;
    }
    if (entry->accumulated.isEmpty()) {
        entry->accumulated.assign(event);
    }
    else {
        // A second report before delivery is folded in, as both are relative to different states
        // of the section.
        foldSectionEvent(entry, event);
    }
    entry->pending = false;
    // If two sections are pending, the first report stays in its entry and returns here; the
    // second one finds no mark left and delivers both as one event.
    for (const SectionEntry *other : d_sections) {
        if (other->pending) {
            return;
        }
    }
    RecordEventBuilder combined(d_allocator_p);
    // Runs even without a listener, because it also brings the offsets, `d_numRows` and the
    // cursors up to date.
    combineSectionEvents(&combined);
    const RecordEvent &merged = combined.event();
    if (!merged.isEmpty() && d_listener_p) {
        beginDelivery();
        if (d_transactionActive) {
            d_transactionEvents.add(merged);
        }
        else {
            d_listener_p->processEvent(merged);
        }
        endDelivery();
    }
    // Cleared only after delivery, and in every entry, so that no report is merged twice.
    for (SectionEntry *other : d_sections) {
        other->accumulated.clear();
    }
}

void RecordTemplateTranslator::foldSectionEvent(SectionEntry *entry, const RecordEvent &event)
{
    // The section's records before its first report: its count now, its
    // reports' inserts taken out and their deletes put back.
    int before = entry->section->numRecords();
    for (const RecordEvent &report : {entry->accumulated.event(), event}) {
        for (const tukt::IndexRange &range : report.inserts) {
            before -= std::max(range.count, 0);
        }
        for (const tukt::IndexRange &range : report.deletes) {
            before += std::max(range.count, 0);
        }
    }
    RecordEventCollector collector(d_allocator_p);
    // The collector starts from that earlier count and takes the reports in the order they came,
    // giving one event relative to the state before the first.
    collector.reset(before);
    collector.add(entry->accumulated.event());
    collector.add(event);
    // Emptied only once its old event has been added, since the result is written into the same
    // builder.
    entry->accumulated.clear();
    collector.collect(&entry->accumulated);
}

void RecordTemplateTranslator::combineSectionEvents(RecordEventBuilder *builder)
{
    builder->clear();
    const std::size_t count = d_sections.size();
    // Deletes, last section first, each at its offset before any delete.
    for (std::size_t i = count; i-- > 0;) {
        // Going backwards, a section's deletes lower only the offsets of sections already handled,
        // so `entry.rowOffset` is still the original one here.
        SectionEntry &entry = *d_sections[i];
        int           sum   = 0;
        for (const tukt::IndexRange &range : entry.accumulated.deletes) {
            const tukt::IndexRange shifted = tukt::IndexRange::shifted(range, entry.rowOffset);
            // Ranges arrive from high to low, so a range ending where the last one begins extends
            // it downwards. With offsets 0 and 5, deleting 2 records at local 0 of the second
            // section gives 5..6; deleting 2 at local 3 of the first gives 3..4, and the two
            // become 4 records at 3.
            if (!builder->deletes.empty()
                && shifted.position + shifted.count == builder->deletes.back().position) {
                builder->deletes.back().position = shifted.position;
                builder->deletes.back().count += shifted.count;
            }
            else {
                builder->deletes.push_back(shifted);
            }
            sum += range.count;
        }
        if (sum != 0) {
            for (std::size_t j = i + 1; j < count; ++j) {
                d_sections[j]->rowOffset -= sum;
            }
            d_numRows -= sum;
        }
    }
    for (SectionEntry *entry : d_sections) {
        // Offsets now include all deletes but no inserts, which is the numbering moves are
        // reported in. A move stays within its section, so no offset changes.
        for (const tukt::IndexMove &move : entry->accumulated.moves) {
            builder->moves.push_back(tukt::IndexMove::shifted(move, entry->rowOffset));
        }
    }
    for (std::size_t i = count; i-- > 0;) {
        SectionEntry &entry = *d_sections[i];
        int           sum   = 0;
        for (const tukt::IndexRange &range : entry.accumulated.inserts) {
            // Again last section first, so each insert uses an offset not yet raised by earlier
            // sections. With offsets 0 and 5 and one insert at local 0 in each, the event lists 5,
            // then 0, and the second section ends at offset 6.
            builder->inserts.push_back(tukt::IndexRange::shifted(range, entry.rowOffset));
            sum += range.count;
        }
        if (sum != 0) {
            for (std::size_t j = i + 1; j < count; ++j) {
                d_sections[j]->rowOffset += sum;
            }
            d_numRows += sum;
        }
    }
    // Updates ascending (the sections' own are), in the final numbering.
    for (SectionEntry *entry : d_sections) {
        for (const tukt::IndexRange &range : entry->accumulated.updates) {
            tukt::TableEventUtil::appendRange(
                &builder->updates, tukt::IndexRange::shifted(range, entry->rowOffset));
        }
    }
    // A record inserted by this same event is not reported as updated too; the positions compare
    // directly because both are in the joint numbering.
    tukt::TableEventUtil::removeInsertedPositions(
        &builder->updates, tukt::Span<tukt::IndexRange>(builder->inserts));
    if (d_cursors) {
        // Must follow all the offset changes above, as cursors are to renumber from the final
        // offsets.
        for (RecordCellCursor *cursor = d_cursors; cursor; cursor = cursor->d_nextCursor_p) {
            cursor->sectionRecordsChanged();
        }
        renumberCursors();
    }
}

void RecordTemplateTranslator::beginDelivery()
{
    // Paired with `endDelivery` around the hand-over in `processSectionEvent`. It covers all
    // sections, including those that reported nothing.
    for (SectionEntry *entry : d_sections) {
        entry->section->clearReadSlotStates();
    }
}

void RecordTemplateTranslator::endDelivery()
{
    for (SectionEntry *entry : d_sections) {
        entry->section->clearReadDirtyMasks();
    }
}

// ------------------------------ transactions --------------------------------

void RecordTemplateTranslator::beginTransaction()
{
    // Transactions don't nest: a second begin is ignored, and the first `endTransaction` closes
    // the whole.
    if (d_transactionActive) {
        return;
    }
    // The scope spans the whole transaction here, or only its end when split. The flag must keep
    // its value in between, or the begin calls and the guard's end would not pair up.
    if (!d_splitTransactionScopes) {
        d_instrumentor_p->begin("transaction");
    }
    // Each transaction folds its own events over the records as they are.
    d_transactionEvents.reset(d_numRows);
    d_transactionActive = true;
}

void RecordTemplateTranslator::endTransaction()
{
    if (!d_transactionActive) {
        return;
    }
    if (d_splitTransactionScopes) {
        d_instrumentor_p->begin("endTransaction");
    }
    // The scope opened above, or the one `beginTransaction` opened.
    tukp::InstrumentorGuard scope(d_instrumentor_p);
    // Cleared before the listener is called, so an event raised from within it goes out directly
    // and a new transaction may start.
    d_transactionActive = false;
    RecordEventBuilder builder(d_allocator_p);
    d_transactionEvents.collect(&builder);
    tukt::TableEventUtil::removeInsertedPositions(
        &builder.updates, tukt::Span<tukt::IndexRange>(builder.inserts));
    // Called even when the folded event is empty, unlike in `processSectionEvent`, so with a
    // listener set each transaction ends in exactly one call.
    if (d_listener_p) {
        d_listener_p->processEvent(builder.event());
    }
}

void RecordTemplateTranslator::setInstrumentor(tukp::Instrumentor *instrumentor)
{
    // The process-wide null one by default: the sections and templates
    // then know that nothing listens and make no scope calls a row.
    d_instrumentor_p = instrumentor ? instrumentor : tukpi::NullInstrumentorUtil::instance();
    // Present sections are updated here; later ones receive the instrumentor in `insertSection`.
    for (SectionEntry *entry : d_sections) {
        entry->section->setInstrumentor(d_instrumentor_p);
    }
}

// ---------------------------- property names --------------------------------

void RecordTemplateTranslator::registerPropertyName(std::string_view name, int id)
{
    // Both maps keep views, not strings, so the name is copied into the pool, where it lasts as
    // long as they do. A name of 3 characters takes 4 bytes with its terminator.
    char *copy = static_cast<char *>(d_pool.allocate(name.size() + 1));
    std::memcpy(copy, name.data(), name.size());
    copy[name.size()] = '\0';
    const std::string_view stored(copy, name.size());
    // `emplace` keeps an existing key. Registering a second name for an id therefore leaves the id
    // giving its first name, while both names lead to the id.
    d_namesById.emplace(id, stored);
    d_idsByName.emplace(stored, id);
}

std::pair<int, bool> RecordTemplateTranslator::propertyId(std::string_view name) const
{
    auto it = d_idsByName.find(name);
    // The flag is true when the name is unknown; the 0 beside it is then only a filler, not an id.
    return it == d_idsByName.end() ? std::make_pair(0, true)
                                   : std::make_pair(it->second, false);
}

std::pair<std::string_view, bool> RecordTemplateTranslator::propertyName(int id) const
{
    auto it = d_namesById.find(id);
    // The flag has the same sense as in `propertyId`. A view that is found points at the pool's
    // copy and stays valid while the translator lives.
    return it == d_namesById.end() ? std::make_pair(std::string_view(), true)
                                   : std::make_pair(it->second, false);
}

}  // namespace tujg
