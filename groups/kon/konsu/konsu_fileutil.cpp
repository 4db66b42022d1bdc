/*
 * Passes path matching, directory creation, working directory and modification time requests
 * straight to kems::FilesystemUtil, keeping no state and returning its result codes unaltered.
 */
#include <konsu_fileutil.h>

#include <kems_filesystemutil.h>

void konsu_FileUtil::forEachMatch(const char *pattern, const Visitor &visitor)
{
    kems::FilesystemUtil::visitPaths(pattern, visitor);
}

void konsu_FileUtil::collectMatches(std::vector<std::string> *result,
                                    const char               *pattern)
{
    kems::FilesystemUtil::findMatchingPaths(result, pattern);
}

int konsu_FileUtil::makeParentDirectories(const char *path)
{
    // With false the last component is taken as a file name and is not created as a directory.
    return kems::FilesystemUtil::createDirectories(path, false);
}

int konsu_FileUtil::currentDirectory(std::string *result)
{
    return kems::FilesystemUtil::getWorkingDirectory(result);
}

int konsu_FileUtil::lastModified(kemt::Datetime *result, const char *path)
{
    return kems::FilesystemUtil::getLastModificationTime(result, path);
}
