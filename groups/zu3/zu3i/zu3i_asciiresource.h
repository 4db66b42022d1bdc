#ifndef INCLUDED_ZU3I_ASCIIRESOURCE
#define INCLUDED_ZU3I_ASCIIRESOURCE

// The source text of one compiled script, handed to V8 as an external
// one-byte string so that V8 reads the bytes where they are instead of
// copying them.  The resource is one block {header, bytes} from the
// engine's script-source allocator; V8 calls `Dispose` when the string dies
// (or the isolate ends), which destroys the resource and frees the block.
//
// A one-byte string is Latin-1 to V8, so only pure-ASCII text may become
// one: `isAscii` tells, and other text must go through `NewFromUtf8`.
//
// Requires: the allocator outlives V8's use of the string (until the
// string is collected or the isolate is disposed).  Thread safety: V8 owns
// the resource once it is handed over; the script thread.
//
//   if (zu3i::AsciiResource::isAscii(source)) {
//       zu3i::AsciiResource *r = zu3i::AsciiResource::create(source, a);
//       v8::String::NewExternalOneByte(isolate, r);  // V8 owns r now
//   }

#include <v8-primitive.h>

#include <cstddef>
#include <string_view>

namespace kyrma {
class Allocator;
}

namespace zu3i {

class AsciiResource : public v8::String::ExternalOneByteStringResource {
  public:
    // Whether every byte of `text` is below 0x80.
    static bool isAscii(std::string_view text);

    // A resource holding a copy of `text` in one block from `allocator`
    // (null: the default allocator).  The allocator's failure propagates.
    static AsciiResource *create(std::string_view  text,
                                 kyrma::Allocator *allocator);

    AsciiResource(const AsciiResource &)            = delete;
    AsciiResource &operator=(const AsciiResource &) = delete;

    // Destroys the resource and frees its block (called by V8).
    void Dispose() override;

    // The bytes (not terminated) and their number.
    const char *data() const override
    {
        return reinterpret_cast<const char *>(this + 1);
    }
    std::size_t length() const override { return d_length; }

  private:
    AsciiResource(std::size_t length, kyrma::Allocator *allocator)
    : d_length(length)
    , d_allocator_p(allocator)
    {}
    ~AsciiResource() override;

    std::size_t       d_length;       // number of bytes after the header
    kyrma::Allocator *d_allocator_p;  // frees the block
};

}  // namespace zu3i

#endif
