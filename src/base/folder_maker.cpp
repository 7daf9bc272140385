/*
 * Walks up from the wanted folder to the first one that exists, then makes the missing levels on
 * the way back down.
 */
#include "base/folder_maker.h"

#include <sys/stat.h>

#include <cerrno>

#include "base/owned_file.h"

namespace vexa {
namespace {

bool isFolder(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

MadeFolders makeFolders(const std::filesystem::path& folder,
                        const std::function<int(const std::filesystem::path&)>& makeOne) {
    std::vector<std::filesystem::path> missing;
    for (auto at = folder.lexically_normal(); !at.empty() && !isFolder(at); at = at.parent_path()) {
        if (at.filename().empty()) {  // "a/b/": the same folder as "a/b"
            // The root is its own parent, so walking on would never end.
            if (at == at.parent_path()) break;
            continue;
        }
        // Inserting at the front puts parents first: with only "a" present, "a/b/c" gives "a/b",
        // then "a/b/c".
        missing.insert(missing.begin(), at);
        if (at == at.parent_path()) break;
    }
    MadeFolders result;
    for (const auto& level : missing) {
        // makeOne must keep to mkdir's convention, 0 or a failure with errno set, because errno is
        // read below.
        const int status = makeOne ? makeOne(level) : ::mkdir(level.c_str(), 0777);
        if (status == 0) {
            result.made.push_back(level);
        } else if (errno != EEXIST || !isFolder(level)) {
            result.error = systemError(errno == EEXIST ? ENOTDIR : errno);
            return result;
        }
    }
    return result;
}

}  // namespace vexa
