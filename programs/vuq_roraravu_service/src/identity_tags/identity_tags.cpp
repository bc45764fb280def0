/*
 * Stamps each file a splitting sink records with identity tags: a machine id and a chain of UUIDs
 * in which each muxer's next UUID becomes the following muxer's current one. connect_muxer_ready
 * hooks the sink's muxer-ready and new-location signals to one shared IdentityTags. muxer-ready
 * puts the tags into the muxer and remembers them for the open file, while new-location closes the
 * previous file and hands it to a FileTagWriter thread. That thread writes the tags into the
 * finished file with mkvpropedit, unless a write error was noted for it; finish hands over the
 * last file and waits a bounded time.
 */
#include "identity_tags/identity_tags.hpp"

#include "gst_helper/init.hpp"

#include "vuq_base/logging.hpp"
#include "vuq_base/panic.hpp"

#include <fmt/format.h>
#include <gst/base/gstbasesink.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

namespace vuq_roraravu_service_lib::roraravu {

using vuq_base::Error;
using vuq_base::Result;

namespace {

constexpr std::string_view kLogTarget = "vuq_roraravu_service_lib::roraravu";

// Whole file content without leading or trailing whitespace; a file holding only whitespace yields
// an empty string, not an error. When opening fails without setting errno, ENOENT is reported.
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
    // For example "  abc\n" gives first 2 and last 4, so substr(2, 3) is "abc".
    return id.substr(first, last - first + 1);
}

// Each handler connection holds a share of the recording's tags.
void release_tags(gpointer data, GClosure*) { delete static_cast<std::shared_ptr<IdentityTags>*>(data); }

void muxer_ready_trampoline(GstElement* split_sink, GstElement* muxer, gpointer data) {
    // The closure data is the heap-held shared_ptr given at connection; the handler works on the
    // IdentityTags it points to.
    on_muxer_ready(split_sink, muxer, static_cast<std::shared_ptr<IdentityTags>*>(data)->get());
}

void new_location_trampoline(GstElement* split_sink, const gchar* path, gpointer data) {
    on_new_location(split_sink, path, static_cast<std::shared_ptr<IdentityTags>*>(data)->get());
}

// Text of a program's output for the log: trimmed, on one line.
std::string one_line(const gchar* text) {
    std::string out = text != nullptr ? text : "";
    for (char& c : out) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    // Only trailing spaces are dropped and leading ones stay; "a\nb\n" becomes "a b", and text of
    // only newlines and spaces becomes empty.
    const auto last = out.find_last_not_of(' ');
    return last == std::string::npos ? std::string() : out.substr(0, last + 1);
}

} // namespace

// Matroska tags XML with one Tag whose empty Targets make the tags apply to the whole file, and
// one Simple per pair in the given order; names and values are markup-escaped, so "&" becomes
// "&amp;".
std::string tags_xml(const std::vector<std::pair<std::string, std::string>>& tags) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Tags>\n  <Tag>\n    <Targets/>\n";
    for (const auto& [name, value] : tags) {
        gchar* escaped_name = g_markup_escape_text(name.c_str(), -1);
        gchar* escaped_value = g_markup_escape_text(value.c_str(), -1);
        xml += fmt::format("    <Simple><Name>{}</Name><String>{}</String></Simple>\n", escaped_name, escaped_value);
        g_free(escaped_name);
        g_free(escaped_value);
    }
    xml += "  </Tag>\n</Tags>\n";
    return xml;
}

vuq_base::Result<void> write_file_tags(const FileTags& file) {
    // No tags means nothing to do, as for a file that no muxer-ready handler filled.
    if (file.tags.empty()) return {};
    struct stat st {};
    if (::stat(file.path.c_str(), &st) != 0) {
        return vuq_base::fail(Error::last_os_error().context(
            fmt::format("The file '{}' is gone", vuq_base::lossy_utf8(file.path))));
    }
    if (!S_ISREG(st.st_mode)) {
        return vuq_base::fail(fmt::format("'{}' is no regular file", vuq_base::lossy_utf8(file.path)));
    }
    // An empty file is left alone and counts as success.
    if (st.st_size == 0) return {};
    gchar* program = g_find_program_in_path("mkvpropedit");
    if (program == nullptr) return vuq_base::fail("mkvpropedit (mkvtoolnix) is not installed");
    const std::string tool = program;
    g_free(program);

    gchar* xml_path = nullptr;
    GError* error = nullptr;
    // The XML goes through a temporary file that mkvpropedit reads by path; it is unlinked on both
    // the write-failure path and after the run.
    const int fd = g_file_open_tmp("vuq-roraravu-tags-XXXXXX.xml", &xml_path, &error);
    if (fd < 0) {
        std::string text = error != nullptr ? error->message : "unknown error";
        g_clear_error(&error);
        return vuq_base::fail(fmt::format("Cannot create the tags file: {}", text));
    }
    const std::string xml_file = xml_path;
    g_free(xml_path);
    const std::string xml = tags_xml(file.tags);
    // A short write counts as failure, so a partial XML file is never passed to the tool.
    const bool written = ::write(fd, xml.data(), xml.size()) == static_cast<ssize_t>(xml.size());
    ::close(fd);
    if (!written) {
        g_unlink(xml_file.c_str());
        return vuq_base::fail("Cannot write the tags file");
    }

    // A relative name that starts with "-" or "@" would be read as an option or an option file.
    const std::string target = file.path.starts_with('/') ? file.path : "./" + file.path;
    const std::string action = "global:" + xml_file;
    const gchar* argv[] = {tool.c_str(), target.c_str(), "--tags", action.c_str(), nullptr};
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint status = 0;
    // The program's input is not the service's (in stdin mode that is the protocol), and its
    // output is collected, never mixed into the service's own.
    const bool ran = g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_STDIN_FROM_DEV_NULL, nullptr,
                                  nullptr, &out, &err, &status, &error);
    // The XML is removed before the result is judged, so even a failed run leaves no temporary
    // file.
    g_unlink(xml_file.c_str());
    // Standard error is appended after a space only when it is not empty.
    const std::string output = one_line(out) + (err != nullptr && *err != '\0' ? " " + one_line(err) : "");
    g_free(out);
    g_free(err);
    if (!ran) {
        std::string text = error != nullptr ? error->message : "unknown error";
        g_clear_error(&error);
        return vuq_base::fail(fmt::format("Cannot run {}: {}", tool, text));
    }
    // mkvpropedit exits with 1 after warnings, with the tags written.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 1) {
        VUQ_WARN(kLogTarget, "mkvpropedit warned about '{}': {}", vuq_base::lossy_utf8(file.path), output);
        return {};
    }
    // Any other exit code, or death by a signal, is a failure reported with the exit status or
    // signal number and the collected output.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return vuq_base::fail(fmt::format("{} failed ({}): {}", tool,
                                          WIFEXITED(status) ? fmt::format("exit status {}", WEXITSTATUS(status))
                                                            : fmt::format("signal {}", WTERMSIG(status)),
                                          output));
    }
    return {};
}

// The thread holds its own share of the state, so the state outlives this object when the
// destructor detaches the thread.
FileTagWriter::FileTagWriter() : thread_([state = state_] { run(state); }) {}

// The thread returns only once stop is set and the queue is empty, so queued files are still
// written after destruction starts. An idle thread is joined, which can still wait for queued
// files; a busy one is detached so destruction does not block on mkvpropedit.
FileTagWriter::~FileTagWriter() {
    bool idle = false;
    {
        std::lock_guard lock(state_->mutex);
        state_->stop = true;
        idle = !state_->busy;
    }
    state_->changed.notify_all();
    // A file still being written is finished by the thread on its own.
    if (idle) {
        thread_.join();
    } else {
        thread_.detach();
    }
}

void FileTagWriter::enqueue(FileTags file) {
    {
        std::lock_guard lock(state_->mutex);
        state_->queue.push_back(std::move(file));
    }
    state_->changed.notify_all();
}

// True when, within the bound, the queue becomes empty with no file in progress; false on timeout.
bool FileTagWriter::wait_idle(std::chrono::milliseconds bound) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, bound, [&] { return state_->queue.empty() && !state_->busy; });
}

void FileTagWriter::run(const std::shared_ptr<State>& state) {
    vuq_base::set_current_thread_name("file-tags");
    std::unique_lock lock(state->mutex);
    for (;;) {
        state->changed.wait(lock, [&] { return state->stop || !state->queue.empty(); });
        // Reached only with stop set and nothing queued.
        if (state->queue.empty()) return;
        FileTags file = std::move(state->queue.front());
        state->queue.pop_front();
        state->busy = true;
        // The lock is released during the write so enqueue and wait_idle are not held up by
        // mkvpropedit; busy stops wait_idle from reporting idle meanwhile.
        lock.unlock();
        if (file.write_error) {
            VUQ_WARN(kLogTarget, "The identity tags are not written into '{}': its recording ended with a write "
                                 "error ({}), so the file stays exactly as it was written",
                     vuq_base::lossy_utf8(file.path), *file.write_error);
        } else if (auto written = write_file_tags(file); !written) {
            VUQ_ERROR(kLogTarget, "Cannot write the identity tags into '{}', the file stays as recorded: {}",
                      vuq_base::lossy_utf8(file.path), written.error().full_text());
        } else {
            VUQ_DEBUG(kLogTarget, "Identity tags written into '{}'", vuq_base::lossy_utf8(file.path));
        }
        lock.lock();
        state->busy = false;
        // Wakes wait_idle, which waits on the same condition variable.
        state->changed.notify_all();
    }
}

void IdentityTags::finish() {
    std::optional<FileTags> last;
    {
        std::lock_guard lock(mutex);
        // Taking the open file out under the lock means a later new-location finds none and cannot
        // enqueue it a second time.
        last = std::exchange(open_file, std::nullopt);
    }
    // Without a writer nothing can be tagged and the open file is dropped.
    if (!writer) return;
    if (last) writer->enqueue(std::move(*last));
    if (!writer->wait_idle(kTagWriteTimeout)) {
        VUQ_WARN(kLogTarget, "The identity tags are still being written after {} seconds", kTagWriteTimeout.count());
    }
}

void IdentityTags::note_error(GstMessage* message) {
    std::string reason;
    if (!is_write_error(message, reason)) return;
    std::lock_guard lock(mutex);
    // Only the first write error of a file is kept; errors arriving with no open file are dropped.
    if (open_file && !open_file->write_error) open_file->write_error = std::move(reason);
}

// A write error is an ERROR message from a base sink in the resource domain with a write,
// no-space, seek, sync or close code. reason gets the error text, or "write error" when there is
// none, and is left untouched otherwise.
bool is_write_error(GstMessage* message, std::string& reason) {
    if (message == nullptr || GST_MESSAGE_TYPE(message) != GST_MESSAGE_ERROR) return false;
    GstObject* source = GST_MESSAGE_SRC(message);
    if (source == nullptr || !GST_IS_BASE_SINK(source)) return false;
    GError* error = nullptr;
    gst_message_parse_error(message, &error, nullptr);
    bool writing = false;
    if (error != nullptr && error->domain == GST_RESOURCE_ERROR) {
        switch (error->code) {
        case GST_RESOURCE_ERROR_WRITE:
        case GST_RESOURCE_ERROR_NO_SPACE_LEFT:
        case GST_RESOURCE_ERROR_SEEK:
        case GST_RESOURCE_ERROR_SYNC:
        case GST_RESOURCE_ERROR_CLOSE:
            writing = true;
            reason = error->message != nullptr ? error->message : "write error";
            break;
        default: break;
        }
    }
    if (error != nullptr) g_error_free(error);
    return writing;
}

std::string new_uuid_text() {
    uuid_t uuid;
    uuid_generate_random(uuid);
    // 36 characters of UUID text plus the terminating NUL.
    char text[37];
    uuid_unparse_lower(uuid, text);
    return text;
}

// The first file has no previous UUID; current and next are random.
UUIDs UUIDs::fresh() { return UUIDs{std::nullopt, new_uuid_text(), new_uuid_text()}; }

// Shifts the chain by one, so (none, A, B) becomes (A, B, C).
void UUIDs::advance() {
    previous = std::move(current);
    current = std::move(next);
    next = new_uuid_text();
}

Result<std::string> read_machine_id(std::span<const std::filesystem::path> candidates) {
    // With no candidates this failure is returned; otherwise it is the error of the last candidate
    // tried.
    Result<std::string> last = vuq_base::fail("No machine id file");
    for (const std::filesystem::path& path : candidates) {
        // Cleared so read_trimmed can tell an OS error from an open failure that set none.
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
    // A muxer that cannot take tags is skipped, and the UUID chain does not advance for it.
    if (muxer == nullptr || !GST_IS_TAG_SETTER(muxer)) return;
    auto* tags = static_cast<IdentityTags*>(data);
    GstTagSetter* setter = GST_TAG_SETTER(muxer);
    std::vector<std::pair<std::string, std::string>> values;
    // machine_id is read without the lock; connect_muxer_ready sets it before connecting the
    // handlers.
    if (tags->machine_id) values.emplace_back(gst_helper::kTagMachineId, *tags->machine_id);
    std::lock_guard lock(tags->mutex);
    values.emplace_back(gst_helper::kTagCurrentUuid, tags->uuids.current);
    if (tags->uuids.previous) values.emplace_back(gst_helper::kTagPreviousUuid, *tags->uuids.previous);
    values.emplace_back(gst_helper::kTagNextUuid, tags->uuids.next);
    for (const auto& [name, value] : values) {
        // REPLACE merge mode overrides any value the muxer already holds for the same tag.
        gst_tag_setter_add_tags(setter, GST_TAG_MERGE_REPLACE, name.c_str(), value.c_str(), nullptr);
    }
    tags->uuids.advance();
    // The values are kept only when the open file has none yet, so a later muxer-ready before the
    // next location does not change what mkvpropedit writes.
    if (tags->open_file && tags->open_file->tags.empty()) tags->open_file->tags = std::move(values);
}

void on_new_location(GstElement*, const gchar* path, gpointer data) {
    if (path == nullptr) return;
    auto* tags = static_cast<IdentityTags*>(data);
    // A name the split sink could not create a file under gets no file, and so no tags.
    struct stat st {};
    std::optional<FileTags> opened;
    if (::stat(path, &st) == 0 && S_ISREG(st.st_mode)) opened = FileTags{path, {}, std::nullopt};
    std::optional<FileTags> closed;
    {
        std::lock_guard lock(tags->mutex);
        // The new file replaces the open one in one step, and the replaced file goes to the writer
        // outside the lock.
        closed = std::exchange(tags->open_file, std::move(opened));
    }
    if (closed && tags->writer) tags->writer->enqueue(std::move(*closed));
}

std::shared_ptr<IdentityTags> connect_muxer_ready(GstElement* split_sink, std::optional<std::string> machine_id) {
    // A sink without muxer-ready gets no tagging: nothing is connected and nullptr is returned.
    if (g_signal_lookup("muxer-ready", G_OBJECT_TYPE(split_sink)) == 0) return nullptr;
    auto tags = std::make_shared<IdentityTags>();
    tags->machine_id = std::move(machine_id);
    tags->writer = std::make_shared<FileTagWriter>();
    // Without new-location no file is ever opened, so muxers are tagged but no file gets tags
    // written afterwards.
    if (g_signal_lookup("new-location", G_OBJECT_TYPE(split_sink)) != 0) {
        // Each connection owns a heap-held copy of the shared_ptr, freed by release_tags when the
        // connection goes, so the tags live as long as the caller's pointer or any connection.
        g_signal_connect_data(split_sink, "new-location", G_CALLBACK(new_location_trampoline),
                              new std::shared_ptr<IdentityTags>(tags), release_tags, G_CONNECT_AFTER);
    }
    g_signal_connect_data(split_sink, "muxer-ready", G_CALLBACK(muxer_ready_trampoline),
                          new std::shared_ptr<IdentityTags>(tags), release_tags, G_CONNECT_AFTER);
    return tags;
}

} // namespace vuq_roraravu_service_lib::roraravu
