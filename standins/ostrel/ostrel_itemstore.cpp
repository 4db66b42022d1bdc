#include <ostrel_itemstore.h>

#include <ostrel_document.h>
#include <ostrel_host.h>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <zlib.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace ostrel {
namespace {

// The descriptor number a mapping has in its holder.
const int k_HOLDER_FD = 100;

std::string jsonString(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        }
        else if (static_cast<unsigned char>(c) < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        }
        else {
            out += c;
        }
    }
    return out + "\"";
}

Element bson(const std::string &json)
{
    std::string bytes;
    if (!Document::bsonFromJson(&bytes, json)) {
        throw std::logic_error("stand-in made bad JSON: " + json);
    }
    return Element::typed("application/bson", bytes);
}

// The top-level fields of a request's first payload (BSON or JSON).
struct Fields {
    std::string json;
    bool        ok = false;

    explicit Fields(const Message &request)
    {
        if (request.payloads.empty()) {
            return;
        }
        const Element &first = request.payloads[0];
        if (first.contentType == "application/bson") {
            ok = Document::jsonFromBson(&json, first.data);
        }
        else {
            json = first.data;
            ok   = true;
        }
    }
    std::string get(std::string_view key) const
    {
        std::string value;
        Document::field(&value, json, key);
        return value;
    }
};

std::string readItemFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string &path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

std::string hex(std::string_view text)
{
    static const char digits[] = "0123456789abcdef";
    std::string       out;
    for (const char c : text) {
        out += digits[static_cast<unsigned char>(c) >> 4];
        out += digits[static_cast<unsigned char>(c) & 15];
    }
    return out;
}

std::string unhex(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        out += static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16));
    }
    return out;
}

Element status(int code, std::string_view message)
{
    return bson("{\"istatus\": " + std::to_string(code)
                + ", \"statusMessage\": " + jsonString(message) + "}");
}

}  // close unnamed namespace

ItemStore::ItemStore(Host *host, const std::string &folder)
: d_host_p(host)
, d_folder(folder)
{
    std::filesystem::create_directories(folder);
    // A key of printable characters, as the host's replies carry it as text.
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[32];
    if (RAND_bytes(random, sizeof random) != 1) {
        throw std::runtime_error("no random bytes for the stand-in's key");
    }
    for (const unsigned char r : random) {
        d_key += alphabet[r % 62];
    }
}

ItemStore::~ItemStore()
{
    for (const Holder &holder : d_holders) {
        ::close(holder.input);
        // The platform layer may have reaped it already.
        ::waitpid(holder.pid, nullptr, 0);
    }
}

std::string ItemStore::encrypt(std::string_view bytes) const
{
    EVP_CIPHER_CTX *context = EVP_CIPHER_CTX_new();
    std::string     out(bytes.size() + 32, '\0');
    int             length = 0;
    int             last   = 0;
    EVP_EncryptInit_ex(context, EVP_aes_256_ecb(), nullptr,
                       reinterpret_cast<const unsigned char *>(d_key.data()), nullptr);
    EVP_EncryptUpdate(context, reinterpret_cast<unsigned char *>(out.data()), &length,
                      reinterpret_cast<const unsigned char *>(bytes.data()), int(bytes.size()));
    EVP_EncryptFinal_ex(context, reinterpret_cast<unsigned char *>(out.data()) + length, &last);
    EVP_CIPHER_CTX_free(context);
    out.resize(std::size_t(length + last));
    return out;
}

std::uint32_t ItemStore::crc32(std::string_view bytes)
{
    return static_cast<std::uint32_t>(
        ::crc32(0L, reinterpret_cast<const Bytef *>(bytes.data()), uInt(bytes.size())));
}

std::string ItemStore::addBundle(std::string_view name,
                                 std::string_view version,
                                 std::string_view sha,
                                 std::string_view contents)
{
    std::lock_guard<std::mutex> guard(d_mutex);
    const std::string file = d_folder + "/bundle-" + std::to_string(d_nextFile++) + ".enc";
    writeFile(file, encrypt(contents));
    const std::string id = std::string(name) + "|" + std::string(version) + "|" + std::string(sha);
    d_bundles[id]  = file;
    d_contents[id] = contents;
    return file;
}

void ItemStore::serveBundles(std::string_view url)
{
    d_host_p->serve(url, [this](Exchange &e) { answerBundle(e); });
}

void ItemStore::serveCopies()
{
    d_host_p->serve("local://obundles/getcopy", [this](Exchange &e) { answerCopy(e); });
}

void ItemStore::serveCaches()
{
    for (const char *url : {"local://cacheservice/get", "local://cacheservice/create",
                            "local://cacheservice/createwithcontents"}) {
        d_host_p->serve(url, [this](Exchange &e) { answerCache(e); });
    }
    for (const char *url : {"local://cachemgmtservice/cachelist", "local://cachemgmtservice/destroy",
                            "local://cachemgmtservice/destroyAll", "local://cachemgmtservice/info"}) {
        d_host_p->serve(url, [this](Exchange &e) { answerManagement(e); });
    }
}

void ItemStore::setSendCrc(bool send)
{
    std::lock_guard<std::mutex> guard(d_mutex);
    d_sendCrc = send;
}

void ItemStore::setOfferMapping(bool offer)
{
    std::lock_guard<std::mutex> guard(d_mutex);
    d_offerMapping = offer;
}

int ItemStore::numMappings() const
{
    std::lock_guard<std::mutex> guard(d_mutex);
    return int(d_holders.size());
}

std::string ItemStore::cacheFolder(std::string_view cacheId) const
{
    return d_folder + "/cache-" + hex(cacheId);
}

std::string ItemStore::itemFile(std::string_view cacheId, std::string_view key) const
{
    return cacheFolder(cacheId) + "/" + hex(key) + ".item";
}

std::string ItemStore::itemReply(const std::string &file,
                                 const std::string &cipherKey,
                                 std::int64_t       crc,
                                 int                fmHandle,
                                 int                pid) const
{
    std::string json = "{\"success\": true, \"file\": " + jsonString(file)
                     + ", \"cipherKey\": " + jsonString(cipherKey);
    if (crc >= 0) {
        json += ", \"crc\": {\"$numberLong\": \"" + std::to_string(crc) + "\"}";
    }
    if (fmHandle >= 0) {
        json += ", \"fmHandle\": " + std::to_string(fmHandle) + ", \"pid\": " + std::to_string(pid);
    }
    std::string bytes;
    Document::bsonFromJson(&bytes, json + "}");
    return bytes;
}

int ItemStore::startMapping(const std::string &bytes, int *pid)
{
    const int memory = memfd_create("ostrel-item", MFD_CLOEXEC);
    if (memory < 0 || ::write(memory, bytes.data(), bytes.size()) != ssize_t(bytes.size())) {
        throw std::runtime_error("stand-in cannot make a mapping");
    }
    int input[2];
    if (pipe2(input, O_CLOEXEC) != 0) {
        throw std::runtime_error("stand-in cannot make a pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, memory, k_HOLDER_FD);
    const char *argv[] = {"/bin/sh", "-c", "read line", nullptr};
    pid_t       child  = 0;
    const int   rc = posix_spawn(&child, "/bin/sh", &actions, nullptr, const_cast<char **>(argv),
                                 environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(memory);
    if (rc != 0) {
        ::close(input[1]);
        throw std::runtime_error("stand-in cannot start a mapping holder");
    }
    d_holders.push_back(Holder{child, input[1]});
    *pid = child;
    return k_HOLDER_FD;
}

void ItemStore::answerBundle(Exchange &exchange)
{
    const Fields fields(exchange.request());
    const std::string id = fields.get("bundle") + "|" + fields.get("version") + "|"
                         + fields.get("sha");
    std::unique_lock<std::mutex> guard(d_mutex);
    const auto found = d_bundles.find(id);
    if (!fields.ok || found == d_bundles.end()) {
        guard.unlock();
        exchange.respond({bson("{\"success\": false}")});
        return;
    }
    const std::string file     = found->second;
    const std::string bytes    = readItemFile(file);
    int               fmHandle = -1;
    int               pid      = -1;
    if (d_offerMapping) {
        fmHandle = startMapping(bytes, &pid);
    }
    const std::int64_t crc = d_sendCrc ? std::int64_t(crc32(bytes)) : -1;
    guard.unlock();
    exchange.respond({Element::typed("application/bson", itemReply(file, d_key, crc, fmHandle, pid))});
}

void ItemStore::answerCopy(Exchange &exchange)
{
    const Fields fields(exchange.request());
    const std::string id = fields.get("bundle") + "|" + fields.get("version") + "|"
                         + fields.get("sha");
    std::unique_lock<std::mutex> guard(d_mutex);
    const auto found = d_contents.find(id);
    if (!fields.ok || found == d_contents.end()) {
        guard.unlock();
        exchange.respond({bson("{\"success\": false, \"file\": \"no such bundle\"}")});
        return;
    }
    const std::string copy = d_folder + "/copy-" + std::to_string(d_nextFile++) + ".btar";
    writeFile(copy, found->second);
    guard.unlock();
    exchange.respond({bson("{\"success\": true, \"file\": " + jsonString(copy) + "}")});
}

void ItemStore::answerCache(Exchange &exchange)
{
    const Fields      fields(exchange.request());
    const std::string action  = fields.get("action");
    const std::string cacheId = fields.get("cacheId");
    const std::string key     = fields.get("key");
    const std::string file    = itemFile(cacheId, key);
    std::error_code   ignored;
    std::unique_lock<std::mutex> guard(d_mutex);
    if (!fields.ok || cacheId.empty()) {
        guard.unlock();
        exchange.respond({bson("{\"success\": false}")}, true);
        return;
    }
    if (action == "get") {
        if (!std::filesystem::exists(file)) {
            guard.unlock();
            exchange.respond({bson("{\"success\": false}")}, true);
            return;
        }
        const std::int64_t crc = d_sendCrc ? std::int64_t(crc32(readItemFile(file))) : -1;
        guard.unlock();
        exchange.respond({Element::typed("application/bson", itemReply(file, d_key, crc))}, true);
        return;
    }
    std::filesystem::create_directories(cacheFolder(cacheId), ignored);
    const bool overwrite = fields.get("overwrite") == "true";
    if (std::filesystem::exists(file) && !overwrite) {
        guard.unlock();
        if (action == "createwithcontents") {
            exchange.respond({status(-1, "item exists")});
        }
        else {
            exchange.respond({bson("{\"success\": false}")}, true);
        }
        return;
    }
    const std::string expiration = fields.get("expiration");
    if (!expiration.empty()) {
        d_expirations[file] = expiration;
    }
    if (action == "createwithcontents") {
        const std::string contents = exchange.request().payloads.size() > 1
                                       ? exchange.request().payloads[1].data
                                       : std::string();
        writeFile(file, encrypt(contents));
        guard.unlock();
        exchange.respond({status(0, "")});
        return;
    }
    guard.unlock();
    exchange.respond({Element::typed("application/bson", itemReply(file, d_key, -1))}, true);
}

void ItemStore::answerManagement(Exchange &exchange)
{
    namespace fs = std::filesystem;
    std::error_code ignored;
    if (exchange.url() == "local://cachemgmtservice/cachelist") {
        std::string list = "[";
        for (const auto &entry : fs::directory_iterator(d_folder, ignored)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("cache-", 0) == 0) {
                list += (list.size() > 1 ? ", " : "") + jsonString(unhex(name.substr(6)));
            }
        }
        exchange.respond({Element::typed("application/json", list + "]")});
        return;
    }
    const Fields      fields(exchange.request());
    const std::string command = fields.get("command");
    const std::string cacheId = fields.get("cacheId");
    std::lock_guard<std::mutex> guard(d_mutex);
    if (!fields.ok || cacheId.empty()) {
        exchange.respond({status(-1, "bad command")});
    }
    else if (command == "destroy") {
        const bool removed = fs::remove(itemFile(cacheId, fields.get("key")), ignored);
        exchange.respond({removed ? status(0, "") : status(-1, "no such item")});
    }
    else if (command == "destroyAll") {
        for (const auto &entry : fs::directory_iterator(cacheFolder(cacheId), ignored)) {
            fs::remove(entry.path(), ignored);
        }
        exchange.respond({status(0, "")});
    }
    else if (command == "info") {
        std::string list = "[";
        for (const auto &entry : fs::directory_iterator(cacheFolder(cacheId), ignored)) {
            const std::string name = entry.path().stem().string();
            list += (list.size() > 1 ? ", " : "");
            const auto expiration = d_expirations.find(entry.path().string());
            list += "{\"key\": " + jsonString(unhex(name)) + ", \"filesize\": "
                  + std::to_string(fs::file_size(entry.path(), ignored))
                  + ", \"expiration\": {\"$date\": {\"$numberLong\": \""
                  + (expiration == d_expirations.end() ? "0" : expiration->second) + "\"}}}";
        }
        // In BSON a list is the one entry under the empty key.
        exchange.respond({bson("{\"\": " + list + "]}")});
    }
    else {
        exchange.respond({status(-1, "unknown command")});
    }
}

}  // namespace ostrel
