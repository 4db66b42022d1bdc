#ifndef INCLUDED_TUCA_XSDARGUMENTWRITER
#define INCLUDED_TUCA_XSDARGUMENTWRITER

// The argument writer of the trace archive: builds the arguments of one
// recorded call as a list of `nyqt::NamedArgument` (names, not yet
// cookies), which the archive turns into one function data item.  Each
// write adds one value to the innermost open container: a named member to
// an object (the bottom container is the argument list itself), or an
// element to an array, whose name is dropped.  `beginObject` and
// `beginArray` open a container inside the current one and return a handle
// to this same writer whose release closes the innermost open container.
//
// Datums are converted as `DatumConverter` says: arrays and maps
// recursively, binaries as "<BINARY>", user-defined values as "<UDT:n>",
// decimal64 as the 16 lowercase hexadecimal digits of its densely packed
// encoding, most significant byte first.
//
// Requires: the list outlives the writer; nested handles are released in
// the reverse order of their creation (a release with nothing open is a
// contract violation, ignored when the handler returns).
// Thread safety: the writer and its handles on one thread; the list goes
// to another thread only after the writer is gone.
//
//   tuca::XsdArgumentWriter writer(&arguments, allocator);
//   writer.writeRange("rows", {5, 2});   // rows {Start: 5, Length: 2}

#include <tucp_argumentwriter.h>

#include <cstdint>
#include <memory_resource>
#include <string_view>
#include <vector>

namespace kyrma {
class Allocator;
}
namespace nyqt {
class NamedArgument;
class NamedValue;
}

namespace tuca {

class XsdArgumentWriter : public tucp::ArgumentWriter {
  public:
    typedef std::pmr::vector<nyqt::NamedArgument> Arguments;

    // Sets a `nyqt::NamedValue` from a datum.
    struct DatumConverter {
        // Makes `*result` the value of `datum`: no selection for NIL, a
        // map's NIL entries as absent members, an array's NIL elements as
        // elements without selection.
        static void convert(nyqt::NamedValue *result, const kemd::Datum &datum);

        // The 16 lowercase hexadecimal digits of `dpd`, most significant
        // first.
        static void toHex(char *digits, std::uint64_t dpd);
    };

    // A writer that appends to `arguments` (not owned); its stack memory
    // comes from `basicAllocator` (null: the default allocator).
    explicit XsdArgumentWriter(Arguments        *arguments,
                               kyrma::Allocator *basicAllocator = nullptr);
    XsdArgumentWriter(const XsdArgumentWriter &)            = delete;
    XsdArgumentWriter &operator=(const XsdArgumentWriter &) = delete;
    ~XsdArgumentWriter() override;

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

    // The number of open containers, the argument list included.
    int depth() const { return d_depth; }

  private:
    enum Kind { e_OBJECT = 1, e_ARRAY = 2 };

    struct Entry {
        void *container;   // Arguments, or the elements of an array
        Kind  kind;
    };

    // Containers open at once without memory of their own; recorded calls
    // rarely nest deeper.
    static constexpr int k_INLINE_DEPTH = 4;

    // The innermost open container.
    const Entry &top() const;

    // A new value (without selection) in the innermost container.
    nyqt::NamedValue &addValue(const char *name);

    // Pushes the container of `value`, just made an object or array.
    kyrma::ManagedPtr<tucp::ArgumentWriter> push(void *container, Kind kind);

    // Closes the innermost container, unless it is the argument list.
    static void pop(void *, void *writer);

    int                     d_depth;
    Entry                   d_inline[k_INLINE_DEPTH];   // the first ones
    std::pmr::vector<Entry> d_deeper;                   // the rest
};

}  // namespace tuca

#endif
