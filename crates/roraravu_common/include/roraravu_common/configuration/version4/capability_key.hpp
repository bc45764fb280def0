#pragma once
// The key of a caps structure in the current version: its media type (the structure name, e.g.
// video/x-raw) and its caps feature (e.g. memory:SystemMemory). The configuration's caps filters and
// the capability descriptions reported by the service identify structures by the same key.
//
// JSON: {"media_type": "video/x-raw", "feature": "memory:SystemMemory"}; MediaType and Feature are
// written and read as the text they wrap.

#include <compare>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "vuq_base/json.hpp"

namespace roraravu_common::configuration::version4::capability_spec {

struct MediaType {
    std::string value;

    MediaType() = default;
    explicit MediaType(std::string text) : value(std::move(text)) {}
    explicit MediaType(std::string_view text) : value(text) {}
    explicit MediaType(const char* text) : value(text) {}

    const std::string& as_str() const { return value; }
    friend auto operator<=>(const MediaType&, const MediaType&) = default;
};

struct Feature {
    std::string value;

    Feature() = default;
    explicit Feature(std::string text) : value(std::move(text)) {}
    explicit Feature(std::string_view text) : value(text) {}
    explicit Feature(const char* text) : value(text) {}

    const std::string& as_str() const { return value; }
    friend auto operator<=>(const Feature&, const Feature&) = default;
};

struct Key {
    MediaType media_type;
    Feature feature;

    friend auto operator<=>(const Key&, const Key&) = default;
};

vuq_base::json::Read<MediaType> read_media_type(vuq_base::json::Reader& r);
vuq_base::json::Read<Feature> read_feature(vuq_base::json::Reader& r);
// "struct Key": object {"media_type", "feature"} or a two-element array.
vuq_base::json::Read<Key> read_key(vuq_base::json::Reader& r);
void write(vuq_base::json::Writer& w, const MediaType& media_type);
void write(vuq_base::json::Writer& w, const Feature& feature);
void write(vuq_base::json::Writer& w, const Key& key);

}  // namespace roraravu_common::configuration::version4::capability_spec

template <>
struct std::hash<roraravu_common::configuration::version4::capability_spec::Key> {
    std::size_t operator()(const roraravu_common::configuration::version4::capability_spec::Key& key) const noexcept {
        std::size_t a = std::hash<std::string>{}(key.media_type.value);
        std::size_t b = std::hash<std::string>{}(key.feature.value);
        return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
    }
};
