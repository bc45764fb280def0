/*
 * Builds and drives a modal error window. The constructor lays out a header, a title label,
 * open-log and create-report buttons, a scrolling plain-text error label and a close button, and
 * it launches a report dialog that is presented later. update stores the title, log path and error
 * text from ShowError and presents the window, and update_view copies that stored state into the
 * widgets. The close button, the window's own close and Escape all end in CloseRequest, which
 * emits Closed before the guard closes the window.
 */
#include "ui/error_dialog/error_dialog.hpp"

#include "localization/localization.hpp"
#include "ui/widget_helpers/widget_helpers.hpp"

#include "vuq_base/logging.hpp"
#include "vuq_ui_components/open_file.hpp"

#include <adwaita.h>
#include <gtk/gtk.h>

namespace vuq_roraravu::ui::error_dialog {

namespace {

constexpr std::string_view kModelTarget = "vuq_roraravu::ui::error_dialog::model";
constexpr std::string_view kWidgetTarget = "vuq_roraravu::ui::error_dialog::widget";

using Sender = vuq_ui_components::ComponentSender<ErrorDialog>;

std::string text(const char* id, const char* attribute) {
    return localization::language_loader().get_attr(id, attribute);
}

// Wraps a private message into the public message type so that it can go through the input sender.
ErrorDialogMsg own(ErrorDialogPrivateMsg msg) { return ErrorDialogMsg::PrivateMessage{std::move(msg)}; }

GtkWidget* content_button(const std::string& label, const char* icon) {
    GtkWidget* content = adw_button_content_new();
    adw_button_content_set_label(ADW_BUTTON_CONTENT(content), label.c_str());
    adw_button_content_set_icon_name(ADW_BUTTON_CONTENT(content), icon);
    GtkWidget* button = gtk_button_new();
    gtk_button_set_child(GTK_BUTTON(button), content);
    return button;
}

// Each click sends this same wrapped message to the dialog's own input.
void send_on_click(GtkWidget* button, const Sender& sender, ErrorDialogPrivateMsg msg) {
    widget_helpers::send_on(button, "clicked", sender.input_sender(), own(std::move(msg)));
}

}  // namespace

AdwWindow* ErrorDialog::init_root() { return ADW_WINDOW(adw_window_new()); }

// The report dialog is created here, once per error dialog, and only presented on
// OpenReportDialog.
ErrorDialog::ErrorDialog(std::string title, AdwWindow* root, const Sender& sender)
    : title_(std::move(title)),
      create_report_dialog_(vuq_ui_components::launch<vuq_investigator::create_report_dialog::CreateReportDialog>(
                                {"VUQ Roraravu", "vuq_roraravu"})
                                .detach()),
      window_(root) {
    GtkWindow* window = GTK_WINDOW(root);
    gtk_window_set_title(window, title_.c_str());
    gtk_window_set_modal(window, TRUE);
    // Closing hides rather than destroys the window, so a later ShowError presents the same window
    // again.
    gtk_window_set_hide_on_close(window, TRUE);
    gtk_window_set_destroy_with_parent(window, TRUE);
    gtk_widget_set_size_request(GTK_WIDGET(window), 600, 300);

    GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkWidget* header = adw_header_bar_new();
    // With the end title buttons off, the header has no close button of its own, so closing goes
    // through the close button or Escape.
    adw_header_bar_set_show_end_title_buttons(ADW_HEADER_BAR(header), FALSE);
    gtk_box_append(GTK_BOX(content), header);

    GtkWidget* body = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkWidget* inner = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    gtk_widget_set_margin_top(inner, 8);
    gtk_widget_set_margin_bottom(inner, 8);
    gtk_widget_set_margin_start(inner, 8);
    gtk_widget_set_margin_end(inner, 8);

    GtkWidget* top = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    GtkWidget* received = gtk_label_new(text("dialog-err", "label-received").c_str());
    gtk_widget_add_css_class(received, "error");
    gtk_widget_add_css_class(received, "title-4");
    gtk_widget_set_halign(received, GTK_ALIGN_START);
    gtk_box_append(GTK_BOX(top), received);
    GtkWidget* spacer = gtk_separator_new(GTK_ORIENTATION_HORIZONTAL);
    gtk_widget_set_hexpand(spacer, TRUE);
    gtk_widget_add_css_class(spacer, "spacer");
    gtk_box_append(GTK_BOX(top), spacer);
    widgets_.open_log_button = content_button(text("dialog-err", "btn-open-log"), "document-text");
    // Stays hidden until update_view finds a stored log path.
    gtk_widget_set_visible(widgets_.open_log_button, FALSE);
    send_on_click(widgets_.open_log_button, sender, ErrorDialogPrivateMsg::OpenLogFile{});
    gtk_box_append(GTK_BOX(top), widgets_.open_log_button);
    widgets_.create_report_button = content_button(text("dialog-err", "btn-create-report"), "shoe-box");
    send_on_click(widgets_.create_report_button, sender, ErrorDialogPrivateMsg::OpenReportDialog{});
    gtk_box_append(GTK_BOX(top), widgets_.create_report_button);
    gtk_box_append(GTK_BOX(inner), top);

    GtkWidget* scrolled = gtk_scrolled_window_new();
    gtk_widget_set_hexpand(scrolled, TRUE);
    gtk_widget_set_vexpand(scrolled, TRUE);
    widgets_.error_label = GTK_LABEL(gtk_label_new(""));
    gtk_label_set_wrap(widgets_.error_label, TRUE);
    gtk_label_set_wrap_mode(widgets_.error_label, PANGO_WRAP_WORD);
    // With markup off, error text that contains < or & shows literally instead of being parsed.
    gtk_label_set_use_markup(widgets_.error_label, FALSE);
    gtk_label_set_xalign(widgets_.error_label, 0);
    gtk_label_set_yalign(widgets_.error_label, 0);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scrolled), GTK_WIDGET(widgets_.error_label));
    gtk_box_append(GTK_BOX(inner), scrolled);
    gtk_box_append(GTK_BOX(body), inner);

    GtkWidget* separator = gtk_separator_new(GTK_ORIENTATION_HORIZONTAL);
    gtk_widget_set_hexpand(separator, TRUE);
    gtk_box_append(GTK_BOX(body), separator);
    // A mnemonic label, so the catalogue text can mark an access key with an underscore.
    widgets_.close_button = gtk_button_new_with_mnemonic(text("error-dialog", "btn-close").c_str());
    gtk_widget_add_css_class(widgets_.close_button, "flat");
    send_on_click(widgets_.close_button, sender, ErrorDialogPrivateMsg::CloseRequest{});
    gtk_box_append(GTK_BOX(body), widgets_.close_button);
    gtk_box_append(GTK_BOX(content), body);
    adw_window_set_content(root, content);

    // Every way of closing goes through CloseRequest, so the main window hears of each close once.
    close_guard_.connect(window, sender.input_sender(), own(ErrorDialogPrivateMsg::CloseRequest{}));
    // A weak reference, so the Escape handler does not keep the window alive; the shared_ptr
    // deleter clears and frees it when the handler is dropped.
    GWeakRef* weak = g_new0(GWeakRef, 1);
    g_weak_ref_init(weak, window);
    widget_helpers::add_escape_handler(GTK_WIDGET(window), [weak = std::shared_ptr<GWeakRef>(weak, [](GWeakRef* w) {
                                                               g_weak_ref_clear(w);
                                                               g_free(w);
                                                           })] {
        // g_weak_ref_get returns a new reference, or null once the window is gone; that reference
        // is dropped right after the close.
        if (gpointer window = g_weak_ref_get(weak.get())) {
            gtk_window_close(GTK_WINDOW(window));
            g_object_unref(window);
        }
    });
}

void ErrorDialog::update(ErrorDialogMsg msg, const Sender& sender) {
    // The message is visited as an lvalue so that its fields can be moved out.
    msg.visit(vuq_ui_components::Overloaded{
        [&](ErrorDialogMsg::SetTitle& set) { title_ = std::move(set.title); },
        [&](ErrorDialogMsg::ShowError& show) {
            log_file_ = std::move(show.log_file);
            // full_text is taken before show.error is moved from; the trace record carries the
            // whole text.
            error_text_ = show.error.full_text();
            VUQ_TRACE(kModelTarget, "{}", error_text_);
            error_ = std::move(show.error);
            // Only presents the window; the label and the log button are set in update_view, not
            // here.
            gtk_window_present(GTK_WINDOW(window_));
        },
        [&](ErrorDialogMsg::PrivateMessage& own_msg) {
            own_msg.msg.visit(vuq_ui_components::Overloaded{
                [&](ErrorDialogPrivateMsg::CloseRequest) {
                    // Closed goes out before the guard closes the window, so the parent hears of
                    // the close first.
                    sender.output(ErrorDialogOutput::Closed{});
                    close_guard_.close();
                },
                [&](ErrorDialogPrivateMsg::OpenLogFile) {
                    // Without a stored log file nothing happens. A failure to open the file is
                    // only logged as a warning, not shown to the user.
                    if (!log_file_) return;
                    if (auto opened = vuq_ui_components::open_file(*log_file_); !opened) {
                        VUQ_WARN(kWidgetTarget, "{}", opened.error().full_text());
                    }
                },
                [&](ErrorDialogPrivateMsg::OpenReportDialog) {
                    // The report dialog is presented with a reference to this window.
                    create_report_dialog_.emit(vuq_investigator::create_report_dialog::CreateReportDialogMsg::Present{
                        vuq_ui_components::WidgetRef(GTK_WIDGET(window_))});
                },
            });
        },
    });
}

// Rewrites the title, the log button's visibility and the error text from the stored state on
// every call, so a SetTitle also shows while the window is open.
void ErrorDialog::update_view(const Sender&) {
    gtk_window_set_title(GTK_WINDOW(window_), title_.c_str());
    gtk_widget_set_visible(widgets_.open_log_button, log_file_.has_value());
    gtk_label_set_text(widgets_.error_label, error_text_.c_str());
}

}  // namespace vuq_roraravu::ui::error_dialog
