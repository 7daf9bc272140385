#pragma once

#include <filesystem>
#include <vector>

#include "media/media_join.h"

namespace vexa::media {

// Joins .m4a files end to end copying every packet it can. Parts of one continuous stream (each
// later part starting with the previous part's last packet as hidden pre-roll) join back into
// exactly that stream. Where a new stream starts (another recording, a rebuilt engine), only a
// few frames on either side of the join are decoded and encoded anew, and the copied packets on
// both sides keep their own overlap with the new ones, so the join has neither gap nor click. A
// part in another format than the recorder's, or too short to be worth copying, is encoded anew
// as a whole inside such a stretch. Each part's audio lands on the AAC frame grid: the few
// samples this moves a part by are taken up by a slight change of speed inside the re-encoded
// stretch, and the output's length stays within half a frame of the sum of the parts'. Parts are
// opened one at a time, and audio encoded anew is encoded as it is read, so memory does not grow
// with a part's length or with the number of parts (bar the output's own index, a few bytes a
// packet).
JoinResult spliceJoin(const std::vector<std::filesystem::path>& parts,
                      const std::filesystem::path& output);

}  // namespace vexa::media
