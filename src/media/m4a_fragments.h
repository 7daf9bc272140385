#pragma once

#include <filesystem>

namespace vexa::media {

// Whether the file is an MP4 still in fragments: a part whose writer was killed.
bool holdsFragments(const std::filesystem::path& path);

}  // namespace vexa::media
