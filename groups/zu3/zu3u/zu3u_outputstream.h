#ifndef INCLUDED_ZU3U_OUTPUTSTREAM
#define INCLUDED_ZU3U_OUTPUTSTREAM

// Lets V8 write serialised output (heap snapshots) into a standard output
// stream: each chunk is written as it comes, and the end flushes.  A
// stream that fails (fail or bad state after a write) answers kAbort, and
// V8 stops serialising.
//
// Requires: the stream outlives this object.  Thread safety: the thread
// that serialises.
//
//   std::ofstream file("heap.json");
//   zu3u::OutputStream output(&file);
//   snapshot->Serialize(&output);

#include <v8-profiler.h>

#include <ostream>

namespace zu3u {

class OutputStream : public v8::OutputStream {
  public:
    explicit OutputStream(std::ostream *stream) : d_stream_p(stream) {}
    OutputStream(const OutputStream &)            = delete;
    OutputStream &operator=(const OutputStream &) = delete;

    // Flushes the stream.
    void EndOfStream() override;

    // Writes `size` bytes at `data`; kAbort when the stream failed.
    WriteResult WriteAsciiChunk(char *data, int size) override;

  private:
    std::ostream *d_stream_p;
};

}  // namespace zu3u

#endif
