#pragma once
// File identity tags: every file of a recording carries the machine id and three UUIDs that chain
// it to the file before and after it (file k: CURRENT_UUID Uk, NEXT_UUID Uk+1, PREVIOUS_UUID Uk-1
// from the second file on). They are set on the muxer when the split sink announces the muxer of
// the next file ("muxer-ready").
//
//   std::optional<std::string> machine_id;
//   if (auto id = roraravu::read_machine_id(); id) machine_id = *id;
//   else VUQ_WARN(target, "Cannot determine machine id: {}", id.error().full_text());
//   roraravu::connect_muxer_ready(split_sink, machine_id);   // once per recording

#include "vuq_base/error.hpp"

#include <gst/gst.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>

namespace vuq_roraravu_service_lib::roraravu {

// A random (version 4) UUID: 36 lower-case characters, groups of 8-4-4-4-12.
std::string new_uuid_text();

// The chain position of the next file: a new recording starts without `previous`.
struct UUIDs {
    std::optional<std::string> previous;
    std::string current;
    std::string next;

    static UUIDs fresh();
    // previous <- current <- next <- a new UUID.
    void advance();
};

// What one recording's "muxer-ready" handler owns.
struct IdentityTags {
    std::optional<std::string> machine_id;
    std::mutex mutex;
    UUIDs uuids = UUIDs::fresh();
};

// The first readable of "/var/lib/dbus/machine-id" and "/etc/machine-id", trimmed; when none can
// be read, the error of the last one.
vuq_base::Result<std::string> read_machine_id();
vuq_base::Result<std::string> read_machine_id(std::span<const std::filesystem::path> candidates);

// The "muxer-ready" handler (`data` is an IdentityTags): sets the tags on a tag-setting muxer with
// merge mode REPLACE and moves the UUIDs on; a muxer without the tag-setter interface is left alone.
void on_muxer_ready(GstElement* split_sink, GstElement* muxer, gpointer data);

// Connects on_muxer_ready, after the signal's default handler, with fresh UUIDs; the handler data
// live as long as the split sink. False when the sink has no "muxer-ready" signal.
bool connect_muxer_ready(GstElement* split_sink, std::optional<std::string> machine_id);

} // namespace vuq_roraravu_service_lib::roraravu
