#include <mefs_base64decoder.h>

namespace mefs {

Base64Decoder::Base64Decoder(SkipMode mode)
: d_mode(mode)
, d_error(false)
, d_done(false)
{
    for (int c = 0; c < 256; ++c) {
        const bool blank = c == ' ' || (c >= 9 && c <= 13);
        const bool data  = c == '=' || kemb::Base64Alphabet::decode(
                                          static_cast<unsigned char>(c)) >= 0;
        d_skip[c] = mode == e_SKIP_UNRECOGNIZED ? !data : blank;
    }
    d_parser.beginParse(&d_sink);
}

int Base64Decoder::convert(char       *out,
                           int        *numOut,
                           int        *numIn,
                           const char *begin,
                           const char *end)
{
    *numOut = 0;
    *numIn  = 0;
    if (d_error || d_done) {
        d_error = true;
        return -1;
    }
    d_sink.d_next  = out;
    d_sink.d_count = 0;
    // Runs of data characters go to the parser in one call each; skipped
    // characters never reach it.
    const char *run = begin;
    for (const char *p = begin; p != end; ++p) {
        if (!d_skip[static_cast<unsigned char>(*p)]) {
            continue;
        }
        if (run != p && 0 != d_parser.pushCharacters(run, p)) {
            d_error = true;
            *numOut = d_sink.d_count;
            *numIn  = int(p - begin);
            return -1;
        }
        run = p + 1;
    }
    if (run != end && 0 != d_parser.pushCharacters(run, end)) {
        d_error = true;
    }
    *numOut = d_sink.d_count;
    *numIn  = int(end - begin);
    return d_error ? -1 : 0;
}

int Base64Decoder::endConvert(char *, int *numOut)
{
    *numOut = 0;
    if (d_done) {
        return 0;  // callers loop until 0: ending twice is harmless
    }
    if (d_error || 0 != d_parser.endParse()) {
        d_error = true;
        return -1;
    }
    d_done = true;
    return 0;
}

void Base64Decoder::reset()
{
    d_sink  = Sink();
    d_error = false;
    d_done  = false;
    d_parser.beginParse(&d_sink);
}

}  // namespace mefs
