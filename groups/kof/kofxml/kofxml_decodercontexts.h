/*
 * Decodes XML elements, attributes and text into typed objects by mutual recursion between element
 * contexts and dispatch functions. decodeRootElement picks a context and gives it to the decoder's
 * parseElement. The context's callbacks look a name up in the target and pass the member found to
 * DecoderDispatch, which picks the next context and calls parseElement again, so nesting in the
 * document becomes nesting on the call stack. The levels share the target, which is filled while
 * the input is read, so a failed decode can leave it partly written. A result of 0 is success;
 * anything else is handed up as failure.
 */
#ifndef INCLUDED_KOFXML_DECODERCONTEXTS
#define INCLUDED_KOFXML_DECODERCONTEXTS

// The XML decoder's typed side: element contexts for sequences, choices and
// simple values over any type of the codec type protocol
// (`kofber_codectype.h`), and `kofxml::DecoderDispatch`, which chooses the
// context or value parser for every element, attribute and simple content
// by the target's category and formatting mode.
//
// - A sequence element's children are its members by name (unknown ones
//   skipped and counted, or refused, by the options), its attributes
//   members by name (unknown ones ignored), and its text the member flagged
//   SIMPLE_CONTENT, or white space only.
// - A choice element holds one child, its selection; the same name again
//   continues the selection (arrays), another name is refused.
// - A simple element's text is stripped and read by
//   `kofxml::TypesParserUtil::parseValue` under the member's mode; each
//   character piece is read on its own.
// - Arrays grow by one item per element of their name; with the LIST flag
//   (and always at the root) one element holds a white-space separated
//   list.  Nullable members become non-null when their element is present;
//   NILLABLE ones stay null under nil="true" or without content.
//
// The first error ends decoding (the decoder's error flag); every open
// element still gets its end.  Problems go to the decoder's diagnostics.
//
// Requires: contexts live on the stack of the call that decodes their
// element; the target outlives it.  One thread at a time.
//
//   kofxml::Decoder decoder(&options, &reader);
//   if (0 == decoder.decodeStream(&input)) {
//       rc = kofxml::DecoderDispatch::decodeRootElement(&message, &decoder);
//   }

#include <kofxml_decoder.h>
#include <kofxml_decoderoptions.h>
#include <kofxml_readererror.h>
#include <kofxml_typesparserutil.h>

#include <kofber_bertypeutil.h>
#include <kofber_codectype.h>
#include <kofber_memberinfo.h>

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace kofxml {

// Reports of the typed contexts and the dispatch (shared by every
// instantiation).
struct Decoder_TypedMessages {
    // `text` without leading and trailing tab, line feed, vertical tab,
    // form feed, carriage return and space.
    static std::string_view strip(const char *text, std::size_t length);

    static void error(Decoder *decoder, const std::string &message);
    static void warning(Decoder *decoder, const std::string &message);
};

// The context of a value of category SEQUENCE.
template <class TYPE>
class Decoder_SequenceContext : public Decoder_ElementContext {
  public:
    explicit Decoder_SequenceContext(TYPE *object) : d_object_p(object) {}

    // Finds the simple-content member, so it has to run before onCharacters, which relies on the
    // id found here.
    int onStart(Decoder *decoder) override;
    int onEnd(Decoder *) override { return 0; }
    int onCharacters(const char *text, std::size_t length,
                     Decoder *decoder) override;
    int onAttribute(const char *localName, const char *value,
                    std::size_t valueLength, Decoder *decoder) override;
    int onChild(const char *localName, Decoder *decoder) override;

  private:
    // Id of the SIMPLE_CONTENT member, set by onStart. Empty when the sequence has no such member.
    std::optional<int> d_contentMemberId;
    // Not owned. Members are written straight into this object, so those decoded before an error
    // keep their new values.
    TYPE              *d_object_p;
};

// The context of a value of category CHOICE.
template <class TYPE>
class Decoder_ChoiceContext : public Decoder_ElementContext {
  public:
    explicit Decoder_ChoiceContext(TYPE *object) : d_object_p(object) {}

    int onStart(Decoder *) override
    {
        // The kept name needs no reset, because onChild reads it only after this flag has been set
        // again.
        d_selectionSeen = false;
        return 0;
    }
    int onEnd(Decoder *decoder) override;
    int onCharacters(const char *text, std::size_t length,
                     Decoder *decoder) override;
    int onAttribute(const char *, const char *, std::size_t,
                    Decoder *) override
    {
        // Attributes of a choice element are accepted and dropped whatever their name, without a
        // lookup or a report.
        return 0;
    }
    int onChild(const char *localName, Decoder *decoder) override;

  private:
    // Set by the first child, even one that is skipped as unknown or cannot be selected. onEnd
    // refuses the element while this is still false.
    bool        d_selectionSeen = false;
    TYPE       *d_object_p;
    // Becomes true once the first child has been selected or skipped. If the first child fails
    // before that, the name stays unset and later children are refused, even one of the same name.
    bool        d_selectionNameKept = false;
    // An own copy of the first child's name, since later calls of onChild compare their names with
    // it.
    std::string d_selectionName;
};

// The context of a scalar or an enumeration: its stripped text pieces.
template <class TYPE>
class Decoder_SimpleContext : public Decoder_ElementContext {
  public:
    Decoder_SimpleContext(TYPE *object, int formattingMode)
    : d_formattingMode(formattingMode), d_object_p(object)
    {}

    int onStart(Decoder *) override { return 0; }
    // Nothing is checked at the end: if no character data came, the target keeps the value it had
    // and the element still succeeds.
    int onEnd(Decoder *) override { return 0; }
    int onAttribute(const char *, const char *, std::size_t,
                    Decoder *) override
    {
        return 0;
    }
    // Parses one piece of text into the target. The stripped view is not terminated at its end, so
    // its size has to travel with the pointer. A piece of white space alone reaches parseValue
    // with length 0, and parseValue decides whether that is a value.
    int onCharacters(const char *text, std::size_t length,
                     Decoder *decoder) override
    {
        const std::string_view stripped =
            Decoder_TypedMessages::strip(text, length);
        if (0 != TypesParserUtil::parseValue(d_object_p, stripped.data(),
                                             int(stripped.size()),
                                             d_formattingMode)) {
            Decoder_TypedMessages::error(
                decoder, "Unable to parse \"" + std::string(stripped)
                             + " when parsing list or binary type\".\n");
            return -1;
        }
        return 0;
    }
    // A child is an error here whatever the skipUnknownElements option says, because a simple
    // value has no members to look the name up in.
    int onChild(const char *localName, Decoder *decoder) override
    {
        Decoder_TypedMessages::error(
            decoder, std::string("Attempted to create sub context for \"")
                         + localName + " inside simple type\".");
        return -1;
    }

  private:
    int   d_formattingMode;
    // Not owned; parseValue writes to it directly.
    TYPE *d_object_p;
};

// The choice of context or value parser for each value of a document.
struct DecoderDispatch {
    // The document's root element (the reader on it) into `value`, under
    // the options' formatting mode.  A root array is always one list.
    template <class TYPE>
    static int decodeRootElement(TYPE *value, Decoder *decoder);

    // An element's whole content into `value` under `mode`: arrays gain
    // an item per element (or read one list), untagged sequences and
    // choices take the element as one of their own members.
    template <class TYPE>
    static int decodeElementValue(TYPE       *value,
                                  int         mode,
                                  const char *name,
                                  Decoder    *decoder);

    // A child element into the member or selection it names.
    template <class TYPE>
    static int decodeMemberElement(TYPE                     *member,
                                   const kofber::MemberInfo &info,
                                   const char               *name,
                                   Decoder                  *decoder);

    // An attribute value, as received, into a sequence member; `*failed`
    // is set when it does not parse.
    template <class TYPE>
    static int decodeMemberAttribute(TYPE                     *member,
                                     const kofber::MemberInfo &info,
                                     const char               *name,
                                     const char               *value,
                                     std::size_t               length,
                                     Decoder                  *decoder,
                                     bool                     *failed);

    // Character data of a sequence element into its simple-content member.
    template <class TYPE>
    static int decodeMemberContent(TYPE                     *member,
                                   const kofber::MemberInfo &info,
                                   const char               *text,
                                   std::size_t               length,
                                   Decoder                  *decoder);

    // Calls `use` with the context that reads a whole element into
    // `value` under `mode` (the root table: arrays as lists), made on the
    // stack; -1 when the value has no such context.
    template <class TYPE, class USE>
    static int withContext(TYPE *value, int mode, USE &&use);

  private:
    // The part of withContext for byte vectors, strings and other scalars. Returns -1 without
    // calling `use` when the type or the type part of `mode` has no whole-element form.
    template <class TYPE, class USE>
    static int withScalarContext(TYPE *value, int mode, USE &&use);

    // Gives a null member a value first, then decodes into what it holds. Returns -1 for a type
    // that can never be nullable.
    template <class TYPE>
    static int decodeNullable(TYPE       *member,
                              int         mode,
                              const char *name,
                              Decoder    *decoder);

    // Here `name` is the tag of a selection, not of the choice itself, so it is looked up among
    // the selections and the same element is then decoded into the one chosen.
    template <class TYPE>
    static int decodeUntaggedChoice(TYPE       *value,
                                    const char *name,
                                    Decoder    *decoder);

    // The same idea for a sequence: `name` is looked up among its members, and one call fills one
    // member.
    template <class TYPE>
    static int decodeUntaggedSequence(TYPE       *value,
                                      const char *name,
                                      Decoder    *decoder);

    // Appends one item and decodes the element into it, or under LIST reads the whole array from
    // this one element.
    template <class TYPE>
    static int decodeArrayItem(TYPE       *array,
                               int         mode,
                               const char *name,
                               Decoder    *decoder);

    // Needs nothing of the target, so it is not a template. It counts the element and reads past
    // its content; the result is that of parseElement.
    static int skipUnknown(Decoder *decoder);
};

// ============================================================================
//                           template implementations
// ============================================================================

namespace DecoderContexts_Imp {

using C  = kofber::CodecCategory;
using FM = kofber::FormattingMode;

// The category at run time. Two values of one dynamic type can differ in it, so callers test it
// inside a branch that mayBe has already let through at compile time.
template <class T>
int categoryOf(const T &value)
{
    return kofber::CodecTypeUtil::category(value);
}

// Tells at compile time whether a T can have this category. Used in `if constexpr`, it keeps calls
// such as makeSelection from being compiled for types without them. A type of fixed category
// SEQUENCE gives true for e_SEQUENCE alone, while a dynamic type can give true for several
// categories, which is why the run-time test is still needed.
template <class T>
constexpr bool mayBe(int category)
{
    constexpr int k_CAT = kofber::codecCategoryOf<T>;
    if constexpr (k_CAT == C::e_DYNAMIC) {
        return kofber::BerTypeUtil::dynamicOffers<T>(category);
    }
    else {
        return k_CAT == category;
    }
}

// Bits outside e_TYPE_MASK are removed first, so they do not change the answer. withScalarContext
// uses it to turn down strings, and byte vectors unless LIST is set.
inline bool isDecimalPart(int mode)
{
    const int part = mode & FM::e_TYPE_MASK;
    return part == FM::e_DEC || part >= 5;
}

}  // namespace DecoderContexts_Imp

// ---- Decoder_SequenceContext

template <class TYPE>
int Decoder_SequenceContext<TYPE>::onStart(Decoder *decoder)
{
    // Drops an id left from an earlier start, so that only the visit below decides.
    d_contentMemberId.reset();
    // Visits the members for their flags only; their values are not touched. The visitor returns 0
    // each time, so a nonzero rc comes from manipulateAttributes itself.
    const int rc = d_object_p->manipulateAttributes(
        [&](auto &, const kofber::MemberInfo &info) {
            if (info.formattingMode & kofber::FormattingMode::e_SIMPLE_CONTENT) {
                d_contentMemberId = info.id;  // the last one wins
            }
            return 0;
        });
    if (rc != 0) {
        Decoder_TypedMessages::error(decoder,
                                     "Unable to prepare sequence context!");
        return rc;
    }
    return 0;
}

// With a content member, each piece of text goes to it, including white space between children.
// Without one, text has no place to go, and anything but white space is an error.
template <class TYPE>
int Decoder_SequenceContext<TYPE>::onCharacters(const char  *text,
                                                std::size_t  length,
                                                Decoder     *decoder)
{
    if (d_contentMemberId) {
        // Only the id was kept, so the member is looked up again for each piece; the visitor then
        // receives it with its real type.
        return d_object_p->manipulateAttribute(
            [&](auto &member, const kofber::MemberInfo &info) {
                return DecoderDispatch::decodeMemberContent(
                    &member, info, text, length, decoder);
            },
            *d_contentMemberId);
    }
    const std::string_view stripped =
        Decoder_TypedMessages::strip(text, length);
    if (stripped.empty()) {
        return 0;  // white space between children
    }
    Decoder_TypedMessages::error(
        decoder, "Unexpected characters: \"" + std::string(stripped) + "\".");
    return -1;
}

template <class TYPE>
int Decoder_SequenceContext<TYPE>::onAttribute(const char  *localName,
                                               const char  *value,
                                               std::size_t  valueLength,
                                               Decoder     *decoder)
{
    const int nameLength = int(std::strlen(localName));
    // The lookup comes first so that an unknown name is told apart from a known one whose value
    // does not parse: the first returns 0, the second -1.
    if (!d_object_p->lookupAttributeInfo(localName, nameLength)) {
        return 0;  // e.g. schemaLocation: ignored
    }
    // Set by decodeMemberAttribute when the value does not parse. This flag alone decides the
    // result below.
    bool failed = false;
    d_object_p->manipulateAttribute(
        [&](auto &member, const kofber::MemberInfo &info) {
            return DecoderDispatch::decodeMemberAttribute(
                &member, info, localName, value, valueLength, decoder,
                &failed);
        },
        localName, nameLength);
    return failed ? -1 : 0;
}

// Suppose `x` is no member. With skipUnknownElements on, it is counted and read past, and decoding
// goes on with the next child. With the option off, the first branch is not taken,
// manipulateAttribute finds nothing to visit, `found` stays false and the result is -1.
template <class TYPE>
int Decoder_SequenceContext<TYPE>::onChild(const char *localName,
                                           Decoder    *decoder)
{
    const int nameLength = int(std::strlen(localName));
    if (decoder->options()->skipUnknownElements()
        && !d_object_p->lookupAttributeInfo(localName, nameLength)) {
        decoder->incrementUnknownElementCount();
        // Skipping still means parsing: the reader has to get past the element's whole subtree
        // before the next sibling can be read.
        Decoder_UnknownElementContext unknown;
        return decoder->parseElement(&unknown);
    }
    // Separates a name that matched no member from a member whose decoding gave rc. Without a
    // match the result is -1, whatever rc holds.
    bool      found = false;
    const int rc    = d_object_p->manipulateAttribute(
        [&](auto &member, const kofber::MemberInfo &info) {
            found = true;
            return DecoderDispatch::decodeMemberElement(&member, info,
                                                        localName, decoder);
        },
        localName, nameLength);
    return found ? rc : -1;
}

// ---- Decoder_ChoiceContext

template <class TYPE>
int Decoder_ChoiceContext<TYPE>::onEnd(Decoder *decoder)
{
    // An element that is empty or holds only white space gets this far without a child and fails
    // here.
    if (!d_selectionSeen) {
        Decoder_TypedMessages::error(decoder,
                                     "No elements selected in choice.");
        return -1;
    }
    return 0;
}

template <class TYPE>
int Decoder_ChoiceContext<TYPE>::onCharacters(const char  *text,
                                              std::size_t  length,
                                              Decoder     *decoder)
{
    // A choice has no simple content, so text can only be white space around the child.
    const std::string_view stripped =
        Decoder_TypedMessages::strip(text, length);
    if (stripped.empty()) {
        return 0;
    }
    Decoder_TypedMessages::error(decoder, "Invalid characters \""
                                              + std::string(stripped)
                                              + "\" when parsing choice.");
    return -1;
}

// For children `a`, `a` the second passes the name test and continues the same selection. For `a`,
// `b` the second is refused, even if `b` is a valid selection of the choice.
template <class TYPE>
int Decoder_ChoiceContext<TYPE>::onChild(const char *localName,
                                         Decoder    *decoder)
{
    const bool seenBefore = d_selectionSeen;
    if (seenBefore
        && (!d_selectionNameKept || d_selectionName != localName)) {
        Decoder_TypedMessages::error(
            decoder, "Only one selection is permitted inside choice.");
        return -1;
    }
    // Set before the name is looked up, so a first child that cannot be selected still uses up the
    // choice. The test above relies on the earlier value, saved in seenBefore.
    d_selectionSeen      = true;
    const int nameLength = int(std::strlen(localName));
    if (decoder->options()->skipUnknownElements()
        && !d_object_p->lookupSelectionInfo(localName, nameLength)) {
        // A skipped element takes the place of the selection. Its name is kept, so the same
        // unknown name may come again, but a known name after it is refused, and onEnd accepts the
        // choice although nothing was selected.
        decoder->incrementUnknownElementCount();
        d_selectionNameKept = true;
        d_selectionName     = localName;
        Decoder_UnknownElementContext unknown;
        return decoder->parseElement(&unknown);
    }
    // Three `a` elements cause one makeSelection and three calls of decodeMemberElement. Making
    // the selection once lets an array selection keep the items it got from earlier elements.
    if (!seenBefore) {
        if (0 != d_object_p->makeSelection(localName, nameLength)) {
            Decoder_TypedMessages::error(
                decoder, std::string("Unable to make selection: \"")
                             + localName + "\".");
            return -1;
        }
        d_selectionNameKept = true;
        d_selectionName     = localName;
    }
    // An id of -1 means that nothing is selected, so there would be no value to visit.
    if (d_object_p->selectionId() == -1) {
        return -1;
    }
    return d_object_p->manipulateSelection(
        [&](auto &selection, const kofber::MemberInfo &info) {
            return DecoderDispatch::decodeMemberElement(&selection, info,
                                                        localName, decoder);
        });
}

// ---- DecoderDispatch

template <class TYPE, class USE>
int DecoderDispatch::withScalarContext(TYPE *value, int mode, USE &&use)
{
    namespace Imp = DecoderContexts_Imp;
    if constexpr (kofber::isByteVector<TYPE>) {
        // A decimal form gets through only together with LIST.
        if (!(mode & Imp::FM::e_LIST) && Imp::isDecimalPart(mode)) {
            return -1;  // no whole-element form
        }
        // The context lives in this frame, so `use` must be done with it before returning and must
        // not keep the pointer. The same holds for the other contexts made here and in
        // withContext.
        Decoder_StdVectorCharContext<TYPE> context(value, mode);
        return use(static_cast<Decoder_ElementContext *>(&context));
    }
    else if constexpr (kofber::isBerString<TYPE>) {
        if (Imp::isDecimalPart(mode)) {
            return -1;  // a string has no decimal form
        }
        Decoder_StdStringContext<TYPE> context(value, mode);
        return use(static_cast<Decoder_ElementContext *>(&context));
    }
    else if constexpr (TypesParserUtil_Imp::isScalar<TYPE>) {
        Decoder_SimpleContext<TYPE> context(value, mode);
        return use(static_cast<Decoder_ElementContext *>(&context));
    }
    else {
        (void)value;
        (void)mode;
        (void)use;
        // The type has no scalar form. `use` has not been called, so no element has been read.
        return -1;
    }
}

// Chooses by the category the value has now. UNTAGGED is not looked at: a sequence or choice is
// taken to own the element, so decodeElementValue deals with untagged values before it comes here.
// The result is that of `use`, except that a customized type can add a failure of its own.
template <class TYPE, class USE>
int DecoderDispatch::withContext(TYPE *value, int mode, USE &&use)
{
    namespace Imp       = DecoderContexts_Imp;
    using C             = Imp::C;
    constexpr int k_CAT = kofber::codecCategoryOf<TYPE>;
    const int     cat   = Imp::categoryOf(*value);
    if constexpr (k_CAT == C::e_CUSTOMIZED) {
        // The base value through its own context, then the constraint.
        using Base = std::remove_cvref_t<decltype(value->baseValue())>;
        // Decoding works on a copy, and the value changes only through fromBase once the element
        // has been read without error. If fromBase refuses the result, the answer is -1 although
        // the text itself was parsed.
        Base      base = value->baseValue();
        const int rc   = withContext(&base, mode, use);
        return rc != 0 ? rc : (value->fromBase(base) ? -1 : 0);
    }
    else {
        if constexpr (Imp::mayBe<TYPE>(C::e_ARRAY)) {
            if (cat == C::e_ARRAY) {
                using Parser = Decoder_ListParser<TYPE>;
                // The context is given the array and a function that parses one item at a given
                // index. `mode` plays no part in this branch; items are read under e_DEFAULT.
                Decoder_PushParserContext<Parser, TYPE> context(
                    value,
                    typename Parser::IndexParser(
                        [](TYPE *array, int index, const char *t, int n) {
                            // The function captures nothing: array, index and item text come in as
                            // arguments, and manipulateElement supplies the item with its real
                            // type.
                            return kofber::CodecTypeUtil::manipulateElement(
                                array,
                                [&](auto &item) {
                                    return TypesParserUtil::parseValue(
                                        &item, t, n,
                                        kofber::FormattingMode::e_DEFAULT);
                                },
                                index);
                        }));
                return use(static_cast<Decoder_ElementContext *>(&context));
            }
        }
        if constexpr (Imp::mayBe<TYPE>(C::e_SEQUENCE)) {
            if (cat == C::e_SEQUENCE) {
                Decoder_SequenceContext<TYPE> context(value);
                return use(static_cast<Decoder_ElementContext *>(&context));
            }
        }
        if constexpr (Imp::mayBe<TYPE>(C::e_CHOICE)) {
            if (cat == C::e_CHOICE) {
                Decoder_ChoiceContext<TYPE> context(value);
                return use(static_cast<Decoder_ElementContext *>(&context));
            }
        }
        if constexpr (Imp::mayBe<TYPE>(C::e_ENUMERATION)) {
            if (cat == C::e_ENUMERATION) {
                // An enumeration shares the context of plain scalars, since both are read from
                // text alone.
                Decoder_SimpleContext<TYPE> context(value, mode);
                return use(static_cast<Decoder_ElementContext *>(&context));
            }
        }
        if constexpr (Imp::mayBe<TYPE>(C::e_SIMPLE)) {
            if (cat == C::e_SIMPLE) {
                if constexpr (k_CAT == C::e_DYNAMIC) {
                    // Writing the scalar makes an aggregate element
                    // non-null before its text is read.
                    return value->manipulateSimple([&](auto &scalar) {
                        return withScalarContext(&scalar, mode, use);
                    });
                }
                else {
                    // A type of fixed category is already the scalar, so no visit is needed to
                    // reach it.
                    return withScalarContext(value, mode, use);
                }
            }
        }
        // A nullable value ends here too: its held value has to be made and visited first, which
        // is the work of decodeNullable.
        return -1;
    }
}

template <class TYPE>
int DecoderDispatch::decodeRootElement(TYPE *value, Decoder *decoder)
{
    // The options' mode applies to the root value only; members below it are decoded under the
    // mode in their own MemberInfo. The root element's name is not compared with anything here.
    return withContext(value, decoder->options()->formattingMode(),
                       [&](Decoder_ElementContext *context) {
                           return decoder->parseElement(context);
                       });
}

template <class TYPE>
int DecoderDispatch::decodeArrayItem(TYPE       *array,
                                     int         mode,
                                     const char *name,
                                     Decoder    *decoder)
{
    namespace Imp = DecoderContexts_Imp;
    // With LIST the element stands for the whole array, so no item is appended here and the list
    // context fills the array.
    if (mode & Imp::FM::e_LIST) {
        return withContext(array, mode, [&](Decoder_ElementContext *context) {
            return decoder->parseElement(context);
        });
    }
    // With 2 items present, the array grows to 3 and the element is decoded into index 2. If
    // decoding fails, the new item stays in the array.
    const int n = kofber::CodecTypeUtil::size(*array);
    kofber::CodecTypeUtil::resize(array, n + 1);
    return kofber::CodecTypeUtil::manipulateElement(
        array,
        [&](auto &item) {
            using Item = std::remove_cvref_t<decltype(item)>;
            // An item has no MemberInfo of its own, so the array's mode is handed on to it. Under
            // NILLABLE a nullable item can therefore end up null while still keeping its place in
            // the array.
            if constexpr (Imp::mayBe<Item>(Imp::C::e_NULLABLE)) {
                if ((mode & Imp::FM::e_NILLABLE)
                    && Imp::categoryOf(item) == Imp::C::e_NULLABLE) {
                    return decodeNullable(&item, mode, name, decoder);
                }
            }
            return decodeElementValue(&item, mode, name, decoder);
        },
        n);
}

template <class TYPE>
int DecoderDispatch::decodeUntaggedChoice(TYPE       *value,
                                          const char *name,
                                          Decoder    *decoder)
{
    const int length = int(std::strlen(name));
    // With the option on, an unknown name leaves the choice untouched, because the lookup comes
    // before makeSelection.
    if (decoder->options()->skipUnknownElements()
        && !value->lookupSelectionInfo(name, length)) {
        return skipUnknown(decoder);
    }
    // Nothing is remembered between elements here, unlike in Decoder_ChoiceContext, so each known
    // element makes its selection again.
    if (0 != value->makeSelection(name, length)) {
        Decoder_TypedMessages::error(
            decoder, std::string("Unable to make selection: \"") + name
                         + "\".");
        return -1;
    }
    if (value->selectionId() == -1) {
        return -1;
    }
    // The element has not been read yet; only its name was used. The selection now decodes it
    // under its own mode, which may itself be untagged and lead one level deeper.
    return value->manipulateSelection(
        [&](auto &selection, const kofber::MemberInfo &info) {
            return decodeMemberElement(&selection, info, name, decoder);
        });
}

template <class TYPE>
int DecoderDispatch::decodeUntaggedSequence(TYPE       *value,
                                            const char *name,
                                            Decoder    *decoder)
{
    const int length = int(std::strlen(name));
    // The same steps as in Decoder_SequenceContext::onChild, but for the element the reader is on
    // rather than for a child of the sequence's own element.
    if (decoder->options()->skipUnknownElements()
        && !value->lookupAttributeInfo(name, length)) {
        return skipUnknown(decoder);
    }
    // Stays false when no member has this name, which turns the result into -1.
    bool      found = false;
    const int rc    = value->manipulateAttribute(
        [&](auto &member, const kofber::MemberInfo &info) {
            found = true;
            return decodeMemberElement(&member, info, name, decoder);
        },
        name, length);
    return found ? rc : -1;
}

// The order of the tests matters. Arrays come first, so for an UNTAGGED array of choices the
// element first adds an item; the recursion then meets a choice with the same mode and takes the
// element as its selection. Testing withContext first would lose both effects, as it reads arrays
// as lists and ignores UNTAGGED.
template <class TYPE>
int DecoderDispatch::decodeElementValue(TYPE       *value,
                                        int         mode,
                                        const char *name,
                                        Decoder    *decoder)
{
    namespace Imp       = DecoderContexts_Imp;
    using C             = Imp::C;
    constexpr int k_CAT = kofber::codecCategoryOf<TYPE>;
    const int     cat   = Imp::categoryOf(*value);
    // Byte vectors have category SIMPLE but may be spread over several elements, so they cannot go
    // the way of other simple values, where one context reads one whole value.
    if constexpr (k_CAT == C::e_SIMPLE && kofber::isByteVector<TYPE>) {
        // A list, one character per element, or a whole-element form.
        return Decoder_ByteVectorUtil::decodeMember(decoder, value, mode);
    }
    else {
        if constexpr (Imp::mayBe<TYPE>(C::e_ARRAY)) {
            if (cat == C::e_ARRAY) {
                return decodeArrayItem(value, mode, name, decoder);
            }
        }
        if constexpr (Imp::mayBe<TYPE>(C::e_CHOICE)) {
            // Without UNTAGGED the choice falls through to withContext, where its selection is a
            // child of this element.
            if (cat == C::e_CHOICE && (mode & Imp::FM::e_UNTAGGED)) {
                return decodeUntaggedChoice(value, name, decoder);
            }
        }
        if constexpr (Imp::mayBe<TYPE>(C::e_SEQUENCE)) {
            if (cat == C::e_SEQUENCE && (mode & Imp::FM::e_UNTAGGED)) {
                return decodeUntaggedSequence(value, name, decoder);
            }
        }
        if constexpr (k_CAT == C::e_DYNAMIC && Imp::mayBe<TYPE>(C::e_SIMPLE)) {
            if (cat == C::e_SIMPLE) {
                // Recursing with the concrete scalar lets a byte vector held in a dynamic value
                // reach the branch at the top instead of going straight to withContext.
                return value->manipulateSimple([&](auto &scalar) {
                    return decodeElementValue(&scalar, mode, name, decoder);
                });
            }
        }
        // Stops values that need another route: a nullable has to get a value through
        // decodeNullable first, and an array must not reach withContext, which would read it as a
        // list.
        if (cat == C::e_NULLABLE || cat == C::e_ARRAY) {
            return -1;
        }
        return withContext(value, mode, [&](Decoder_ElementContext *context) {
            return decoder->parseElement(context);
        });
    }
}

template <class TYPE>
int DecoderDispatch::decodeNullable(TYPE       *member,
                                    int         mode,
                                    const char *name,
                                    Decoder    *decoder)
{
    namespace Imp = DecoderContexts_Imp;
    if constexpr (!Imp::mayBe<TYPE>(Imp::C::e_NULLABLE)) {
        (void)member;
        (void)mode;
        (void)name;
        (void)decoder;
        return -1;
    }
    else {
        // A value already present is kept, so a repeated element adds to an array held by the
        // nullable instead of starting a new one.
        if (kofber::CodecTypeUtil::isNull(*member)) {
            kofber::CodecTypeUtil::makeValue(member);
        }
        // Without NILLABLE the held value takes the ordinary route, so arrays gain items and
        // untagged values work. The member stays non-null even if the element is empty.
        if (!(mode & Imp::FM::e_NILLABLE)) {
            return kofber::CodecTypeUtil::manipulateValue(
                member, [&](auto &held) {
                    return decodeElementValue(&held, mode, name, decoder);
                });
        }
        // Declared out here because the nillable context is gone by the time the result is known.
        bool      isNil = false;
        const int rc    = kofber::CodecTypeUtil::manipulateValue(
            member, [&](auto &held) {
                // The nil check has to wrap a ready context, so this path uses withContext
                // directly. A held array is therefore read as one list, and UNTAGGED has no
                // effect.
                return withContext(
                    &held, mode, [&](Decoder_ElementContext *inner) {
                        Decoder_NillableContext nillable(
                            [inner]() { return inner; });
                        const int r = decoder->parseElement(&nillable);
                        isNil       = !nillable.hasValue();
                        return r;
                    });
            });
        if (rc != 0) {
            return -1;  // the member stays non-null
        }
        // The value had to exist for the inner context to write into, so the member can be made
        // null only now. This also clears a value that it held before this element.
        if (isNil) {
            kofber::CodecTypeUtil::reset(member);
        }
        return 0;
    }
}

template <class TYPE>
int DecoderDispatch::decodeMemberElement(TYPE                     *member,
                                         const kofber::MemberInfo &info,
                                         const char               *name,
                                         Decoder                  *decoder)
{
    namespace Imp = DecoderContexts_Imp;
    // A dynamic type passes the compile-time test if it can be nullable at all, so the category is
    // asked again for this value. Otherwise the value is decoded directly.
    if constexpr (Imp::mayBe<TYPE>(Imp::C::e_NULLABLE)) {
        if (Imp::categoryOf(*member) == Imp::C::e_NULLABLE) {
            return decodeNullable(member, info.formattingMode, name, decoder);
        }
    }
    return decodeElementValue(member, info.formattingMode, name, decoder);
}

template <class TYPE>
int DecoderDispatch::decodeMemberAttribute(TYPE                     *member,
                                           const kofber::MemberInfo &info,
                                           const char               *name,
                                           const char               *value,
                                           std::size_t               length,
                                           Decoder                  *decoder,
                                           bool                     *failed)
{
    namespace Imp  = DecoderContexts_Imp;
    const int mode = info.formattingMode;
    int       rc   = -1;
    // Shared by the plain member and the value held by a nullable. A missing ATTRIBUTE flag only
    // causes a warning, and parsing goes on under the same mode. The text is passed on with its
    // white space, unlike element content.
    const auto parse = [&](auto *target) {
        if (!(mode & Imp::FM::e_ATTRIBUTE)) {
            Decoder_TypedMessages::warning(
                decoder, std::string("Object '") + name + "' is "
                             + "being parsed as an attribute, "
                             + "but it does not have the "
                             + "'IS_ATTRIBUTE' flag set.");
        }
        return TypesParserUtil::parseValue(target, value, int(length), mode);
    };
    if constexpr (Imp::mayBe<TYPE>(Imp::C::e_NULLABLE)) {
        if (Imp::categoryOf(*member) == Imp::C::e_NULLABLE) {
            // The value is made before parsing, so a nullable member stays non-null even when the
            // attribute's text is refused.
            if (kofber::CodecTypeUtil::isNull(*member)) {
                kofber::CodecTypeUtil::makeValue(member);
            }
            rc = kofber::CodecTypeUtil::manipulateValue(
                member, [&](auto &held) { return parse(&held); });
        }
        else {
            rc = parse(member);
        }
    }
    else {
        rc = parse(member);
    }
    // The failure is reported both ways: the return value goes to manipulateAttribute, while
    // `*failed` reaches Decoder_SequenceContext::onAttribute directly.
    if (rc != 0) {
        Decoder_TypedMessages::error(
            decoder, "Unable to parse \"" + std::string(value, length)
                         + " (for '" + name + "' attribute)\".\n");
        *failed = true;
        return -1;
    }
    return 0;
}

template <class TYPE>
int DecoderDispatch::decodeMemberContent(TYPE                     *member,
                                         const kofber::MemberInfo &info,
                                         const char               *text,
                                         std::size_t               length,
                                         Decoder                  *decoder)
{
    namespace Imp = DecoderContexts_Imp;
    const std::string_view stripped =
        Decoder_TypedMessages::strip(text, length);
    // Tested first, so parseValue is not called for a member that is nullable at run time; such a
    // member is reported as an error whatever the text is.
    const bool nullable = Imp::categoryOf(*member) == Imp::C::e_NULLABLE;
    if (nullable
        || 0 != TypesParserUtil::parseValue(member, stripped.data(),
                                            int(stripped.size()),
                                            info.formattingMode)) {
        Decoder_TypedMessages::error(decoder,
                                     "Unable to parse \""
                                         + std::string(stripped)
                                         + " within simple content\".");
        return -1;
    }
    return 0;
}

}  // namespace kofxml

#endif
