#include <tuca_archiveencodings.h>

#include <tuca_berarchivereader.h>
#include <tuca_berarchivewriter.h>
#include <tuca_konxarchivereader.h>
#include <tuca_konxarchivewriter.h>
#include <tuca_tlaarchivereader.h>
#include <tuca_tlaarchivewriter.h>
#include <tuca_xmlarchivereader.h>

namespace tuca {

tucp::ArchiveFactory::Encodings ArchiveEncodings::all()
{
    typedef tucp::ArchivePrefix P;
    tucp::ArchiveFactory::Encodings encodings;
    encodings.writers[P::e_TLA] = &TlaArchiveWriter::make;
    encodings.readers[P::e_TLA] = &TlaArchiveReader::make;
    encodings.writers[P::e_KONX] = &KonxArchiveWriter::make;
    encodings.readers[P::e_KONX] = &KonxArchiveReader::make;
    encodings.writers[P::e_BER]  = &BerArchiveWriter::make;
    encodings.readers[P::e_BER]  = &BerArchiveReader::make;
    encodings.xmlReader          = &XmlArchiveReader::make;
    return encodings;
}

}  // namespace tuca
