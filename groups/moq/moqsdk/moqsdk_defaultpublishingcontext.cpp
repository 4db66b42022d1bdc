/*
 * Turns a publisher's calls into update messages or the parts of a recap, written through a writer
 * that the model hands out. start() fetches the writer and the field table when first needed, the
 * add, set and delete methods fill the writer, and publish() or the destructor closes the markers
 * and moves the writer back to the model. After publish() the context can start another message;
 * for a recap, the destructor sends the closing part. The model may hand out no writer, so being
 * started and having a writer are tested separately.
 */
#include <moqsdk_defaultpublishingcontext.h>

#include <moqmsg_messagewriter.h>
#include <moqmsg_optionswriter.h>

#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_datetimetz.h>
#include <kemt_datetz.h>
#include <kemt_time.h>
#include <kemt_timetz.h>
#include <kivl_logstream.h>
#include <kyrma_defaultallocator.h>
#include <kyrs_assert.h>

KIVL_LOG_SET_CATEGORY("MOQ.SDK");

namespace moqsdk {

DefaultPublishingContext::DefaultPublishingContext(std::shared_ptr<Model> model,
                                                   kyrma::Allocator      *allocator)
: d_model_p(std::move(model))
, d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
, d_kind(e_UPDATE)
{
    KYRS_ASSERT_OPT(d_model_p);
}

DefaultPublishingContext::DefaultPublishingContext(const RecapParameters &recap,
                                                   std::shared_ptr<Model> model,
                                                   kyrma::Allocator      *allocator)
: d_model_p(std::move(model))
, d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
, d_kind(e_RECAP)
, d_beginSeqId(recap.beginSeqId)
, d_endSeqId(recap.endSeqId)
, d_requestId(recap.requestId)
, d_written(false)
{
    KYRS_ASSERT_OPT(d_model_p);
    // The parameter was moved from above, so the member is used. When the model refuses the recap,
    // d_valid is false and the destructor publishes nothing. The sequence id obtained here later
    // closes a range whose end was left open.
    d_valid = d_model_p && d_model_p->prepareRecap(d_requestId, &d_preparedSeqId);
}

DefaultPublishingContext::~DefaultPublishingContext()
{
    if (!d_valid || !d_model_p) {
        return;
    }
    // Markers go into the writer as an option, so this has to come before the writer is moved away
    // below.
    finishMarkers();
    if (d_kind == e_RECAP) {
        // A recap is always closed with a final call, even if nothing was written or the last part
        // has already gone out through publish(). A new writer is then started just for that call,
        // and d_written tells the model whether any writing method was used.
        if (!d_started) {
            start();
        }
        // After a publish() the range is already settled and stays as it was.
        if (!d_finished) {
            fillRecapRange();
        }
        d_model_p->publishRecap(std::move(d_writer), true, d_requestId, d_written);
    }
    else if (d_started && d_writer) {
        // An update has no closing message: after publish() d_started is false, so nothing is sent
        // twice.
        d_model_p->publishUpdate(std::move(d_writer));
    }
}

// Does nothing while a message is open, so callers may call it freely. d_started is set even if
// the model returns no writer; the model is then not asked again for this message, and callers
// must still test d_writer.
void DefaultPublishingContext::start()
{
    if (d_started || !d_model_p) {
        return;
    }
    d_started = true;
    d_writer  = d_kind == e_UPDATE
                    ? d_model_p->startUpdate(&d_fieldTable, &d_fieldIds)
                    : d_model_p->startRecap(&d_fieldTable, &d_fieldIds, d_beginSeqId, d_endSeqId,
                                            d_requestId);
}

// Markers are collected in a writer of their own and join the message as one finished blob. The
// reset lets the next message begin without the markers of this one.
void DefaultPublishingContext::finishMarkers()
{
    if (d_markers && d_writer) {
        d_markers->finish();
        d_writer->addOption(d_markers->blob());
    }
    d_markers.reset();
}

// Settles the range just before a part is sent. A begin of 0 becomes 1 and an open end becomes the
// id prepared in the constructor: with 0, open end and a prepared id of 41, the header says 1 to
// 41. The members are updated even without a writer, so later parts start with the settled range.
void DefaultPublishingContext::fillRecapRange()
{
    if (d_beginSeqId == 0) {
        d_beginSeqId = 1;
    }
    if (d_endSeqId == Model::k_OPEN_END) {
        d_endSeqId = d_preparedSeqId;
    }
    if (!d_writer) {
        KIVL_LOG_WARN << "Recap being published for a stopped model";
        return;
    }
    d_writer->recapHeader().beginSequenceId = d_beginSeqId;
    d_writer->recapHeader().endSequenceId   = d_endSeqId;
}

// Gives -1 for an unknown name and also when the model supplied no field table. The table arrives
// with start(), so a lookup opens the message, but it does not count as writing.
std::int32_t DefaultPublishingContext::fieldIndex(std::string_view field)
{
    if (!d_started) {
        start();
    }
    if (!d_fieldTable) {
        return -1;
    }
    const ModelFieldInfo *info = d_fieldTable->find(field);
    return info ? info->index : -1;
}

void DefaultPublishingContext::setGroup(std::int32_t groupId)
{
    d_written = true;
    start();
    if (d_writer) {
        d_writer->setGroup(groupId);
    }
}

std::int32_t DefaultPublishingContext::addRecord(const RecordId &recordId)
{
    d_written = true;
    start();
    if (!d_writer) {
        // Without a writer the current record stays as it was.
        return 0;
    }
    // The generic lambda lets the type of id held in the variant choose the writer's overload. The
    // setters below write to the index kept here.
    d_currentRecord = std::visit([this](auto id) { return d_writer->addRecord(id); }, recordId);
    return d_currentRecord;
}

void DefaultPublishingContext::setString(std::int32_t field, std::string_view value)
{
    d_written = true;
    if (canSet()) {
        d_writer->setString(d_currentRecord, field, value);
    }
}

void DefaultPublishingContext::setBoolean(std::int32_t field, bool value)
{
    d_written = true;
    if (canSet()) {
        d_writer->setBool(d_currentRecord, field, value);
    }
}

void DefaultPublishingContext::setInt(std::int32_t field, std::int32_t value)
{
    d_written = true;
    if (canSet()) {
        d_writer->setInt32(d_currentRecord, field, value);
    }
}

void DefaultPublishingContext::setDouble(std::int32_t field, double value)
{
    d_written = true;
    if (canSet()) {
        d_writer->setDouble(d_currentRecord, field, value);
    }
}

void DefaultPublishingContext::setInt64(std::int32_t field, std::int64_t value)
{
    d_written = true;
    if (canSet()) {
        d_writer->setInt64(d_currentRecord, field, value);
    }
}

void DefaultPublishingContext::setDate(std::int32_t field, const kemt::Date &value)
{
    // A value without an offset is written as one with offset 0, so both forms share one path;
    // setTime and setDatetime do the same.
    setDateTz(field, kemt::DateTz(value, 0));
}

void DefaultPublishingContext::setDateTz(std::int32_t field, const kemt::DateTz &value)
{
    d_written = true;
    if (canSet()) {
        d_writer->setDate(d_currentRecord, field, value);
    }
}

void DefaultPublishingContext::setTime(std::int32_t field, const kemt::Time &value)
{
    setTimeTz(field, kemt::TimeTz(value, 0));
}

void DefaultPublishingContext::setTimeTz(std::int32_t field, const kemt::TimeTz &value)
{
    d_written = true;
    if (canSet()) {
        d_writer->setTime(d_currentRecord, field, value);
    }
}

void DefaultPublishingContext::setDatetime(std::int32_t field, const kemt::Datetime &value)
{
    setDatetimeTz(field, kemt::DatetimeTz(value, 0));
}

void DefaultPublishingContext::setDatetimeTz(std::int32_t field, const kemt::DatetimeTz &value)
{
    d_written = true;
    if (canSet()) {
        d_writer->setDatetime(d_currentRecord, field, value);
    }
}

void DefaultPublishingContext::setDatetimeInterval(std::int32_t                  field,
                                                   const kemt::DatetimeInterval &value)
{
    d_written = true;
    if (canSet()) {
        d_writer->setInterval(d_currentRecord, field, value);
    }
}

void DefaultPublishingContext::setNull(std::int32_t field)
{
    d_written = true;
    if (canSet()) {
        d_writer->setNull(d_currentRecord, field);
    }
}

void DefaultPublishingContext::addMarker(std::string_view                   key,
                                         const moqat::KeyValueDataProperty &value)
{
    d_written = true;
    start();
    if (!d_writer) {
        return;
    }
    // Created on the first marker, so a message without markers gets no marker option.
    if (!d_markers) {
        d_markers = d_model_p->createMarkerWriter();
    }
    Model::addProperty(d_markers.get(), key, value);
}

void DefaultPublishingContext::deleteAllRecords()
{
    d_written = true;
    start();
    if (d_writer) {
        d_writer->deleteAllRecords();
    }
}

void DefaultPublishingContext::deleteRecord(const RecordId &recordId)
{
    d_written = true;
    start();
    if (d_writer) {
        std::visit([this](auto id) { d_writer->deleteRecord(id); }, recordId);
    }
}

// Sends what has been written so far and leaves the context ready for another message. For a recap
// this is a part marked as not the last; the destructor sends the last.
void DefaultPublishingContext::publish()
{
    // Set before the test below, so a publish() with nothing started still makes a recap count as
    // written.
    d_written = true;
    if (!d_started) {
        return;
    }
    finishMarkers();
    if (d_kind == e_UPDATE) {
        if (d_writer) {
            d_model_p->publishUpdate(std::move(d_writer));
        }
    }
    else {
        fillRecapRange();
        d_model_p->publishRecap(std::move(d_writer), false, d_requestId, d_written);
    }
    d_writer.reset();
    // The old index belonged to the writer just sent, so a new record is needed before further
    // values.
    d_currentRecord = -1;
    d_finished      = true;
    d_started       = false;
}

std::uint64_t DefaultPublishingContext::sequenceId()
{
    // Opens the message first, so the id is read from the model after the writer was asked for.
    start();
    return d_model_p ? d_model_p->sequenceId() : 0;
}

bool DefaultPublishingContext::isRecap()
{
    return d_kind == e_RECAP;
}

std::uint64_t DefaultPublishingContext::beginSeqId()
{
    return d_beginSeqId;
}

std::uint64_t DefaultPublishingContext::endSeqId()
{
    return d_endSeqId;
}

// Has an effect on a recap until its first part is published; after that the range is fixed.
void DefaultPublishingContext::setSequenceRange(std::uint64_t begin, std::uint64_t end)
{
    d_written = true;
    if (d_kind != e_RECAP || d_finished) {
        return;
    }
    d_beginSeqId = begin;
    d_endSeqId   = end;
    // An open writer got the old range from start(), so its header is corrected here; otherwise
    // start() passes on the new range.
    if (d_writer) {
        d_writer->recapHeader().beginSequenceId = begin;
        d_writer->recapHeader().endSequenceId   = end;
    }
}

std::int32_t DefaultPublishingContext::estimatedSize()
{
    // 0 before a message is started and again after publish(), as there is no writer then.
    return d_writer ? d_writer->estimatedSize() : 0;
}

}  // namespace moqsdk
