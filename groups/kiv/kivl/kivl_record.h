#ifndef INCLUDED_KIVL_RECORD
#define INCLUDED_KIVL_RECORD

// One log statement on its way from the call site to the observers: the
// fixed fields (kivl_RecordAttributes), the user field values (a konm_List)
// and their view (kivl_UserFields).  Every byte a record uses beyond its own
// object comes from its counting allocator, whose count is what a record
// buffer charges for keeping it.  Records are recycled by the logger's pool
// (`reset` is its clear step) and travel as shared handles
// (`kivl_RecordHandle`) whose deleter gives them back.
//
// Thread safety: built by one thread; once handed to the logging core it is
// only read, from any number of threads.
//
//   kivl_Record record(basicAllocator);
//   record.fixedFields().setMessage("started");
//   int charge = record.numAllocatedBytes() + int(sizeof(kivl_Record));

#include <kivl_countingallocator.h>
#include <kivl_recordattributes.h>
#include <kivl_userfields.h>

#include <konm_list.h>

#include <iosfwd>
#include <memory>

namespace kyrma { class Allocator; }

class kivl_Record;

// A record shared between the record buffer and the observers; the last
// holder gives it back to the pool it came from.
typedef std::shared_ptr<const kivl_Record> kivl_RecordHandle;

class kivl_Record {
  public:
    // An empty record: default fixed fields, no user fields; memory counted
    // over `basicAllocator` (null: the default allocator).
    explicit kivl_Record(kyrma::Allocator *basicAllocator = nullptr);
    kivl_Record(const kivl_Record &) = delete;
    kivl_Record &operator=(const kivl_Record &) = delete;
    ~kivl_Record();

    // Prepares the record for reuse: no user field values, an empty view,
    // the message cleared (kivl_RecordAttributes::clearMessage).  The other
    // fixed fields are overwritten by the next use.
    void reset();

    kivl_RecordAttributes &fixedFields() { return d_fixedFields; }
    const kivl_RecordAttributes &fixedFields() const { return d_fixedFields; }

    konm_List &userFieldValues() { return d_userFieldValues; }
    const konm_List &userFieldValues() const { return d_userFieldValues; }

    kivl_UserFields &userFields() { return d_userFields; }
    const kivl_UserFields &userFields() const { return d_userFields; }

    // Bytes charged by the record's counting allocator for what it holds.
    int numAllocatedBytes() const { return d_countingAllocator.numBytes(); }

    // The allocator the record was made with (and is freed through).
    kyrma::Allocator *allocator() const { return d_allocator_p; }

    // Prints the user field value `field` on one line, as the element
    // printer does ("NULL" for a null value); nothing when the stream's bad
    // bit is set.
    static std::ostream &printUserField(std::ostream                    &stream,
                                        const kivl_UserFields::FieldRef &field);

  private:
    kivl_CountingAllocator d_countingAllocator;  // first: the others use it
    kivl_RecordAttributes  d_fixedFields;
    konm_List              d_userFieldValues;
    kivl_UserFields        d_userFields;
    kyrma::Allocator      *d_allocator_p;
};

#endif
