#include "ui/test_dialog/file_factory.hpp"

#include "localization/localization.hpp"
#include "ui/widget_helpers/widget_helpers.hpp"

#include "vuq_base/logging.hpp"
#include "vuq_ui_components/open_file.hpp"

#include <adwaita.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace vuq_roraravu::ui::test_dialog::file_factory {

namespace {

constexpr std::string_view kTarget = "vuq_roraravu::ui::test_dialog::file_factory";

using Sender = vuq_ui_components::ComponentSender<FileFactory>;

std::string text(const char* attribute, const vuq_base::localization::FluentArgs& args = {}) {
    return localization::language_loader().get_attr("test-dialog", attribute, args);
}

// Whether a regular file is at the path itself (a link is looked at, not followed); its size then.
std::optional<std::uint64_t> regular_file_size(const std::string& path, bool& something_else) {
    struct stat st {};
    something_else = false;
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    if (!S_ISREG(st.st_mode)) {
        something_else = true;
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(st.st_size);
}

FileEventKind kind_of(GFileMonitorEvent event) {
    switch (event) {
    case G_FILE_MONITOR_EVENT_CHANGED: return FileEventKind::ModifyData;
    case G_FILE_MONITOR_EVENT_ATTRIBUTE_CHANGED: return FileEventKind::ModifyMetadata;
    case G_FILE_MONITOR_EVENT_DELETED: return FileEventKind::Remove;
    case G_FILE_MONITOR_EVENT_CREATED: return FileEventKind::Create;
    // With moves watched, a rename names both ends; either way the file that was at the path is
    // no longer there under it.
    case G_FILE_MONITOR_EVENT_RENAMED:
    case G_FILE_MONITOR_EVENT_MOVED_IN:
    case G_FILE_MONITOR_EVENT_MOVED_OUT:
    case G_FILE_MONITOR_EVENT_MOVED: return FileEventKind::ModifyName;
    default: return FileEventKind::Other;
    }
}

// What the "changed" handler of one row's monitor needs.
struct Watch {
    vuq_ui_components::Sender<FileFactoryMsg> to;
};

void on_changed(GFileMonitor*, GFile* file, GFile* other, GFileMonitorEvent event, gpointer data) {
    FileEvent reported;
    reported.kind = kind_of(event);
    for (GFile* end : {file, other}) {
        if (end == nullptr) continue;
        if (gchar* path = g_file_get_path(end)) {
            reported.paths.emplace_back(path);
            g_free(path);
        }
    }
    static_cast<Watch*>(data)->to.send(
        FileFactoryMsg::PrivateMessage{FileFactoryPrivateMsg::WatcherEvent{std::move(reported)}});
}

}  // namespace

std::string size_text(std::uint64_t bytes) {
    static constexpr std::array<const char*, 9> kUnits{"B", "kB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};
    std::size_t unit = 0;
    std::uint64_t divisor = 1;
    while (unit + 1 < kUnits.size() && bytes / divisor >= 1000) {
        divisor *= 1000;
        ++unit;
    }
    if (bytes % divisor == 0) return fmt::format("{} {}", bytes / divisor, kUnits[unit]);
    return fmt::format("{:.2f} {}", static_cast<double>(bytes) / static_cast<double>(divisor), kUnits[unit]);
}

bool remove_recorded_file(const std::string& path, const FileIdentity& identity) {
    const std::filesystem::path file(path);
    const std::string name = file.filename().native();
    if (name.empty() || name == "." || name == "..") return false;
    const std::filesystem::path parent = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    const int dir = ::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        VUQ_DEBUG(kTarget, "Recorded file {} not removed: {}", path, std::strerror(errno));
        return false;
    }
    bool removed = false;
    struct stat st {};
    // The last component as it is: a link is looked at, not followed.
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        VUQ_DEBUG(kTarget, "Recorded file {} not removed: {}", path, std::strerror(errno));
    } else if (!S_ISREG(st.st_mode) || st.st_dev != identity.device || st.st_ino != identity.inode) {
        VUQ_DEBUG(kTarget, "Recorded file {} not removed: another file is there now", path);
    } else if (::unlinkat(dir, name.c_str(), 0) != 0) {
        VUQ_DEBUG(kTarget, "Recorded file {} not removed: {}", path, std::strerror(errno));
    } else {
        removed = true;
    }
    ::close(dir);
    return removed;
}

AdwActionRow* FileFactory::init_root() { return ADW_ACTION_ROW(adw_action_row_new()); }

FileFactory::FileFactory(Init init, const vuq_ui_components::DynamicIndex&, AdwActionRow* root, const Sender& sender)
    : path_(std::move(init.path)), test_started_(init.test_started), row_(root) {
    gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(root), FALSE);
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(root), widget_helpers::markup_escaped(path_).c_str());

    view_button_ = widget_helpers::content_button(text("btn-view"), "play-large");
    gtk_widget_set_tooltip_text(view_button_, text("btn-view-tooltip").c_str());
    gtk_widget_set_vexpand(view_button_, FALSE);
    gtk_widget_set_valign(view_button_, GTK_ALIGN_CENTER);
    widget_helpers::send_on(view_button_, "clicked", sender.input_sender(),
                            FileFactoryMsg{FileFactoryMsg::PrivateMessage{FileFactoryPrivateMsg::ViewFile{}}});
    adw_action_row_add_suffix(root, view_button_);

    if (init.overwritten) {
        state_ = RecordedFileState::Overwritten;
    } else {
        watch(sender);
    }
    refresh_text();
    update_view(sender);
}

FileFactory::~FileFactory() { drop_watcher(); }

void FileFactory::watch(const Sender& sender) {
    // The watch is on the path, not on a file: it works before the file exists (the folder is
    // watched) and reports the file's creation, writes, removal and renames.
    GFile* file = g_file_new_for_path(path_.c_str());
    GError* error = nullptr;
    monitor_ = g_file_monitor_file(file, G_FILE_MONITOR_WATCH_MOVES, nullptr, &error);
    g_object_unref(file);
    if (monitor_ == nullptr) {
        VUQ_DEBUG(kTarget, "Cannot add watch to file {}: {}", path_, error != nullptr ? error->message : "");
        if (error != nullptr) g_error_free(error);
        return;
    }
    g_signal_connect_data(
        monitor_, "changed", G_CALLBACK(on_changed), new Watch{sender.input_sender()},
        [](gpointer data, GClosure*) { delete static_cast<Watch*>(data); }, GConnectFlags{});
}

void FileFactory::drop_watcher() {
    if (monitor_ == nullptr) return;
    g_file_monitor_cancel(monitor_);
    g_signal_handlers_disconnect_by_func(monitor_, reinterpret_cast<gpointer>(on_changed), nullptr);
    g_object_unref(monitor_);
    monitor_ = nullptr;
}

std::optional<FileIdentity> FileFactory::recorded_file() const {
    // Once the row has seen its file overwritten, removed or moved, whatever is at the path later
    // is not it, even when the file system gave it the same inode number.
    if (state_ == RecordedFileState::Overwritten || state_ == RecordedFileState::Removed ||
        state_ == RecordedFileState::Moved) {
        return std::nullopt;
    }
    return identity_;
}

void FileFactory::note_file() {
    if (file_noted_) return;
    struct statx sx {};
    if (::statx(AT_FDCWD, path_.c_str(), AT_SYMLINK_NOFOLLOW,
                STATX_TYPE | STATX_INO | STATX_BTIME | STATX_CTIME, &sx) != 0) {
        return;  // not there (yet)
    }
    file_noted_ = true;
    // Where the file system keeps no birth time, the last change of the inode stands in: a file
    // that was there before and was left alone is older than the test either way.
    const statx_timestamp born = (sx.stx_mask & STATX_BTIME) != 0 ? sx.stx_btime : sx.stx_ctime;
    const auto born_at = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(born.tv_sec) +
                                                                        std::chrono::nanoseconds(born.tv_nsec)));
    if (born_at < test_started_) {
        VUQ_DEBUG(kTarget, "{} was there before the test started: overwritten, never removed", path_);
        state_ = RecordedFileState::Overwritten;
        drop_watcher();
        return;
    }
    if (!S_ISREG(sx.stx_mode)) {
        VUQ_DEBUG(kTarget, "{} is not a regular file: it is never removed", path_);
        return;
    }
    identity_ = FileIdentity{makedev(sx.stx_dev_major, sx.stx_dev_minor), static_cast<ino_t>(sx.stx_ino)};
}

void FileFactory::refresh_text() {
    if (state_ == RecordedFileState::NotWrittenYet || state_ == RecordedFileState::Written) note_file();
    switch (state_) {
    case RecordedFileState::Moved: text_ = text("rec-file-moved"); return;
    case RecordedFileState::Removed: text_ = text("rec-file-removed"); return;
    case RecordedFileState::Overwritten: text_ = text("rec-file-overwritten"); return;
    case RecordedFileState::NotWrittenYet:
    case RecordedFileState::Written: break;
    }
    // What is at the path itself: a link there is not the recorded file, and neither is what it
    // points to (the size and View would follow it while removal never does).
    bool something_else = false;
    const auto size = regular_file_size(path_, something_else);
    const int error = errno;
    if (size) {
        text_ = text("rec-file-size", {{"file_size", size_text(*size)}});
        state_ = RecordedFileState::Written;
    } else if (state_ == RecordedFileState::NotWrittenYet) {
        text_ = text("rec-file-not-written-yet");
    } else if (something_else) {
        // The written file has been replaced by a link or a folder without the watch noticing.
        VUQ_DEBUG(kTarget, "{} is not a regular file any more: removed", path_);
        state_ = RecordedFileState::Removed;
        drop_watcher();
        text_ = text("rec-file-removed");
    } else {
        VUQ_DEBUG(kTarget, "Cannot get file {} metadata: {}", path_, std::strerror(error));
    }
}

void FileFactory::update(FileFactoryMsg msg, const Sender&) {
    msg.visit(vuq_ui_components::Overloaded{
        [&](FileFactoryMsg::OverwrittenState) {
            state_ = RecordedFileState::Overwritten;
            drop_watcher();
            refresh_text();
        },
        [&](FileFactoryMsg::EnableViewBtn) {
            view_enabled_ = true;
            refresh_text();
        },
        [&](FileFactoryMsg::PrivateMessage& own) {
            own.msg.visit(vuq_ui_components::Overloaded{
                [&](FileFactoryPrivateMsg::ViewFile) {
                    // Only the recorded file itself, as it is at the path now.
                    refresh_text();
                    if (state_ != RecordedFileState::Written) return;
                    if (auto opened = vuq_ui_components::open_file(path_); !opened) {
                        VUQ_WARN(kTarget, "Cannot open file {}", path_);
                    }
                },
                [&](FileFactoryPrivateMsg::WatcherEvent& event) {
                    // Events already queued when the watch was dropped change nothing.
                    if (monitor_ == nullptr) return;
                    switch (event.event.kind) {
                    case FileEventKind::ModifyName:
                        state_ = RecordedFileState::Moved;
                        drop_watcher();
                        refresh_text();
                        break;
                    case FileEventKind::ModifyData:
                    case FileEventKind::ModifyMetadata: refresh_text(); break;
                    case FileEventKind::Remove:
                        if (state_ != RecordedFileState::Overwritten) {
                            state_ = RecordedFileState::Removed;
                            drop_watcher();
                            refresh_text();
                        }
                        break;
                    case FileEventKind::Any:
                    case FileEventKind::Access:
                    case FileEventKind::Create:
                    case FileEventKind::Other: break;
                    }
                },
            });
        },
    });
}

void FileFactory::update_view(const Sender&) {
    adw_action_row_set_subtitle(row_, widget_helpers::markup_escaped(text_).c_str());
    gtk_widget_set_sensitive(view_button_, state_ == RecordedFileState::Written && view_enabled_);
}

}  // namespace vuq_roraravu::ui::test_dialog::file_factory
