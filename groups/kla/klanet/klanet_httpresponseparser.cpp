#include <klanet_httpresponseparser.h>

#include <klanet_httpresponseentityprocessor.h>

#include <kivnet_httpheader.h>
#include <kivnet_httpparserutil.h>

#include <kemma_sequentialallocator.h>
#include <kuwb_blobutil.h>
#include <kuwb_inblobstreambuf.h>

#include <climits>
#include <ostream>
#include <string_view>

namespace klanet {

namespace {

std::string_view trim(std::string_view s)
{
    const char *ws = " \t\r\n";
    const auto  first = s.find_first_not_of(ws);
    if (first == std::string_view::npos) {
        return {};
    }
    return s.substr(first, s.find_last_not_of(ws) - first + 1);
}

// A response that never carries a body, whatever its fields say.
bool hasNoBody(int statusCode)
{
    return (statusCode >= 100 && statusCode <= 199) || statusCode == 204
           || statusCode == 304;
}

}  // close unnamed namespace

HttpResponseParser::HttpResponseParser(HttpResponseEntityProcessor *processor,
                                       bool              lenientFieldParsing,
                                       kyrma::Allocator *basicAllocator)
: d_input(basicAllocator)
, d_processor_p(processor)
, d_remaining(0)
, d_statusLine(basicAllocator)
, d_state(e_STATUS_LINE)
, d_transferEncoding(kivnet_HttpTransferEncoding::IDENTITY)
, d_headerBudget(k_HEADER_BUDGET)
, d_lenientFieldParsing(lenientFieldParsing)
, d_allocator_p(basicAllocator)
{
    startNextResponse();
}

HttpResponseParser::~HttpResponseParser() = default;

void HttpResponseParser::startNextResponse()
{
    d_headerBudget              = k_HEADER_BUDGET;
    d_statusLine.reasonPhrase.clear();
    d_statusLine.majorVersion   = 1;
    d_statusLine.minorVersion   = 1;
    d_statusLine.statusCode     = 200;
    d_state                     = e_STATUS_LINE;
    d_header                    = d_processor_p->createHeader();
}

int HttpResponseParser::feed(std::ostream &errors, const kuwb::Blob &data)
{
    if (d_state == e_COMPLETE || d_state == e_FAILED) {
        return -1;
    }
    if (static_cast<long long>(d_input.length()) + data.length() > INT_MAX) {
        errors << "Too much unparsed data!";
        d_state = e_FAILED;
        return -1;
    }
    kuwb::BlobUtil::append(&d_input, data);
    struct Feeding {
        bool &flag;
        explicit Feeding(bool &f) : flag(f) { flag = true; }
        ~Feeding() { flag = false; }
    } feeding(d_feeding);
    for (;;) {
        Step step = e_FAIL;
        switch (d_state) {
          case e_STATUS_LINE:
            step = statusLine(errors);
            break;
          case e_HEADER_FIELDS:
            step = fields(errors);
            if (step == e_GO_ON) {
                d_state = e_HEADER_DONE;
            }
            break;
          case e_HEADER_DONE:
            step = headerDone(errors);
            break;
          case e_BODY:
            step = body();
            break;
          case e_CHUNK_HEADER:
            step = d_remaining == 0 ? chunkHeader(errors) : takeBody();
            break;
          case e_TRAILER:
            step = fields(errors);
            if (step == e_GO_ON) {
                finishResponse();
            }
            break;
          case e_COMPLETE:
          case e_FAILED:
            break;
        }
        if (step == e_NEED_MORE) {
            return 0;
        }
        if (step == e_FAIL) {
            d_state = e_FAILED;
            d_input.removeAll();
            return -1;
        }
    }
}

int HttpResponseParser::endOfData(std::ostream &errors)
{
    if (d_feeding) {
        d_state = e_FAILED;  // `feed` sees it when the callback returns
        return -1;
    }
    switch (d_state) {
      case e_COMPLETE:
      case e_FAILED:
        return -1;
      case e_STATUS_LINE:
        d_state = e_COMPLETE;
        return 0;
      case e_BODY:
        if (d_remaining <= 0) {
            d_state = e_COMPLETE;
            d_processor_p->onEnd();
            return 0;
        }
        errors << "More data expected!";
        break;
      default:
        errors << "Reached end of data in an invalid state!";
        break;
    }
    d_state = e_FAILED;
    return -1;
}

HttpResponseParser::Step HttpResponseParser::statusLine(std::ostream &errors)
{
    // Room for the longest line and its CR LF, to tell "too long" from
    // "not complete yet".
    char buffer[k_MAX_STATUS_LINE + 2];
    for (;;) {
        const int available = d_input.length() < int(sizeof buffer)
                                  ? d_input.length()
                                  : int(sizeof buffer);
        kuwb::BlobUtil::copyOut(buffer, d_input, available);
        const std::string_view view(buffer, std::size_t(available));
        const std::size_t      end = view.find("\r\n");
        if (end == std::string_view::npos || end > k_MAX_STATUS_LINE) {
            return available == int(sizeof buffer) ? e_FAIL : e_NEED_MORE;
        }
        const std::string_view line = trim(view.substr(0, end));
        const int              used = int(end) + 2;
        if (line.empty()) {
            consume(used);  // blank lines before a response are skipped
            continue;
        }
        d_headerBudget -= used;
        if (kivnet_HttpParserUtil::parseStatusLine(&d_statusLine, line)) {
            errors << "Failed to parse status line: '" << line << "'.";
            return e_FAIL;
        }
        consume(used);
        d_state = e_HEADER_FIELDS;
        return e_GO_ON;
    }
}

HttpResponseParser::Step HttpResponseParser::fields(std::ostream &errors)
{
    for (;;) {
        kuwb::InBlobStreamBuf      stream(&d_input);
        kemma::SequentialAllocator scratch;
        std::string_view           name;
        std::string_view           value;
        int                        count = 0;
        int rc = kivnet_HttpParserUtil::parseFieldName(
            &name, &count, &scratch, &stream, d_headerBudget);
        if (rc == 2) {
            d_headerBudget -= count;
            consume(count);
            return e_GO_ON;
        }
        if (rc == 1) {
            return e_NEED_MORE;
        }
        if (rc == 3) {
            return e_FAIL;
        }
        if (rc != 0) {
            errors << "Failed to parse field name!";
            return e_FAIL;
        }
        rc = kivnet_HttpParserUtil::parseFieldValue(
            &value, &count, &scratch, &stream, d_headerBudget);
        if (rc == 3) {
            return e_FAIL;
        }
        // A value that ends where the data does may go on in a folded
        // line still to come.
        if (rc == 1 || stream.in_avail() <= 0) {
            return e_NEED_MORE;
        }
        d_headerBudget -= count;
        consume(count);
        value = trim(value);
        if (d_header->addField(name, value, d_lenientFieldParsing)) {
            errors << "Failed to add field: '" << name << "', value = '"
                   << value << "'!";
            return e_FAIL;
        }
    }
}

HttpResponseParser::Step HttpResponseParser::headerDone(std::ostream &errors)
{
    const kivnet_HttpBasicHeaderFields &basic = d_header->basicFields();
    if (basic.transferEncoding.size() > 1) {
        errors << "Only one transfer encoding supported!";
        return e_FAIL;
    }
    d_transferEncoding = basic.transferEncoding.empty()
                             ? kivnet_HttpTransferEncoding::IDENTITY
                             : basic.transferEncoding.front();
    if (hasNoBody(d_statusLine.statusCode)) {
        d_transferEncoding = kivnet_HttpTransferEncoding::IDENTITY;
        d_remaining        = 0;
    }
    else if (d_transferEncoding == kivnet_HttpTransferEncoding::CHUNKED) {
        d_remaining = 0;
    }
    else if (basic.contentLength) {
        if (*basic.contentLength < 0) {
            return e_FAIL;
        }
        d_remaining = *basic.contentLength;
    }
    else {
        d_remaining = -1;
    }

    // Copies: the processor may start the next response (HEAD) meanwhile.
    const kivnet_HttpStatusLine              status(d_statusLine, d_allocator_p);
    const std::shared_ptr<kivnet_HttpHeader> header = d_header;
    d_processor_p->onHeader(status, header);
    if (d_state == e_STATUS_LINE) {
        return e_GO_ON;  // answered without body
    }
    d_state = d_transferEncoding == kivnet_HttpTransferEncoding::CHUNKED
                  ? e_CHUNK_HEADER
                  : e_BODY;
    return e_GO_ON;
}

HttpResponseParser::Step HttpResponseParser::body()
{
    if (d_remaining == 0) {
        finishResponse();
        return e_GO_ON;
    }
    return takeBody();
}

HttpResponseParser::Step HttpResponseParser::chunkHeader(std::ostream &errors)
{
    kuwb::InBlobStreamBuf stream(&d_input);
    std::uint64_t         size  = 0;
    int                   count = 0;
    const int rc = kivnet_HttpParserUtil::parseChunkHeader(&size, &count,
                                                           &stream);
    if (rc == 1) {
        if (d_input.length() > k_MAX_CHUNK_HEADER + 2) {
            errors << "Invalid chunk header line!";
            return e_FAIL;
        }
        return e_NEED_MORE;
    }
    if (rc != 0 || count > k_MAX_CHUNK_HEADER + 2) {
        errors << "Invalid chunk header line!";
        return e_FAIL;
    }
    consume(count);
    if (size == 0) {
        d_state = e_TRAILER;
        return e_GO_ON;
    }
    if (size > static_cast<std::uint64_t>(INT64_MAX)) {
        return e_FAIL;
    }
    d_remaining = static_cast<std::int64_t>(size);
    return takeBody();
}

HttpResponseParser::Step HttpResponseParser::takeBody()
{
    const int available = d_input.length();
    if (d_remaining < 0) {
        if (d_transferEncoding == kivnet_HttpTransferEncoding::CHUNKED) {
            return e_FAIL;
        }
    }
    if (available == 0) {
        return e_NEED_MORE;
    }
    int  length   = available;
    Step step     = e_NEED_MORE;
    if (d_remaining >= 0) {
        if (available < d_remaining) {
            d_remaining -= available;
        }
        else {
            length      = static_cast<int>(d_remaining);
            d_remaining = 0;
            step        = e_GO_ON;
        }
    }
    kuwb::Blob piece(d_allocator_p);
    kuwb::BlobUtil::append(&piece, d_input, 0, length);
    consume(length);
    d_processor_p->onData(&piece);
    return step;
}

void HttpResponseParser::consume(int length)
{
    if (length >= d_input.length()) {
        d_input.removeAll();
    }
    else {
        kuwb::BlobUtil::erase(&d_input, 0, length);
    }
}

void HttpResponseParser::finishResponse()
{
    d_processor_p->onEnd();
    startNextResponse();
}

}  // namespace klanet
