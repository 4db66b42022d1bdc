/*
 * Turns version texts into three integers, decides whether one version satisfies another, and
 * reads a bundle's own version from its JSON descriptor. parse splits at the dots and gives each
 * piece to readComponent; both compatibility checks go through parse and Components::satisfies,
 * one ignoring parse failures and the other reporting them. readVersion stands apart: it copies
 * the descriptor's text without parsing it, so it can return a string that parse would reject.
 */
#include <hlzt_versionutil.h>

#include <hlzp_bundle.h>

#include <kemd_datum.h>
#include <kemd_datumjsonutil.h>
#include <kemd_datumpathutil.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kuwb_blob.h>
#include <kuwb_inblobstreambuf.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <climits>
#include <tuple>

namespace hlzt {
namespace {

// Reads the integer at the start of `component` (blanks, sign, digits,
// then anything); 0 with `*value`, or -1 without a digit, for a negative
// value or outside the 32-bit range.
int readComponent(std::string_view component, int *value)
{
    std::size_t i = 0;
    while (i < component.size()
           && (component[i] == ' '
               || (component[i] >= '\t' && component[i] <= '\r'))) {
        ++i;
    }
    bool negative = false;
    if (i < component.size() && (component[i] == '+' || component[i] == '-')) {
        negative = component[i] == '-';
        ++i;
    }
    // If i has not moved past this point after the loop, there was no digit, as in "", "+" or "x".
    const std::size_t firstDigit = i;
    long long         result     = 0;
    for (; i < component.size() && component[i] >= '0' && component[i] <= '9';
         ++i) {
        // Before each step result is at most INT_MAX, so the product fits a long long. The check
        // follows at once: 2147483648 fails on its last digit.
        result = result * 10 + (component[i] - '0');
        if (result > INT_MAX) {
            return -1;
        }
    }
    // A minus sign is refused for its value, not its presence: "-0" reads as 0, "-1" fails.
    if (i == firstDigit || (negative && result != 0)) {
        return -1;
    }
    *value = int(result);
    return 0;
}

// The three components of a version, missing ones 0.
struct Components {
    // isCompatible relies on these zeros, because parse leaves components after a failure
    // unwritten.
    int major = 0;
    int minor = 0;
    int patch = 0;

    bool satisfies(const Components &requested) const
    {
        // Patch counts only when the minors are equal: for a request of 2.1.5, 2.2 passes as (2,
        // 0) >= (1, 5), while 2.1.4 fails.
        return major == requested.major
               && std::tie(minor, patch)
                      >= std::tie(requested.minor, requested.patch);
    }
};

int parseComponents(Components *result, std::string_view text)
{
    return VersionUtil::parse(text, &result->major, &result->minor,
                              &result->patch);
}

// The text at content.version of the bundle's descriptor, copied to
// `*version` by `assign`.
template <class STRING>
int readVersion(STRING *version, hlzp::Bundle *bundle)
{
    // Declared before the factory, the blob and the document, which use it for memory, so that it
    // is destroyed after them.
    kemma::LocalSequentialAllocator<4096> scratch;
    kuwb::PooledBlobBufferFactory         factory(256, &scratch);
    kuwb::Blob                            blob(&factory, &scratch);
    const int loaded = bundle->loadItem(&blob, "bundle.json");
    if (loaded != 0) {
        // A load code of -1 becomes -11 and one of 7 becomes 69, so callers must test for
        // non-zero, not for negative.
        return loaded * 10 - 1;
    }
    kemd::ManagedDatum document(&scratch);
    {
        kuwb::InBlobStreamBuf input(&blob);
        const int decoded = kemd::DatumJsonUtil::decodeFromStream(
            &document, &input, &scratch);
        if (decoded != 0) {
            return decoded * 10 - 2;
        }
    }
    const kemd::DatumPathStep content("content"), versionKey("version");
    const kemd::Datum        *found =
        kemd::DatumPathUtil::lookup(document.datum(), &content, &versionKey);
    if (!found || found->type() != kemd::Datum::e_STRING) {
        return -3;
    }
    // The string belongs to document, which ends with this function, so it has to be copied out
    // here.
    version->assign(found->theString());
    return 0;
}

}  // namespace

int VersionUtil::parse(std::string_view text,
                       int             *major,
                       int             *minor,
                       int             *patch,
                       int             *count)
{
    // Every '.' ends a component, so "" and a trailing '.' leave an empty
    // component, which does not read.
    int *outputs[] = {major, minor, patch};
    // Both the index of the next output and the number of components read so far.
    int  n         = 0;
    for (std::size_t start = 0;;) {
        if (n == 3) {
            return -1;  // a fourth component
        }
        const std::size_t dot = text.find('.', start);
        const std::size_t end = dot == std::string_view::npos ? text.size()
                                                              : dot;
        int value = 0;
        if (readComponent(text.substr(start, end - start), &value) != 0) {
            return -1;
        }
        if (outputs[n]) {
            *outputs[n] = value;
        }
        ++n;
        if (dot == std::string_view::npos) {
            break;
        }
        // For "1." start becomes 2, the size of the text; substr accepts that and yields an empty
        // piece, which fails to read.
        start = dot + 1;
    }
    for (int i = n; i < 3; ++i) {
        if (outputs[i]) {
            *outputs[i] = 0;
        }
    }
    if (count) {
        *count = n;
    }
    return 0;
}

bool VersionUtil::isCompatible(std::string_view requested,
                               std::string_view candidate)
{
    Components r, c;
    // The return codes are dropped on purpose of the contract: parsing stops at the first bad
    // component, so "2.x.5" compares as 2.0.0 and the 5 is never seen.
    parseComponents(&r, requested);
    parseComponents(&c, candidate);
    return c.satisfies(r);
}

int VersionUtil::checkCompatible(bool            *result,
                                 std::string_view requested,
                                 std::string_view candidate)
{
    Components r, c;
    if (parseComponents(&r, requested) != 0
        || parseComponents(&c, candidate) != 0) {
        return -1;
    }
    *result = c.satisfies(r);
    return 0;
}

int VersionUtil::readBundleVersion(std::string *version, hlzp::Bundle *bundle)
{
    return readVersion(version, bundle);
}

int VersionUtil::readBundleVersion(std::pmr::string *version,
                                   hlzp::Bundle     *bundle)
{
    return readVersion(version, bundle);
}

}  // namespace hlzt
