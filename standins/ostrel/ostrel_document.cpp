#include <ostrel_document.h>

#include <bson/bson.h>

#include <cstring>

namespace ostrel {
namespace {

// Owns a document made by the library.
class BsonPtr {
  public:
    explicit BsonPtr(bson_t *document) : d_document(document) {}
    BsonPtr(const BsonPtr &) = delete;
    BsonPtr &operator=(const BsonPtr &) = delete;
    ~BsonPtr()
    {
        if (d_document) {
            bson_destroy(d_document);
        }
    }
    bson_t *get() const { return d_document; }
    explicit operator bool() const { return d_document != nullptr; }
    bson_t *operator->() const { return d_document; }

  private:
    bson_t *d_document;
};

BsonPtr parse(std::string_view json)
{
    bson_error_t error;
    return BsonPtr(bson_new_from_json(reinterpret_cast<const std::uint8_t *>(json.data()),
                                      ssize_t(json.size()), &error));
}

std::string relaxedJson(const bson_t *document)
{
    size_t length = 0;
    char  *text   = bson_as_relaxed_extended_json(document, &length);
    if (!text) {
        return std::string();
    }
    std::string result(text, length);
    bson_free(text);
    return result;
}

}  // close unnamed namespace

bool Document::bsonFromJson(std::string *bson, std::string_view json)
{
    BsonPtr document = parse(json);
    if (!document) {
        return false;
    }
    bson->assign(reinterpret_cast<const char *>(bson_get_data(document.get())),
                 document->len);
    return true;
}

bool Document::jsonFromBson(std::string *json, std::string_view bson)
{
    bson_t document;
    if (!bson_init_static(&document, reinterpret_cast<const std::uint8_t *>(bson.data()),
                          bson.size())
        || !bson_validate(&document, BSON_VALIDATE_NONE, nullptr)) {
        return false;
    }
    *json = relaxedJson(&document);
    return !json->empty();
}

bool Document::field(std::string *value, std::string_view json, std::string_view key)
{
    BsonPtr document = parse(json);
    if (!document) {
        return false;
    }
    bson_iter_t it;
    if (!bson_iter_init(&it, document.get())) {
        return false;
    }
    while (bson_iter_next(&it)) {
        if (std::string_view(bson_iter_key(&it)) != key) {
            continue;
        }
        switch (bson_iter_type(&it)) {
          case BSON_TYPE_UTF8: {
            uint32_t    length = 0;
            const char *text   = bson_iter_utf8(&it, &length);
            value->assign(text, length);
            return true;
          }
          case BSON_TYPE_INT32:
            *value = std::to_string(bson_iter_int32(&it));
            return true;
          case BSON_TYPE_INT64:
            *value = std::to_string(bson_iter_int64(&it));
            return true;
          case BSON_TYPE_BOOL:
            *value = bson_iter_bool(&it) ? "true" : "false";
            return true;
          case BSON_TYPE_NULL:
            *value = "null";
            return true;
          default: {
            // Doubles, documents, arrays and the rest: their JSON text
            // inside a one-field document, cut out after the colon.
            bson_t single = BSON_INITIALIZER;
            bson_append_iter(&single, "v", 1, &it);
            const std::string text = relaxedJson(&single);
            bson_destroy(&single);
            const std::size_t colon = text.find(':');
            const std::size_t end   = text.rfind('}');
            if (colon == std::string::npos || end == std::string::npos || end <= colon) {
                return false;
            }
            std::string cut = text.substr(colon + 1, end - colon - 1);
            while (!cut.empty() && cut.front() == ' ') {
                cut.erase(0, 1);
            }
            while (!cut.empty() && cut.back() == ' ') {
                cut.pop_back();
            }
            *value = cut;
            return true;
          }
        }
    }
    return false;
}

bool Document::bsonField(std::string *value, std::string_view bson, std::string_view key)
{
    std::string json;
    return jsonFromBson(&json, bson) && field(value, json, key);
}

std::string Document::quote(std::string_view text)
{
    static const char k_HEX[] = "0123456789abcdef";
    std::string       result  = "\"";
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            result += '\\';
            result += c;
        }
        else if (u < 0x20) {
            result += "\\u00";
            result += k_HEX[u >> 4];
            result += k_HEX[u & 15];
        }
        else {
            result += c;
        }
    }
    result += '"';
    return result;
}

}  // namespace ostrel
