#ifndef INCLUDED_TUCP_ARCHIVEFACTORY
#define INCLUDED_TUCP_ARCHIVEFACTORY

// Opens trace archives by specification (tucp_archiveprefix.h): a writer
// for "tla:", "konx:" or "ber:" followed by a path, which creates (or
// replaces) the file, writes the encoding's file prefix and makes that
// encoding's writer over the file; a reader for "file:" followed by a path,
// whose encoding is the one its file prefix names; and a reader of XML
// archive text for any other non-empty specification ("file:" alone
// included).  Every failure (an empty or unknown specification, a file that
// cannot be opened, a wrong mark or tag, a short file) gives an empty
// pointer and logs nothing: the caller reports it.
//
// The factory makes the writers and readers through the makers it is given,
// one per encoding and one for XML text, so that it knows the file layout
// and the encodings know only their own items.  An encoding without a
// maker opens nothing: its writer specifications create no file and its
// files give no reader.
//
// Files are opened as binary file stream buffers; a process-wide stream
// opener, when installed, is asked instead (tests and fuzzing serve memory
// buffers through it).  Every object comes from the allocator given (null:
// the default).  A writer or reader owns its stream buffer.
//
// Thread safety: `openArchiveWriter` and `openArchiveReader` from any
// thread; install or remove a stream opener while no archive is opened.
//
//   tucp::ArchiveFactory factory(encodings);
//   kyrma::ManagedPtr<tucp::ArchiveWriter> writer =
//                        factory.openArchiveWriter("konx:session.merecord");
//   if (!writer) { /* report */ }

#include <tucp_archiveprefix.h>

#include <kyrma_managedptr.h>

#include <streambuf>
#include <string_view>

namespace kyrma {
class Allocator;
}

namespace tucp {

class ArchiveReader;
class ArchiveWriter;

class ArchiveFactory {
  public:
    typedef kyrma::ManagedPtr<std::streambuf> StreamBufPtr;

    enum OpenMode {
        e_READ  = 0,  // binary input; the file must exist
        e_WRITE = 1   // binary output; the file is created or emptied
    };

    // Makes the writer of an encoding over `buffer`, which stands after the
    // file prefix and which the writer takes over.
    typedef kyrma::ManagedPtr<ArchiveWriter> (*WriterMaker)(
                                               StreamBufPtr      buffer,
                                               kyrma::Allocator *allocator);

    // Makes the reader of an encoding over `buffer`, which stands at the
    // first item (after the prefix) and which the reader takes over.
    typedef kyrma::ManagedPtr<ArchiveReader> (*ReaderMaker)(
                                               StreamBufPtr      buffer,
                                               kyrma::Allocator *allocator);

    // Makes the reader of the XML archive text `text`, of which it keeps
    // its own copy.
    typedef kyrma::ManagedPtr<ArchiveReader> (*XmlReaderMaker)(
                                               std::string_view  text,
                                               kyrma::Allocator *allocator);

    // Opens `path` in `mode`: the stream buffer, or empty.
    typedef StreamBufPtr (*StreamOpener)(std::string_view  path,
                                         OpenMode          mode,
                                         kyrma::Allocator *allocator);

    // The makers by `ArchivePrefix::Encoding`; null: none.
    struct Encodings {
        WriterMaker    writers[ArchivePrefix::k_NUM_ENCODINGS] = {};
        ReaderMaker    readers[ArchivePrefix::k_NUM_ENCODINGS] = {};
        XmlReaderMaker xmlReader                               = nullptr;
    };

    // A factory of the encodings in `encodings`.
    explicit ArchiveFactory(const Encodings &encodings);

    // The writer for `specification`, or empty.
    kyrma::ManagedPtr<ArchiveWriter> openArchiveWriter(
                               std::string_view  specification,
                               kyrma::Allocator *allocator = nullptr) const;

    // The reader for `specification`, or empty.
    kyrma::ManagedPtr<ArchiveReader> openArchiveReader(
                               std::string_view  specification,
                               kyrma::Allocator *allocator = nullptr) const;

    // A binary file stream buffer on `path` in `mode`, or empty when the
    // file cannot be opened; the installed stream opener's answer instead
    // when there is one.
    static StreamBufPtr openFileStreamBuf(std::string_view  path,
                                          OpenMode          mode,
                                          kyrma::Allocator *allocator);

    // Installs `opener` (null: open files again) and returns the one it
    // replaces.
    static StreamOpener setStreamOpener(StreamOpener opener);

  private:
    Encodings d_encodings;
};

}  // namespace tucp

#endif
