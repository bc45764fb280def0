#pragma once
// File identity tags: every file of a recording carries the machine id and three UUIDs that chain
// it to the file before and after it (file k: CURRENT_UUID Uk, NEXT_UUID Uk+1, PREVIOUS_UUID Uk-1
// from the second file on). They are set on the muxer when the split sink announces the muxer of
// the next file ("muxer-ready"). matroskamux writes only the tags it knows a Matroska name for, so
// the same tags are also written into each file once it is closed, with mkvpropedit (mkvtoolnix),
// on a worker thread: a file is closed once the split sink names the next one, the last one once
// the pipeline is down.
//
//   std::optional<std::string> machine_id;
//   if (auto id = roraravu::read_machine_id(); id) machine_id = *id;
//   else VUQ_WARN(target, "Cannot determine machine id: {}", id.error().full_text());
//   auto tags = roraravu::connect_muxer_ready(split_sink, machine_id);   // once per recording
//   ... the pipeline runs, then goes to NULL ...
//   if (tags) tags->finish();   // the files carry their tags when this returns

#include "vuq_base/error.hpp"

#include <gst/gst.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vuq_roraravu_service_lib::roraravu {

// How long finish() waits for the tag writes of a recording.
inline constexpr std::chrono::seconds kTagWriteTimeout{10};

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

// A closed recording file and the tags (name, value) to write into it.
struct FileTags {
    std::string path;
    std::vector<std::pair<std::string, std::string>> tags;
    // Why writing the file failed, when it did: such a file is left exactly as it is.
    std::optional<std::string> write_error;
};

// The tags file mkvpropedit reads: one global tag holding every pair as a simple tag.
std::string tags_xml(const std::vector<std::pair<std::string, std::string>>& tags);

// Writes the tags into the Matroska file in place with mkvpropedit. An empty file is left alone;
// a file that is gone, or is no regular file, is a failure; a failure leaves the file as the muxer
// wrote it (mkvpropedit adds the tags after the file's last element and then points the file's
// index at them).
vuq_base::Result<void> write_file_tags(const FileTags& file);

// Runs write_file_tags for the queued files, one after the other, on a thread of its own; a
// failure is logged. The thread ends with the writer; one still busy then finishes its file.
class FileTagWriter {
public:
    FileTagWriter();
    ~FileTagWriter();
    FileTagWriter(const FileTagWriter&) = delete;
    FileTagWriter& operator=(const FileTagWriter&) = delete;

    void enqueue(FileTags file);
    // Waits until every queued file is written, at most `bound`; false on time-out.
    bool wait_idle(std::chrono::milliseconds bound);

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<FileTags> queue;
        bool busy = false;
        bool stop = false;
    };
    static void run(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::thread thread_;
};

// What one recording's "new-location" and "muxer-ready" handlers own.
struct IdentityTags {
    std::optional<std::string> machine_id;
    std::mutex mutex;
    UUIDs uuids = UUIDs::fresh();
    // The file the split sink writes now, with the tags set on its muxer.
    std::optional<FileTags> open_file;
    // Null: the tags go to the muxers only.
    std::shared_ptr<FileTagWriter> writer;

    // Call once the pipeline is down: the last file is tagged too, and the call returns when every
    // file carries its tags (or after kTagWriteTimeout, with a warning).
    void finish();
    // An error message of the recording pipeline: a sink that failed to write makes the file it
    // writes now one that gets no tags.
    void note_error(GstMessage* message);
};

// Whether the Error message is a sink's failure to write its file (disk full, write, seek, sync or
// close failed); its text in `reason`.
bool is_write_error(GstMessage* message, std::string& reason);

// The first readable of "/var/lib/dbus/machine-id" and "/etc/machine-id", trimmed; when none can
// be read, the error of the last one.
vuq_base::Result<std::string> read_machine_id();
vuq_base::Result<std::string> read_machine_id(std::span<const std::filesystem::path> candidates);

// The "muxer-ready" handler (`data` is an IdentityTags): sets the tags on a tag-setting muxer with
// merge mode REPLACE, keeps them for the file being started and moves the UUIDs on; a muxer
// without the tag-setter interface is left alone.
void on_muxer_ready(GstElement* split_sink, GstElement* muxer, gpointer data);
// The "new-location" handler (`data` is an IdentityTags): the file before is closed now and goes
// to the writer.
void on_new_location(GstElement* split_sink, const gchar* path, gpointer data);

// Connects both handlers, after the signals' default handlers, with fresh UUIDs and a writer of
// its own; the handlers share the result, which lives as long as the split sink or its holder.
// Null when the sink has no "muxer-ready" signal.
std::shared_ptr<IdentityTags> connect_muxer_ready(GstElement* split_sink, std::optional<std::string> machine_id);

} // namespace vuq_roraravu_service_lib::roraravu
