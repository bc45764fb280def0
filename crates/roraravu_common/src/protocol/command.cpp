/*
 * Turns commands into compact JSON text and back. A Core command is a tagged union, and four of
 * its kinds (Misc, Recording, Probe and AutoStart) hold a second tagged group, so both reading and
 * writing nest one level. Reading goes from parse to deserialize, then into read_group with a
 * table of alternatives. The index the reader reports picks the case of the switch, so each switch
 * must follow its table's order. Writing visits the held alternative and spells each name out
 * literally, so those names must match the tables for a written command to read back.
 */
#include "roraravu_common/protocol/command.hpp"

#include <type_traits>

#include "protocol/codec.hpp"

namespace roraravu_common::protocol::command {

namespace {

using vuq_base::json::Alternative;
using vuq_base::json::Payload;
using vuq_base::json::Read;
using vuq_base::json::Reader;
using protocol::codec::read_group;
using protocol::codec::wrap;
namespace v4 = configuration::version4;

// A path must be a JSON string. The peek gives one error for end of input and another naming the
// expected "path string", so a number or object in a path slot is reported as a type mismatch
// before any string is read.
Read<std::string> read_path(Reader& r) {
    int c = r.peek_after_whitespace();
    if (c == -1) return std::unexpected(r.error_at_next("EOF while parsing a value"));
    if (c != '"') return std::unexpected(r.invalid_type("path string"));
    return r.string();
}

// Table position is the index handed to read_misc's switch. None means the bare name, One a single
// payload, and Several a JSON array of fields read as a tuple.
constexpr Alternative misc_alternatives[] = {
    {"QueryElementsByNames", Payload::One}, {"QueryElements", Payload::One},
    {"QueryDevices", Payload::Several},     {"LoadConfiguration", Payload::None},
    {"SaveConfiguration", Payload::One},    {"DumpSysinfo", Payload::None},
    {"DumpPluginRegister", Payload::None},
};

Read<Misc> read_misc(Reader& r) {
    using V = decltype(Misc::value);
    return read_group<Misc>(r, misc_alternatives, [&](std::size_t i) -> Read<V> {
        switch (i) {
        case 0:
            // The payload is a JSON array of element names; for example,
            // {"QueryElementsByNames":["a","b"]} gives two names.
            return wrap<V>(r.list([&] { return r.string(); }),
                           [](auto names) { return Misc::QueryElementsByNames{std::move(names)}; });
        case 1:
            return wrap<V>(v4::element_spec::read_media_type(r),
                           [](v4::element_spec::MediaType media_type) { return Misc::QueryElements{media_type}; });
        case 2: {
            Misc::QueryDevices devices;
            // The payload is a two-item array: an optional filter string (null when absent), then
            // the show-all flag. For example, [null,true] leaves filter empty and sets show_all.
            auto done = r.tuple("tuple variant Misc::QueryDevices", 2, [&](std::size_t k) -> Read<void> {
                if (k == 0) {
                    auto filter = r.optional([&] { return r.string(); });
                    if (!filter) return std::unexpected(std::move(filter.error()));
                    devices.filter = std::move(*filter);
                    return {};
                }
                auto all = r.boolean();
                if (!all) return std::unexpected(std::move(all.error()));
                devices.show_all = *all;
                return {};
            });
            if (!done) return std::unexpected(std::move(done.error()));
            return V{std::move(devices)};
        }
        case 3: return V{Misc::LoadConfiguration{}};
        case 4:
            // The configuration is parsed into a value, then moved into the shared pointer to
            // const that the command carries.
            return wrap<V>(configuration::cnf::read_configuration(r), [](Configuration c) {
                return Misc::SaveConfiguration{std::make_shared<const Configuration>(std::move(c))};
            });
        case 5: return V{Misc::DumpSysinfo{}};
        // Index 6, the last table entry; the default keeps the switch total.
        default: return V{Misc::DumpPluginRegister{}};
        }
    });
}

// Only Start carries a payload: the configuration to record with.
constexpr Alternative recording_alternatives[] = {
    {"Start", Payload::One},        {"Stop", Payload::None},          {"IsRecording", Payload::None},
    {"GetCreatedLocations", Payload::None}, {"CreateDotFile", Payload::None},
};

Read<Recording> read_recording(Reader& r) {
    using V = decltype(Recording::value);
    return read_group<Recording>(r, recording_alternatives, [&](std::size_t i) -> Read<V> {
        switch (i) {
        case 0:
            // Same shape as Misc::SaveConfiguration: the parsed configuration is moved into a
            // shared pointer to const.
            return wrap<V>(configuration::cnf::read_configuration(r), [](Configuration c) {
                return Recording::Start{std::make_shared<const Configuration>(std::move(c))};
            });
        case 1: return V{Recording::Stop{}};
        case 2: return V{Recording::IsRecording{}};
        case 3: return V{Recording::GetCreatedLocations{}};
        default: return V{Recording::CreateDotFile{}};
        }
    });
}

// Source and SourceFull take a single source object. SourcePad is the array [source, pad], and
// Reencode is the array [input path, encoder, output path].
constexpr Alternative probe_alternatives[] = {
    {"Source", Payload::One}, {"SourcePad", Payload::Several}, {"SourceFull", Payload::One},
    {"Reencode", Payload::Several},
};

Read<Probe> read_probe(Reader& r) {
    using V = decltype(Probe::value);
    return read_group<Probe>(r, probe_alternatives, [&](std::size_t i) -> Read<V> {
        switch (i) {
        case 0:
            return wrap<V>(v4::source::read_source(r), [](v4::source::Source s) { return Probe::Source{std::move(s)}; });
        case 1: {
            std::optional<v4::source::Source> source;
            std::optional<v4::source::Pad> pad;
            auto done = r.tuple("tuple variant Probe::SourcePad", 2, [&](std::size_t k) -> Read<void> {
                // fill stores a successful read in the optional or passes its error on. Both
                // optionals are dereferenced only after the tuple read has reported success.
                if (k == 0) return vuq_base::json::fill(source, v4::source::read_source(r));
                return vuq_base::json::fill(pad, v4::source::read_pad(r));
            });
            if (!done) return std::unexpected(std::move(done.error()));
            return V{Probe::SourcePad{std::move(*source), std::move(*pad)}};
        }
        case 2:
            return wrap<V>(v4::source::read_source(r),
                           [](v4::source::Source s) { return Probe::SourceFull{std::move(s)}; });
        default: {
            std::optional<std::string> input, output;
            std::optional<v4::encoder::Encoder> encoder;
            auto done = r.tuple("tuple variant Probe::Reencode", 3, [&](std::size_t k) -> Read<void> {
                // Item 1 is the encoder. Items 0 and 2 are the input and output paths, picked by
                // index and both read through read_path.
                if (k == 1) return vuq_base::json::fill(encoder, v4::encoder::read_encoder(r));
                return vuq_base::json::fill(k == 0 ? input : output, read_path(r));
            });
            if (!done) return std::unexpected(std::move(done.error()));
            // The fields are passed as input, encoder, output, matching item positions 0, 1 and 2.
            return V{Probe::Reencode{std::move(*input), std::move(*encoder), std::move(*output)}};
        }
        }
    });
}

// IsEnabled is a bare name; SetEnabled carries a boolean, e.g. {"SetEnabled":true}.
constexpr Alternative auto_start_alternatives[] = {{"IsEnabled", Payload::None}, {"SetEnabled", Payload::One}};

Read<AutoStart> read_auto_start(Reader& r) {
    using V = decltype(AutoStart::value);
    return read_group<AutoStart>(r, auto_start_alternatives, [&](std::size_t i) -> Read<V> {
        if (i == 0) return V{AutoStart::IsEnabled{}};
        return wrap<V>(r.boolean(), [](bool enabled) { return AutoStart::SetEnabled{enabled}; });
    });
}

// The top-level table; entries 4 to 7 each hold a nested group read by its own reader.
constexpr Alternative core_alternatives[] = {
    {"GetProtocolVersion", Payload::None}, {"Exit", Payload::None},   {"SetLogging", Payload::One},
    {"GetLogFile", Payload::None},         {"Misc", Payload::One},    {"Recording", Payload::One},
    {"Probe", Payload::One},               {"AutoStart", Payload::One},
};

}  // namespace

Read<Core> Core::deserialize(Reader& r) {
    using V = decltype(Core::value);
    return read_group<Core>(r, core_alternatives, [&](std::size_t i) -> Read<V> {
        switch (i) {
        case 0: return V{Core::GetProtocolVersion{}};
        case 1: return V{Core::Exit{}};
        // The payload is a level filter name such as "Info", read by the log_level codec.
        case 2: return wrap<V>(log_level::read_level_filter(r), [](auto level) { return Core::SetLogging{level}; });
        case 3: return V{Core::GetLogFile{}};
        // The nested group is already an alternative of Core's value, so the wrap lambda passes it
        // through unchanged.
        case 4: return wrap<V>(read_misc(r), [](Misc m) { return m; });
        case 5: return wrap<V>(read_recording(r), [](Recording m) { return m; });
        case 6: return wrap<V>(read_probe(r), [](Probe m) { return m; });
        default: return wrap<V>(read_auto_start(r), [](AutoStart m) { return m; });
        }
    });
}

// Parses a whole line of text as one Core command.
Read<Core> Core::parse(std::string_view line) {
    return vuq_base::json::parse(line, [](Reader& r) { return Core::deserialize(r); });
}

namespace {

using vuq_base::json::Writer;

// Writes the inner group only; serialize wraps it in {"Misc": ...}.
void write_misc(Writer& w, const Misc& misc) {
    std::visit(
        [&](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, Misc::QueryElementsByNames>) {
                w.tagged("QueryElementsByNames", [&](Writer& v) {
                    v.begin_array();
                    for (const auto& name : c.names) v.string(name);
                    v.end_array();
                });
            } else if constexpr (std::is_same_v<T, Misc::QueryElements>) {
                w.tagged("QueryElements", [&](Writer& v) { v4::element_spec::write(v, c.media_type); });
            } else if constexpr (std::is_same_v<T, Misc::QueryDevices>) {
                // Written as the two-item array read_misc expects: the filter or null, then
                // show_all.
                w.tagged("QueryDevices", [&](Writer& v) {
                    v.begin_array();
                    if (c.filter) v.string(*c.filter);
                    else v.null();
                    v.boolean(c.show_all).end_array();
                });
            } else if constexpr (std::is_same_v<T, Misc::LoadConfiguration>) {
                w.unit_variant("LoadConfiguration");
            } else if constexpr (std::is_same_v<T, Misc::SaveConfiguration>) {
                // Writes the configuration the shared pointer refers to, not the pointer itself.
                w.tagged("SaveConfiguration", [&](Writer& v) { configuration::cnf::write(v, *c.configuration); });
            } else if constexpr (std::is_same_v<T, Misc::DumpSysinfo>) {
                w.unit_variant("DumpSysinfo");
            } else {
                // Every type not matched above lands here and is written as DumpPluginRegister.
                w.unit_variant("DumpPluginRegister");
            }
        },
        misc.value);
}

void write_recording(Writer& w, const Recording& recording) {
    std::visit(
        [&](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, Recording::Start>) {
                w.tagged("Start", [&](Writer& v) { configuration::cnf::write(v, *c.configuration); });
            } else if constexpr (std::is_same_v<T, Recording::Stop>) {
                w.unit_variant("Stop");
            } else if constexpr (std::is_same_v<T, Recording::IsRecording>) {
                w.unit_variant("IsRecording");
            } else if constexpr (std::is_same_v<T, Recording::GetCreatedLocations>) {
                w.unit_variant("GetCreatedLocations");
            } else {
                w.unit_variant("CreateDotFile");
            }
        },
        recording.value);
}

void write_probe(Writer& w, const Probe& probe) {
    std::visit(
        [&](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, Probe::Source>) {
                w.tagged("Source", [&](Writer& v) { v4::source::write(v, c.source); });
            } else if constexpr (std::is_same_v<T, Probe::SourcePad>) {
                // Written as [source, pad], the order in which read_probe reads SourcePad.
                w.tagged("SourcePad", [&](Writer& v) {
                    v.begin_array();
                    v4::source::write(v, c.source);
                    v4::source::write(v, c.pad);
                    v.end_array();
                });
            } else if constexpr (std::is_same_v<T, Probe::SourceFull>) {
                w.tagged("SourceFull", [&](Writer& v) { v4::source::write(v, c.source); });
            } else {
                w.tagged("Reencode", [&](Writer& v) {
                    // Written as [input, encoder, output], the order in which read_probe reads
                    // Reencode. serialize has already checked both paths for UTF-8.
                    v.begin_array().string(c.input);
                    v4::encoder::write(v, c.encoder);
                    v.string(c.output).end_array();
                });
            }
        },
        probe.value);
}

void write_auto_start(Writer& w, const AutoStart& auto_start) {
    // Any value that is not SetEnabled is written as IsEnabled.
    if (const auto* set = std::get_if<AutoStart::SetEnabled>(&auto_start.value)) {
        w.tagged("SetEnabled", [&](Writer& v) { v.boolean(set->enabled); });
    } else {
        w.unit_variant("IsEnabled");
    }
}

}  // namespace

vuq_base::Result<void> Core::serialize(std::string& out) const {
    // The two Reencode paths are checked before anything is written. A path with invalid UTF-8
    // fails the call and leaves out untouched. No other command is checked here.
    if (const auto* probe = std::get_if<Probe>(&value)) {
        if (const auto* reencode = std::get_if<Probe::Reencode>(&probe->value)) {
            if (!vuq_base::json::is_valid_utf8(reencode->input) || !vuq_base::json::is_valid_utf8(reencode->output)) {
                return vuq_base::fail("path contains invalid UTF-8 characters");
            }
        }
    }
    Writer w(Writer::Layout::Compact);
    std::visit(
        [&](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, Core::GetProtocolVersion>) {
                w.unit_variant("GetProtocolVersion");
            } else if constexpr (std::is_same_v<T, Core::Exit>) {
                w.unit_variant("Exit");
            } else if constexpr (std::is_same_v<T, Core::SetLogging>) {
                w.tagged("SetLogging", [&](Writer& v) { log_level::write(v, c.level); });
            } else if constexpr (std::is_same_v<T, Core::GetLogFile>) {
                w.unit_variant("GetLogFile");
            } else if constexpr (std::is_same_v<T, Misc>) {
                w.tagged("Misc", [&](Writer& v) { write_misc(v, c); });
            } else if constexpr (std::is_same_v<T, Recording>) {
                w.tagged("Recording", [&](Writer& v) { write_recording(v, c); });
            } else if constexpr (std::is_same_v<T, Probe>) {
                w.tagged("Probe", [&](Writer& v) { write_probe(v, c); });
            } else {
                w.tagged("AutoStart", [&](Writer& v) { write_auto_start(v, c); });
            }
        },
        value);
    // The text is built in a local writer and appended to out, not replacing its contents, only
    // once the whole command has been written.
    out += w.text();
    return {};
}

}  // namespace roraravu_common::protocol::command
