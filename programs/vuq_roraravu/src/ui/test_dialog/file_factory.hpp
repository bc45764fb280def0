#pragma once
// One row of the test recording dialog per file location the service reported: the path, and what
// is known of the file on disk (not written yet, its growing size, moved, removed, overwritten),
// followed through a watch on the one path that works before the file exists. "View" opens the
// file with the desktop's default application once the test has ended.
//
// The row also remembers which file it saw appear at its path during the test (device and inode,
// taken with lstat from a regular file born after the test started), so that removing "the
// recorded files" removes exactly those and never a file that was there before, a folder or
// whatever a link points to. A file already there before the test started counts as overwritten.
// The size and View look at the path the same way: only a regular file there is a written file (a
// link, or what it points to, never is), and a row that has seen its file removed or moved never
// takes a later file at its path for it, even one that got the same inode number.
//
//   rows.push_back(FileFactoryInit{"/home/u/Videos/a.mkv", false, test_started});
//   rows.send(0, FileFactoryMsg::EnableViewBtn{});

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>

#include "ui/messages/test_dialog.hpp"
#include "vuq_ui_components/component.hpp"

typedef struct _AdwActionRow AdwActionRow;
typedef struct _GFileMonitor GFileMonitor;
typedef struct _GtkWidget GtkWidget;

namespace vuq_roraravu::ui::test_dialog::file_factory {

enum class RecordedFileState { NotWrittenYet, Written, Moved, Removed, Overwritten };

// A byte count in decimal units: 512 B, 1.50 kB, 2 kB, 1.23 MB.
std::string size_text(std::uint64_t bytes);

// Which file a path named when the row first saw it.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// Removes `path` only when it is still that regular file (looked at without following a link in
// its last component). False when nothing was removed; the reason is logged at debug level.
bool remove_recorded_file(const std::string& path, const FileIdentity& identity);

struct FileFactoryInit {
    std::string path;
    // The service reported this path again later in the same list: the row starts overwritten.
    bool overwritten = false;
    // When the test started: a file born before is not one the test recorded.
    std::chrono::system_clock::time_point test_started;
};

class FileFactory {
public:
    using Init = FileFactoryInit;
    using Input = FileFactoryMsg;
    using Output = vuq_ui_components::NoMessage;
    using CommandOutput = vuq_ui_components::NoMessage;
    using Root = AdwActionRow;
    static constexpr std::string_view type_path = "vuq_roraravu::ui::test_dialog::file_factory::FileFactory";

    static AdwActionRow* init_root();
    FileFactory(Init init, const vuq_ui_components::DynamicIndex& index, AdwActionRow* root,
                const vuq_ui_components::ComponentSender<FileFactory>& sender);
    FileFactory(const FileFactory&) = delete;
    FileFactory& operator=(const FileFactory&) = delete;
    ~FileFactory();

    void update(FileFactoryMsg msg, const vuq_ui_components::ComponentSender<FileFactory>& sender);
    void update_view(const vuq_ui_components::ComponentSender<FileFactory>& sender);

    const std::string& path() const { return path_; }
    const std::string& status_text() const { return text_; }
    RecordedFileState state() const { return state_; }
    bool view_enabled() const { return view_enabled_; }
    bool watching() const { return monitor_ != nullptr; }
    // The file this test recorded at the path, if the row saw one; none for an overwritten row.
    std::optional<FileIdentity> recorded_file() const;
    GtkWidget* view_button() const { return view_button_; }

private:
    void watch(const vuq_ui_components::ComponentSender<FileFactory>& sender);
    void drop_watcher();
    void refresh_text();
    // The first time a file is seen at the path: whether the test recorded it.
    void note_file();

    std::string path_;
    std::chrono::system_clock::time_point test_started_;
    std::string text_;
    bool view_enabled_ = false;
    RecordedFileState state_ = RecordedFileState::NotWrittenYet;
    GFileMonitor* monitor_ = nullptr;
    bool file_noted_ = false;
    std::optional<FileIdentity> identity_;

    AdwActionRow* row_;
    GtkWidget* view_button_ = nullptr;
};

}  // namespace vuq_roraravu::ui::test_dialog::file_factory
