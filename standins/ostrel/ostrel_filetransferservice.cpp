#include <ostrel_filetransferservice.h>

#include <chrono>

#include <ostrel_document.h>

#include <fstream>
#include <iterator>
#include <sstream>

namespace ostrel {

namespace {

const char k_GET[]      = "local://ftsget/?url=";
const char k_PUT[]      = "local://ftsput/?url=";
const char k_TRANSFER[] = "local://transfers/x";

Element bsonElement(const std::string &json)
{
    std::string bson;
    Document::bsonFromJson(&bson, json);
    return Element::typed("application/bson", bson);
}

// The request's first payload as JSON text (BSON or JSON).
std::string requestJson(const Message &request)
{
    if (request.payloads.empty()) {
        return std::string();
    }
    if (request.payloads[0].contentType == "application/bson") {
        std::string json;
        Document::jsonFromBson(&json, request.payloads[0].data);
        return json;
    }
    return request.payloads[0].data;
}

bool readFile(std::string *contents, const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    contents->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

std::string failure(const std::string &description, bool withEof)
{
    return std::string("{\"error\": true, ") + (withEof ? "\"eof\": false, " : "")
           + "\"errorDescription\": " + Document::quote(description) + "}";
}

}  // namespace

FileTransferService::FileTransferService(Host &host, std::string folder, int packetSize)
: d_host(host)
, d_folder(std::move(folder))
, d_packetSize(packetSize)
{
    d_host.serve(k_GET, [this](Exchange &exchange) { onGet(exchange); });
    d_host.serve(k_PUT, [this](Exchange &exchange) { onPut(exchange); });
    d_host.serve(k_TRANSFER, [this](Exchange &exchange) { onTransfer(exchange); });
}

FileTransferService::~FileTransferService()
{
    holdPutFileAnswers(false);
    d_host.serve(k_GET, Host::Handler());
    d_host.serve(k_PUT, Host::Handler());
    d_host.serve(k_TRANSFER, Host::Handler());
}

bool FileTransferService::fileName(std::string *name, const std::string &url)
{
    const std::size_t slash = url.rfind('/');
    *name = slash == std::string::npos ? url : url.substr(slash + 1);
    return !name->empty() && *name != "." && *name != "..";
}

std::vector<int> FileTransferService::putPacketSizes() const
{
    std::lock_guard<std::mutex> guard(d_mutex);
    return d_putPacketSizes;
}

void FileTransferService::onGet(Exchange &exchange)
{
    const std::string json = requestJson(exchange.request());
    std::string       command, url, name, contents;
    Document::field(&command, json, "command");
    Document::field(&url, json, "url");
    if (!fileName(&name, url) || !readFile(&contents, d_folder + "/" + name)) {
        exchange.respond({bsonElement(failure("no such file", true))});
        return;
    }
    const std::uint32_t session = exchange.request().sessionId;
    if (command == "GetFile") {
        {
            std::lock_guard<std::mutex> guard(d_mutex);
            d_offsets[session] = 0;
        }
        exchange.respond({bsonElement("{\"error\": false, \"eof\": false, \"fileSize\": "
                                      + std::to_string(contents.size()) + "}")});
        return;
    }
    if (command != "GetPacket") {
        exchange.respond({bsonElement(failure("bad command", true))});
        return;
    }
    std::int64_t offset;
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        offset = d_offsets[session];
        d_offsets[session] =
            std::min<std::int64_t>(offset + d_packetSize, std::int64_t(contents.size()));
    }
    const std::string piece = contents.substr(std::size_t(offset), std::size_t(d_packetSize));
    const bool        eof   = offset + std::int64_t(piece.size()) >= std::int64_t(contents.size());
    exchange.respond({bsonElement(std::string("{\"error\": false, \"eof\": ")
                                  + (eof ? "true" : "false") + "}"),
                      Element::typed("application/octet-stream", piece)});
}

void FileTransferService::holdPutFileAnswers(bool hold)
{
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        d_holdPutFile = hold;
    }
    d_putFileReleased.notify_all();
}

void FileTransferService::onPut(Exchange &exchange)
{
    const std::string json = requestJson(exchange.request());
    std::string       command, url, name;
    Document::field(&command, json, "command");
    Document::field(&url, json, "url");
    if (!fileName(&name, url)) {
        exchange.respond({bsonElement(failure("bad file name", false))});
        return;
    }
    const std::string path = d_folder + "/" + name;
    if (command == "PutFile") {
        {
            std::unique_lock<std::mutex> lock(d_mutex);
            d_putFileReleased.wait_for(lock, std::chrono::seconds(20),
                                       [this] { return !d_holdPutFile; });
        }
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        exchange.respond({bsonElement(out ? "{\"error\": false}"
                                          : failure("cannot create the file", false))});
        return;
    }
    const std::vector<Element> &payloads = exchange.request().payloads;
    if (command != "PutPacket" || payloads.size() < 2) {
        exchange.respond({bsonElement(failure("bad command", false))});
        return;
    }
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        d_putPacketSizes.push_back(int(payloads[1].data.size()));
    }
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << payloads[1].data;
    exchange.respond({bsonElement(out ? "{\"error\": false}"
                                      : failure("cannot write the file", false))});
}

void FileTransferService::onTransfer(Exchange &exchange)
{
    const std::string json = requestJson(exchange.request());
    std::string       source, destination, sourceName, destinationName, contents;
    Document::field(&source, json, "sourceUrl");
    Document::field(&destination, json, "destUrl");
    if (!fileName(&sourceName, source) || !fileName(&destinationName, destination)
        || !readFile(&contents, d_folder + "/" + sourceName)) {
        exchange.respond({bsonElement("{\"istatus\": -1, \"statusMessage\": \"no such file\"}")});
        return;
    }
    // Progress in three steps of the copy, then the outcome.
    const std::size_t total = contents.size();
    std::ofstream     out(d_folder + "/" + destinationName, std::ios::binary | std::ios::trunc);
    for (int step = 1; step <= 3; ++step) {
        const std::size_t from = total * std::size_t(step - 1) / 3;
        const std::size_t to   = total * std::size_t(step) / 3;
        out.write(contents.data() + from, std::streamsize(to - from));
        exchange.respond({bsonElement("{\"total\": " + std::to_string(total)
                                      + ", \"progress\": " + std::to_string(to)
                                      + ", \"incremental\": false}")},
                         false);
    }
    out.close();
    exchange.respond({bsonElement(out ? "{\"istatus\": 0, \"statusMessage\": \"copied\"}"
                                      : "{\"istatus\": -1, \"statusMessage\": \"cannot write\"}")});
}

}  // namespace ostrel
