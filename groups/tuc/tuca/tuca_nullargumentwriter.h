#ifndef INCLUDED_TUCA_NULLARGUMENTWRITER
#define INCLUDED_TUCA_NULLARGUMENTWRITER

// The argument writer that records nothing: what a recording session
// without an archive hands out, so that recorded code writes its arguments
// the same way whether a recording runs or not.  Every write returns the
// writer and does nothing; nested writers are the same shared instance,
// released by a deleter that does nothing.
//
// Thread safety: stateless; any thread.
//
//   kyrma::ManagedPtr<tucp::ArgumentWriter> writer =
//                                       tuca::NullArgumentWriter::handle();
//   writer->writeInt("count", 2);   // nothing recorded

#include <tucp_argumentwriter.h>

namespace tuca {

class NullArgumentWriter : public tucp::ArgumentWriter {
  public:
    // The process-wide instance, made on first use, destroyed at exit.
    static NullArgumentWriter &instance();

    // A managed pointer to the instance whose release does nothing.
    static kyrma::ManagedPtr<tucp::ArgumentWriter> handle();

    NullArgumentWriter(const NullArgumentWriter &)            = delete;
    NullArgumentWriter &operator=(const NullArgumentWriter &) = delete;
    ~NullArgumentWriter() override;

    kyrma::ManagedPtr<tucp::ArgumentWriter> beginObject(const char *name) override;
    kyrma::ManagedPtr<tucp::ArgumentWriter> beginArray(const char *name) override;
    tucp::ArgumentWriter &writeBool(const char *name, bool value) override;
    tucp::ArgumentWriter &writeInt(const char *name, int value) override;
    tucp::ArgumentWriter &writeInt64(const char  *name,
                                     std::int64_t value) override;
    tucp::ArgumentWriter &writeDouble(const char *name, double value) override;
    tucp::ArgumentWriter &writeString(const char      *name,
                                      std::string_view value) override;
    tucp::ArgumentWriter &writeDate(const char       *name,
                                    const kemt::Date &value) override;
    tucp::ArgumentWriter &writeTime(const char       *name,
                                    const kemt::Time &value) override;
    tucp::ArgumentWriter &writeDatetime(const char           *name,
                                        const kemt::Datetime &value) override;
    tucp::ArgumentWriter &writeDatetimeInterval(
                          const char                   *name,
                          const kemt::DatetimeInterval &value) override;
    tucp::ArgumentWriter &writeDatum(const char        *name,
                                     const kemd::Datum &value) override;

  private:
    NullArgumentWriter() = default;
};

}  // namespace tuca

#endif
