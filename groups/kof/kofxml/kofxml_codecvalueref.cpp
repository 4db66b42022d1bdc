/*
 * Packs the description of one value into six machine words, a data pointer and a category, and
 * answers a codec's questions by reading them back. Each describing call goes through `set`, which
 * rewrites the whole descriptor, so a ref can be refilled for another value or kind. The same word
 * may hold a pointer, a count or a number, so the lookups here test the kind before they
 * dereference one. The ref owns nothing that its words or data pointer refer to. Contents are
 * reached by calling a filler kept in a word, which describes them in a second ref.
 */
#include <kofxml_codecvalueref.h>

#include <cstring>

namespace kofxml {
namespace {

// Accepts object pointers as well as function pointers, so tables, class names and fillers all fit
// in a word. A reader has to cast the word back to the type it was made from.
template <class F>
std::uintptr_t asWord(F function)
{
    return reinterpret_cast<std::uintptr_t>(function);
}

}  // namespace

CodecValueRef::CodecValueRef(const CodecValueRef &original)
: d_data_p(original.d_data_p)
, d_category(original.d_category)
{
    // `d_descriptor_p` is absent from the initializer list, so its default initializer has already
    // aimed it at this object's own array. Copying the pointer instead would leave the copy
    // reading another ref's words.
    std::memcpy(d_descriptor, original.d_descriptor_p, sizeof d_descriptor);
}

CodecValueRef &CodecValueRef::operator=(const CodecValueRef &original)
{
    if (this != &original) {
        std::memmove(d_descriptor, original.d_descriptor_p,
                     sizeof d_descriptor);
        // Aims at the words just copied, not at those of `original`, which may be refilled or
        // destroyed first.
        d_descriptor_p = d_descriptor;
        d_data_p       = original.d_data_p;
        d_category     = original.d_category;
    }
    return *this;
}

void CodecValueRef::set(int kind, std::uintptr_t w1, std::uintptr_t w2,
                        std::uintptr_t w3, std::uintptr_t w4)
{
    d_descriptor[0] = w1;
    d_descriptor[1] = w2;
    d_descriptor[2] = w3;
    d_descriptor[3] = w4;
    // Arguments left out arrive as 0, so nothing of an earlier description survives a refill. Byte
    // arrays rely on this: a 0 in the third word is their mark.
    d_descriptor[4] = 0;
    d_descriptor[5] = std::uintptr_t(kind);
    d_descriptor_p  = d_descriptor;
}

void CodecValueRef::describeChoice(const kofber::MemberInfo *selection,
                                   Filler                    fillSelection,
                                   const char               *className,
                                   const void               *choice)
{
    set(e_CHOICE, asWord(selection), asWord(fillSelection),
        asWord(className));
    d_data_p   = choice;
    d_category = kofber::CodecCategory::e_CHOICE;
}

// The id passes through `intptr_t`, so a negative one survives: -1 is stored sign-extended and
// `selectionId` casts it back to -1. With no filler to call, `accessSelection` returns -1 for this
// kind.
void CodecValueRef::describeChoiceById(int selectionId, const void *choice)
{
    set(e_CHOICE_BY_ID, 0, 0, std::uintptr_t(std::intptr_t(selectionId)));
    d_data_p   = choice;
    d_category = kofber::CodecCategory::e_CHOICE;
}

// A negative count is stored as 0, because as an unsigned word it would send the loop in
// `lookupAttributeInfo` far past the table.
void CodecValueRef::describeSequence(int                       numMembers,
                                     const kofber::MemberInfo *members,
                                     MemberFiller              fillMember,
                                     const char               *className,
                                     const void               *sequence)
{
    set(e_SEQUENCE, std::uintptr_t(numMembers < 0 ? 0 : numMembers),
        asWord(members), asWord(fillMember), asWord(className));
    d_data_p   = sequence;
    d_category = kofber::CodecCategory::e_SEQUENCE;
}

void CodecValueRef::describeArray(int         numElements,
                                  std::size_t elementSize,
                                  Filler      fillElement,
                                  const void *first)
{
    // The count stands only if there are elements, an address and a filler: 3 elements with a null
    // `first` give n = 0 and null data. The filler is stored even then, which keeps an empty array
    // distinct from a byte array.
    const int n = numElements > 0 && first && fillElement ? numElements : 0;
    set(e_ARRAY, std::uintptr_t(n), elementSize, asWord(fillElement));
    d_data_p   = n ? first : nullptr;
    d_category = kofber::CodecCategory::e_ARRAY;
}

// The data pointer is the vector itself, not its first byte, so an empty vector is still a value
// and only a null `bytes` leaves the data null.
void CodecValueRef::describeByteArray(const std::vector<char> *bytes)
{
    set(e_ARRAY, bytes ? bytes->size() : 0, 1);
    d_data_p   = bytes;
    d_category = kofber::CodecCategory::e_ARRAY;
}

// The value is copied into the descriptor, so a later change to the source variable shows only
// after the ref is filled again.
void CodecValueRef::describeEnumeration(int                   value,
                                        const EnumeratorName *names,
                                        int                   numNames)
{
    set(e_ENUMERATION, std::uintptr_t(std::intptr_t(value)), asWord(names),
        std::uintptr_t(numNames < 0 ? 0 : numNames));
    d_data_p   = nullptr;
    d_category = kofber::CodecCategory::e_ENUMERATION;
}

void CodecValueRef::describeNullable(Filler fillValue, const void *valueOrNull)
{
    set(e_NULLABLE, asWord(fillValue));
    d_data_p   = valueOrNull;
    d_category = kofber::CodecCategory::e_NULLABLE;
}

// `fillValue` gets the address of the nullable, not of the value inside, and must find that value
// itself. The presence test runs on each `isNull` call, so it sees the current state.
void CodecValueRef::describeNullable(Filler       fillValue,
                                     PresenceTest isPresent,
                                     const void  *nullable)
{
    set(e_NULLABLE_WITH_TEST, asWord(fillValue), asWord(isPresent));
    d_data_p   = nullable;
    d_category = kofber::CodecCategory::e_NULLABLE;
}

void CodecValueRef::describeSimple(SimpleKind kind, const void *value)
{
    set(e_SIMPLE, std::uintptr_t(kind));
    d_data_p   = value;
    d_category = kofber::CodecCategory::e_SIMPLE;
}

int CodecValueRef::fillString(CodecValueRef *target, const void *data)
{
    target->describeSimple(e_STRING, data);
    return 0;
}

int CodecValueRef::fillInt(CodecValueRef *target, const void *data)
{
    target->describeSimple(e_INT, data);
    return 0;
}

int CodecValueRef::fillDatetimeTz(CodecValueRef *target, const void *data)
{
    target->describeSimple(e_DATETIMETZ, data);
    return 0;
}

int CodecValueRef::fillNullableString(CodecValueRef *target, const void *data)
{
    const auto *value = static_cast<const std::optional<std::string> *>(data);
    // `&**value` is the address of the string inside the optional. Presence is settled here, so
    // the ref must be refilled once the optional is set or emptied.
    target->describeNullable(&fillString,
                             value && *value ? &**value : nullptr);
    return 0;
}

int CodecValueRef::fillFrom(CodecValueRef *target, std::uintptr_t filler,
                            const void *data)
{
    const auto fill = reinterpret_cast<Filler>(filler);
    return fill ? fill(target, data) : -1;
}

int CodecValueRef::codecCategory() const
{
    // A byte array with a null vector pointer is not caught here and stays an ARRAY of size 0.
    if (kind() == e_ARRAY && !word(2) && d_data_p) {
        return kofber::CodecCategory::e_SIMPLE;  // a byte array
    }
    return d_category;
}

const char *CodecValueRef::typeName() const
{
    switch (kind()) {
      case e_SEQUENCE:
        return reinterpret_cast<const char *>(word(3));
      case e_CHOICE:
        return reinterpret_cast<const char *>(word(2));
      default:
        return nullptr;
    }
}

const kofber::MemberInfo *CodecValueRef::lookupAttributeInfo(int id) const
{
    if (kind() != e_SEQUENCE) {
        return nullptr;
    }
    const auto *rows = reinterpret_cast<const kofber::MemberInfo *>(word(1));
    for (std::uintptr_t i = 0; rows && i < word(0); ++i) {
        if (rows[i].id == id) {
            return &rows[i];
        }
    }
    return nullptr;
}

int CodecValueRef::selectionId() const
{
    if (kind() == e_CHOICE && word(0)) {
        return reinterpret_cast<const kofber::MemberInfo *>(word(0))->id;
    }
    if (kind() == e_CHOICE_BY_ID) {
        return int(std::intptr_t(word(2)));
    }
    return -1;
}

const kofber::MemberInfo *CodecValueRef::lookupSelectionInfo(int id) const
{
    const auto *info = reinterpret_cast<const kofber::MemberInfo *>(word(0));
    return kind() == e_CHOICE && info && info->id == id ? info : nullptr;
}

int CodecValueRef::arraySize() const
{
    // A byte array reports 0 elements, so `accessElement` refuses each index and the bytes are
    // reached as a whole through `accessSimple`.
    return kind() == e_ARRAY && word(2) ? int(word(0)) : 0;
}

bool CodecValueRef::isNull() const
{
    if (!d_data_p) {
        return true;
    }
    if (kind() == e_NULLABLE_WITH_TEST) {
        const auto test = reinterpret_cast<PresenceTest>(word(1));
        return test && !test(d_data_p);
    }
    return false;
}

const char *CodecValueRef::toString() const
{
    if (kind() != e_ENUMERATION) {
        return nullptr;
    }
    const auto *names = reinterpret_cast<const EnumeratorName *>(word(1));
    for (std::uintptr_t i = 0; names && i < word(2); ++i) {
        if (names[i].value == toInt()) {
            return names[i].name;
        }
    }
    return nullptr;
}

}  // namespace kofxml
