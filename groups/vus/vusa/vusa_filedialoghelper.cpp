#include <vusa_filedialoghelper.h>

#include <wincom_filedialog.h>
#include <wincom_itemlist.h>

#include <kivl_log.h>
#include <kivl_logstream.h>

#include <mefma_taggedallocatorutil.h>

#include <kems_pathutil.h>
#include <kemb_charconvertutf16.h>
#include <kyrma_defaultallocator.h>

#include <algorithm>
#include <utility>

namespace vusa {
namespace {

KIVL_LOG_SET_CATEGORY("VUSA.FILEDIALOGHELPER");

kyrma::Allocator *tagged(kyrma::Allocator *allocator, const char *tag)
{
    return kyrma::DefaultAllocator::orDefault(
        mefma::TaggedAllocatorUtil::allocatorFor(allocator, tag));
}

}  // close unnamed namespace

FileDialogHelper::FileDialogHelper(std::u16string_view path,
                                   std::u16string_view title,
                                   bool                multiSelect,
                                   bool                saveDialog,
                                   HWND                owner,
                                   std::u16string_view filters,
                                   Completion          completion,
                                   kyrma::Allocator   *basicAllocator)
: d_path(path, tagged(basicAllocator, "d_path"))
, d_title(title, tagged(basicAllocator, "d_title"))
, d_multiSelect(multiSelect)
, d_saveDialog(saveDialog)
, d_owner(owner)
, d_filters(filters, kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_completion(std::move(completion))
, d_filePath(k_FILE_BUFFER_UNITS, u'\0', kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

FileDialogHelper::~FileDialogHelper() = default;

void FileDialogHelper::close()
{
}

void FileDialogHelper::run()
{
    OPENFILENAMEW ofn = {};
    ofn.lStructSize   = sizeof ofn;
    ofn.hwndOwner     = d_owner;
    ofn.lpstrFilter   = d_filters.empty() ? nullptr : d_filters.c_str();
    ofn.nFilterIndex  = 1;
    ofn.lpstrFile     = d_filePath.data();
    ofn.nMaxFile      = static_cast<DWORD>(k_FILE_BUFFER_UNITS);
    ofn.lpstrTitle    = d_title.c_str();
    ofn.lCustData     = reinterpret_cast<LPARAM>(this);
    ofn.Flags         = OFN_FORCESHOWHIDDEN | OFN_NOCHANGEDIR;

    if (PathIsDirectoryW(d_path.c_str())) {
        ofn.lpstrInitialDir = d_path.c_str();
    }
    else if (d_path.size() < k_FILE_BUFFER_UNITS) {
        std::copy(d_path.begin(), d_path.end(), d_filePath.begin());
    }
    else {
        // Copying would overrun the buffer and cutting would propose a
        // different file: no name is proposed.
        KIVL_LOG_WARN << "The proposed file name has " << d_path.size()
                      << " units, more than the dialog takes; none is proposed";
    }

    BOOL chosen = FALSE;
    if (d_saveDialog) {
        ofn.Flags |= OFN_OVERWRITEPROMPT;
        chosen = GetSaveFileNameW(&ofn);
    }
    else {
        if (d_multiSelect) {
            ofn.Flags |= OFN_EXPLORER | OFN_ALLOWMULTISELECT;
        }
        chosen = GetOpenFileNameW(&ofn);
    }

    // A single choice is one name: what follows its zero unit is left over
    // from the proposed name, not a further name.
    std::size_t usedLength = 0;
    if (chosen) {
        usedLength = k_FILE_BUFFER_UNITS;
        if (d_saveDialog || !d_multiSelect) {
            usedLength = std::find(d_filePath.begin(), d_filePath.end(), u'\0') -
                         d_filePath.begin() + 1;
            usedLength = std::min(usedLength, k_FILE_BUFFER_UNITS);
        }
    }
    std::vector<std::string> result;
    parseResult(&result, d_filePath.data(), usedLength);
    d_completion(this, result);
}

void FileDialogHelper::parseResult(std::vector<std::string> *result,
                                   const char16_t           *buffer,
                                   std::size_t               usedLength)
{
    std::vector<std::string> names;
    std::size_t              start = 0;
    for (std::size_t i = 0; i < usedLength; ++i) {
        if (buffer[i] != 0) {
            continue;
        }
        if (i == start) {
            break;  // a zero unit right after the end of a name ends the list
        }
        names.emplace_back();
        kemb::CharConvertUtf16::utf16ToUtf8(&names.back(),
                                            std::u16string_view(buffer + start, i - start));
        start = i + 1;
    }
    if (names.size() == 1) {
        result->push_back(std::move(names.front()));
        return;
    }
    for (std::size_t i = 1; i < names.size(); ++i) {
        std::string path = names.front();
        if (kems::PathUtil::appendIfRelative(&path, names[i]) == 0) {
            result->push_back(std::move(path));
        }
    }
}

}  // namespace vusa
