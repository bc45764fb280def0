/*
 * Builds the text and the widgets shared by the two report dialogs, told apart by `Kind`. The free
 * functions derive catalogue ids, default archive names and the markup shown on the success and
 * error pages. The support link is a mailto anchor whose subject and body are percent-encoded so
 * they add no markup of their own. In `widgets`, `build_frame` makes the window and returns an
 * empty stack. The caller fills the stack with `status_page` pages holding `add_rows` groups of
 * `action_row`s, then calls `present` to show the start page and `switch_to` to move between
 * pages.
 */
#include "vuq_investigator/report_dialog.hpp"

#include "report_dialog_widgets.hpp"

#include "vuq_investigator/localization.hpp"
#include "vuq_ui_components/keys.hpp"

#include <adwaita.h>
#include <fmt/format.h>
#include <gtk/gtk.h>

namespace vuq_investigator::report_dialog {

// Any kind other than Problem gets the create dialog's id; `text` and `success_markup` look up
// catalogue entries under this id.
std::string_view dialog_id(Kind kind) {
    return kind == Kind::Problem ? "problem-report-dialog" : "create-report-dialog";
}

std::string_view subject_prefix(Kind kind) {
    return kind == Kind::Problem ? "Problem report file for " : "Report file for ";
}

// Example: ("vuq_roraravu", Problem) gives "vuq_roraravu_problem_report.zip", and the create kind
// gives "vuq_roraravu_report.zip".
std::string default_report_file(std::string_view binary_name, Kind kind) {
    return std::string(binary_name) + (kind == Kind::Problem ? "_problem_report." : "_report.") + "zip";
}

// Works on bytes and keeps only letters, digits and "-._~". Every other byte, each byte of a
// multi-byte UTF-8 character included, becomes "%XX" in upper-case hex. So "Ä<" gives "%C3%84%3C"
// and a space gives "%20". Reading as unsigned char keeps bytes above 0x7F from formatting as
// negative values.
std::string percent_encode(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '~';
        if (kept) {
            out += static_cast<char>(c);
        } else {
            out += fmt::format("%{:02X}", c);
        }
    }
    return out;
}

// The result is Pango markup rather than a bare URL, so the separator between subject and body is
// written "&amp;". The encoded parts can hold no '<', '&' or quote. The address is used twice
// through {0}: once as the link target and once as the visible text.
std::string support_mail_markup(std::string_view app_name, std::string_view prefix) {
    const std::string subject = std::string(prefix) + std::string(app_name);
    const std::string body = "Hello Tarvelo Support,\n\n\nI would like get assistance for " + std::string(app_name) +
                             ".\n\nThanks!";
    return fmt::format("<a href=\"mailto:{0}?subject={1}&amp;body={2}\">{0}</a>", kSupportMail,
                       percent_encode(subject), percent_encode(body));
}

std::string markup_escaped(std::string_view text) {
    // Passing the length lets a string_view without a terminating NUL be escaped; the returned
    // buffer is GLib-allocated and is freed once copied.
    gchar* escaped = g_markup_escape_text(text.data(), static_cast<gssize>(text.size()));
    std::string out(escaped);
    g_free(escaped);
    return out;
}

// The file name is escaped because a path may hold '<' or '&'. The support link is passed as it
// is, because it is already markup and must stay a link.
std::string success_markup(Kind kind, std::string_view report_file, std::string_view app_name) {
    return localization::language_loader().get_attr(
        dialog_id(kind), "success-description",
        {{"file_name", markup_escaped(report_file)}, {"support_mail", support_mail_markup(app_name, subject_prefix(kind))}});
}

// The whole message is escaped; for example, apostrophes become "&apos;" and '<' becomes "&lt;".
std::string error_markup(const vuq_base::Error& error) { return markup_escaped(error.message()); }

// Keeps the trailing slash: "/home/u/r.zip" gives "/home/u/". A name without any slash gives an
// empty string.
std::string report_folder(std::string_view report_file) {
    const auto slash = report_file.rfind('/');
    if (slash == std::string_view::npos) return {};
    return std::string(report_file.substr(0, slash + 1));
}

namespace widgets {

std::string text(Kind kind, const char* attribute) {
    const auto& loader = localization::language_loader();
    // A null attribute selects the message's own value, used as the window title; otherwise it
    // selects the named attribute of the same message.
    return attribute == nullptr ? loader.get(dialog_id(kind)) : loader.get_attr(dialog_id(kind), attribute);
}

GtkStack* build_frame(AdwWindow* root, Kind kind, int height) {
    GtkWindow* window = GTK_WINDOW(root);
    gtk_window_set_title(window, text(kind, nullptr).c_str());
    gtk_window_set_modal(window, TRUE);
    // Closing only hides the window, so the same dialog object can be presented again later.
    gtk_window_set_hide_on_close(window, TRUE);
    gtk_window_set_destroy_with_parent(window, TRUE);
    // The width is fixed at 800, while `height` is only a minimum request.
    gtk_widget_set_size_request(GTK_WIDGET(window), 800, height);

    GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_append(GTK_BOX(content), adw_header_bar_new());
    GtkWidget* inner = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    gtk_widget_set_margin_top(inner, 8);
    gtk_widget_set_margin_bottom(inner, 8);
    gtk_widget_set_margin_start(inner, 8);
    gtk_widget_set_margin_end(inner, 8);
    GtkWidget* stack = gtk_stack_new();
    gtk_widget_set_hexpand(stack, TRUE);
    gtk_widget_set_vexpand(stack, TRUE);
    gtk_box_append(GTK_BOX(inner), stack);
    gtk_box_append(GTK_BOX(content), inner);
    adw_window_set_content(root, content);
    // The stack is returned empty; the pages are added by the caller.
    return GTK_STACK(stack);
}

AdwStatusPage* status_page(const std::string& title, const std::string& description_markup, const char* css_class) {
    auto* page = ADW_STATUS_PAGE(adw_status_page_new());
    adw_status_page_set_title(page, title.c_str());
    adw_status_page_set_description(page, description_markup.c_str());
    if (css_class != nullptr) gtk_widget_add_css_class(GTK_WIDGET(page), css_class);
    return page;
}

// Rows are added to the group in the order given. Wrapping the group in a horizontally expanding
// box lets it fill the page's width. The group is returned, not the box.
GtkWidget* add_rows(AdwStatusPage* page, std::vector<GtkWidget*> rows) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    gtk_widget_set_hexpand(box, TRUE);
    GtkWidget* group = adw_preferences_group_new();
    for (GtkWidget* row : rows) adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), row);
    gtk_box_append(GTK_BOX(box), group);
    adw_status_page_set_child(page, box);
    return group;
}

namespace {

// `data` is the heap-allocated std::function that `action_row` attached to this connection.
void on_activated(AdwActionRow*, gpointer data) { (*static_cast<std::function<void()>*>(data))(); }

}  // namespace

GtkWidget* action_row(const std::string& title, Icon icon, const char* icon_name, std::function<void()> activated) {
    GtkWidget* row = adw_action_row_new();
    // A row's title is markup.
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), markup_escaped(title).c_str());
    gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(row), TRUE);
    // With Icon::None neither branch runs, so `icon_name` is ignored.
    if (icon == Icon::Suffix) adw_action_row_add_suffix(ADW_ACTION_ROW(row), gtk_image_new_from_icon_name(icon_name));
    if (icon == Icon::Prefix) adw_action_row_add_prefix(ADW_ACTION_ROW(row), gtk_image_new_from_icon_name(icon_name));
    // The connection owns the callback: the destroy-notify lambda deletes the std::function when
    // the handler is disconnected or the row is finalized.
    g_signal_connect_data(
        row, "activated", G_CALLBACK(on_activated), new std::function<void()>(std::move(activated)),
        [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }, GConnectFlags{});
    return row;
}

vuq_ui_components::native_dialogs::FileDialogSettings chooser_settings(Kind kind) {
    return vuq_ui_components::native_dialogs::FileDialogSettings{
        .title = text(kind, nullptr),
        .transient_for = nullptr,
        .modal = true,
        .create_folders = true,
        .filters = {{.name = text(kind, "zip-archive"), .suffixes = {"zip"}, .patterns = {}},
                    {.name = text(kind, "all-files"), .suffixes = {}, .patterns = {"*"}}},
    };
}

void label_chooser_buttons(GtkFileChooserNative* chooser) {
    // These labels are fixed English strings and are not taken from the catalogue.
    gtk_file_chooser_native_set_accept_label(chooser, "Save");
    gtk_file_chooser_native_set_cancel_label(chooser, "Cancel");
}

GtkWindow* window_of(GtkWidget* widget) {
    if (widget == nullptr) return nullptr;
    // gtk_widget_get_ancestor counts the widget itself, so a window passed in is returned as it
    // is.
    GtkWidget* window = gtk_widget_get_ancestor(widget, GTK_TYPE_WINDOW);
    return window != nullptr ? GTK_WINDOW(window) : nullptr;
}

void present(GtkWindow* dialog, GtkNativeDialog* chooser, GtkStack* stack, GtkWidget* start_page, GtkWidget* parent) {
    // The transition is turned off so that a dialog shown again after reaching another page opens
    // on its start page without animating back.
    gtk_stack_set_transition_type(stack, GTK_STACK_TRANSITION_TYPE_NONE);
    gtk_stack_set_visible_child(stack, start_page);
    GtkWindow* owner = window_of(parent);
    // `owner` may be null; that clears any earlier transient parent of both the window and the
    // chooser.
    gtk_window_set_transient_for(dialog, owner);
    gtk_native_dialog_set_transient_for(chooser, owner);
    gtk_window_present(dialog);
}

void switch_to(GtkStack* stack, GtkWidget* page, GtkStackTransitionType transition) {
    // The transition is set on every switch, because `present` leaves it at none.
    gtk_stack_set_transition_type(stack, transition);
    gtk_stack_set_visible_child(stack, page);
}

}  // namespace widgets

}  // namespace vuq_investigator::report_dialog
