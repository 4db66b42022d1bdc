/*
 * Translates between the toolkit's COM calls and the shared spell-check engine. Each word goes
 * from BSTR to UTF-8, the engine answers with a flag or a datum, and the datum is turned back into
 * an enumerator or a BSTR. The engine is fetched from the toolkit on every call, so the checker
 * keeps no spelling state of its own.
 */
#include <vusm_spellchecker.h>

#include <vusm_hunspell.h>
#include <vusm_webtoolkit.h>

#include <kitwin_stringenumerator.h>

#include <vibu_bstrutil.h>

#include <zuku_reader.h>

#include <mefma_taggedallocatorutil.h>

#include <kemd_manageddatum.h>

#include <kyrma_sequentialallocator.h>

#include <string>
#include <vector>

namespace vusm {
namespace {

kyrma::Allocator *checkerAllocator(kyrma::Allocator *allocator)
{
    return mefma::TaggedAllocatorUtil::allocatorFor(allocator, "vusm::SpellChecker");
}

// The non-empty strings of `value` (null: none), in order.
std::vector<std::string> suggestionsOf(const kemd::Datum &value, kyrma::Allocator *allocator)
{
    std::vector<std::string> words;
    // The reader keeps what it makes until the arena goes.
    kyrma::SequentialAllocator arena(allocator);
    zuku::Reader               reader(&arena, value);
    // Anything but an array, such as the null datum of an engine with nothing to offer, gives an
    // empty list rather than an error.
    if (reader.type() != zuku::Reader::e_ARRAY) {
        return words;
    }
    for (int i = 0; i < reader.length(); ++i) {
        const zuku::Reader element = reader.element(i);
        // An array of "alpha", "" and "delta" yields "alpha" and "delta". The words are copied
        // into strings because the arena ends with this function.
        if (element.type() == zuku::Reader::e_STRING && !element.asString().empty()) {
            words.emplace_back(element.asString());
        }
    }
    return words;
}

}  // close unnamed namespace

SpellChecker::SpellChecker(std::shared_ptr<kyrma::Allocator> allocator, WebToolkit *toolkit)
: ComObject(std::move(allocator))
, d_allocator_p(checkerAllocator(ComObjectData::allocator()))
, d_toolkit_p(toolkit)
{}

HRESULT SpellChecker::checkWord(BSTR word, int *misspelled, kitcom::IStringEnumerator **suggestions)
{
    // Both outputs are optional: a null pointer skips its query to the engine.
    if (misspelled) {
        *misspelled = 0;
    }
    std::string text;
    vibu::BstrUtil::toUtf8(&text, word);
    Hunspell *engine = d_toolkit_p->spellCheckEngine();
    if (misspelled) {
        *misspelled = engine->isCorrect(text) ? 0 : 1;
    }
    if (suggestions) {
        kemd::ManagedDatum found(d_allocator_p);
        engine->getDictionarySuggestions(&found, text);
        std::vector<std::string> words = suggestionsOf(found.datum(), d_allocator_p);
        // The list is created even when `words` is empty, so a caller that asked for suggestions
        // gets an enumerator and not null.
        kitwin::StringEnumerator *list = new kitwin::StringEnumerator(&words);
        list->AddRef();
        *suggestions = list;
    }
    return S_OK;
}

HRESULT SpellChecker::autoCorrectWord(BSTR word, BSTR *replacement)
{
    std::string text;
    vibu::BstrUtil::toUtf8(&text, word);
    kemd::ManagedDatum corrected(d_allocator_p);
    d_toolkit_p->spellCheckEngine()->autoCorrect(&corrected, text);
    if (replacement && corrected.datum().type() == kemd::Datum::e_STRING) {
        // The conversion goes to a local first, so a failed one (-1) leaves the caller's pointer
        // as it was.
        BSTR made = nullptr;
        if (vibu::BstrUtil::fromUtf8(&made, corrected.datum().theString()) != -1) {
            *replacement = made;
        }
    }
    return S_OK;
}

HRESULT SpellChecker::addWord(BSTR, int)
{
    return S_OK;
}

HRESULT SpellChecker::addAutoCorrection(BSTR, BSTR)
{
    return S_OK;
}

HRESULT SpellChecker::ignoreWord(BSTR)
{
    return S_OK;
}

HRESULT SpellChecker::removeWord(BSTR)
{
    return S_OK;
}

}  // namespace vusm
