#ifndef INCLUDED_CORVANE_RECORD
#define INCLUDED_CORVANE_RECORD

// What every record (sequence) message type of the resolution service is
// made of beside its own fields: the lookups of its attribute table, the
// codec walk of the codec type protocol (kofber_codectype.h), the
// allocator-keeping assignment of its fields, `reset`, equality and the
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

#include <kofber_codectype.h>
#include <kofber_memberinfo.h>

#include <cstddef>
#include <iosfwd>
#include <memory_resource>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace corvane {

template <class DERIVED>
class Record {
  public:
    typedef std::pmr::polymorphic_allocator<char> allocator_type;

    static constexpr int k_CODEC_CATEGORY = kofber::CodecCategory::e_SEQUENCE;

    // The information of the attribute with `id`, or with the element
    // name `name` of `nameLength` bytes; null when there is none.
    static const kofber::MemberInfo *lookupAttributeInfo(int id)
    {
        return MessageUtil::lookup(DERIVED::k_ATTRIBUTE_INFO,
                                   DERIVED::k_NUM_ATTRIBUTES, id);
    }
    static const kofber::MemberInfo *lookupAttributeInfo(const char *name,
                                                         int nameLength)
    {
        return MessageUtil::lookup(DERIVED::k_ATTRIBUTE_INFO,
                                   DERIVED::k_NUM_ATTRIBUTES, name,
                                   nameLength);
    }

    // Back to the defaults.
    void reset() { self() = DERIVED(d_allocator); }

    // The codec walk: `visitor(field, info)` per field in order, stopping
    // at the first non-zero result (returned); by id or name -1 when
    // there is no such field.
    template <class VISITOR>
    int manipulateAttributes(VISITOR &&visitor)
    {
        return visitAll(self().fields(), visitor);
    }
    template <class VISITOR>
    int manipulateAttribute(VISITOR &&visitor, int id)
    {
        return visitOne(self().fields(), visitor, id);
    }
    template <class VISITOR>
    int manipulateAttribute(VISITOR &&visitor, const char *name, int nameLength)
    {
        const kofber::MemberInfo *info = lookupAttributeInfo(name, nameLength);
        return info ? manipulateAttribute(visitor, info->id) : -1;
    }
    template <class VISITOR>
    int accessAttributes(VISITOR &&visitor) const
    {
        return visitAll(self().fields(), visitor);
    }
    template <class VISITOR>
    int accessAttribute(VISITOR &&visitor, int id) const
    {
        return visitOne(self().fields(), visitor, id);
    }
    template <class VISITOR>
    int accessAttribute(VISITOR &&visitor, const char *name, int nameLength) const
    {
        const kofber::MemberInfo *info = lookupAttributeInfo(name, nameLength);
        return info ? accessAttribute(visitor, info->id) : -1;
    }

    allocator_type get_allocator() const { return d_allocator; }

    // Whether the two values are the same: every field equal.
    friend bool operator==(const DERIVED &lhs, const DERIVED &rhs)
    {
        return lhs.fields() == rhs.fields();
    }
    friend bool operator!=(const DERIVED &lhs, const DERIVED &rhs)
    {
        return !(lhs == rhs);
    }

    // `value.print(stream, 0, -1)`.
    friend std::ostream &operator<<(std::ostream &stream, const DERIVED &value)
    {
        return value.print(stream, 0, -1);
    }

  protected:
    explicit Record(const allocator_type &allocator)
    : d_allocator(allocator)
    {
    }

    // Assigns every field of `other` (moved from when an rvalue) to this
    // record's, keeping this record's allocator.
    template <class OTHER>
    void assignFields(OTHER &&other)
    {
        if (static_cast<const void *>(&other)
            == static_cast<const void *>(&self())) {
            return;
        }
        assignAll(self().fields(), std::forward<OTHER>(other).fields(),
                  std::is_rvalue_reference<OTHER &&>(),
                  std::make_index_sequence<DERIVED::k_NUM_ATTRIBUTES>());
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
                accessAttributes([&](const auto                &value,
                                     const kofber::MemberInfo &info) {
                    printField(printer, info.name, value);
                    return 0;
                });
            });
    }

  private:
    DERIVED &self() { return static_cast<DERIVED &>(*this); }
    const DERIVED &self() const { return static_cast<const DERIVED &>(*this); }

    template <class FIELDS, class VISITOR>
    static int visitAll(FIELDS &&fields, VISITOR &visitor)
    {
        return std::apply(
            [&](auto &...field) {
                int rc = 0;
                std::size_t index = 0;
                (void)((0 == (rc = visitor(field,
                                           DERIVED::k_ATTRIBUTE_INFO[index++])))
                       && ...);
                return rc;
            },
            fields);
    }

    template <class FIELDS, class VISITOR>
    static int visitOne(FIELDS &&fields, VISITOR &visitor, int id)
    {
        return visitOne(fields, visitor, id,
                        std::make_index_sequence<DERIVED::k_NUM_ATTRIBUTES>());
    }
    template <class FIELDS, class VISITOR, std::size_t... IDS>
    static int visitOne(FIELDS &fields, VISITOR &visitor, int id,
                        std::index_sequence<IDS...>)
    {
        int rc = -1;
        (void)((id == int(IDS)
                && ((rc = visitor(std::get<IDS>(fields),
                                  DERIVED::k_ATTRIBUTE_INFO[IDS])),
                    true))
               || ...);
        return rc;
    }

    template <class TARGETS, class SOURCES, bool MOVE, std::size_t... IDS>
    void assignAll(TARGETS targets, SOURCES sources,
                   std::integral_constant<bool, MOVE>,
                   std::index_sequence<IDS...>)
    {
        if constexpr (MOVE) {
            (assignField(&std::get<IDS>(targets),
                         std::move(std::get<IDS>(sources))), ...);
        }
        else {
            (assignField(&std::get<IDS>(targets), std::get<IDS>(sources)),
             ...);
        }
    }

    template <class TYPE, class SOURCE>
    void assignField(TYPE *target, SOURCE &&source)
    {
        *target = std::forward<SOURCE>(source);
    }
    template <class TYPE, class SOURCE>
    void assignField(std::optional<TYPE> *target, SOURCE &&source)
    {
        if constexpr (std::uses_allocator_v<TYPE, allocator_type>) {
            MessageUtil::assignOptional(target, std::forward<SOURCE>(source),
                                        d_allocator);
        }
        else {
            *target = std::forward<SOURCE>(source);
        }
    }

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

    allocator_type d_allocator;
};

}  // namespace corvane

#endif
