#pragma once
// The commands the front end sends the service, one JSON value per line.
//
//     auto command = roraravu_common::protocol::command::Core::parse(line);
//     if (!command) { /* answer BadCommand with the line */ }
//     std::visit(handler, command->value);
//
// The front end writes the same commands, compact, without the line end:
//
//     std::string line;
//     Core{AutoStart{AutoStart::SetEnabled{false}}}.serialize(line);   // {"AutoStart":{"SetEnabled":false}}
//
// Every group is a tagged union: a bare name for a variant without payload, or an object with one
// member, name to payload (several payload values as an array).

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "roraravu_common/configuration/cnf.hpp"
#include "roraravu_common/configuration/version4/flags.hpp"
#include "roraravu_common/configuration/version4/records.hpp"
#include "roraravu_common/protocol/log_level.hpp"
#include "vuq_base/error.hpp"
#include "vuq_base/json.hpp"

namespace roraravu_common::protocol::command {

using Configuration = configuration::cnf::Configuration;

struct Misc {
    struct QueryElementsByNames {
        std::vector<std::string> names;
    };
    struct QueryElements {
        configuration::version4::element_spec::MediaType media_type;
    };
    struct QueryDevices {
        std::optional<std::string> filter;  // device classes; absent: every class
        bool show_all = false;              // also the devices of hidden providers
    };
    struct LoadConfiguration {};
    struct SaveConfiguration {
        std::shared_ptr<const Configuration> configuration;  // as sent, not upgraded
    };
    struct DumpSysinfo {};
    struct DumpPluginRegister {};

    std::variant<QueryElementsByNames, QueryElements, QueryDevices, LoadConfiguration, SaveConfiguration,
                 DumpSysinfo, DumpPluginRegister>
        value;
};

struct Recording {
    struct Start {
        std::shared_ptr<const Configuration> configuration;  // as sent, not upgraded
    };
    struct Stop {};
    struct IsRecording {};
    struct GetCreatedLocations {};
    struct CreateDotFile {};

    std::variant<Start, Stop, IsRecording, GetCreatedLocations, CreateDotFile> value;
};

struct Probe {
    struct Source {
        configuration::version4::source::Source source;
    };
    struct SourcePad {
        configuration::version4::source::Source source;
        configuration::version4::source::Pad pad;
    };
    struct SourceFull {
        configuration::version4::source::Source source;
    };
    struct Reencode {
        std::string input;  // a path, taken as sent
        configuration::version4::encoder::Encoder encoder;
        std::string output;
    };

    std::variant<Source, SourcePad, SourceFull, Reencode> value;
};

struct AutoStart {
    struct IsEnabled {};
    struct SetEnabled {
        bool enabled = false;
    };

    std::variant<IsEnabled, SetEnabled> value;
};

struct Core {
    struct GetProtocolVersion {};
    struct Exit {};
    struct SetLogging {
        log_level::LevelFilter level;
    };
    struct GetLogFile {};

    std::variant<GetProtocolVersion, Exit, SetLogging, GetLogFile, Misc, Recording, Probe, AutoStart> value;

    // One received line (trailing white space already removed). Any deviation fails the whole line.
    static vuq_base::json::Read<Core> parse(std::string_view line);
    static vuq_base::json::Read<Core> deserialize(vuq_base::json::Reader& r);

    // Appends the compact JSON text. Fails only for a `Reencode` path that is not UTF-8 ("path
    // contains invalid UTF-8 characters"); nothing is appended then.
    vuq_base::Result<void> serialize(std::string& out) const;
};

}  // namespace roraravu_common::protocol::command
