#pragma once
// Ready-made file choosers over GtkFileChooserNative: the desktop's own dialog where there is one
// (a portal), else GTK's. Workers without a root widget; the chooser is built once at launch and
// shown again for every request.
//
//   auto import = launch<OpenDialog>(FileDialogSettings{
//       .title = "Import configuration", .transient_for = window,
//       .filters = {{.name = "Configuration files", .suffixes = {"config"}}, {.name = "All files", .patterns = {"*"}}}})
//       .forward(sender.input_sender(), [](FileDialogResponse r) { ... });
//   import.emit(OpenDialogMsg::Open{});
//   export_dialog.emit(SaveDialogMsg::SaveAs{"vuq_roraravu.config"});
//
// Every request ends in one response: Accept with the chosen path, or Cancel.

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "vuq_ui_components/component.hpp"
#include "vuq_ui_components/message.hpp"

typedef struct _GtkFileChooserNative GtkFileChooserNative;

namespace vuq_ui_components::native_dialogs {

struct FileFilter {
    std::string name;
    std::vector<std::string> suffixes;  // "config" matches *.config
    std::vector<std::string> patterns;  // glob patterns such as "*"
};

struct FileDialogSettings {
    std::string title;
    GtkWindow* transient_for = nullptr;
    bool modal = true;
    // Only the save chooser offers to make folders.
    bool create_folders = false;
    // The first filter is the one chosen at the start.
    std::vector<FileFilter> filters;
};

struct FileDialogResponse {
    struct Accept {
        std::filesystem::path path;
        VUQ_VARIANT_FIELDS(Accept, path)
    };
    VUQ_UNIT_VARIANT(Cancel);
    VUQ_MESSAGE_TYPE(FileDialogResponse, Accept, Cancel)
};

struct OpenDialogMsg {
    VUQ_UNIT_VARIANT(Open);
    VUQ_MESSAGE_TYPE(OpenDialogMsg, Open)
};

struct SaveDialogMsg {
    // Ask for a file to write, proposing `name` in the chooser's current folder.
    struct SaveAs {
        std::string name;
        VUQ_VARIANT_FIELDS(SaveAs, name)
    };
    VUQ_MESSAGE_TYPE(SaveDialogMsg, SaveAs)
};

namespace detail {

// The chooser both components are made of.
class NativeChooser {
public:
    NativeChooser(const FileDialogSettings& settings, bool save, OutputHandler<FileDialogResponse> respond);
    NativeChooser(const NativeChooser&) = delete;
    NativeChooser& operator=(const NativeChooser&) = delete;
    ~NativeChooser();

    GtkFileChooserNative* native() const { return native_; }
    void show(const std::string* proposed_name);

    // What the response signal reaches: the output handler, owned by the chooser.
    struct Handler;

private:
    GtkFileChooserNative* native_ = nullptr;
    Handler* handler_ = nullptr;
    unsigned long response_handler_ = 0;
};

}  // namespace detail

class OpenDialog {
public:
    using Init = FileDialogSettings;
    using Input = OpenDialogMsg;
    using Output = FileDialogResponse;
    using CommandOutput = NoMessage;
    static constexpr std::string_view type_path = "vuq_ui_components::native_dialogs::OpenDialog";

    OpenDialog(FileDialogSettings settings, const ComponentSender<OpenDialog>& sender);
    void update(OpenDialogMsg msg, const ComponentSender<OpenDialog>& sender);
    GtkFileChooserNative* native() const { return chooser_.native(); }

private:
    detail::NativeChooser chooser_;
};

class SaveDialog {
public:
    using Init = FileDialogSettings;
    using Input = SaveDialogMsg;
    using Output = FileDialogResponse;
    using CommandOutput = NoMessage;
    static constexpr std::string_view type_path = "vuq_ui_components::native_dialogs::SaveDialog";

    SaveDialog(FileDialogSettings settings, const ComponentSender<SaveDialog>& sender);
    void update(SaveDialogMsg msg, const ComponentSender<SaveDialog>& sender);
    GtkFileChooserNative* native() const { return chooser_.native(); }

private:
    detail::NativeChooser chooser_;
};

}  // namespace vuq_ui_components::native_dialogs
