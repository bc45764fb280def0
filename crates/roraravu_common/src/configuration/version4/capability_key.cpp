/*
 * Reads and writes the version 4 capability key: a record with a "media_type" and a "feature"
 * member, each a plain JSON string wrapped in its own type. Errors from the string reader are
 * passed back unchanged.
 */
#include "roraravu_common/configuration/version4/capability_key.hpp"

#include "configuration/codec.hpp"

#include <optional>

namespace roraravu_common::configuration::version4::capability_spec {

using namespace codec;

Read<MediaType> read_media_type(Reader& r) {
    auto text = r.string();
    if (!text) return std::unexpected(std::move(text.error()));
    return MediaType(std::move(*text));
}

Read<Feature> read_feature(Reader& r) {
    auto text = r.string();
    if (!text) return std::unexpected(std::move(text.error()));
    return Feature(std::move(*text));
}

Read<Key> read_key(Reader& r) {
    // Both members are required. This order fixes index 0 as media_type and index 1 as feature in
    // the callback below.
    static constexpr Member members[] = {{"media_type", Presence::Required}, {"feature", Presence::Required}};
    std::optional<MediaType> media_type;
    std::optional<Feature> feature;
    auto done = r.record("struct Key", members, [&](std::size_t i) -> Read<void> {
        return i == 0 ? fill(media_type, read_media_type(r)) : fill(feature, read_feature(r));
    });
    if (!done) return std::unexpected(std::move(done.error()));
    return Key{std::move(*media_type), std::move(*feature)};
}

// MediaType and Feature are written as bare strings, matching read_media_type and read_feature.
void write(Writer& w, const MediaType& media_type) { w.string(media_type.value); }
void write(Writer& w, const Feature& feature) { w.string(feature.value); }

void write(Writer& w, const Key& key) {
    w.begin_object();
    w.key("media_type");
    write(w, key.media_type);
    w.key("feature");
    write(w, key.feature);
    w.end_object();
}

}  // namespace roraravu_common::configuration::version4::capability_spec
