#include "roraravu_common/protocol/command.hpp"

namespace roraravu_common::protocol::command {

namespace {

using vuq_base::json::Alternative;
using vuq_base::json::Payload;
using vuq_base::json::Read;
using vuq_base::json::Reader;
namespace v4 = configuration::version4;

// Reads one variant of a group: `make(i)` builds the variant of index i, reading its payload.
template <class Group, class Make>
Read<Group> read_group(Reader& r, std::span<const Alternative> alternatives, Make&& make) {
    std::optional<Group> out;
    auto done = r.alternative(alternatives, [&](std::size_t i) -> Read<void> {
        auto value = make(i);
        if (!value) return std::unexpected(std::move(value.error()));
        out.emplace(Group{std::move(*value)});
        return {};
    });
    if (!done) return std::unexpected(std::move(done.error()));
    return std::move(*out);
}

// Unwraps a payload into a variant alternative.
template <class Variant, class T, class Wrap>
Read<Variant> wrap(Read<T>&& payload, Wrap&& build) {
    if (!payload) return std::unexpected(std::move(payload.error()));
    return Variant{build(std::move(*payload))};
}

Read<std::string> read_path(Reader& r) {
    int c = r.peek_after_whitespace();
    if (c == -1) return std::unexpected(r.error_at_next("EOF while parsing a value"));
    if (c != '"') return std::unexpected(r.invalid_type("path string"));
    return r.string();
}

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
            return wrap<V>(r.list([&] { return r.string(); }),
                           [](auto names) { return Misc::QueryElementsByNames{std::move(names)}; });
        case 1:
            return wrap<V>(v4::element_spec::read_media_type(r),
                           [](v4::element_spec::MediaType media_type) { return Misc::QueryElements{media_type}; });
        case 2: {
            Misc::QueryDevices devices;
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
            return wrap<V>(configuration::cnf::read_configuration(r), [](Configuration c) {
                return Misc::SaveConfiguration{std::make_shared<const Configuration>(std::move(c))};
            });
        case 5: return V{Misc::DumpSysinfo{}};
        default: return V{Misc::DumpPluginRegister{}};
        }
    });
}

constexpr Alternative recording_alternatives[] = {
    {"Start", Payload::One},        {"Stop", Payload::None},          {"IsRecording", Payload::None},
    {"GetCreatedLocations", Payload::None}, {"CreateDotFile", Payload::None},
};

Read<Recording> read_recording(Reader& r) {
    using V = decltype(Recording::value);
    return read_group<Recording>(r, recording_alternatives, [&](std::size_t i) -> Read<V> {
        switch (i) {
        case 0:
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
                if (k == 1) return vuq_base::json::fill(encoder, v4::encoder::read_encoder(r));
                return vuq_base::json::fill(k == 0 ? input : output, read_path(r));
            });
            if (!done) return std::unexpected(std::move(done.error()));
            return V{Probe::Reencode{std::move(*input), std::move(*encoder), std::move(*output)}};
        }
        }
    });
}

constexpr Alternative auto_start_alternatives[] = {{"IsEnabled", Payload::None}, {"SetEnabled", Payload::One}};

Read<AutoStart> read_auto_start(Reader& r) {
    using V = decltype(AutoStart::value);
    return read_group<AutoStart>(r, auto_start_alternatives, [&](std::size_t i) -> Read<V> {
        if (i == 0) return V{AutoStart::IsEnabled{}};
        return wrap<V>(r.boolean(), [](bool enabled) { return AutoStart::SetEnabled{enabled}; });
    });
}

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
        case 2: return wrap<V>(log_level::read_level_filter(r), [](auto level) { return Core::SetLogging{level}; });
        case 3: return V{Core::GetLogFile{}};
        case 4: return wrap<V>(read_misc(r), [](Misc m) { return m; });
        case 5: return wrap<V>(read_recording(r), [](Recording m) { return m; });
        case 6: return wrap<V>(read_probe(r), [](Probe m) { return m; });
        default: return wrap<V>(read_auto_start(r), [](AutoStart m) { return m; });
        }
    });
}

Read<Core> Core::parse(std::string_view line) {
    return vuq_base::json::parse(line, [](Reader& r) { return Core::deserialize(r); });
}

}  // namespace roraravu_common::protocol::command
