#ifndef INCLUDED_KVOCRASHMON_KOFL_RECORDBUFFER
#define INCLUDED_KVOCRASHMON_KOFL_RECORDBUFFER

// The protocol of a buffer of shared log records, kept for dumps.  Pushes
// return 0 when the record was stored and non-zero otherwise.
// `beginSequence` and `endSequence` bracket several calls that no other
// thread may interleave with (an implementation holds its lock between
// them); `back` and `front` require a buffer that is not empty.
//
// Thread safety: as the implementation says.
//
//   buffer.beginSequence();
//   while (buffer.length()) { publish(buffer.back()); buffer.popBack(); }
//   buffer.endSequence();

#include <memory>

namespace kvocrashmon {
namespace kofl {

class Record;

class RecordBuffer {
  public:
    virtual ~RecordBuffer();
    virtual void popBack()                                              = 0;
    virtual void popFront()                                             = 0;
    virtual int  pushBack(const std::shared_ptr<const Record> &record)  = 0;
    virtual int  pushFront(const std::shared_ptr<const Record> &record) = 0;
    virtual void removeAll()                                            = 0;
    virtual void beginSequence()                                        = 0;
    virtual void endSequence()                                          = 0;
    virtual const std::shared_ptr<const Record> &back() const           = 0;
    virtual const std::shared_ptr<const Record> &front() const          = 0;
    virtual int  length() const                                         = 0;
};

}  // namespace kofl
}  // namespace kvocrashmon

#endif
