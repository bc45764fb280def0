/*
 * Reads and writes the segmentation record as JSON. new_from_string parses the text with
 * read_data, which requires "stream_regions" and accepts "source_id" as absent, null or an
 * unsigned number. to_string always writes both keys in compact layout, with null standing for no
 * source id, so its output can be read back by new_from_string.
 */
#include "segmentation/data.hpp"

#include "vuq_base/json.hpp"

#include <array>

namespace segmentation::data {

namespace json = vuq_base::json;
using vuq_base::Error;
using vuq_base::Result;

namespace {

json::Read<Data> read_data(json::Reader& r) {
    static constexpr std::array<json::Member, 2> members{{
        {"stream_regions", json::Presence::Required},
        {"source_id", json::Presence::Optional},
    }};
    std::optional<geometry::Regions> regions;
    // The outer optional tells whether the member was seen and the inner one whether it held a
    // number, so an absent member and a null value both end as no source id.
    std::optional<std::optional<std::uint64_t>> source_id;
    auto done = r.record("struct Data", members, [&](std::size_t i) -> json::Read<void> {
        if (i == 0) return json::fill(regions, geometry::read_regions(r));
        return json::fill(source_id, r.optional([&] { return r.u64(); }));
    });
    if (!done) return std::unexpected(std::move(done.error()));
    // Dereferencing regions relies on the record reader failing when the Required member is
    // missing.
    return Data{std::move(*regions), source_id.value_or(std::nullopt)};
}

} // namespace

Result<Data> Data::new_from_string(std::string_view text) {
    auto data = json::parse(text, read_data);
    if (!data) return std::unexpected(Error(data.error().text()).context("Cannot deserialize segmentation data"));
    return std::move(*data);
}

Result<std::string> Data::to_string() const {
    // The compact writer cannot fail on these values; the result type leaves room for one that can.
    json::Writer w(json::Writer::Layout::Compact);
    w.begin_object();
    w.key("stream_regions");
    geometry::write_json(w, stream_regions);
    w.key("source_id");
    // Null is written instead of leaving the key out, so every written record carries both
    // members.
    if (source_id) {
        w.unsigned_integer(*source_id);
    } else {
        w.null();
    }
    w.end_object();
    return w.take();
}

} // namespace segmentation::data
