/*
 * Writes decimal values to an output stream under that stream's own settings. Inserting a
 * Decimal64 checks the stream, picks a facet and calls put, which dispatches to a virtual do_put;
 * that prints into a stack array and hands the text to formatText, where case, sign and padding
 * are applied. Characters go straight to the stream buffer through an iterator passed by value, so
 * its failure flag has to be returned up the same path before it can become stream state.
 */
#include <kemdfp_decimalnumput.h>

#include <kemdfp_decimalcore.h>

#include <cstring>
#include <new>
#include <ostream>

namespace kemdfp {

// Locales file the facet under this id. A derived class that declares no id of its own shares it
// and so takes this facet's place.
std::locale::id DecimalNumPut::id;

DecimalNumPut::DecimalNumPut(std::size_t refs)
: std::locale::facet(refs)
{
}

DecimalNumPut::~DecimalNumPut() = default;

DecimalNumPut &DecimalNumPut::instance()
{
    // Built in static storage and never destroyed, so that streams used by
    // other static objects at exit can still rely on it.  The reference
    // count of 1 keeps any locale it is put into from deleting it.
    alignas(DecimalNumPut) static unsigned char s_storage[sizeof(DecimalNumPut)];
    static DecimalNumPut *s_instance = new (s_storage) DecimalNumPut(1);
    return *s_instance;
}

// Precondition: the text has at most DecimalCore::k_TEXT_SIZE_128 characters, the size of the
// local array it is copied into.
DecimalNumPut::iter_type DecimalNumPut::formatText(iter_type      out,
                                                   std::ios_base &format,
                                                   char_type      fill,
                                                   const char    *text)
{
    const std::ctype<char> &ctype =
        std::use_facet<std::ctype<char> >(format.getloc());
    const std::size_t n = std::strlen(text);
    char              buffer[DecimalCore::k_TEXT_SIZE_128];
    ctype.widen(text, text + n, buffer);

    const std::streamsize           width   = format.width();
    const std::ios_base::fmtflags   flags   = format.flags();
    // The length test keeps buffer[0] from being read for empty text, when nothing has been stored
    // there.
    const bool hasSign = n > 0 && (buffer[0] == ctype.widen('-')
                                   || buffer[0] == ctype.widen('+'));
    const bool addPlus = (flags & std::ios_base::showpos) && !hasSign;

    // For "1.5" at width 6 this gives 3, or 2 once a plus takes a column. At width 3 it gives 0,
    // then -1 with a plus, and the pad loop does nothing in either case.
    std::streamsize padding = width - std::streamsize(n) >= 1
                                  ? width - std::streamsize(n)
                                  : 0;
    if (addPlus) {
        --padding;                       // -1 means no padding
    }

    if (flags & std::ios_base::uppercase) {
        ctype.toupper(buffer, buffer + n);
    }
    else {
        ctype.tolower(buffer, buffer + n);
    }

    const char plus = ctype.widen('+');
    // Both lambdas capture out by reference, so a refusal at any point stays recorded in the
    // iterator that is returned.
    const auto pad  = [&]() {
        for (std::streamsize i = 0; i < padding; ++i) {
            *out++ = fill;
        }
    };
    const auto write = [&](const char *begin, const char *end) {
        for (; begin != end; ++begin) {
            *out++ = *begin;
        }
    };

    switch (flags & std::ios_base::adjustfield) {
      case std::ios_base::left:
        if (addPlus) {
            *out++ = plus;
        }
        write(buffer, buffer + n);
        pad();
        break;
      // Fill goes between sign and digits: "-1.5" at width 6 with fill '0' becomes "-001.5".
      case std::ios_base::internal:
        if (hasSign) {
            *out++ = buffer[0];
            pad();
            write(buffer + 1, buffer + n);
        }
        else {
            if (addPlus) {
                *out++ = plus;
            }
            pad();
            write(buffer, buffer + n);
        }
        break;
      default:
        pad();
        if (addPlus) {
            *out++ = plus;
        }
        write(buffer, buffer + n);
    }
    return out;
}

DecimalNumPut::iter_type DecimalNumPut::do_put(iter_type      out,
                                               std::ios_base &format,
                                               char_type      fill,
                                               Decimal128     value) const
{
    char text[DecimalCore::k_TEXT_SIZE_128];
    return formatText(out, format, fill, DecimalCore::toText(value, text));
}

DecimalNumPut::iter_type DecimalNumPut::do_put(iter_type      out,
                                               std::ios_base &format,
                                               char_type      fill,
                                               Decimal64      value) const
{
    char text[DecimalCore::k_TEXT_SIZE_64];
    return formatText(out, format, fill, DecimalCore::toText(value, text));
}

DecimalNumPut::iter_type DecimalNumPut::do_put(iter_type      out,
                                               std::ios_base &format,
                                               char_type      fill,
                                               Decimal32      value) const
{
    char text[DecimalCore::k_TEXT_SIZE_32];
    return formatText(out, format, fill, DecimalCore::toText(value, text));
}

std::ostream &operator<<(std::ostream &stream, Decimal64 value)
{
    const std::ostream::sentry sentry(stream);
    if (!sentry) {
        return stream;
    }
    bool failed = false;
    try {
        // The local copy holds a reference on the locale, and so on a facet it owns, until put has
        // returned.
        const std::locale    locale = stream.getloc();
        const DecimalNumPut &facet  = std::has_facet<DecimalNumPut>(locale)
                                          ? std::use_facet<DecimalNumPut>(locale)
                                          : DecimalNumPut::instance();
        failed = facet.put(DecimalNumPut::iter_type(stream.rdbuf()), stream,
                           stream.fill(), value)
                     .failed();
    }
    catch (...) {
        // Throws in turn only when the exception mask includes badbit.
        stream.setstate(std::ios_base::badbit);
        return stream;
    }
    // Done outside the try block, so an exception that setstate raises under the stream's mask
    // goes to the caller instead of into the handler above.
    if (failed) {
        stream.setstate(std::ios_base::badbit | std::ios_base::failbit);
    }
    return stream;
}

}  // namespace kemdfp
