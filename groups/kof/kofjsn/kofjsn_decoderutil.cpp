/*
 * Consumes one JSON value from a token reader without keeping it, so that decoding can go on
 * behind it. A single value token is read at once; an object or array is walked in one loop,
 * without recursion, until its own bracket closes. A local nesting count decides when to stop,
 * while the caller's depth counts open objects against the limit.
 */
#include <kofjsn_decoderutil.h>

#include <kofjsn_tokenreader.h>

#include <kofber_codeclimits.h>

#include <ostream>

namespace kofjsn {
namespace {

// Raises the depth for an object start; false (with the message) above
// the limit.
bool enterObject(int *depth, int limit, std::ostream &errors)
{
    // Raised before the test, so a depth equal to the limit still passes: with limit 2, going from
    // 1 to 2 is accepted and the next object fails with 3 in the message.
    ++*depth;
    if (*depth > limit) {
        errors << "Maximum allowed decoding depth reached: " << *depth
               << '\n';
        return false;
    }
    return true;
}

}  // namespace

int DecoderUtil::skipUnknownElement(TokenReader     *reader,
                                    int             *depth,
                                    int              maxDepth,
                                    std::ostream    &errors,
                                    std::string_view name)
{
    const int   limit = kofber::CodecLimits::clampDepth(maxDepth);
    const char *begin;
    const char *end;
    if (0 != reader->advance()) {
        errors << "Error advancing to token after '" << name << "'" << '\n';
        return -1;
    }
    const int kind = reader->tokenKind();
    if (kind == TokenReader::e_VALUE) {
        int rc = reader->tokenValue(&begin, &end);
        if (0 != rc) {
            errors << "Error reading attribute value for " << name << "'"
                   << '\n';
        }
        return rc;
    }
    if (kind != TokenReader::e_OBJECT_START &&
        kind != TokenReader::e_ARRAY_START) {
        return 0;
    }
    const bool inObject = kind == TokenReader::e_OBJECT_START;
    if (inObject && !enterObject(depth, limit, errors)) {
        return -1;
    }
    // Counts open brackets of the outer kind only, since in well-nested text the other kind closes
    // first. For [{"a":1},2] it stays 1 through the inner object, which moves just the depth, and
    // the closing ] takes it to 0.
    int nesting = 1;
    while (nesting > 0) {
        if (0 != reader->advance()) {
            errors << "Error reading unknown element '" << name
                   << "' or after that element" << '\n';
            return -1;
        }
        switch (reader->tokenKind()) {
          case TokenReader::e_MEMBER_NAME:
          case TokenReader::e_VALUE:
            // The text itself is not used; fetching it lets a name or value the reader cannot
            // deliver fail here.
            if (0 != reader->tokenValue(&begin, &end)) {
                errors << "Error reading attribute name after '{'" << '\n';
                return -1;
            }
            break;
          case TokenReader::e_OBJECT_START:
            if (!enterObject(depth, limit, errors)) {
                return -1;
            }
            nesting += inObject ? 1 : 0;
            break;
          case TokenReader::e_OBJECT_END:
            --*depth;
            nesting -= inObject ? 1 : 0;
            break;
          case TokenReader::e_ARRAY_START:
            nesting += inObject ? 0 : 1;
            break;
          case TokenReader::e_ARRAY_END:
            nesting -= inObject ? 0 : 1;
            break;
          default:
            break;
        }
    }
    return 0;
}

}  // namespace kofjsn
