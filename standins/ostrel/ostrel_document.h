#ifndef INCLUDED_OSTREL_DOCUMENT
#define INCLUDED_OSTREL_DOCUMENT

// The stand-in host's documents: JSON and BSON payloads read and written
// with libbson (an independent implementation, never the system's own
// JSON or BSON code), so that the host's view of a document is not the
// view of the code under test.
//
// Thread safety: stateless.
//
//   std::string name;
//   if (ostrel::Document::field(&name, request.firstPayload(), "name")) { ... }
//   std::string bson;
//   ostrel::Document::bsonFromJson(&bson, "{\"status\": 0}");

#include <string>
#include <string_view>

namespace ostrel {

struct Document {
    // The BSON bytes of the JSON object `json`; false when it is not one.
    static bool bsonFromJson(std::string *bson, std::string_view json);

    // The relaxed extended JSON text of the BSON document `bson`; false
    // when it is not a valid document.
    static bool jsonFromBson(std::string *json, std::string_view bson);

    // The top-level field `key` of the JSON object `json`: a string's text,
    // a number's or boolean's JSON text, or the JSON text of a document or
    // array; false when `json` is not an object or has no such field.
    static bool field(std::string *value, std::string_view json, std::string_view key);

    // `field` of the BSON document `bson`.
    static bool bsonField(std::string *value, std::string_view bson, std::string_view key);

    // `text` as a JSON string literal, quoted and escaped.
    static std::string quote(std::string_view text);
};

}  // namespace ostrel

#endif
