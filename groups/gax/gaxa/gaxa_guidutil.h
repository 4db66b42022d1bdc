#ifndef INCLUDED_GAXA_GUIDUTIL
#define INCLUDED_GAXA_GUIDUTIL

// The script functions that make random (version 4) GUIDs, in the order the
// kernel module defines them: "createRawGuid", "createHexGuid",
// "createBase64Guid", "createBase64UrlGuid" ("createGuid" is the hex
// function again).  Each call makes a new GUID from the system's random
// source (`kemb::RandomDevice`), laid out in the GUID's memory order: the
// version 4 in the high nibble of byte 7 (the third field is
// little-endian) and the variant bits 10 at the top of byte 8.
//
// Forms: raw, an ARRAY of 16 INTEGERs 0-255; hex, 32 lower-case digits
// without separators; Base64, 24 characters of the standard alphabet
// ending "=="; Base64 URL, 22 characters: that text without its padding,
// "+" turned into "-" and "/" into "_".
//
// When the random source fails the call fails with code 1 "Failed to
// generate a GUID" and hands out nothing: a GUID is never made of bytes
// the source did not deliver.
//
// Thread safety: any thread (the source is reentrant); the replaceable
// source is meant to be set by tests while no call runs.
//
//   module->addFunction("createHexGuid", &gaxa::GuidUtil::createHexGuid);

#include <kemd_datum.h>

#include <cstddef>

namespace zukp {
class ScriptObject;
}
namespace zukt {
class CallArgs;
class CallContext;
}

namespace gaxa {

struct GuidUtil {
    // The number of bytes of a GUID.
    static constexpr int k_SIZE = 16;

    // Fills `length` bytes at `buffer`: 0, or non-zero when it could not.
    typedef int (*RandomSource)(void *buffer, std::size_t length);

    // Fills `bytes` with a new version 4 GUID: 0, or 1 (the bytes zero)
    // when the random source failed.
    static int generate(unsigned char (&bytes)[k_SIZE]);

    // The source `generate` reads (null: `kemb::RandomDevice`); returns
    // the previous one.  For tests that need a failing source.
    static RandomSource setRandomSource(RandomSource source);

    // ---- script functions (no 'this', arguments ignored)
    static kemd::Datum createRawGuid(zukp::ScriptObject   *self,
                                     zukt::CallContext    *context,
                                     const zukt::CallArgs &arguments);
    static kemd::Datum createHexGuid(zukp::ScriptObject   *self,
                                     zukt::CallContext    *context,
                                     const zukt::CallArgs &arguments);
    static kemd::Datum createBase64Guid(zukp::ScriptObject   *self,
                                        zukt::CallContext    *context,
                                        const zukt::CallArgs &arguments);
    static kemd::Datum createBase64UrlGuid(zukp::ScriptObject   *self,
                                           zukt::CallContext    *context,
                                           const zukt::CallArgs &arguments);
};

}  // namespace gaxa

#endif
