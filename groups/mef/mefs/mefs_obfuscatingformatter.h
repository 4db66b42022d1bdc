#ifndef INCLUDED_MEFS_OBFUSCATINGFORMATTER
#define INCLUDED_MEFS_OBFUSCATINGFORMATTER

// A log record formatter that masks what another formatter writes: the
// inner formatter's text for a record is made in memory, then written to
// the real stream as one obfuscated line (mefs_obfuscationutil.h) and the
// stream is flushed.  However many lines the inner text has, the file gets
// one line per record.
//
// Thread safety: as the inner formatter; the object is not changed by use.
//
//   mefs::ObfuscatingFormatter masked(plainFormatter);
//   fileObserver.setLogFormatFunctor(masked);

#include <functional>
#include <iosfwd>

class kivl_Record;

namespace mefs {

class ObfuscatingFormatter {
  public:
    typedef std::function<void(std::ostream &, const kivl_Record &)>
        RecordFormatter;

    explicit ObfuscatingFormatter(const RecordFormatter &inner);

    // Formats `record` through the inner formatter and writes the masked
    // line to `stream`.  Throws `std::bad_function_call` when the inner
    // formatter is empty.
    void operator()(std::ostream &stream, const kivl_Record &record) const;

  private:
    RecordFormatter d_inner;
};

}  // namespace mefs

#endif
