#pragma once
// Reading what a closed Matroska file holds, for the tags written into it afterwards: the UID of
// each track (from "mkvmerge -J") and the tags the muxer wrote for a track (from the XML of
// "mkvextract tags"). mkvpropedit replaces every tag of a track it writes tags for, so a track's
// new tags are written together with the ones it had.

#include "vuq_base/error.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vuq_roraravu_service_lib::roraravu {

// Track number → track UID, from the JSON identification of mkvmerge.
vuq_base::Result<std::map<std::uint64_t, std::uint64_t>> track_uids(std::string_view identification);

// The tags XML for mkvpropedit's "track:" selector: the file's tags that target that track alone
// (from `existing`, the tags XML of mkvextract, empty when the file has none), with `tags` added
// to the first of them (a simple tag of the same name is replaced), or one new tag of `tags`.
vuq_base::Result<std::string> track_tags_xml(std::string_view existing, std::uint64_t track_uid,
                                             const std::vector<std::pair<std::string, std::string>>& tags);

} // namespace vuq_roraravu_service_lib::roraravu
