/*
 * Writes an aggregate to a konx stream and reads one back, in the layout that a version number
 * selects. The two entry points check the version, handle the leading null marker of version 3 and
 * pass the value to a Writer or Reader. These recurse through the shared kind dispatch from
 * containers to rows, items and scalars. Field values carry no tags of their own, so both sides
 * must take the same branches in the same order. Errors live in the stream: loops stop once it is
 * invalid, and callers look there for the outcome.
 */
#include <kyqapi_konxutil.h>

#include <kezm_aggregate.h>
#include <kezm_aggregateraw.h>

#include <konm_choice.h>
#include <konm_choicearray.h>
#include <konm_choiceheader.h>
#include <konm_descriptor.h>
#include <konm_elemtype.h>
#include <konm_list.h>
#include <konm_rowdata.h>
#include <konm_rowlayout.h>
#include <konm_table.h>

#include <konx_instream.h>
#include <konx_outstream.h>

#include <cstdint>
#include <vector>

namespace kyqapi {
namespace {

typedef konm_ElemType ET;

template <int TYPE>
using Value = typename konm_ElemValue<TYPE>::Type;

// The cast is unchecked: TYPE must be the kind that `data` really holds, which is why callers
// switch on the kind first.
template <int TYPE>
const Value<TYPE> &as(const void *data)
{
    return *static_cast<const Value<TYPE> *>(data);
}

template <int TYPE>
Value<TYPE> &as(void *data)
{
    return *static_cast<Value<TYPE> *>(data);
}

// Rows or items added to a table or choice array before their data has
// been read: the first batch, which later batches double.
constexpr int k_FIRST_BATCH = 1024;

// Rows use this to tell the fields that are coded at the carried version from those that end the
// carrying.
bool isAggregateKind(int type)
{
    return ET::isAggregateType(type);
}

// The MSB-first mask bit of field `index` within its batch of 32.
std::uint32_t maskBit(int index)
{
    // Field 0 gives 0x80000000 and field 31 gives 1; field 33 is the second of its batch and gives
    // 0x40000000. The null words of tables and choice arrays use the opposite bit order.
    return std::uint32_t(1) << (31 - index % 32);
}

// The dispatch the writer and the reader share: which of `coder`'s members
// codes a value of each kind.  `CODER` is `Writer` (with `DATA` const void)
// or `Reader` (with `DATA` void); both befriend it.
template <class CODER, class DATA>
struct KonxKindDispatch {
    // An aggregate kind at `version`, anything else in its version-1 form.
    static void value(CODER &coder, int type, DATA *data, int version)
    {
        switch (type) {
          case ET::LIST:
            coder.list(as<ET::LIST>(data), version);
            break;
          case ET::TABLE:
            coder.table(as<ET::TABLE>(data), version);
            break;
          case ET::CHOICE:
            coder.choice(as<ET::CHOICE>(data), version);
            break;
          case ET::CHOICE_ARRAY:
            coder.choiceArray(as<ET::CHOICE_ARRAY>(data), version);
            break;
          // A row or an item goes without a type list. The reader takes the layout from the row or
          // header it is filling, so that must already match what was written.
          case ET::ROW:
            coder.row(as<ET::ROW>(data), version);
            break;
          case ET::CHOICE_ARRAY_ITEM:
            coder.item(as<ET::CHOICE_ARRAY_ITEM>(data), version);
            break;
          default:
            coder.plain(type, data);
        }
    }

    // Codes an array of fixed-width or string elements; false (nothing
    // coded) for any other type, which the caller codes itself.
    static bool array(CODER &coder, int type, DATA *data)
    {
        // CHAR_ARRAY and BOOL_ARRAY are left out because plain() codes them itself before it asks
        // here. An array kind missing from both places would fall through to scalar().
        return arrayOf<ET::SHORT_ARRAY, ET::INT_ARRAY, ET::INT64_ARRAY,
                       ET::FLOAT_ARRAY, ET::DOUBLE_ARRAY, ET::STRING_ARRAY,
                       ET::DATETIME_ARRAY, ET::DATE_ARRAY, ET::TIME_ARRAY,
                       ET::DATETIMETZ_ARRAY, ET::DATETZ_ARRAY,
                       ET::TIMETZ_ARRAY, ET::DECIMAL64_ARRAY>(coder, type,
                                                              data);
    }

    // Codes `data` as the first of `ARRAYS` equal to `type`, if any.
    template <int... ARRAYS>
    static bool arrayOf(CODER &coder, int type, DATA *data)
    {
        // The fold stops at the first match: a differing type makes its term false, while a match
        // runs the coder and the comma turns the void call into true. With no match the whole
        // expression is false.
        return ((type == ARRAYS
                 && (coder.template array<ARRAYS>(data), true)) || ...);
    }
};

// ---------------------------------------------------------------------------
// Writing

class Writer {
  public:
    // Only a reference is kept, so the stream must outlive the writer.
    explicit Writer(konx::OutStream *out) : d_out(*out) {}

    // An aggregate kind at `version`, anything else in its version-1 form.
    void value(int type, const void *data, int version)
    {
        KonxKindDispatch<Writer, const void>::value(*this, type, data, version);
    }

    // Version 1 sends every field in order with no mask. Versions 2 and 3 send a 32-bit mask
    // before each batch of up to 32 fields, followed by the fields that are present, so a row of
    // 40 fields has two masks, the second covering fields 32 to 39. A row without fields writes
    // nothing.
    void row(const konm_RowData &row, int version)
    {
        const konm_RowLayout &layout = *row.layout();
        const int             n      = layout.length();
        if (version == 1) {
            for (int i = 0; i < n && d_out.isValid(); ++i) {
                value(layout.type(i), row.elementData(i), 1);
            }
            return;
        }
        // In version 3, aggregate fields are coded at version 3 until the first non-null plain
        // field has been written, and at version 1 from there on. For non-null LIST, INT, LIST the
        // lists go out at versions 3 and 1. It is declared outside the batch loop because the
        // change lasts for the rest of the row, and Reader::row must switch at the same field.
        int carried = version;
        for (int start = 0; start < n && d_out.isValid(); start += 32) {
            const int     end  = start + 32 < n ? start + 32 : n;
            std::uint32_t mask = 0;
            for (int i = start; i < end; ++i) {
                // The bit has opposite meanings: in version 2 it marks a field whose value is set,
                // judged by the value itself, and in version 3 a field that is null, judged by the
                // row's null bit.
                const bool flagged =
                    version == 2
                        ? !layout.descriptor(i)->isUnset(row.elementData(i))
                        : row.isNull(i);
                if (flagged) {
                    mask |= maskBit(i);
                }
            }
            d_out.putInt32(int(mask));
            for (int i = start; i < end && d_out.isValid(); ++i) {
                const bool present = version == 2 ? (mask & maskBit(i))
                                                  : !(mask & maskBit(i));
                if (!present) {
                    continue;
                }
                const int type = layout.type(i);
                if (version == 2) {
                    // Version 2 does not reach into nested values: fields inside a version-2 row
                    // use the version-1 form.
                    value(type, row.elementData(i), 1);
                }
                else if (isAggregateKind(type)) {
                    value(type, row.elementData(i), carried);
                }
                else {
                    plain(type, row.elementData(i));
                    // Reached for present fields only, so a null plain field leaves the carried
                    // version alone.
                    carried = 1;
                }
            }
        }
    }

    // Sends the selector, then in version 3 an int32 null flag, then the selection's value. A
    // selector of -1 means that nothing is selected and ends the item, whatever the version.
    void item(const konm_ChoiceHeader &header, int version)
    {
        const int selector = header.selector();
        d_out.putInt32(selector);
        if (selector == -1) {
            return;
        }
        const int type = header.selectionType();
        if (version == 3) {
            const bool isNull = header.isSelectionNull();
            d_out.putInt32(isNull ? 1 : 0);
            if (isNull) {
                return;
            }
        }
        // Unlike a row's fields, the selection keeps the item's own version.
        value(type, header.selection(), version);
    }

  private:
    friend struct KonxKindDispatch<Writer, const void>;

    void typeList(const konm_RowLayout &layout)
    {
        // The count comes first, then one byte per type. Names are not sent, so fields are matched
        // by position.
        d_out.putLength(layout.length());
        for (int i = 0; i < layout.length(); ++i) {
            d_out.putInt8(layout.type(i));
        }
    }

    void typeList(const konm_ChoiceHeader::DescriptorCatalog &catalog)
    {
        d_out.putLength(int(catalog.size()));
        for (const konm_Descriptor *descriptor : catalog) {
            d_out.putInt8(descriptor->type());
        }
    }

    // Null bits of `n` rows or items as int32 words, LSB first.
    template <class IS_NULL>
    void nullBits(int n, const IS_NULL &isNull)
    {
        // Row 0 is bit 0 of the first word and row 33 is bit 1 of the second. With `n` of 0 no
        // word is written.
        for (int start = 0; start < n && d_out.isValid(); start += 32) {
            std::uint32_t word = 0;
            for (int i = start; i < n && i < start + 32; ++i) {
                if (isNull(i)) {
                    word |= std::uint32_t(1) << (i % 32);
                }
            }
            d_out.putInt32(int(word));
        }
    }

    // The types go first because the reader must build the fields before it can fill them.
    void list(const konm_List &list, int version)
    {
        typeList(list.layout());
        row(list.row(), version);
    }

    // Column types, row count, then the rows. Version 3 puts the null bits of all rows ahead of
    // the first row and leaves null rows out; the other versions send every row.
    void table(const konm_Table &table, int version)
    {
        typeList(table.layout());
        const int n = table.length();
        d_out.putLength(n);
        if (version != 3) {
            for (int r = 0; r < n && d_out.isValid(); ++r) {
                row(*table.theRow(r), version);
            }
            return;
        }
        nullBits(n, [&](int r) { return table.isRowNull(r); });
        for (int r = 0; r < n && d_out.isValid(); ++r) {
            if (!table.isRowNull(r)) {
                row(*table.theRow(r), 3);
            }
        }
    }

    void choice(const konm_Choice &choice, int version)
    {
        typeList(choice.catalog());
        // With no types there is no selector either; the reader stops at the same point.
        if (choice.catalog().empty()) {
            return;
        }
        item(choice.header(), version);
    }

    // Follows the layout of a table, with the catalog's types in place of column types and items
    // in place of rows.
    void choiceArray(const konm_ChoiceArray &array, int version)
    {
        typeList(array.catalog());
        const int n = array.length();
        d_out.putLength(n);
        if (version != 3) {
            for (int i = 0; i < n && d_out.isValid(); ++i) {
                item(array.item(i), version);
            }
            return;
        }
        nullBits(n, [&](int i) { return array.isNull(i); });
        for (int i = 0; i < n && d_out.isValid(); ++i) {
            if (!array.isNull(i)) {
                item(array.item(i), 3);
            }
        }
    }

    template <int ARRAY>
    void array(const void *data)
    {
        const Value<ARRAY> &values = as<ARRAY>(data);
        // Elements are sent as scalars of the matching element kind, without a type byte, since
        // the array's own kind already tells it.
        const int           base   = ET::fromArrayType(ARRAY);
        d_out.putLength(int(values.size()));
        for (std::size_t i = 0; i < values.size() && d_out.isValid(); ++i) {
            scalar(base, &values[i]);
        }
    }

    // A scalar or an array of scalars, version-1 form.
    void plain(int type, const void *data)
    {
        switch (type) {
          case ET::CHAR_ARRAY: {
            const Value<ET::CHAR_ARRAY> &v = as<ET::CHAR_ARRAY>(data);
            d_out.putLength(int(v.size()));
            d_out.putArrayInt8(v.data(), int(v.size()));
          } break;
          case ET::BOOL_ARRAY: {
            const Value<ET::BOOL_ARRAY> &v = as<ET::BOOL_ARRAY>(data);
            // One byte per element, 0 or 1, after the count.
            d_out.putLength(int(v.size()));
            for (std::size_t i = 0; i < v.size(); ++i) {
                d_out.putInt8(v[i] ? 1 : 0);
            }
          } break;
          default:
            // Array kinds are tried first; whatever array() does not know is taken as a scalar.
            if (!KonxKindDispatch<Writer, const void>::array(*this, type, data)) {
                scalar(type, data);
            }
        }
    }

    void scalar(int type, const void *data)
    {
        switch (type) {
          case ET::CHAR: d_out.putInt8(as<ET::CHAR>(data)); break;
          case ET::BOOL: d_out.putInt8(as<ET::BOOL>(data) ? 1 : 0); break;
          case ET::SHORT: d_out.putInt16(as<ET::SHORT>(data)); break;
          case ET::INT: d_out.putInt32(as<ET::INT>(data)); break;
          case ET::INT64: d_out.putInt64(as<ET::INT64>(data)); break;
          case ET::FLOAT: d_out.putFloat32(as<ET::FLOAT>(data)); break;
          case ET::DOUBLE: d_out.putFloat64(as<ET::DOUBLE>(data)); break;
          case ET::STRING: d_out.putString(as<ET::STRING>(data)); break;
          case ET::DATE: d_out.putDate(as<ET::DATE>(data)); break;
          case ET::TIME: d_out.putTime(as<ET::TIME>(data)); break;
          case ET::DATETIME: d_out.putDatetime(as<ET::DATETIME>(data)); break;
          case ET::DATETZ: d_out.putDateTz(as<ET::DATETZ>(data)); break;
          case ET::TIMETZ: d_out.putTimeTz(as<ET::TIMETZ>(data)); break;
          case ET::DATETIMETZ:
            d_out.putDatetimeTz(as<ET::DATETIMETZ>(data));
            break;
          case ET::DECIMAL64:
            // The raw 64 bits travel unchanged, and the reader rebuilds the value with fromRaw.
            d_out.putUint64(as<ET::DECIMAL64>(data).raw());
            break;
          default:
            // VOID and the numbers no value has: nothing to write.
            break;
        }
    }

    konx::OutStream &d_out;
};

// ---------------------------------------------------------------------------
// Reading

class Reader {
  public:
    // Holds a reference, so the stream must outlive the reader. Reading methods return nothing;
    // valid() tells whether they succeeded.
    explicit Reader(konx::InStream *in) : d_in(*in) {}

    bool valid() const { return d_in.isValid(); }

    void value(int type, void *data, int version)
    {
        KonxKindDispatch<Reader, void>::value(*this, type, data, version);
    }

    // Mirrors Writer::row. The row's layout must be in place beforehand, as it alone tells how
    // many fields follow and of which kinds. After a failure the fields read so far keep their new
    // values, so callers must check the stream.
    void row(konm_RowData &row, int version)
    {
        const konm_RowLayout &layout = *row.layout();
        const int             n      = layout.length();
        if (version == 1) {
            for (int i = 0; i < n && valid(); ++i) {
                value(layout.type(i), row.elementData(i), 1);
            }
            // The null bits are settled only once the whole row has been read. Each field becomes
            // present, except an aggregate that came without any types.
            for (int i = 0; i < n && valid(); ++i) {
                row.elemRef(i).setNullBit(
                             arrivedEmpty(layout.type(i), row.elementData(i)));
            }
            return;
        }
        // Must change exactly where the writer's counterpart does, or nested aggregates would be
        // decoded in the wrong form.
        int carried = version;
        for (int start = 0; start < n && valid(); start += 32) {
            const int end  = start + 32 < n ? start + 32 : n;
            int       mask = 0;
            if (!d_in.getInt32(mask).isValid()) {
                return;
            }
            for (int i = start; i < end && valid(); ++i) {
                // The conversion to unsigned keeps the test of the top bit, which is field 0 of
                // the batch, free of sign effects.
                const bool flagged = std::uint32_t(mask) & maskBit(i);
                const int  type    = layout.type(i);
                void      *data    = row.elementData(i);
                // A set bit means that a value follows, the reverse of version 3 below.
                if (version == 2) {
                    if (flagged) {
                        value(type, data, 1);
                        row.elemRef(i).setNullBit(false);
                    }
                    continue;
                }
                if (flagged) {
                    // The old value is cleared as well as marked null, because the row may have
                    // held data before this read. No bytes follow for this field.
                    layout.descriptor(i)->makeUnset(data);
                    row.elemRef(i).setNullBit(true);
                    continue;
                }
                if (isAggregateKind(type)) {
                    value(type, data, carried);
                }
                else {
                    plain(type, data);
                    carried = 1;
                }
                row.elemRef(i).setNullBit(false);
            }
        }
    }

    // Reads what Writer::item wrote. The selection is made before its value is read, since that
    // provides the storage and the type to read into.
    void item(konm_ChoiceHeader &header, int version)
    {
        int selector = 0;
        if (!d_in.getInt32(selector).isValid()) {
            return;
        }
        if (selector == -1) {
            header.makeSelection(-1);
            return;
        }
        // -1 was dealt with above, so any other negative number, or an index past the catalog, is
        // corrupt input. With 3 selections only 0, 1 and 2 pass.
        if (selector < 0 || selector >= header.numSelections()) {
            d_in.invalidate();
            return;
        }
        int flags = 0;
        // Only version 3 has this word; for the others `flags` stays 0 and a value is expected.
        if (version == 3 && !d_in.getInt32(flags).isValid()) {
            return;
        }
        void     *data = header.makeSelection(selector);
        const int type = header.selectionType();
        if (flags & 1) {
            return;   // made null by the selection
        }
        value(type, data, version);
        // Clears bit 0, the null flag that making the selection left set. It stays set when the
        // read failed or when a version-1 aggregate arrived without types.
        if (valid() && !(version == 1 && arrivedEmpty(type, data))) {
            header.setFlags(header.flags() & ~1);
        }
    }

  private:
    friend struct KonxKindDispatch<Reader, void>;

    // Version 1 has no null marks, so a writer sends a null list, table,
    // choice or choice array as one with no types at all. Such a value
    // stays null on reading: made present, it would hold none of its
    // record's fields, and the whole read would then be refused.
    static bool arrivedEmpty(int type, const void *data)
    {
        switch (type) {
          case ET::LIST:
            return as<ET::LIST>(data).length() == 0;
          case ET::TABLE:
            // Both counts must be zero: a table without columns can still have rows, and such a
            // value counts as present.
            return as<ET::TABLE>(data).numColumns() == 0
                && as<ET::TABLE>(data).length() == 0;
          case ET::CHOICE:
            return as<ET::CHOICE>(data).numSelections() == 0;
          case ET::CHOICE_ARRAY:
            return as<ET::CHOICE_ARRAY>(data).numSelections() == 0
                && as<ET::CHOICE_ARRAY>(data).length() == 0;
          default:
            return false;
        }
    }

    // A type list, each byte 0 .. 33; false when the stream failed.
    bool typeList(std::vector<int> *types)
    {
        int n = 0;
        if (!d_in.getLength(n).isValid()) {
            return false;
        }
        for (int i = 0; i < n; ++i) {
            signed char type = 0;
            if (!d_in.getInt8(type).isValid()) {
                return false;
            }
            // The byte is signed, so values from 0x80 up arrive as negatives and are refused here.
            // This check keeps the type numbers passed on to descriptor lookups within range.
            if (type < 0 || type > ET::k_MAX_TYPE) {
                d_in.invalidate();
                return false;
            }
            // Types are added one by one as they arrive, so memory follows the bytes actually read
            // and not the announced count.
            types->push_back(type);
        }
        return true;
    }

    // The null bits of `n` rows or items (LSB first), the words collected
    // as they arrive.
    bool nullBits(int n, std::vector<std::uint32_t> *words)
    {
        // Rounds up to whole words: 32 rows need 1 and 33 need 2. The 64-bit sum cannot overflow
        // when `n` is near the largest int.
        const int numWords = int((std::int64_t(n) + 31) / 32);
        for (int w = 0; w < numWords; ++w) {
            int word = 0;
            if (!d_in.getInt32(word).isValid()) {
                return false;
            }
            words->push_back(std::uint32_t(word));
        }
        return true;
    }

    static bool isBitSet(const std::vector<std::uint32_t> &words, int i)
    {
        return words[i / 32] >> (i % 32) & 1;
    }

    // Replaces the list's fields with the types from the stream. Each starts out null, and row()
    // then marks the ones that receive a value.
    void list(konm_List &list, int version)
    {
        std::vector<int> types;
        if (!typeList(&types)) {
            return;
        }
        list.removeAll();
        for (int type : types) {
            list.appendNullElement(konm_Descriptor::forType(type));
        }
        row(list.row(), version);
    }

    void table(konm_Table &table, int version)
    {
        std::vector<int> types;
        if (!typeList(&types)) {
            return;
        }
        // The columns are replaced by building a new table with the old one's strategy and
        // allocator and swapping it in. The previous rows are therefore gone even if a later read
        // fails.
        konm_Table fresh(types.data(),
                         int(types.size()),
                         konm_Descriptor::descriptorTable(),
                         table.allocationStrategy(),
                         table.allocator());
        table.swap(fresh);
        int n = 0;
        if (!d_in.getLength(n).isValid()) {
            return;
        }
        // Rows without columns hold no bytes, so nothing in the stream
        // backs their count: beyond one batch it is refused.
        if (types.empty() && n > k_FIRST_BATCH) {
            d_in.invalidate();
            return;
        }
        std::vector<std::uint32_t> nulls;
        // All null bits come before the first row, so they are collected before any row is added.
        if (version == 3 && !nullBits(n, &nulls)) {
            return;
        }
        // Rows are added in batches that grow only as rows are read, so a
        // stream announcing millions of rows costs no more than it holds.
        int batch = k_FIRST_BATCH;
        for (int r = 0; r < n && valid(); ++r) {
            if (r == table.length()) {
                // For 5000 rows the batches are 1024, 2048 and the remaining 1928. The next one is
                // added only when the row loop has used up the last.
                const int count = n - r < batch ? n - r : batch;
                table.insertNullRows(r, count);
                batch *= 2;
            }
            if (version == 3 && isBitSet(nulls, r)) {
                // The row was inserted as null and has no bytes in the stream.
                continue;
            }
            row(*table.makeNonNull(r), version);
        }
        if (!valid()) {
            // A failed read leaves no partly filled rows behind, though the new columns stay.
            table.removeRows(0, table.length());
        }
    }

    // The reset comes before the test for no types, so an empty type list also replaces the
    // previous contents and selection.
    void choice(konm_Choice &choice, int version)
    {
        std::vector<int> types;
        if (!typeList(&types)) {
            return;
        }
        choice.reset(types.data(), int(types.size()),
                     konm_Descriptor::descriptorTable());
        if (types.empty()) {
            return;
        }
        item(choice.header(), version);
    }

    void choiceArray(konm_ChoiceArray &array, int version)
    {
        std::vector<int> types;
        if (!typeList(&types)) {
            return;
        }
        array.reset(types.data(), int(types.size()),
                    konm_Descriptor::descriptorTable());
        int n = 0;
        if (!d_in.getLength(n).isValid()) {
            return;
        }
        std::vector<std::uint32_t> nulls;
        if (version == 3 && !nullBits(n, &nulls)) {
            return;
        }
        int batch = k_FIRST_BATCH;
        for (int i = 0; i < n && valid(); ++i) {
            // Items are added in the same doubling batches as table rows, each null until
            // makeNonNull.
            if (i == array.length()) {
                const int count = n - i < batch ? n - i : batch;
                array.insertNullItems(i, count);
                batch *= 2;
            }
            if (version == 3 && isBitSet(nulls, i)) {
                continue;
            }
            item(*array.makeNonNull(i), version);
        }
    }

    // Previous elements are dropped before the count is read, so a failure there leaves the array
    // empty.
    template <int ARRAY>
    void array(void *data)
    {
        Value<ARRAY> &values = as<ARRAY>(data);
        const int     base   = ET::fromArrayType(ARRAY);
        values.clear();
        int n = 0;
        if (!d_in.getLength(n).isValid()) {
            return;
        }
        for (int i = 0; i < n && valid(); ++i) {
            // The element is added first so that scalar() can read straight into it, and is taken
            // out again if that read fails. The array thus keeps complete elements only.
            values.emplace_back();
            scalar(base, &values.back());
            if (!valid()) {
                values.pop_back();
            }
        }
    }

    void plain(int type, void *data)
    {
        switch (type) {
          case ET::CHAR_ARRAY: {
            Value<ET::CHAR_ARRAY> &v = as<ET::CHAR_ARRAY>(data);
            v.clear();
            int n = 0;
            if (d_in.getLength(n).isValid()) {
                // Unlike the other arrays, the characters are taken as one block, matching the
                // single putArrayInt8 call of the writer.
                d_in.appendBytes(&v, n);
            }
          } break;
          case ET::BOOL_ARRAY: {
            Value<ET::BOOL_ARRAY> &v = as<ET::BOOL_ARRAY>(data);
            v.clear();
            int n = 0;
            // The result needs no test of its own, because the loop checks valid() before it reads
            // an element.
            d_in.getLength(n);
            for (int i = 0; i < n && valid(); ++i) {
                unsigned char byte = 0;
                if (d_in.getUint8(byte).isValid()) {
                    v.push_back(byte != 0);
                }
            }
          } break;
          default:
            if (!KonxKindDispatch<Reader, void>::array(*this, type, data)) {
                scalar(type, data);
            }
        }
    }

    void scalar(int type, void *data)
    {
        switch (type) {
          case ET::CHAR: d_in.getInt8(as<ET::CHAR>(data)); break;
          case ET::BOOL: {
            unsigned char byte = 0;
            // Any non-zero byte counts as true. The target is assigned only after a successful
            // read and otherwise keeps its value.
            if (d_in.getUint8(byte).isValid()) {
                as<ET::BOOL>(data) = byte != 0;
            }
          } break;
          case ET::SHORT: d_in.getInt16(as<ET::SHORT>(data)); break;
          case ET::INT: d_in.getInt32(as<ET::INT>(data)); break;
          case ET::INT64: {
            std::int64_t v = 0;
            if (d_in.getInt64(v).isValid()) {
                as<ET::INT64>(data) = v;
            }
          } break;
          case ET::FLOAT: d_in.getFloat32(as<ET::FLOAT>(data)); break;
          case ET::DOUBLE: d_in.getFloat64(as<ET::DOUBLE>(data)); break;
          case ET::STRING: d_in.getString(as<ET::STRING>(data)); break;
          case ET::DATE: d_in.getDate(as<ET::DATE>(data)); break;
          case ET::TIME: d_in.getTime(as<ET::TIME>(data)); break;
          case ET::DATETIME: d_in.getDatetime(as<ET::DATETIME>(data)); break;
          case ET::DATETZ: d_in.getDateTz(as<ET::DATETZ>(data)); break;
          case ET::TIMETZ: d_in.getTimeTz(as<ET::TIMETZ>(data)); break;
          case ET::DATETIMETZ:
            d_in.getDatetimeTz(as<ET::DATETIMETZ>(data));
            break;
          case ET::DECIMAL64: {
            std::uint64_t bits = 0;
            if (d_in.getUint64(bits).isValid()) {
                as<ET::DECIMAL64>(data) = kemdfp::Decimal64::fromRaw(bits);
            }
          } break;
          default:
            break;
        }
    }

    konx::InStream &d_in;
};

// False, with `stream` invalidated, for a version this codec does not know.
template <class STREAM>
bool acceptVersion(STREAM *stream, int version)
{
    // Checked before any byte is coded, so an unknown version neither writes to nor reads from the
    // stream.
    if (version < KonxUtil::k_MIN_VERSION || version > KonxUtil::k_MAX_VERSION) {
        stream->invalidate();
        return false;
    }
    return true;
}

// True where `raw` (of `type`) has a value to code: false for VOID, and
// false with `stream` invalidated where the data is missing.
template <class STREAM>
bool hasValue(STREAM *stream, int type, const kezm_AggregateRaw &raw)
{
    // VOID is tested before the data pointer because having no value is normal for it and must not
    // invalidate the stream.
    if (type == ET::VOID) {
        return false;
    }
    if (!raw.data()) {
        stream->invalidate();
        return false;
    }
    return true;
}

// Marks the value `raw` refers to as present after a successful read.
void markPresent(const kezm_AggregateRaw &raw)
{
    // A table row or choice array item is made non-null through its container, by index. Other
    // values go through their element reference.
    switch (raw.parentType()) {
      case ET::TABLE:
        static_cast<konm_Table *>(raw.parentData())
            ->makeNonNull(raw.indexInParent());
        return;
      case ET::CHOICE_ARRAY:
        static_cast<konm_ChoiceArray *>(raw.parentData())
            ->makeNonNull(raw.indexInParent());
        return;
      default:
        break;
    }
    const konm_ElemRef ref = raw.getElemRef();
    // A value without a null word has no null state to clear.
    if (ref.nullWord()) {
        ref.makeNonNull();
    }
}

}  // namespace

// Version 3 starts with one marker byte, 1 for null and 0 otherwise. A null aggregate ends there,
// before its data is looked at, so it needs none. A non-null one without data invalidates the
// stream after its marker has been written.
void KonxUtil::putAggregate(konx::OutStream      *stream,
                            const kezm_Aggregate &aggregate,
                            int                   version)
{
    if (!acceptVersion(stream, version)) {
        return;
    }
    const kezm_AggregateRaw &raw = aggregate.rawData();
    if (version == 3) {
        const bool isNull = aggregate.isNull();
        stream->putInt8(isNull ? 1 : 0);
        if (isNull) {
            return;
        }
    }
    const int type = raw.dataType();
    if (!hasValue(stream, type, raw)) {
        return;
    }
    Writer(stream).value(type, raw.data(), version);
}

// Reads into the value that `aggregate` refers to, so its type must be the one that was written;
// the top-level type is not in the stream. The value is marked present only as the last step, once
// reading and the check against the record definition have both succeeded.
void KonxUtil::getAggregate(konx::InStream       *stream,
                            const kezm_Aggregate &aggregate,
                            int                   version)
{
    if (!acceptVersion(stream, version)) {
        return;
    }
    const kezm_AggregateRaw &raw  = aggregate.rawData();
    const int                type = raw.dataType();
    if (version == 3) {
        signed char marker = 0;
        if (!stream->getInt8(marker).isValid()) {
            return;
        }
        if (marker != 0) {
            aggregate.makeNull();   // nothing for VOID
            return;
        }
    }
    if (!hasValue(stream, type, raw)) {
        return;
    }
    Reader reader(stream);
    reader.value(type, raw.data(), version);
    if (!stream->isValid()) {
        return;
    }
    // The type list came from the stream and may not fit the aggregate's record definition, so the
    // finished value is compared with it. Rows and choice array items, which arrive without a type
    // list, skip this, as do aggregates without a definition.
    if (type != ET::ROW && type != ET::CHOICE_ARRAY_ITEM
     && raw.recordDefinition()
     && !kezm_AggregateRaw::conformsTo(type, raw.data(),
                                       raw.recordDefinition())) {
        // A value of the wrong shape is not kept, and the invalidated stream tells the caller that
        // the read failed.
        aggregate.makeNull();
        stream->invalidate();
        return;
    }
    markPresent(raw);
}

}  // namespace kyqapi
