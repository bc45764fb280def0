// The licences dialog's window: the list of libraries on the left (or the empty state), the
// switcher and the shown library's licence pages on the right.

#include "vuq_ui_components/init.hpp"
#include "vuq_ui_components/keys.hpp"
#include "vuq_ui_components/third_party_licenses_dialog/helper.hpp"
#include "vuq_ui_components/third_party_licenses_dialog/model.hpp"

#include "vuq_base/panic.hpp"

#include <adwaita.h>
#include <gtk/gtk.h>

#include <fmt/format.h>

#include <algorithm>

namespace vuq_ui_components::third_party_licenses_dialog::model {

namespace {

using Sender = ComponentSender<ThirdPartyLicensesComponentModel>;

// Null gives the dialog's main localized string, used as the window title; any other value reads
// that attribute of the same message.
std::string text(const char* attribute) {
    const auto& loader = localization::language_loader();
    return attribute == nullptr ? loader.get("third-party-licenses") : loader.get_attr("third-party-licenses", attribute);
}

// The notice files of the folder, or nothing: a folder that cannot be found or read shows the
// empty state.
std::vector<helper::ThirdPartyLibrary> notices(const vuq_base::Result<std::filesystem::path>& folder) {
    if (!folder) return {};
    auto libraries = helper::read_third_party_licenses(*folder);
    if (!libraries) return {};
    // By name, byte by byte, without locale or case folding; equal names keep their order.
    std::stable_sort(libraries->begin(), libraries->end(), [](const auto& a, const auto& b) {
        return a.package_name < b.package_name;
    });
    return std::move(*libraries);
}

using InputSender = vuq_ui_components::Sender<ThirdPartyLicensesComponentMsg>;

// A selected row shows its library; a cleared selection changes nothing.
void on_row_selected(GtkListBox*, GtkListBoxRow* row, gpointer data) {
    vuq_base::PanicAbortGuard guard;
    if (row == nullptr) return;
    // The row index doubles as the package index because the list box is the container that
    // packages_ fills. The index is -1 for a row outside a list box, hence the check.
    const int index = gtk_list_box_row_get_index(row);
    if (index < 0) return;
    // data is the heap copy of the input sender made in build_view, freed when this handler is
    // disconnected.
    static_cast<const InputSender*>(data)->send(
        ThirdPartyLicensesComponentMsg::Activate{static_cast<std::uint64_t>(index)});
}

}  // namespace

AdwWindow* ThirdPartyLicensesComponentModel::init_root() { return ADW_WINDOW(adw_window_new()); }

// The Init value is not used; all setup happens in build_view.
ThirdPartyLicensesComponentModel::ThirdPartyLicensesComponentModel(Init, AdwWindow* root, const Sender& sender) {
    build_view(root, sender);
}

// Debug output shows only how many libraries were loaded, not the libraries themselves.
vuq_base::DebugNode debug_node(const ThirdPartyLicensesComponentCmd& cmd) {
    return vuq_base::DebugNode::atom(fmt::format("Loaded({} libraries)", cmd.libraries.size()));
}

void ThirdPartyLicensesComponentModel::build_view(AdwWindow* root, const Sender& sender) {
    // The folder is known at once; the files are read off the GUI thread.
    sender.spawn_command([folder = helper::licenses_directory()]() -> ThirdPartyLicensesComponentCmd {
        return ThirdPartyLicensesComponentCmd{notices(folder)};
    });

    widgets_.list_box = GTK_LIST_BOX(gtk_list_box_new());
    // packages_ must exist before any message is handled, because update and update_cmd
    // dereference it.
    packages_ = std::make_unique<Packages>(containers::list_box(widgets_.list_box));

    GtkWindow* window = GTK_WINDOW(root);
    gtk_window_set_title(window, text(nullptr).c_str());
    gtk_window_set_modal(window, TRUE);
    // Closing hides the window instead of destroying it, so its widgets and package rows outlive a
    // close.
    gtk_window_set_hide_on_close(window, TRUE);
    // 1200 by 900 is a minimum size: the 300-wide list side, the 700-wide content side and its 16
    // pixels of side margins fit within it.
    gtk_widget_set_size_request(GTK_WIDGET(window), 1200, 900);

    GtkWidget* main_box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkWidget* header = adw_header_bar_new();
    const char* flat[] = {"flat", nullptr};
    gtk_widget_set_css_classes(header, flat);
    gtk_box_append(GTK_BOX(main_box), header);

    GtkWidget* paned = gtk_paned_new(GTK_ORIENTATION_HORIZONTAL);
    // Neither pane may shrink below its size request: 300 for the list side and 700 for the
    // content side.
    gtk_paned_set_shrink_start_child(GTK_PANED(paned), FALSE);
    gtk_paned_set_shrink_end_child(GTK_PANED(paned), FALSE);

    GtkWidget* list_side = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_add_css_class(list_side, "background");
    gtk_widget_set_size_request(list_side, 300, -1);
    gtk_widget_set_hexpand(list_side, TRUE);
    gtk_widget_set_vexpand(list_side, TRUE);
    widgets_.scrolled_window = gtk_scrolled_window_new();
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(widgets_.scrolled_window), GTK_POLICY_NEVER,
                                   GTK_POLICY_AUTOMATIC);
    gtk_widget_set_hexpand(widgets_.scrolled_window, TRUE);
    gtk_widget_set_vexpand(widgets_.scrolled_window, TRUE);
    gtk_widget_add_css_class(GTK_WIDGET(widgets_.list_box), "boxed-list");
    // Browse mode keeps a row selected once one is, so a user cannot clear the selection;
    // on_row_selected ignores a cleared one anyway.
    gtk_list_box_set_selection_mode(widgets_.list_box, GTK_SELECTION_BROWSE);
    // The connection gets its own heap copy of the input sender. The destroy notify deletes it
    // when the handler is disconnected or the list box is finalized.
    g_signal_connect_data(
        widgets_.list_box, "row-selected", G_CALLBACK(on_row_selected), new InputSender(sender.input_sender()),
        [](gpointer data, GClosure*) { delete static_cast<InputSender*>(data); }, GConnectFlags{});
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(widgets_.scrolled_window), GTK_WIDGET(widgets_.list_box));
    gtk_box_append(GTK_BOX(list_side), widgets_.scrolled_window);

    widgets_.status_page = adw_status_page_new();
    gtk_widget_set_hexpand(widgets_.status_page, TRUE);
    gtk_widget_set_vexpand(widgets_.status_page, TRUE);
    adw_status_page_set_icon_name(ADW_STATUS_PAGE(widgets_.status_page), "warning");
    adw_status_page_set_title(ADW_STATUS_PAGE(widgets_.status_page), text("not-found").c_str());
    // The description is markup.
    gchar* description = g_markup_escape_text(text("not-found-desc").c_str(), -1);
    adw_status_page_set_description(ADW_STATUS_PAGE(widgets_.status_page), description);
    g_free(description);
    gtk_box_append(GTK_BOX(list_side), widgets_.status_page);
    gtk_paned_set_start_child(GTK_PANED(paned), list_side);

    GtkWidget* content_side = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_size_request(content_side, 700, -1);
    gtk_widget_set_margin_top(content_side, 8);
    gtk_widget_set_margin_bottom(content_side, 8);
    gtk_widget_set_margin_start(content_side, 8);
    gtk_widget_set_margin_end(content_side, 8);
    widgets_.stack_switcher = GTK_STACK_SWITCHER(gtk_stack_switcher_new());
    gtk_box_append(GTK_BOX(content_side), GTK_WIDGET(widgets_.stack_switcher));
    // The content box starts empty; each Switch puts exactly one package's stack in it.
    widgets_.content_box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_box_append(GTK_BOX(content_side), widgets_.content_box);
    gtk_paned_set_end_child(GTK_PANED(paned), content_side);
    gtk_box_append(GTK_BOX(main_box), paned);
    adw_window_set_content(root, main_box);

    close_on_escape(GTK_WIDGET(window));
    // The first update_view runs before the background result arrives, so not_found_ as
    // initialized decides whether the list or the status page shows first.
    update_view(sender);
}

}  // namespace vuq_ui_components::third_party_licenses_dialog::model
