// Naming of every new file: the capture time of its first buffer, the placeholder map, the
// expanded pattern, its directory, and the announcement of the file and its muxer.

#include "splitsink_private.hpp"
#include "vuqsplitsink/location.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#define GST_CAT_DEFAULT vuq_split_sink_debug

namespace vuqsplitsink {

namespace {

guint64 file_time(GstVuqSplitSink* self, GstSample* sample) {
    GstBuffer* buffer = sample != nullptr ? gst_sample_get_buffer(sample) : nullptr;
    GstReferenceTimestampMeta* meta =
        buffer != nullptr ? gst_buffer_get_reference_timestamp_meta(buffer, nullptr) : nullptr;
    if (meta != nullptr && GST_CLOCK_TIME_IS_VALID(meta->timestamp)) {
        return meta->timestamp;
    }
    GST_WARNING_OBJECT(self, "Missing timestamp meta on buffer, fallback to current time for "
                             "location format");
    const gint64 micros = g_get_real_time();
    return micros > 0 ? static_cast<guint64>(micros) * 1000 : 0;
}

// The muxer records the capture time of the file's first buffer, to the microsecond, in UTC.
void set_creation_time(GstVuqSplitSink* self, guint64 time_ns) {
    g_mutex_lock(&self->muxer_lock);
    GstElement* muxer = self->latest_muxer;
    if (muxer == nullptr) {
        g_mutex_unlock(&self->muxer_lock);
        GST_WARNING_OBJECT(self, "Cannot set muxer creation-time");
        return;
    }
    GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(muxer), "creation-time");
    if (spec != nullptr && spec->value_type == G_TYPE_DATE_TIME) {
        GDateTime* whole = g_date_time_new_from_unix_utc(static_cast<gint64>(time_ns / GST_SECOND));
        if (whole != nullptr) {
            GDateTime* exact = g_date_time_add(whole, static_cast<GTimeSpan>((time_ns / 1000) % 1'000'000));
            g_object_set(muxer, "creation-time", exact, nullptr);
            g_date_time_unref(exact);
            g_date_time_unref(whole);
        }
    } else {
        GST_WARNING_OBJECT(self, "Muxer has no property creation-time");
    }
    g_mutex_unlock(&self->muxer_lock);
}

bool is_text(const char* value) {
    return value != nullptr && g_utf8_validate(value, -1, nullptr);
}

// HOME, VIDEO, HOSTNAME and USERNAME. Without a known videos folder, VIDEO is the home folder:
// recordings must not land in a relative folder literally named "{VIDEO}".
// Only a pattern that uses VIDEO is warned about a missing videos folder.
void add_user_keys(GstVuqSplitSink* self, location::PlaceholderMap& map, bool uses_video) {
    const char* home = g_get_home_dir();
    if (home == nullptr || *home == '\0') {
        GST_WARNING_OBJECT(self, "Cannot determine user directory");
    } else if (!is_text(home)) {
        GST_WARNING_OBJECT(self, "User home directory is not valid UTF-8");
    } else {
        map.insert_or_assign("HOME", home);
        const char* videos = g_get_user_special_dir(G_USER_DIRECTORY_VIDEOS);
        if (videos == nullptr) {
            if (uses_video) {
                GST_WARNING_OBJECT(self, "Cannot determine user video directory, using the home "
                                         "directory");
            }
            map.insert_or_assign("VIDEO", home);
        } else if (!is_text(videos)) {
            if (uses_video) {
                GST_WARNING_OBJECT(self, "User video directory is not valid UTF-8, using the home "
                                         "directory");
            }
            map.insert_or_assign("VIDEO", home);
        } else {
            map.insert_or_assign("VIDEO", videos);
        }
    }

    char host[HOST_NAME_MAX + 1] = {};
    if (gethostname(host, sizeof host - 1) == 0 && is_text(host)) {
        map.insert_or_assign("HOSTNAME", host);
    }

    std::string user = "unknown";
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* result = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &result) == 0 &&
        result != nullptr && is_text(result->pw_name)) {
        user = result->pw_name;
    }
    map.insert_or_assign("USERNAME", user);
}

// The element refuses to start with a malformed pattern; one set while it runs must not stop the
// recording nor send it somewhere else: its files go on under the pattern it started with.
std::string expand_pattern(GstVuqSplitSink* self, const std::string& pattern,
                           const location::PlaceholderMap& map) {
    auto path = location::expand(pattern, map);
    if (path) {
        return *path;
    }
    g_mutex_lock(&self->names_lock);
    const std::string started = *self->started_pattern;
    g_mutex_unlock(&self->names_lock);
    const std::string reason = path.error().full_text();
    GST_ELEMENT_WARNING(self, RESOURCE, SETTINGS,
                        ("Malformed location pattern \"%s\": %s; the recording goes on under \"%s\"",
                         pattern.c_str(), reason.c_str(), started.c_str()),
                        (nullptr));
    auto fallback = location::expand(started, map);
    return fallback ? *fallback : std::string();
}

void create_directories(GstVuqSplitSink* self, const std::string& path) {
    const std::string dir = location::directory_part(path);
    if (dir.empty()) {
        return;
    }
    if (g_mkdir_with_parents(dir.c_str(), 0777) != 0) {
        const int error = errno;
        const std::string shown = vuq_base::lossy_utf8(dir);
        GST_ERROR_OBJECT(self, "Cannot create directories '%s': %s", shown.c_str(),
                         g_strerror(error));
    }
}

// A path that holds no file and that this split sink has not announced before. A name that is
// taken (by an earlier file of this recording, an earlier recording in the same minute or any
// other file, a dangling link included) gets "_1", "_2", ... before its extension, so a recording
// never opens an existing file for writing. The name is claimed by creating the file, which also
// keeps two recordings starting at the same moment apart; the file sink then writes into it.
std::string claim_unused_path(GstVuqSplitSink* self, const std::string& path) {
    g_mutex_lock(&self->names_lock);
    std::string chosen;
    for (unsigned number = 0; chosen.empty(); ++number) {
        std::string candidate = number == 0 ? path : location::numbered_path(path, number);
        if (self->announced_paths->contains(candidate)) {
            continue;
        }
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            chosen = std::move(candidate);
        } else if (errno != EEXIST) {
            // The folder is missing or closed to us: nothing is there to overwrite, and the file
            // sink reports why it cannot open the file.
            GST_DEBUG_OBJECT(self, "Cannot claim '%s': %s", candidate.c_str(), g_strerror(errno));
            chosen = std::move(candidate);
        } else if (number == 0) {
            GST_INFO_OBJECT(self, "'%s' exists, numbering the new file", candidate.c_str());
        }
    }
    self->announced_paths->insert(chosen);
    g_mutex_unlock(&self->names_lock);
    return chosen;
}

} // namespace

std::string format_location(GstVuqSplitSink* self, GstElement* inner, GstSample* sample) {
    const guint64 time_ns = file_time(self, sample);
    set_creation_time(self, time_ns);

    location::PlaceholderMap map;
    location::add_date_time_keys(map, time_ns);
    const std::string pattern = read_location(inner);
    add_user_keys(self, map, pattern.find("{VIDEO") != std::string::npos);

    const std::string expanded = expand_pattern(self, pattern, map);
    create_directories(self, expanded);
    const std::string path = claim_unused_path(self, expanded);

    emit_new_location(self, path);
    g_mutex_lock(&self->muxer_lock);
    if (self->latest_muxer != nullptr) {
        emit_muxer_ready(self, self->latest_muxer);
    }
    g_mutex_unlock(&self->muxer_lock);
    return path;
}

} // namespace vuqsplitsink
