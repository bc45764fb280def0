#pragma once
// The service's replies and the envelope of every line it writes on standard output.
//
//     Response response{reply::Core{reply::Core::SetLogging{}}};
//     std::string line;
//     if (auto ok = response.serialize(line); !ok) { ... }   // {"Reply":"SetLogging"}
//
// Everything is written compact: no white space at all. The front end reads the same text back:
//
//     auto read = Response::parse(R"({"Reply":{"GetProtocolVersion":6}})");
//
// Reading is strict: variants by their exact names, data-less ones as a bare name or holding null,
// numbers within their type, nothing after the value, at most 127 nested arrays and objects.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "roraravu_common/configuration/cnf.hpp"
#include "roraravu_common/configuration/version4/element_spec.hpp"
#include "roraravu_common/protocol/device_spec.hpp"
#include "vuq_base/error.hpp"
#include "vuq_base/json.hpp"

namespace roraravu_common::protocol {

namespace reply {

// `Ok` with a value, or `Error` with the error's full text.
template <class T>
using Result = std::expected<T, std::string>;

// Elapsed time: whole seconds and the nanoseconds below one second.
struct Duration {
    std::uint64_t secs = 0;
    std::uint32_t nanos = 0;

    friend bool operator==(const Duration&, const Duration&) = default;
};

using ElementSpecs = std::vector<configuration::version4::element_spec::Spec>;
using DeviceSpecs = std::vector<device_spec::Spec>;

struct Misc {
    struct QueryElementsByName {  // answers QueryElementsByNames
        Result<ElementSpecs> result;
    };
    struct QueryElements {
        Result<ElementSpecs> result;
    };
    struct QueryDevices {
        Result<DeviceSpecs> result;
    };
    struct LoadConfiguration {
        Result<configuration::cnf::Configuration> result;
    };
    struct SaveConfiguration {
        Result<void> result;
    };
    struct DumpPluginRegister {};
    struct DumpSysinfo {};

    std::variant<QueryElementsByName, QueryElements, QueryDevices, LoadConfiguration, SaveConfiguration,
                 DumpPluginRegister, DumpSysinfo>
        value;
};

struct Recording {
    struct Start {
        Result<void> result;
    };
    struct Stop {
        Result<void> result;
    };
    struct IsRecording {
        bool recording = false;
    };
    struct GetCreatedLocations {
        std::vector<std::string> locations;
    };
    struct CreateDotFile {};

    std::variant<Start, Stop, IsRecording, GetCreatedLocations, CreateDotFile> value;
};

struct Probe {
    struct Source {
        Result<void> result;
    };
    struct SourcePad {
        Result<std::string> result;  // the conversion report
    };
    struct SourceFull {
        Result<void> result;
    };
    struct Reencode {
        Result<Duration> result;
    };

    std::variant<Source, SourcePad, SourceFull, Reencode> value;
};

struct AutoStart {
    struct IsEnabled {
        Result<bool> result;
    };
    struct SetEnabled {
        Result<void> result;
    };

    std::variant<IsEnabled, SetEnabled> value;
};

struct Core {
    struct BadCommand {
        std::string line;  // the received line that did not parse
    };
    struct GetProtocolVersion {
        std::uint32_t version = 0;
    };
    struct Exit {
        Result<void> result;
    };
    struct SetLogging {};
    struct GetLogFile {
        std::string path;  // bytes of the path; must be UTF-8 to be written
    };

    std::variant<BadCommand, GetProtocolVersion, Exit, SetLogging, GetLogFile, Misc, Recording, Probe, AutoStart>
        value;

    // Appends the compact JSON text. Fails only for a log-file path that is not UTF-8.
    vuq_base::Result<void> serialize(std::string& out) const;
};

}  // namespace reply

namespace response {

struct ReadMore {
    std::uint64_t count = 0;  // chunk lines that follow
};

struct Response {
    std::variant<reply::Core, ReadMore> value;

    // {"Reply":…} or {"ReadMore":n}, compact, appended to `out`.
    vuq_base::Result<void> serialize(std::string& out) const;

    // The whole text of one response: one line, or the joined chunk lines after a ReadMore.
    // Floating-point values the service wrote as null (not finite) are read as NaN.
    static vuq_base::json::Read<Response> parse(std::string_view text);
};

}  // namespace response

}  // namespace roraravu_common::protocol
