#ifndef INCLUDED_MOQSDK_DEFAULTPUBLISHINGCONTEXT
#define INCLUDED_MOQSDK_DEFAULTPUBLISHINGCONTEXT

// The publishing SDK's publishing context: one update, or one recap of a
// recap request, of one running model.  The first write obtains a message
// writer from the model (which, for an update, takes the model's update
// lock); `publish` sends what was written and lets a later write start a
// new message; destruction sends the open update, or the final part of the
// recap, even when nothing was written.  A stopped model gives no writer:
// writes are dropped.
//
// A recap from 0 starts at 1; an open end becomes the model's sequence
// number when the context was prepared.
//
// Thread safety: one thread from creation to destruction.
//
//   moqsdk::DefaultPublishingContext context(model);
//   const int price = context.fieldIndex("PRICE");
//   context.addRecord("IBM");
//   context.setDouble(price, 123.5);
//   context.publish();

#include <moqsdk_model.h>

#include <moqap_publishingcontext.h>

#include <cstdint>
#include <memory>

namespace moqmsg { class MessageWriter; class OptionsWriter; }

namespace moqsdk {

struct RecapParameters {
    std::uint64_t beginSeqId = 0;
    std::uint64_t endSeqId   = Model::k_OPEN_END;
    std::uint32_t requestId  = Model::k_NO_REQUEST;
};

class DefaultPublishingContext : public moqap::PublishingContext {
  public:
    // An update context.
    explicit DefaultPublishingContext(std::shared_ptr<Model> model,
                                      kyrma::Allocator      *allocator = nullptr);

    // A recap context for `recap.requestId`; valid when the model knows
    // that request.
    DefaultPublishingContext(const RecapParameters &recap,
                             std::shared_ptr<Model> model,
                             kyrma::Allocator      *allocator = nullptr);

    DefaultPublishingContext(const DefaultPublishingContext &) = delete;
    DefaultPublishingContext &operator=(const DefaultPublishingContext &) = delete;

    ~DefaultPublishingContext() override;

    std::int32_t fieldIndex(std::string_view field) override;
    void         setGroup(std::int32_t groupId) override;
    std::int32_t addRecord(const RecordId &recordId) override;

    void setString(std::int32_t field, std::string_view value) override;
    void setBoolean(std::int32_t field, bool value) override;
    void setInt(std::int32_t field, std::int32_t value) override;
    void setDouble(std::int32_t field, double value) override;
    void setInt64(std::int32_t field, std::int64_t value) override;
    void setDate(std::int32_t field, const kemt::Date &value) override;
    void setDateTz(std::int32_t field, const kemt::DateTz &value) override;
    void setTime(std::int32_t field, const kemt::Time &value) override;
    void setTimeTz(std::int32_t field, const kemt::TimeTz &value) override;
    void setDatetime(std::int32_t field, const kemt::Datetime &value) override;
    void setDatetimeTz(std::int32_t field, const kemt::DatetimeTz &value) override;
    void setDatetimeInterval(std::int32_t field, const kemt::DatetimeInterval &value) override;
    void setNull(std::int32_t field) override;

    void addMarker(std::string_view key, const moqat::KeyValueDataProperty &value) override;
    void deleteAllRecords() override;
    void deleteRecord(const RecordId &recordId) override;

    void publish() override;

    std::uint64_t sequenceId() override;
    bool          isRecap() override;
    std::uint64_t beginSeqId() override;
    std::uint64_t endSeqId() override;
    void          setSequenceRange(std::uint64_t begin, std::uint64_t end) override;
    std::int32_t  estimatedSize() override;

    // Whether the recap request was known (always true for updates).
    bool isValid() const { return d_valid; }

  private:
    enum Kind { e_UPDATE = 0, e_RECAP = 1 };

    void start();
    bool canSet() const { return d_writer && d_currentRecord >= 0; }
    void finishMarkers();
    void fillRecapRange();

    std::shared_ptr<Model>                   d_model_p;
    kyrma::Allocator                        *d_allocator_p;
    std::unique_ptr<moqmsg::MessageWriter>   d_writer;
    std::shared_ptr<moqmsg::OptionsWriter>   d_markers;
    std::int32_t                             d_currentRecord = -1;
    Kind                                     d_kind;
    std::shared_ptr<const Model::FieldTable> d_fieldTable;
    std::shared_ptr<const Model::FieldIds>   d_fieldIds;
    std::uint64_t                            d_preparedSeqId = 0;
    std::uint64_t                            d_beginSeqId    = 0;
    std::uint64_t                            d_endSeqId      = Model::k_OPEN_END;
    std::uint32_t                            d_requestId     = Model::k_NO_REQUEST;
    bool                                     d_finished      = false;
    bool                                     d_started       = false;
    bool                                     d_valid         = true;
    bool                                     d_written       = true;
};

}  // namespace moqsdk

#endif
