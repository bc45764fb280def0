/*
 * Wraps GtkFileChooserNative for open and save dialogs. NativeChooser builds the chooser from the
 * settings and shows it on request. Its response handler reports Accept with a local path, or
 * Cancel for anything else. The callback sits in a heap Handler whose address is the signal data,
 * and it is released only after the signal is disconnected. OpenDialog and SaveDialog are
 * components that forward each response as their output.
 */
#include "vuq_ui_components/native_dialogs.hpp"

#include "vuq_base/panic.hpp"

#include <gtk/gtk.h>

namespace vuq_ui_components::native_dialogs {

namespace detail {

// A separate heap object: on_response reaches it through the pointer passed at connect time.
struct NativeChooser::Handler {
    OutputHandler<FileDialogResponse> respond;
};

namespace {

void on_response(GtkNativeDialog* dialog, int response, gpointer data) {
    vuq_base::PanicAbortGuard guard;
    auto& handler = *static_cast<NativeChooser::Handler*>(data);
    std::optional<std::filesystem::path> chosen;
    // Any other response, such as cancel or closing the dialog, gives Cancel.
    if (response == GTK_RESPONSE_ACCEPT) {
        if (GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog))) {
            // Null for a file that has no local path.
            if (char* path = g_file_get_path(file)) {
                chosen.emplace(path);
                g_free(path);
            }
            g_object_unref(file);
        }
    }
    // A file without a local path cannot be read or written by us: the same as no choice.
    if (chosen) {
        handler.respond(FileDialogResponse{FileDialogResponse::Accept{std::move(*chosen)}});
    } else {
        handler.respond(FileDialogResponse{FileDialogResponse::Cancel{}});
    }
}

}  // namespace

NativeChooser::NativeChooser(const FileDialogSettings& settings, bool save, OutputHandler<FileDialogResponse> respond)
    : handler_(new Handler{std::move(respond)}) {
    // The null labels leave GTK's default accept and cancel buttons.
    native_ = gtk_file_chooser_native_new(settings.title.c_str(), settings.transient_for,
                                          save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
                                          nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native_), settings.modal);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native_);
    // Single selection, so gtk_file_chooser_get_file returns the one choice.
    gtk_file_chooser_set_select_multiple(chooser, FALSE);
    gtk_file_chooser_set_create_folders(chooser, settings.create_folders);
    for (const auto& filter : settings.filters) {
        GtkFileFilter* made = gtk_file_filter_new();
        gtk_file_filter_set_name(made, filter.name.c_str());
        for (const auto& suffix : filter.suffixes) gtk_file_filter_add_suffix(made, suffix.c_str());
        for (const auto& pattern : filter.patterns) gtk_file_filter_add_pattern(made, pattern.c_str());
        gtk_file_chooser_add_filter(chooser, made);  // takes the floating reference
    }
    response_handler_ = g_signal_connect(native_, "response", G_CALLBACK(on_response), handler_);
}

NativeChooser::~NativeChooser() {
    // Disconnected before the dialog is destroyed and before the handler is deleted, so no
    // response can reach freed memory.
    g_signal_handler_disconnect(native_, response_handler_);
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(native_));
    // Drops the reference returned by gtk_file_chooser_native_new.
    g_object_unref(native_);
    delete handler_;
}

void NativeChooser::show(const std::string* proposed_name) {
    if (gtk_native_dialog_get_visible(GTK_NATIVE_DIALOG(native_))) return;  // one request at a time
    // Only save requests pass a name; with null, any name set before stays.
    if (proposed_name != nullptr) gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(native_), proposed_name->c_str());
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native_));
}

}  // namespace detail

namespace {

template <class C>
OutputHandler<FileDialogResponse> output_of(const ComponentSender<C>& sender) {
    // The sender is captured by copy, so the handler does not depend on the reference it was
    // given.
    return [sender](FileDialogResponse&& response) { sender.output(std::move(response)); };
}

}  // namespace

OpenDialog::OpenDialog(FileDialogSettings settings, const ComponentSender<OpenDialog>& sender)
    : chooser_(settings, false, output_of(sender)) {}

// Every message, whatever its content, opens the chooser.
void OpenDialog::update(OpenDialogMsg, const ComponentSender<OpenDialog>&) { chooser_.show(nullptr); }

SaveDialog::SaveDialog(FileDialogSettings settings, const ComponentSender<SaveDialog>& sender)
    : chooser_(settings, true, output_of(sender)) {}

void SaveDialog::update(SaveDialogMsg msg, const ComponentSender<SaveDialog>&) {
    // Only SaveAs shows the chooser, proposing its name; a message of any other variant does
    // nothing.
    if (auto* save_as = msg.get_if<SaveDialogMsg::SaveAs>()) chooser_.show(&save_as->name);
}

}  // namespace vuq_ui_components::native_dialogs
