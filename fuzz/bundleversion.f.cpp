// Bundle version texts and the bundle's own version.  The input is two
// version texts, each ended by a line feed, then the content of a
// "bundle.json".  The parser either fails or gives one to three
// non-negative components; the compatibility checks agree with each other
// and with the parsed components; a redirect's intended version is always
// a valid text; reading the descriptor gives 0 (with the string at
// content.version), -3, or a code ending in -2.

#include <hlzi_memorybundle.h>
#include <hlzi_redirectbundleloader.h>
#include <hlzt_versionutil.h>

#include <fuzz_input.h>

#include <kemd_datum.h>
#include <kemd_datumjsonutil.h>
#include <kemd_datumpathutil.h>
#include <kemd_manageddatum.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>

namespace fuzz_bundleversion {

namespace {

struct Parsed {
    int rc = -1;
    int major = 0, minor = 0, patch = 0, count = 0;
};

Parsed parse(const std::string &text)
{
    Parsed p;
    p.rc = hlzt::VersionUtil::parse(text, &p.major, &p.minor, &p.patch,
                                    &p.count);
    if (p.rc == 0) {
        FUZZ_CHECK(p.count >= 1 && p.count <= 3);
        FUZZ_CHECK(p.major >= 0 && p.minor >= 0 && p.patch >= 0);
        FUZZ_CHECK(p.count >= 2 || p.minor == 0);
        FUZZ_CHECK(p.count == 3 || p.patch == 0);
    }
    else {
        FUZZ_CHECK(p.rc == -1);
    }
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput         in(data, size);
    const std::string requested = in.takeUntil('\n');
    const std::string candidate = in.takeUntil('\n');
    const std::string json      = in.takeRest();

    const Parsed r = parse(requested);
    const Parsed c = parse(candidate);

    bool      flag = true;
    const int rc = hlzt::VersionUtil::checkCompatible(&flag, requested,
                                                      candidate);
    FUZZ_CHECK((rc == 0) == (r.rc == 0 && c.rc == 0));
    if (rc == 0) {
        const bool expected =
            r.major == c.major
            && std::tie(c.minor, c.patch) >= std::tie(r.minor, r.patch);
        FUZZ_CHECK(flag == expected);
        FUZZ_CHECK(flag == hlzt::VersionUtil::isCompatible(requested,
                                                            candidate));
        FUZZ_CHECK(hlzt::VersionUtil::isCompatible(requested, requested));
    }
    else {
        FUZZ_CHECK(flag);  // untouched
    }

    std::string intended;
    hlzi::RedirectBundleLoader::intendedVersion(&intended, requested,
                                                candidate);
    const Parsed i = parse(intended);
    FUZZ_CHECK(i.rc == 0);
    FUZZ_CHECK(i.count == std::max({1, r.rc == 0 ? r.count : 0,
                                    c.rc == 0 ? c.count : 0}));
    FUZZ_CHECK(i.major == (r.rc == 0 ? r.major : 0));

    kuwb::PooledBlobBufferFactory factory(64);
    hlzi::MemoryBundle            bundle;
    kuwb::Blob                    blob(&factory);
    kuwb::BlobUtil::appendBytes(&blob, json.data(), int(json.size()));
    bundle.addItem("bundle.json", blob);
    std::string version = "untouched";
    const int   read    = hlzt::VersionUtil::readBundleVersion(&version,
                                                            &bundle);

    kemd::ManagedDatum document;
    const bool         isJson =
        kemd::DatumJsonUtil::decodeFromString(&document, json) == 0;
    if (read == 0) {
        FUZZ_CHECK(isJson);
        const kemd::DatumPathStep content("content"), key("version");
        const kemd::Datum *found =
            kemd::DatumPathUtil::lookup(document.datum(), &content, &key);
        FUZZ_CHECK(found && found->type() == kemd::Datum::e_STRING);
        FUZZ_CHECK(found->theString() == version);
    }
    else {
        FUZZ_CHECK(version == "untouched");
        FUZZ_CHECK(read == -3 || read % 10 == -2);
    }
    return 0;
}

}  // namespace fuzz_bundleversion
