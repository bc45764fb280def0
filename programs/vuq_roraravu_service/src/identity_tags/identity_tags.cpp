#include "identity_tags/identity_tags.hpp"

#include "gst_helper/init.hpp"

#include <fmt/format.h>
#include <uuid/uuid.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <sstream>

namespace vuq_roraravu_service_lib::roraravu {

using vuq_base::Error;
using vuq_base::Result;

namespace {

Result<std::string> read_trimmed(const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in) return std::unexpected(Error::os(errno != 0 ? errno : ENOENT).context(
                   fmt::format("Cannot read {}", vuq_base::lossy_utf8(path.native()))));
    std::stringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::unexpected(Error::os(EIO).context(
                      fmt::format("Cannot read {}", vuq_base::lossy_utf8(path.native()))));
    std::string id = text.str();
    const auto first = id.find_first_not_of(" \t\r\n\v\f");
    if (first == std::string::npos) return std::string();
    const auto last = id.find_last_not_of(" \t\r\n\v\f");
    return id.substr(first, last - first + 1);
}

void delete_tags(gpointer data, GClosure*) { delete static_cast<IdentityTags*>(data); }

} // namespace

std::string new_uuid_text() {
    uuid_t uuid;
    uuid_generate_random(uuid);
    char text[37];
    uuid_unparse_lower(uuid, text);
    return text;
}

UUIDs UUIDs::fresh() { return UUIDs{std::nullopt, new_uuid_text(), new_uuid_text()}; }

void UUIDs::advance() {
    previous = std::move(current);
    current = std::move(next);
    next = new_uuid_text();
}

Result<std::string> read_machine_id(std::span<const std::filesystem::path> candidates) {
    Result<std::string> last = vuq_base::fail("No machine id file");
    for (const std::filesystem::path& path : candidates) {
        errno = 0;
        last = read_trimmed(path);
        if (last) return last;
    }
    return last;
}

Result<std::string> read_machine_id() {
    static const std::array<std::filesystem::path, 2> kFiles{"/var/lib/dbus/machine-id", "/etc/machine-id"};
    return read_machine_id(kFiles);
}

void on_muxer_ready(GstElement*, GstElement* muxer, gpointer data) {
    if (muxer == nullptr || !GST_IS_TAG_SETTER(muxer)) return;
    auto* tags = static_cast<IdentityTags*>(data);
    GstTagSetter* setter = GST_TAG_SETTER(muxer);
    if (tags->machine_id) {
        gst_tag_setter_add_tags(setter, GST_TAG_MERGE_REPLACE, gst_helper::kTagMachineId, tags->machine_id->c_str(),
                                nullptr);
    }
    std::lock_guard lock(tags->mutex);
    gst_tag_setter_add_tags(setter, GST_TAG_MERGE_REPLACE, gst_helper::kTagCurrentUuid,
                            tags->uuids.current.c_str(), nullptr);
    if (tags->uuids.previous) {
        gst_tag_setter_add_tags(setter, GST_TAG_MERGE_REPLACE, gst_helper::kTagPreviousUuid,
                                tags->uuids.previous->c_str(), nullptr);
    }
    gst_tag_setter_add_tags(setter, GST_TAG_MERGE_REPLACE, gst_helper::kTagNextUuid, tags->uuids.next.c_str(),
                            nullptr);
    tags->uuids.advance();
}

bool connect_muxer_ready(GstElement* split_sink, std::optional<std::string> machine_id) {
    if (g_signal_lookup("muxer-ready", G_OBJECT_TYPE(split_sink)) == 0) return false;
    auto* tags = new IdentityTags;
    tags->machine_id = std::move(machine_id);
    g_signal_connect_data(split_sink, "muxer-ready", G_CALLBACK(on_muxer_ready), tags, delete_tags, G_CONNECT_AFTER);
    return true;
}

} // namespace vuq_roraravu_service_lib::roraravu
