/*
 * Holds the parts of the typed decoding that do not depend on the target type, so one copy serves
 * the templates: trimming of text, problem reports and skipping of elements.
 */
#include <kofxml_decodercontexts.h>

namespace kofxml {
namespace {

bool isXmlSpace(char c)
{
    // The range takes in vertical tab and form feed; bytes of multibyte UTF-8 characters fall
    // outside it.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace

std::string_view Decoder_TypedMessages::strip(const char *text,
                                              std::size_t length)
{
    std::size_t begin = 0;
    std::size_t end   = length;
    // For " 42\n", begin stops at 1 and end at 3; blank text gives an empty view.
    while (begin < end && isXmlSpace(text[begin])) {
        ++begin;
    }
    while (end > begin && isXmlSpace(text[end - 1])) {
        --end;
    }
    return std::string_view(text + begin, end - begin);
}

void Decoder_TypedMessages::error(Decoder *decoder, const std::string &message)
{
    decoder->logProblem(ReaderError::e_ERROR, message);
}

void Decoder_TypedMessages::warning(Decoder           *decoder,
                                    const std::string &message)
{
    decoder->logProblem(ReaderError::e_WARNING, message);
}

int DecoderDispatch::skipUnknown(Decoder *decoder)
{
    decoder->incrementUnknownElementCount();
    Decoder_UnknownElementContext unknown;
    return decoder->parseElement(&unknown);
}

}  // namespace kofxml
