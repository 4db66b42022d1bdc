#ifndef INCLUDED_CORVANE_RECORD
#define INCLUDED_CORVANE_RECORD

// What every record (sequence) message type of the resolution service is
// made of beside its own fields: the lookups of its attribute table, the
// codec walk of the codec type protocol (kofber_codectype.h), the
// allocator-keeping assignment of its fields, `reset` and equality, which
// every generated record shares (kofgen_recordbase.h), and the service's
// bracketed print form.  A record type derives from `Record<ITSELF>`,
// declares its attribute ids (0, 1, ..., in field order), `k_CLASS_NAME`,
// `k_ATTRIBUTE_INFO` (each field's id, i.e. its tag on the wire, name and
// formatting mode), its constructors (the defaults of its fields) and
// `print` (`printWith<kemb::Printer>`), names its fields with accessors,
// and hands them to `Record` in field order through `fields()`:
// `std::tie` of its members, const and not.
//
// Semantics every record shares: assignment and copies keep the
// allocator of the target (a copy made without an allocator uses the
// default one); optional fields made anew take that allocator too; two
// records are equal when every field is; `reset` brings back the
// defaults of the record's own constructor.
// Thread safety: a value; one thread at a time per object.
//
//   class Point : public corvane::Record<Point> {
//       ...
//       auto fields() { return std::tie(d_x, d_y); }
//       auto fields() const { return std::tie(d_x, d_y); }
//   };

#include <corvane_messageutil.h>

#include <kofgen_recordbase.h>

#include <kofber_memberinfo.h>

#include <iosfwd>
#include <memory_resource>
#include <utility>
#include <vector>

namespace corvane {

template <class DERIVED>
class Record : public kofgen::RecordBase<DERIVED> {
    typedef kofgen::RecordBase<DERIVED> Base;

  public:
    typedef typename Base::allocator_type allocator_type;

    // The rule of this family (kofgen_recordbase.h): a decoder is handed
    // an optional field itself.
    static constexpr bool k_DECODES_OPTIONALS_IN_OWN_ALLOCATOR = false;

    // The fields of `self` in field order, as the base reads them.
    template <class SELF>
    static auto tie(SELF &self)
    {
        return self.fields();
    }

  protected:
    explicit Record(const allocator_type &allocator)
    : Base(allocator)
    {
    }

    // Assigns every field of `other` (moved from when an rvalue) to this
    // record's, keeping this record's allocator.
    template <class OTHER>
    void assignFields(OTHER &&other)
    {
        this->assign(std::forward<OTHER>(other));
    }

    // The bracketed form, each field under its attribute name (a byte
    // array as hexadecimal pairs).  PRINTER is kemb::Printer, a template
    // argument so that this header need not include it.
    template <class PRINTER>
    std::ostream &printWith(std::ostream &stream,
                            int           level,
                            int           spacesPerLevel) const
    {
        return MessageUtil::printBracketed<PRINTER>(
            stream, level, spacesPerLevel, [&](const PRINTER &printer) {
                this->accessAttributes([&](const auto                &value,
                                           const kofber::MemberInfo &info) {
                    printField(printer, info.name, value);
                    return 0;
                });
            });
    }

  private:
    template <class PRINTER, class TYPE>
    static void printField(const PRINTER &printer, const char *name,
                           const TYPE &value)
    {
        printer.printAttribute(name, value);
    }
    template <class PRINTER>
    static void printField(const PRINTER &printer, const char *name,
                           const std::pmr::vector<char> &bytes)
    {
        MessageUtil::printBytes(printer, name, bytes);
    }
};

}  // namespace corvane

#endif
