#ifndef INCLUDED_KOFBER_MEMBERINFO
#define INCLUDED_KOFBER_MEMBERINFO

// What the codecs know of one member of a record type: its id (unique in
// the type; the BER tag number), its serialised name, a description
// (empty when none) and the formatting mode it is printed with.  Record
// types keep a static table of these in member order, which generic codecs
// and printers walk.  `FormattingMode` names the bits of that mode word,
// shared by the BER, XML and JSON codecs.
//
// Plain constant data; any thread may read it.
//
//   for (const kofber::MemberInfo &info : Options::k_ATTRIBUTE_INFO) {
//       print(info.name, info.formattingMode); }

namespace kofber {

// The formatting mode word: the low three bits select the text form, the
// flags above them are set by schema construction.
struct FormattingMode {
    enum {
        e_DEFAULT        = 0,
        e_DEC            = 1,
        e_HEX            = 2,
        e_BASE64         = 3,
        e_TEXT           = 4,
        e_TYPE_MASK      = 0x7,
        e_UNTAGGED       = 0x10000,
        e_ATTRIBUTE      = 0x20000,
        e_SIMPLE_CONTENT = 0x40000,
        e_NILLABLE       = 0x80000,
        e_LIST           = 0x100000
    };
};

struct MemberInfo {
    int         id;
    const char *name;
    int         nameLength;
    const char *annotation;
    int         formattingMode;
};

}  // namespace kofber

#endif
