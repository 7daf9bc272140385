/*
 * Tells whether a path names a file already among the parts by comparing sets of device and inode
 * pairs, so the spelling of a path plays no role.
 */
#include "meeting/merge/same_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

namespace vexa::meeting {
namespace {

using Identity = std::pair<dev_t, ino_t>;

// The entry itself and, when it is a link, the file it leads to.
std::vector<Identity> identities(const std::filesystem::path& path) {
    std::vector<Identity> found;
    struct stat info {};
    // lstat does not follow a final link and stat does: a plain file gives the same pair twice,
    // and a link to nothing gives only its own.
    if (::lstat(path.c_str(), &info) == 0) found.emplace_back(info.st_dev, info.st_ino);
    if (::stat(path.c_str(), &info) == 0) found.emplace_back(info.st_dev, info.st_ino);
    return found;
}

}  // namespace

bool isOneOfTheParts(const std::filesystem::path& output, const std::vector<PartEntry>& parts) {
    const auto outputIds = identities(output);
    if (outputIds.empty()) return false;
    return std::any_of(parts.begin(), parts.end(), [&](const PartEntry& part) {
        const auto partIds = identities(part.url);
        return std::find_first_of(partIds.begin(), partIds.end(), outputIds.begin(),
                                  outputIds.end()) != partIds.end();
    });
}

}  // namespace vexa::meeting
