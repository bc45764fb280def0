/*
 * Reads and writes the front end's preferences document through the vuq_base JSON reader and
 * writer. read_versioned_preferences picks the version key and hands the reader to read_version1
 * or read_version2. Each of these gives read_record a member table and a parallel Field table. The
 * reader calls back with a member's index, and read_member fills that field of a record that
 * starts from its defaults. upgrade turns either variant into the current record, and to_file_text
 * writes only version2, so a version1 file read at start is written back as version2 at the next
 * save.
 */
#include "ui/preferences_window/data/preferences.hpp"

#include <optional>
#include <utility>

namespace vuq_roraravu::ui::preferences_window::data {

using vuq_base::json::Alternative;
using vuq_base::json::Member;
using vuq_base::json::Payload;
using vuq_base::json::Presence;
using vuq_base::json::Read;
using vuq_base::json::Reader;
using vuq_base::json::Writer;

namespace {

// Both members are Required, so a successful record call has filled both optionals and the
// dereferences at the end hold; a missing one fails the record instead.
Read<WindowSize> read_window_size(Reader& r) {
    static constexpr Member members[] = {{"width", Presence::Required}, {"height", Presence::Required}};
    std::optional<std::int32_t> width;
    std::optional<std::int32_t> height;
    // Index 0 is width and 1 is height, their positions in members; fill stores the i32 into the
    // chosen optional or passes on the reader's error.
    auto done = r.record("struct WindowSize", members,
                         [&](std::size_t i) -> Read<void> { return vuq_base::json::fill(i == 0 ? width : height, r.i32()); });
    if (!done) return std::unexpected(std::move(done.error()));
    return WindowSize{*width, *height};
}

// One tag per member that either record can hold; a record's fields table maps a member index to
// its tag.
enum class Field { WindowSize, GstDebug, GDebug, GDebugMessage, ExpertMode };

// Reads one member into `out`; a member that never comes keeps the default already there.
template <class Record>
Read<void> read_member(Reader& r, Record& out, Field field) {
    // Shared by the three string members: on an error the slot keeps its current value and the
    // error is passed on.
    auto text = [&](std::string& slot) -> Read<void> {
        auto value = r.string();
        if (!value) return std::unexpected(std::move(value.error()));
        slot = std::move(*value);
        return {};
    };
    switch (field) {
    case Field::WindowSize: {
        auto size = read_window_size(r);
        if (!size) return std::unexpected(std::move(size.error()));
        out.window_size = *size;
        return {};
    }
    case Field::GstDebug: return text(out.gst_debug);
    case Field::GDebug: return text(out.g_debug);
    case Field::GDebugMessage: return text(out.g_debug_message);
    case Field::ExpertMode:
        // Only the version1 record has expert_mode; for the current record this branch is compiled
        // out and control falls through to skipping the value.
        if constexpr (requires { out.expert_mode; }) {
            auto expert = r.boolean();
            if (!expert) return std::unexpected(std::move(expert.error()));
            out.expert_mode = *expert;
            return {};
        }
        break;
    }
    // Reached only for ExpertMode on a record without that field: the value is consumed so the
    // reader is left at the next member.
    return r.skip_value();
}

// Both records, members in declaration order (the order of the array form).
template <class Record, std::size_t N>
Read<Record> read_record(Reader& r, const Member (&members)[N], const Field (&fields)[N]) {
    // Starts from the default-initialized record, so an absent Defaulted member keeps its default,
    // e.g. a missing windowSize leaves width 1000 and height 800.
    Record out;
    auto done = r.record("struct PreferencesData", members,
                         [&](std::size_t i) -> Read<void> { return read_member(r, out, fields[i]); });
    if (!done) return std::unexpected(std::move(done.error()));
    return out;
}

Read<PreferencesData> read_version2(Reader& r) {
    static constexpr Member members[] = {{"gstDebug", Presence::Defaulted},
                                         {"gDebug", Presence::Defaulted},
                                         {"gDebugMessage", Presence::Defaulted},
                                         {"windowSize", Presence::Defaulted}};
    // Parallel to members: entry i is the Field of the member named in members[i].
    static constexpr Field fields[] = {Field::GstDebug, Field::GDebug, Field::GDebugMessage, Field::WindowSize};
    return read_record<PreferencesData>(r, members, fields);
}

Read<version1::PreferencesData> read_version1(Reader& r) {
    static constexpr Member members[] = {{"windowSize", Presence::Defaulted},
                                         {"expertMode", Presence::Defaulted},
                                         {"gstDebug", Presence::Defaulted},
                                         {"gDebug", Presence::Defaulted},
                                         {"gDebugMessage", Presence::Defaulted}};
    static constexpr Field fields[] = {Field::WindowSize, Field::ExpertMode, Field::GstDebug, Field::GDebug,
                                       Field::GDebugMessage};
    return read_record<version1::PreferencesData>(r, members, fields);
}

}  // namespace

Read<VersionedPreferences> read_versioned_preferences(Reader& r) {
    // Index 0 and 1 of this array match the variant's alternatives, version1 then version2, which
    // the in_place_index values below rely on.
    static constexpr Alternative versions[] = {{"version1", Payload::One}, {"version2", Payload::One}};
    // Filled only inside the callback; the dereference at the end relies on a successful
    // alternative having run it.
    std::optional<VersionedPreferences> out;
    auto done = r.alternative(versions, [&](std::size_t i) -> Read<void> {
        if (i == 0) {
            auto record = read_version1(r);
            if (!record) return std::unexpected(std::move(record.error()));
            out.emplace(std::in_place_index<0>, std::move(*record));
        } else {
            auto record = read_version2(r);
            if (!record) return std::unexpected(std::move(record.error()));
            out.emplace(std::in_place_index<1>, std::move(*record));
        }
        return {};
    });
    if (!done) return std::unexpected(std::move(done.error()));
    return std::move(*out);
}

Read<VersionedPreferences> parse_preferences(std::string_view text) {
    return vuq_base::json::parse(text, read_versioned_preferences);
}

PreferencesData upgrade(VersionedPreferences preferences) {
    // A version2 document is passed on as it is.
    if (auto* current = std::get_if<PreferencesData>(&preferences)) return std::move(*current);
    auto& old = std::get<version1::PreferencesData>(preferences);
    // Fields go by position in the current record's order (gst_debug, g_debug, g_debug_message,
    // window_size); version1's expert_mode has no place and is dropped.
    return PreferencesData{std::move(old.gst_debug), std::move(old.g_debug), std::move(old.g_debug_message),
                           old.window_size};
}

std::string to_file_text(const PreferencesData& preferences) {
    Writer w(Writer::Layout::Pretty);
    // The single top-level key names the version, so read_versioned_preferences reads this output
    // back as alternative index 1.
    w.tagged("version2", [&](Writer& record) {
        record.begin_object();
        // windowSize is written first although read_version2 lists it last; the reader accepts
        // members in any order.
        record.key("windowSize").begin_object();
        record.key("width").integer(preferences.window_size.width);
        record.key("height").integer(preferences.window_size.height);
        record.end_object();
        record.key("gstDebug").string(preferences.gst_debug);
        record.key("gDebug").string(preferences.g_debug);
        record.key("gDebugMessage").string(preferences.g_debug_message);
        record.end_object();
    });
    return w.take();
}

}  // namespace vuq_roraravu::ui::preferences_window::data
