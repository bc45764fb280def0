/*
 * Reads, writes, loads, saves and upgrades configurations tagged by their version. Reading matches
 * the version key against a table of tag names and hands the payload to that version's reader,
 * storing the data at the same variant index; writing picks the tag from the index held. Loading
 * tries the tagged form and then bare version 0 data; saving writes indented JSON, creating the
 * folder when it is missing. Upgrading converts the data one version at a time up to version 4.
 */
#include "roraravu_common/configuration/cnf.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include "roraravu_common/configuration/version4/from_prev_version.hpp"
#include "roraravu_common/localization/localization.hpp"
#include "vuq_base/files.hpp"
#include "vuq_base/logging.hpp"

namespace roraravu_common::configuration::cnf {

using vuq_base::Error;
using vuq_base::Result;
using vuq_base::json::Alternative;
using vuq_base::json::Payload;
using vuq_base::json::Read;
using vuq_base::json::Reader;
using vuq_base::json::Writer;

namespace {

constexpr std::string_view log_target = "roraravu_common::configuration::cnf";

// Tag names in variant order: the name at position i belongs to alternative i of Configuration,
// which both reading and writing rely on.
constexpr Alternative versions[] = {
    {"version0", Payload::One}, {"version1", Payload::One}, {"version2", Payload::One},
    {"version3", Payload::One}, {"version4", Payload::One},
};

template <std::size_t I, class T>
Read<void> put(Configuration& out, Read<T>&& data) {
    if (!data) return std::unexpected(std::move(data.error()));
    out.value().emplace<I>(std::move(*data));
    return {};
}

// One message of the catalogue's `config` group, over `cause`.
Error failure(Error cause, std::string_view attribute, const vuq_base::localization::FluentArgs& args = {}) {
    // The attribute picks the message within `config`; the args fill its placeholders, such as the
    // file name.
    return std::move(cause).context(localization::language_loader().get_attr("config", attribute, args));
}

// Lossy, so a path with bytes that are not UTF-8 still gives a printable message argument.
std::string path_text(const std::filesystem::path& path) { return vuq_base::lossy_utf8(path.native()); }

}  // namespace

Read<Configuration> read_configuration(Reader& r) {
    Configuration out;
    // The callback gets the position of the matched tag in `versions`, so case i reads version i's
    // data.
    auto done = r.alternative(versions, [&](std::size_t i) -> Read<void> {
        switch (i) {
        case 0: return put<0>(out, version0::cnf::read_configuration_data(r));
        case 1: return put<1>(out, version1::cnf::read_configuration_data(r));
        case 2: return put<2>(out, version2::cnf::read_configuration_data(r));
        case 3: return put<3>(out, version3::cnf::read_configuration_data(r));
        // Index 4, the last tag.
        default: return put<4>(out, version4::cnf::read_configuration_data(r));
        }
    });
    if (!done) return std::unexpected(std::move(done.error()));
    return out;
}

void write(Writer& w, const Configuration& configuration) {
    // The index held selects the tag name, and the visit selects the write overload for that
    // version's data type.
    w.tagged(versions[configuration.version()].name, [&](Writer& inner) {
        std::visit([&](const auto& data) { write(inner, data); }, configuration.value());
    });
}

Read<Configuration> parse_tagged(std::string_view text) { return vuq_base::json::parse(text, read_configuration); }

Read<version0::cnf::ConfigurationData> parse_bare_version0(std::string_view text) {
    return vuq_base::json::parse(text, version0::cnf::read_configuration_data);
}

std::string Configuration::to_json() const {
    // Indented output, for files a person may open.
    Writer w(Writer::Layout::Pretty);
    write(w, *this);
    return w.take();
}

Result<Configuration> Configuration::load(const std::filesystem::path& path) {
    VUQ_DEBUG(log_target, "Read configuration file: {}", vuq_base::files::quoted(path.native()));
    auto text = vuq_base::files::read_utf8_file(path);
    // A file that cannot be read as UTF-8 text fails before any parsing.
    if (!text) return vuq_base::fail(failure(std::move(text.error()), "failed-read", {{"filename", path_text(path)}}));
    auto tagged = parse_tagged(*text);
    if (tagged) return std::move(*tagged);
    // A file without the version key is version 0 data as older programs wrote it; when that
    // fails too, the tagged form's error is the one that explains the file.
    auto bare = parse_bare_version0(*text);
    if (bare) return Configuration(std::move(*bare));
    // Only the tagged attempt's error text is kept; the bare attempt's error is dropped.
    return vuq_base::fail(
        failure(Error(tagged.error().text()), "failed-parse", {{"filename", path_text(path)}}));
}

Result<void> Configuration::save(const std::filesystem::path& path, vuq_base::files::Target target) const {
    // The in-memory writer cannot fail, so there is no "Cannot serialize configuration" path.
    std::string bytes = to_json();
    // Empty for a path with no folder part; then nothing is created.
    std::string folder = vuq_base::files::directory_of(path.native());
    struct stat st {};
    // The stat result only tells whether the folder exists; any failure leads to an attempt to
    // create it.
    if (!folder.empty() && ::stat(folder.c_str(), &st) != 0) {
        if (auto created = vuq_base::files::create_dir_all(folder); !created) {
            return vuq_base::fail(
                failure(std::move(created.error()), "failed-create-path", {{"path", vuq_base::lossy_utf8(folder)}}));
        }
    }
    // A writable file in a folder that takes no new entries can still be rewritten in place.
    const vuq_base::files::SaveOptions options{.target = target,
                                               .locked_folder = vuq_base::files::LockedFolder::RewriteInPlace};
    if (auto written = vuq_base::files::replace_file(path, bytes, options); !written) {
        return vuq_base::fail(failure(std::move(written.error()), "failed-write", {{"filename", path_text(path)}}));
    }
    return {};
}

version4::cnf::ConfigurationData upgrade(Configuration configuration) {
    auto& value = configuration.value();
    // Each step runs only when the value is at that index after the steps before, so the order
    // chains them: a version 2 configuration skips the first two lines and goes through 2 to 3,
    // then 3 to 4.
    if (auto* v0 = std::get_if<0>(&value)) value.emplace<1>(version1::from_prev_version::convert(std::move(*v0)));
    if (auto* v1 = std::get_if<1>(&value)) value.emplace<2>(version2::from_prev_version::convert(std::move(*v1)));
    if (auto* v2 = std::get_if<2>(&value)) value.emplace<3>(version3::from_prev_version::convert(std::move(*v2)));
    if (auto* v3 = std::get_if<3>(&value)) value.emplace<4>(version4::from_prev_version::convert(std::move(*v3)));
    // For any of the five indices the steps above leave version 4 data here.
    return std::move(std::get<4>(value));
}

}  // namespace roraravu_common::configuration::cnf
