/*
 * Writes replies and responses as compact JSON and reads them back. A response is either
 * {"ReadMore":count} or {"Reply":core}. A core reply is a tagged union whose Misc, Recording,
 * Probe and AutoStart kinds nest a second group. Most outcomes inside are a Result, written as
 * {"Ok":...} or {"Error":"text"}. Serialising appends to the caller's string only after the whole
 * text is written, and rejects a log-file path that is not valid UTF-8. Parsing reads a null where
 * a float is expected as NaN.
 */
#include "roraravu_common/protocol/reply.hpp"

#include <limits>
#include <optional>
#include <type_traits>

#include "protocol/codec.hpp"

namespace roraravu_common::protocol {

namespace {

using vuq_base::json::Writer;

// {"Ok":value}, {"Ok":null} or {"Error":"text"}.
template <class T, class WriteValue>
void write_result(Writer& w, const reply::Result<T>& result, WriteValue&& write_value) {
    // An error is always written as its text, e.g. {"Error":"no such element"}, and the value
    // writer is then never called.
    if (!result) {
        w.tagged("Error", [&](Writer& v) { v.string(result.error()); });
        return;
    }
    // A result of nothing has no value, so Ok carries null: {"Ok":null}.
    if constexpr (std::is_void_v<T>) {
        w.tagged("Ok", [](Writer& v) { v.null(); });
    } else {
        w.tagged("Ok", [&](Writer& v) { write_value(v, *result); });
    }
}

void write_result(Writer& w, const reply::Result<void>& result) {
    // The empty writer is never called, because T is void and the void branch above writes null.
    write_result(w, result, [](Writer&) {});
}

// Writes every item of a container as one JSON array, each through write_item.
template <class List, class WriteItem>
void write_list(Writer& w, const List& items, WriteItem&& write_item) {
    w.begin_array();
    for (const auto& item : items) write_item(w, item);
    w.end_array();
}

void write_element_specs(Writer& w, const reply::ElementSpecs& specs) {
    write_list(w, specs, [](Writer& v, const auto& spec) { configuration::version4::element_spec::write(v, spec); });
}

void write_misc(Writer& w, const reply::Misc& misc) {
    using M = reply::Misc;
    std::visit(
        [&](const auto& r) {
            using T = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<T, M::QueryElementsByName>) {
                // Both element queries carry a Result holding a list of element specs.
                w.tagged("QueryElementsByName", [&](Writer& v) { write_result(v, r.result, write_element_specs); });
            } else if constexpr (std::is_same_v<T, M::QueryElements>) {
                w.tagged("QueryElements", [&](Writer& v) { write_result(v, r.result, write_element_specs); });
            } else if constexpr (std::is_same_v<T, M::QueryDevices>) {
                // A Result whose value is a JSON array of device descriptions, each written by
                // device_spec::write.
                w.tagged("QueryDevices", [&](Writer& v) {
                    write_result(v, r.result, [](Writer& x, const reply::DeviceSpecs& devices) {
                        write_list(x, devices, [](Writer& y, const auto& d) { device_spec::write(y, d); });
                    });
                });
            } else if constexpr (std::is_same_v<T, M::LoadConfiguration>) {
                w.tagged("LoadConfiguration", [&](Writer& v) {
                    // On success, the loaded configuration itself is written inside Ok.
                    write_result(v, r.result, [](Writer& x, const configuration::cnf::Configuration& c) {
                        configuration::cnf::write(x, c);
                    });
                });
            } else if constexpr (std::is_same_v<T, M::SaveConfiguration>) {
                // Only success or an error text is sent, so Ok carries null.
                w.tagged("SaveConfiguration", [&](Writer& v) { write_result(v, r.result); });
            } else if constexpr (std::is_same_v<T, M::DumpPluginRegister>) {
                w.unit_variant("DumpPluginRegister");
            } else {
                w.unit_variant("DumpSysinfo");
            }
        },
        misc.value);
}

void write_recording(Writer& w, const reply::Recording& recording) {
    using R = reply::Recording;
    std::visit(
        [&](const auto& r) {
            using T = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<T, R::Start>) {
                w.tagged("Start", [&](Writer& v) { write_result(v, r.result); });
            } else if constexpr (std::is_same_v<T, R::Stop>) {
                w.tagged("Stop", [&](Writer& v) { write_result(v, r.result); });
            } else if constexpr (std::is_same_v<T, R::IsRecording>) {
                // A bare boolean here, not a Result: {"IsRecording":true}.
                w.tagged("IsRecording", [&](Writer& v) { v.boolean(r.recording); });
            } else if constexpr (std::is_same_v<T, R::GetCreatedLocations>) {
                w.tagged("GetCreatedLocations", [&](Writer& v) {
                    // A JSON array of the created paths.
                    write_list(v, r.locations, [](Writer& x, const std::string& path) { x.string(path); });
                });
            } else {
                w.unit_variant("CreateDotFile");
            }
        },
        recording.value);
}

void write_probe(Writer& w, const reply::Probe& probe) {
    using P = reply::Probe;
    std::visit(
        [&](const auto& r) {
            using T = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<T, P::Source>) {
                w.tagged("Source", [&](Writer& v) { write_result(v, r.result); });
            } else if constexpr (std::is_same_v<T, P::SourcePad>) {
                w.tagged("SourcePad", [&](Writer& v) {
                    // On success, Ok carries the report text.
                    write_result(v, r.result, [](Writer& x, const std::string& report) { x.string(report); });
                });
            } else if constexpr (std::is_same_v<T, P::SourceFull>) {
                w.tagged("SourceFull", [&](Writer& v) { write_result(v, r.result); });
            } else {
                w.tagged("Reencode", [&](Writer& v) {
                    write_result(v, r.result, [](Writer& x, const reply::Duration& d) {
                        // A Duration is written as an object, e.g. {"secs":2,"nanos":500000000},
                        // which read_duration accepts.
                        x.begin_object().key("secs").unsigned_integer(d.secs).key("nanos").unsigned_integer(d.nanos);
                        x.end_object();
                    });
                });
            }
        },
        probe.value);
}

void write_auto_start(Writer& w, const reply::AutoStart& auto_start) {
    std::visit(
        [&](const auto& r) {
            using T = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<T, reply::AutoStart::IsEnabled>) {
                w.tagged("IsEnabled", [&](Writer& v) {
                    // Ok carries the boolean itself: {"Ok":true}.
                    write_result(v, r.result, [](Writer& x, bool enabled) { x.boolean(enabled); });
                });
            } else {
                w.tagged("SetEnabled", [&](Writer& v) { write_result(v, r.result); });
            }
        },
        auto_start.value);
}

// Shared by both serialize methods. The only failure is a log-file path that is not valid UTF-8,
// and it is found before anything is written.
vuq_base::Result<void> write_core(Writer& w, const reply::Core& core) {
    using C = reply::Core;
    if (const auto* log_file = std::get_if<C::GetLogFile>(&core.value)) {
        if (!vuq_base::json::is_valid_utf8(log_file->path)) {
            return vuq_base::fail("path contains invalid UTF-8 characters");
        }
    }
    std::visit(
        [&](const auto& r) {
            using T = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<T, C::BadCommand>) {
                // The command line that could not be understood is sent back as a plain string.
                w.tagged("BadCommand", [&](Writer& v) { v.string(r.line); });
            } else if constexpr (std::is_same_v<T, C::GetProtocolVersion>) {
                // The version is written as an unsigned integer; read_core reads it back with u32.
                w.tagged("GetProtocolVersion", [&](Writer& v) { v.unsigned_integer(r.version); });
            } else if constexpr (std::is_same_v<T, C::Exit>) {
                w.tagged("Exit", [&](Writer& v) { write_result(v, r.result); });
            } else if constexpr (std::is_same_v<T, C::SetLogging>) {
                // No payload, just the bare name.
                w.unit_variant("SetLogging");
            } else if constexpr (std::is_same_v<T, C::GetLogFile>) {
                // The path has already passed the UTF-8 check above.
                w.tagged("GetLogFile", [&](Writer& v) { v.string(r.path); });
            } else if constexpr (std::is_same_v<T, reply::Misc>) {
                w.tagged("Misc", [&](Writer& v) { write_misc(v, r); });
            } else if constexpr (std::is_same_v<T, reply::Recording>) {
                w.tagged("Recording", [&](Writer& v) { write_recording(v, r); });
            } else if constexpr (std::is_same_v<T, reply::Probe>) {
                w.tagged("Probe", [&](Writer& v) { write_probe(v, r); });
            } else {
                // Any kind not matched above is written as AutoStart.
                w.tagged("AutoStart", [&](Writer& v) { write_auto_start(v, r); });
            }
        },
        core.value);
    return {};
}

}  // namespace

vuq_base::Result<void> reply::Core::serialize(std::string& out) const {
    // The text is built in a local writer and appended to out only on success, so a failed check
    // leaves out unchanged.
    Writer w(Writer::Layout::Compact);
    if (auto ok = write_core(w, *this); !ok) return ok;
    out += w.text();
    return {};
}

vuq_base::Result<void> response::Response::serialize(std::string& out) const {
    Writer w(Writer::Layout::Compact);
    if (const auto* read_more = std::get_if<ReadMore>(&value)) {
        // Written as, for example, {"ReadMore":3}.
        w.tagged("ReadMore", [&](Writer& v) { v.unsigned_integer(read_more->count); });
    } else {
        // The Reply object is opened by hand rather than through tagged, so a failure from
        // write_core can be returned from here. On that path nothing reaches out.
        w.begin_object().key("Reply");
        if (auto ok = write_core(w, std::get<reply::Core>(value)); !ok) return ok;
        w.end_object();
    }
    out += w.text();
    return {};
}

namespace {

using vuq_base::json::Alternative;
using vuq_base::json::Member;
using vuq_base::json::Payload;
using vuq_base::json::Presence;
using vuq_base::json::Read;
using vuq_base::json::Reader;
using codec::read_group;
using codec::wrap;
namespace v4 = configuration::version4;

// Ok is index 0 and Error is index 1, which read_result tests.
constexpr Alternative result_alternatives[] = {{"Ok", Payload::One}, {"Error", Payload::One}};

// {"Ok":value} or {"Error":"text"}; `read_value` reads the value of Ok (null for a result of nothing).
template <class T, class ReadValue>
Read<reply::Result<T>> read_result(Reader& r, ReadValue&& read_value) {
    // The two outcomes are kept apart until the end: a result built early and moved around trips
    // GCC's uninitialised-value warning for its unused alternative.
    std::optional<std::string> error;
    // For void, a bool placeholder is used, since std::optional<void> cannot be formed.
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    auto done = r.alternative(result_alternatives, [&](std::size_t i) -> Read<void> {
        // Error reads its text; any other index is Ok.
        if (i == 1) return vuq_base::json::fill(error, r.string());
        if constexpr (std::is_void_v<T>) {
            // For a result of nothing, the Ok payload is read as a unit and read_value is not
            // called.
            return r.unit();
        } else {
            return vuq_base::json::fill(value, read_value());
        }
    });
    if (!done) return std::unexpected(std::move(done.error()));
    // The error is checked first: a filled error means the Error branch ran.
    if (error) return reply::Result<T>(std::unexpect, std::move(*error));
    if constexpr (std::is_void_v<T>) {
        return reply::Result<void>();
    } else {
        // value was filled by the Ok branch, because the read succeeded and error is empty.
        return reply::Result<T>(std::in_place, std::move(*value));
    }
}

Read<reply::Result<void>> read_unit_result(Reader& r) {
    // This reader is never called, since read_result takes its unit branch for void.
    return read_result<void>(r, [] { return Read<void>{}; });
}

Read<reply::ElementSpecs> read_element_specs(Reader& r) {
    // A JSON array of element specs, each read by the element spec codec.
    return r.list([&] { return v4::element_spec::read_spec(r); });
}

// {"secs":s,"nanos":n} or [s,n]; nanoseconds of a second or more carry into the seconds.
Read<reply::Duration> read_duration(Reader& r) {
    static constexpr Member members[] = {{"secs", Presence::Required}, {"nanos", Presence::Required}};
    std::optional<std::uint64_t> secs;
    std::optional<std::uint32_t> nanos;
    auto done = r.record("struct Duration", members, [&](std::size_t i) -> Read<void> {
        return i == 0 ? vuq_base::json::fill(secs, r.u64()) : vuq_base::json::fill(nanos, r.u32());
    });
    if (!done) return std::unexpected(std::move(done.error()));
    // nanos may exceed one second, and its whole seconds carry over. For example, secs 5 with
    // nanos 1500000000 gives carry 1, so the result is 6 s and 500000000 ns.
    constexpr std::uint32_t per_second = 1'000'000'000;
    const std::uint64_t carry = *nanos / per_second;
    // The test subtracts from the maximum so the test itself cannot overflow. secs at the maximum
    // fails with any nonzero carry.
    if (*secs > std::numeric_limits<std::uint64_t>::max() - carry) {
        return std::unexpected(r.error_here("overflow in Duration::new"));
    }
    return reply::Duration{*secs + carry, *nanos % per_second};
}

// Reply-side table; its order picks the cases in read_misc. Its payload kinds differ from the
// command table because most replies carry a Result.
constexpr Alternative misc_alternatives[] = {
    {"QueryElementsByName", Payload::One}, {"QueryElements", Payload::One},     {"QueryDevices", Payload::One},
    {"LoadConfiguration", Payload::One},   {"SaveConfiguration", Payload::One}, {"DumpPluginRegister", Payload::None},
    {"DumpSysinfo", Payload::None},
};

Read<reply::Misc> read_misc(Reader& r) {
    using M = reply::Misc;
    using V = decltype(M::value);
    return read_group<M>(r, misc_alternatives, [&](std::size_t i) -> Read<V> {
        switch (i) {
        case 0:
            return wrap<V>(read_result<reply::ElementSpecs>(r, [&] { return read_element_specs(r); }),
                           [](auto result) { return M::QueryElementsByName{std::move(result)}; });
        case 1:
            return wrap<V>(read_result<reply::ElementSpecs>(r, [&] { return read_element_specs(r); }),
                           [](auto result) { return M::QueryElements{std::move(result)}; });
        case 2:
            // The Ok value is an array of device descriptions, each read by
            // device_spec::read_spec.
            return wrap<V>(read_result<reply::DeviceSpecs>(
                               r, [&] { return r.list([&] { return device_spec::read_spec(r); }); }),
                           [](auto result) { return M::QueryDevices{std::move(result)}; });
        case 3:
            return wrap<V>(read_result<configuration::cnf::Configuration>(
                               r, [&] { return configuration::cnf::read_configuration(r); }),
                           [](auto result) { return M::LoadConfiguration{std::move(result)}; });
        case 4:
            return wrap<V>(read_unit_result(r), [](auto result) { return M::SaveConfiguration{std::move(result)}; });
        case 5: return V{M::DumpPluginRegister{}};
        default: return V{M::DumpSysinfo{}};
        }
    });
}

// IsRecording carries a bare boolean and GetCreatedLocations a list of path strings; only
// CreateDotFile is bare.
constexpr Alternative recording_alternatives[] = {
    {"Start", Payload::One},         {"Stop", Payload::One}, {"IsRecording", Payload::One},
    {"GetCreatedLocations", Payload::One}, {"CreateDotFile", Payload::None},
};

Read<reply::Recording> read_recording(Reader& r) {
    using R = reply::Recording;
    using V = decltype(R::value);
    return read_group<R>(r, recording_alternatives, [&](std::size_t i) -> Read<V> {
        switch (i) {
        // Start and Stop each carry a Result of nothing.
        case 0: return wrap<V>(read_unit_result(r), [](auto result) { return R::Start{std::move(result)}; });
        case 1: return wrap<V>(read_unit_result(r), [](auto result) { return R::Stop{std::move(result)}; });
        // A plain boolean, not a Result, matching write_recording.
        case 2: return wrap<V>(r.boolean(), [](bool recording) { return R::IsRecording{recording}; });
        case 3:
            return wrap<V>(r.list([&] { return r.string(); }),
                           [](auto locations) { return R::GetCreatedLocations{std::move(locations)}; });
        default: return V{R::CreateDotFile{}};
        }
    });
}

// Every probe reply carries a Result: of nothing for Source and SourceFull, of a report string for
// SourcePad, and of a Duration for Reencode.
constexpr Alternative probe_alternatives[] = {
    {"Source", Payload::One}, {"SourcePad", Payload::One}, {"SourceFull", Payload::One}, {"Reencode", Payload::One},
};

Read<reply::Probe> read_probe(Reader& r) {
    using P = reply::Probe;
    using V = decltype(P::value);
    return read_group<P>(r, probe_alternatives, [&](std::size_t i) -> Read<V> {
        switch (i) {
        case 0: return wrap<V>(read_unit_result(r), [](auto result) { return P::Source{std::move(result)}; });
        case 1:
            return wrap<V>(read_result<std::string>(r, [&] { return r.string(); }),
                           [](auto result) { return P::SourcePad{std::move(result)}; });
        case 2: return wrap<V>(read_unit_result(r), [](auto result) { return P::SourceFull{std::move(result)}; });
        default:
            return wrap<V>(read_result<reply::Duration>(r, [&] { return read_duration(r); }),
                           [](auto result) { return P::Reencode{std::move(result)}; });
        }
    });
}

constexpr Alternative auto_start_alternatives[] = {{"IsEnabled", Payload::One}, {"SetEnabled", Payload::One}};

// GCC 12 takes the unused boolean of a failed Result<bool> for uninitialised when the reply is moved
// (a known false positive of its expected/variant inlining).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

Read<reply::AutoStart> read_auto_start(Reader& r) {
    using A = reply::AutoStart;
    using V = decltype(A::value);
    return read_group<A>(r, auto_start_alternatives, [&](std::size_t i) -> Read<V> {
        if (i == 0) {
            // The Ok value is a boolean, e.g. {"Ok":false}.
            return wrap<V>(read_result<bool>(r, [&] { return r.boolean(); }),
                           [](auto result) { return A::IsEnabled{std::move(result)}; });
        }
        return wrap<V>(read_unit_result(r), [](auto result) { return A::SetEnabled{std::move(result)}; });
    });
}
#pragma GCC diagnostic pop

// SetLogging is the only bare name here, matching write_core.
constexpr Alternative core_alternatives[] = {
    {"BadCommand", Payload::One}, {"GetProtocolVersion", Payload::One}, {"Exit", Payload::One},
    {"SetLogging", Payload::None}, {"GetLogFile", Payload::One},        {"Misc", Payload::One},
    {"Recording", Payload::One},  {"Probe", Payload::One},              {"AutoStart", Payload::One},
};

Read<reply::Core> read_core(Reader& r) {
    using C = reply::Core;
    using V = decltype(C::value);
    return read_group<C>(r, core_alternatives, [&](std::size_t i) -> Read<V> {
        switch (i) {
        // The command line that could not be understood, read as a string.
        case 0: return wrap<V>(r.string(), [](std::string line) { return C::BadCommand{std::move(line)}; });
        // Read as a 32-bit unsigned number.
        case 1: return wrap<V>(r.u32(), [](std::uint32_t version) { return C::GetProtocolVersion{version}; });
        case 2: return wrap<V>(read_unit_result(r), [](auto result) { return C::Exit{std::move(result)}; });
        case 3: return V{C::SetLogging{}};
        // The log-file path, read as a plain string.
        case 4: return wrap<V>(r.string(), [](std::string path) { return C::GetLogFile{std::move(path)}; });
        // The nested group passes through unchanged to become the alternative.
        case 5: return wrap<V>(read_misc(r), [](reply::Misc m) { return m; });
        case 6: return wrap<V>(read_recording(r), [](reply::Recording m) { return m; });
        case 7: return wrap<V>(read_probe(r), [](reply::Probe m) { return m; });
        default: return wrap<V>(read_auto_start(r), [](reply::AutoStart m) { return m; });
        }
    });
}

constexpr Alternative response_alternatives[] = {{"Reply", Payload::One}, {"ReadMore", Payload::One}};

}  // namespace

// Parses one whole response text into a Response.
vuq_base::json::Read<response::Response> response::Response::parse(std::string_view text) {
    Reader reader(text);
    // Any float nested in the response that arrives as null is read as NaN.
    reader.read_null_floats_as_nan(true);
    return vuq_base::json::parse(reader, [](Reader& r) -> Read<Response> {
        using V = decltype(Response::value);
        return read_group<Response>(r, response_alternatives, [&](std::size_t i) -> Read<V> {
            // Index 0 is Reply, read by read_core; index 1 is ReadMore, carrying a 64-bit count.
            if (i == 0) return wrap<V>(read_core(r), [](reply::Core core) { return core; });
            return wrap<V>(r.u64(), [](std::uint64_t count) { return ReadMore{count}; });
        });
    });
}

}  // namespace roraravu_common::protocol
