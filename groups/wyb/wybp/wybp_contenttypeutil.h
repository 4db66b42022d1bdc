#ifndef INCLUDED_WYBP_CONTENTTYPEUTIL
#define INCLUDED_WYBP_CONTENTTYPEUTIL

// The kinds of routing-message options and payloads and their content-type
// names: a constant table of 14 rows (option code, payload code, name,
// printer label), with code and name lookups over indexes built once on
// first use; `loadString`, the reader of the padded strings inside
// elements (content-type names, request-group ids), and `loadElementType`,
// an element's content-type string.
//
// Kinds 0 to 5 and 32 say how content is encoded; 33 to 39 are system
// options (UserId, RequestGroup, TolmOverrides, Luw, Timeout, Bufferable,
// Cancel Reason), which have no payload code (-1).
//
// Thread safety: any thread; the indexes are built under the language's
// one-time initialisation and only read afterwards.
//
//   int code;
//   if (0 == wybp::ContentTypeUtil::optionTypeForName(&code, "system/timeout"))
//       ...;   // code 37

#include <moxu_blobposition.h>

#include <string_view>

namespace kuwb { class Blob; }

namespace wybp {

class FlatView;

struct ContentTypeUtil {
    enum Kind {
        e_RAW             = 0,
        e_XML             = 1,
        e_BER             = 2,
        e_KONX            = 3,
        e_KONM            = 4,
        e_JSON            = 5,
        e_MULTIPART       = 32,
        e_USER_ID         = 33,
        e_REQUEST_GROUP   = 34,
        e_TOLM_OVERRIDES  = 35,
        e_LUW             = 36,
        e_TIMEOUT         = 37,
        e_BUFFERABLE      = 38,
        e_CANCEL_REASON   = 39
    };

    struct Row {
        int         optionCode;   // -1: not an option name
        int         payloadCode;  // -1: not a payload name
        const char *name;
        const char *label;        // what the printer writes after the type
    };

    enum { k_NUM_ROWS = 14 };

    // The rows in table order.
    static const Row *rows();

    // The row with exactly `name` (byte for byte, whole), or null.
    static const Row *findName(std::string_view name);

    // 0 and the option code of `name`; -1 when it is no option name.
    static int optionTypeForName(int *code, std::string_view name);

    // The row of an option or payload code, or null.
    static const Row *nameForOptionType(int code);
    static const Row *nameForPayloadType(int code);

    // Reads a padded string of `words` words at `position` of `blob`: 0 and
    // `*out` referring to it (in place, or copied into `buffer`); a
    // positive number of bytes when `bufferLength` is too small for the
    // copy; -2 when the last byte's pad count exceeds the string; c * 10 -
    // 1 when the string runs past the data (c of the blob position
    // utilities).  0 words give an empty string.
    static int loadString(std::string_view   *out,
                          char               *buffer,
                          int                 bufferLength,
                          const kuwb::Blob   &blob,
                          moxu::BlobPosition  position,
                          int                 words);

    // As above, with `flat` the view of `blob`'s first buffer that the
    // caller keeps (the iterators do): a string inside it is read without
    // looking the buffer up again.
    static int loadString(std::string_view   *out,
                          char               *buffer,
                          int                 bufferLength,
                          const FlatView     &flat,
                          const kuwb::Blob   &blob,
                          moxu::BlobPosition  position,
                          int                 words);

    // The content-type string of the element (option or payload) at
    // `element` with `headerWords` header words and type byte `typeByte`:
    // empty and 0 for a type byte below 128, else the string of
    // `typeByte - 128` words after the header, read as `loadString` reads
    // it (its failures c * 10 - 2), position failures c * 10 - 1.
    static int loadElementType(std::string_view   *out,
                               char               *buffer,
                               int                 bufferLength,
                               const FlatView     &flat,
                               const kuwb::Blob   &blob,
                               moxu::BlobPosition  element,
                               int                 headerWords,
                               int                 typeByte);
};

}  // namespace wybp

#endif
