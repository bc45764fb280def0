#include "roraravu_common/protocol/reply.hpp"

#include <type_traits>

namespace roraravu_common::protocol {

namespace {

using vuq_base::json::Writer;

// {"Ok":value}, {"Ok":null} or {"Error":"text"}.
template <class T, class WriteValue>
void write_result(Writer& w, const reply::Result<T>& result, WriteValue&& write_value) {
    if (!result) {
        w.tagged("Error", [&](Writer& v) { v.string(result.error()); });
        return;
    }
    if constexpr (std::is_void_v<T>) {
        w.tagged("Ok", [](Writer& v) { v.null(); });
    } else {
        w.tagged("Ok", [&](Writer& v) { write_value(v, *result); });
    }
}

void write_result(Writer& w, const reply::Result<void>& result) {
    write_result(w, result, [](Writer&) {});
}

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
                w.tagged("QueryElementsByName", [&](Writer& v) { write_result(v, r.result, write_element_specs); });
            } else if constexpr (std::is_same_v<T, M::QueryElements>) {
                w.tagged("QueryElements", [&](Writer& v) { write_result(v, r.result, write_element_specs); });
            } else if constexpr (std::is_same_v<T, M::QueryDevices>) {
                w.tagged("QueryDevices", [&](Writer& v) {
                    write_result(v, r.result, [](Writer& x, const reply::DeviceSpecs& devices) {
                        write_list(x, devices, [](Writer& y, const auto& d) { device_spec::write(y, d); });
                    });
                });
            } else if constexpr (std::is_same_v<T, M::LoadConfiguration>) {
                w.tagged("LoadConfiguration", [&](Writer& v) {
                    write_result(v, r.result, [](Writer& x, const configuration::cnf::Configuration& c) {
                        configuration::cnf::write(x, c);
                    });
                });
            } else if constexpr (std::is_same_v<T, M::SaveConfiguration>) {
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
                w.tagged("IsRecording", [&](Writer& v) { v.boolean(r.recording); });
            } else if constexpr (std::is_same_v<T, R::GetCreatedLocations>) {
                w.tagged("GetCreatedLocations", [&](Writer& v) {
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
                    write_result(v, r.result, [](Writer& x, const std::string& report) { x.string(report); });
                });
            } else if constexpr (std::is_same_v<T, P::SourceFull>) {
                w.tagged("SourceFull", [&](Writer& v) { write_result(v, r.result); });
            } else {
                w.tagged("Reencode", [&](Writer& v) {
                    write_result(v, r.result, [](Writer& x, const reply::Duration& d) {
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
                    write_result(v, r.result, [](Writer& x, bool enabled) { x.boolean(enabled); });
                });
            } else {
                w.tagged("SetEnabled", [&](Writer& v) { write_result(v, r.result); });
            }
        },
        auto_start.value);
}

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
                w.tagged("BadCommand", [&](Writer& v) { v.string(r.line); });
            } else if constexpr (std::is_same_v<T, C::GetProtocolVersion>) {
                w.tagged("GetProtocolVersion", [&](Writer& v) { v.unsigned_integer(r.version); });
            } else if constexpr (std::is_same_v<T, C::Exit>) {
                w.tagged("Exit", [&](Writer& v) { write_result(v, r.result); });
            } else if constexpr (std::is_same_v<T, C::SetLogging>) {
                w.unit_variant("SetLogging");
            } else if constexpr (std::is_same_v<T, C::GetLogFile>) {
                w.tagged("GetLogFile", [&](Writer& v) { v.string(r.path); });
            } else if constexpr (std::is_same_v<T, reply::Misc>) {
                w.tagged("Misc", [&](Writer& v) { write_misc(v, r); });
            } else if constexpr (std::is_same_v<T, reply::Recording>) {
                w.tagged("Recording", [&](Writer& v) { write_recording(v, r); });
            } else if constexpr (std::is_same_v<T, reply::Probe>) {
                w.tagged("Probe", [&](Writer& v) { write_probe(v, r); });
            } else {
                w.tagged("AutoStart", [&](Writer& v) { write_auto_start(v, r); });
            }
        },
        core.value);
    return {};
}

}  // namespace

vuq_base::Result<void> reply::Core::serialize(std::string& out) const {
    Writer w(Writer::Layout::Compact);
    if (auto ok = write_core(w, *this); !ok) return ok;
    out += w.text();
    return {};
}

vuq_base::Result<void> response::Response::serialize(std::string& out) const {
    Writer w(Writer::Layout::Compact);
    if (const auto* read_more = std::get_if<ReadMore>(&value)) {
        w.tagged("ReadMore", [&](Writer& v) { v.unsigned_integer(read_more->count); });
    } else {
        w.begin_object().key("Reply");
        if (auto ok = write_core(w, std::get<reply::Core>(value)); !ok) return ok;
        w.end_object();
    }
    out += w.text();
    return {};
}

}  // namespace roraravu_common::protocol
