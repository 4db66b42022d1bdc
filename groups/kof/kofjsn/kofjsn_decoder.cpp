#include <kofjsn_decoder.h>

#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_datetimetz.h>
#include <kemt_datetz.h>
#include <kemt_iso8601util.h>
#include <kemt_time.h>
#include <kemt_timetz.h>

namespace kofjsn {
namespace {

// The content between the quotes of a quoted token of at most `maxLength`
// characters (quotes included); false otherwise.
bool unquote(const char **begin, const char **end, long maxLength)
{
    const long length = long(*end - *begin);
    if (length < 2 || length > maxLength || **begin != '"'
        || (*end)[-1] != '"') {
        return false;
    }
    ++*begin;
    --*end;
    return true;
}

template <class T, class PARSE>
int parseQuoted(T *result, const char *b, const char *e, long max, PARSE p)
{
    if (!unquote(&b, &e, max)) {
        return -1;
    }
    return p(result, b, int(e - b)) ? -1 : 0;
}

}  // namespace

int Decoder_DateParser::parse(kemt::Date *result, const char *b, const char *e)
{
    return parseQuoted(result, b, e, 12, kemt::Iso8601Util::parseDate);
}

int Decoder_DateParser::parse(kemt::Time *result, const char *b, const char *e)
{
    return parseQuoted(result, b, e, 17, kemt::Iso8601Util::parseTime);
}

int Decoder_DateParser::parse(kemt::DateTz *result,
                              const char   *b,
                              const char   *e)
{
    return parseQuoted(result, b, e, 18, kemt::Iso8601Util::parseDateTz);
}

int Decoder_DateParser::parse(kemt::TimeTz *result,
                              const char   *b,
                              const char   *e)
{
    return parseQuoted(result, b, e, 23, kemt::Iso8601Util::parseTimeTz);
}

int Decoder_DateParser::parse(kemt::Datetime *result,
                              const char     *b,
                              const char     *e)
{
    return parseQuoted(result, b, e, 28, kemt::Iso8601Util::parseDatetime);
}

int Decoder_DateParser::parse(kemt::DatetimeTz *result,
                              const char       *b,
                              const char       *e)
{
    return parseQuoted(result, b, e, 34, kemt::Iso8601Util::parseDatetimeTz);
}

Decoder::Decoder(kyrma::Allocator *basicAllocator)
: d_allocator_p(basicAllocator)
, d_reader(basicAllocator)
{
}

Decoder::~Decoder() = default;

std::string_view Decoder::loggedMessages() const
{
    return d_log ? d_log->str() : std::string_view();
}

std::ostream &Decoder::log()
{
    if (!d_log) {
        d_log.emplace(d_allocator_p);
    }
    return *d_log;
}

int Decoder::begin(std::streambuf       *streamBuffer,
                   int                   rootCategory,
                   const DecoderOptions &options)
{
    d_log.reset();
    if (rootCategory != C::e_SEQUENCE && rootCategory != C::e_CHOICE
        && rootCategory != C::e_ARRAY) {
        log() << "The object being decoded must be a Sequence, "
              << "Choice, or Array type\n";
        return -1;
    }
    d_reader.reset(streamBuffer);
    if (int rc = d_reader.advance()) {
        log() << "Error advancing to the first token. "
              << "Expecting a '{' or '[' as the first character\n";
        return rc;
    }
    // Options come from scripts: the recursion per object level stays
    // under the codec layer's ceiling whatever they ask for.
    d_maxDepth     = kofber::CodecLimits::clampDepth(options.maxDepth());
    d_skipUnknown  = options.skipUnknownElements();
    d_currentDepth = 0;  // a decoder stays usable after a failed call
    if (d_names.empty()) {
        addNames(1);
    }
    d_names.front()->assign(std::string_view());
    d_namesInUse = 1;
    d_nameDepth  = 0;
    return 0;
}

void Decoder::addNames(std::size_t count)
{
    // Each name has a place of its own, which stays where it is when more
    // are added during the decoding of its value.
    while (d_names.size() < count) {
        d_names.push_back(std::make_unique<Decoder_MemberName>());
    }
}

bool Decoder::enterObject()
{
    ++d_currentDepth;
    if (d_currentDepth > d_maxDepth) {
        log() << "Maximum allowed decoding depth reached: " << d_currentDepth
              << "\n";
        return false;
    }
    return true;
}

int Decoder::unknownMember(std::string_view name, bool inChoice)
{
    if (!d_skipUnknown) {
        log() << "Unknown element '" << name << "' found\n";
        return -1;
    }
    if (0 != DecoderUtil::skipUnknownElement(&d_reader, &d_currentDepth,
                                             d_maxDepth, log(), name)) {
        log() << "Error reading unknown element '" << name
              << (inChoice ? "' or after that element\n" : "' or after it\n");
        return -1;
    }
    return 0;
}

int Decoder::unknownUntaggedMember(std::string_view name, bool inChoice)
{
    if (!d_skipUnknown) {
        log() << "Unknown element '" << name << "' found\n";
        return -1;
    }
    // The reader already stands on the value: a scalar needs no skipping;
    // a nested object or array under a name that its type announced but
    // its untagged member does not know is refused.
    if (d_reader.tokenKind() == TR::e_VALUE) {
        return 0;
    }
    log() << "Error reading unknown element '" << name
          << (inChoice ? "' or after that element\n" : "' or after it\n");
    return -1;
}

}  // namespace kofjsn
