#pragma once

#include <filesystem>
#include <vector>

#include "meeting/parts/part_names.h"

namespace vexa::meeting {

// Whether `output` is already one of `parts` on disk, however either is named: through a link to
// a folder, a ".." after such a link, a hard link, or a part that is itself a link. Compares
// the device and inode of the output (the entry and what it leads to) with those of every part
// (the entry and its target). An output that does not exist yet is none of them.
bool isOneOfTheParts(const std::filesystem::path& output, const std::vector<PartEntry>& parts);

}  // namespace vexa::meeting
