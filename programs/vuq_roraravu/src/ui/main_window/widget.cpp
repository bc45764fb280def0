// The main window's widgets: header bar with the main menu, the page stack with the overview page
// (toolbar, source list column, output settings column), the message dialogs, the file choosers,
// the about window and the window actions. Built once when the window is made.

#include "ui/main_window/model.hpp"

#include "localization/localization.hpp"
#include "ui/about/terms.hpp"
#include "ui/preferences_window/data/version_manager.hpp"

#include "vuq_base/logging.hpp"
#include "vuq_ui_components/application.hpp"

#include <adwaita.h>
#include <gtk/gtk.h>

#include <functional>

namespace vuq_roraravu::ui::model {

namespace {

namespace nd = vuq_ui_components::native_dialogs;
using Sender = vuq_ui_components::ComponentSender<UIModel>;

// Log target for the warnings and errors this file writes through VUQ_WARN and VUQ_ERROR.
constexpr std::string_view kTarget = "vuq_roraravu::ui::widget";

// Looks up a localized string by attribute in the "main" group, once per call. Callers pass
// .c_str() of the temporary result straight into a GTK call, so the pointer is used only within
// that statement.
std::string text(const char* attribute) { return localization::language_loader().get_attr("main", attribute); }

// Routes a GObject signal into the component: each emission of `signal` on `instance` is delivered
// to update() as `msg`, through the window's input sender.
void send_on(gpointer instance, const char* signal, const Sender& sender, UIModelMsg msg) {
    widget_helpers::send_on(instance, signal, sender.input_sender(), std::move(msg));
}

// Keeps the content next to the button so the caller can hold on to it. The auto-start button
// stores its content in widgets_.auto_start_content so that content can be changed later.
struct ToolButton {
    GtkWidget* button;
    GtkWidget* content;
};

// Builds a button whose child is an AdwButtonContent with an icon and a label. A null label
// attribute gives an empty label, as for the auto-start button. Underlines in the label mark a
// mnemonic. A tooltip is set only when its attribute is non-null.
ToolButton tool_button(const char* label_attribute, const char* icon, const char* tooltip_attribute) {
    GtkWidget* content = adw_button_content_new();
    adw_button_content_set_label(ADW_BUTTON_CONTENT(content), label_attribute ? text(label_attribute).c_str() : "");
    adw_button_content_set_use_underline(ADW_BUTTON_CONTENT(content), TRUE);
    adw_button_content_set_icon_name(ADW_BUTTON_CONTENT(content), icon);
    GtkWidget* button = gtk_button_new();
    gtk_button_set_child(GTK_BUTTON(button), content);
    if (tooltip_attribute != nullptr) {
        gtk_widget_set_has_tooltip(button, TRUE);
        gtk_widget_set_tooltip_text(button, text(tooltip_attribute).c_str());
    }
    return {button, content};
}

// One answer of a message dialog: the id the "response" signal reports, the localized label, its
// styling, and the message to send when it is chosen.
struct Response {
    const char* id;
    const char* label_attribute;
    AdwResponseAppearance appearance;
    std::optional<UIModelMsg> message;  // none: nothing happens
};

// Builds a modal message dialog that hides on close instead of being destroyed, so the same dialog
// can be presented again, and that goes away with its parent. Responses without a message are
// shown but send nothing.
AdwMessageDialog* message_dialog(GtkWindow* parent, const char* heading, const char* body,
                                 std::vector<Response> responses, const char* default_response,
                                 const char* close_response, const Sender& sender) {
    auto* dialog = ADW_MESSAGE_DIALOG(adw_message_dialog_new(parent, text(heading).c_str(), text(body).c_str()));
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_hide_on_close(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    using Handlers = std::pair<vuq_ui_components::Sender<UIModelMsg>, std::vector<std::pair<std::string, UIModelMsg>>>;
    // Heap state bound to the "response" handler: a copy of the input sender plus (id, message)
    // pairs. The destroy notify passed with the connection deletes it once the handler is
    // disconnected, so it lives exactly as long as the connection.
    auto* handlers = new Handlers{sender.input_sender(), {}};
    for (auto& response : responses) {
        adw_message_dialog_add_response(dialog, response.id, text(response.label_attribute).c_str());
        adw_message_dialog_set_response_appearance(dialog, response.id, response.appearance);
        if (response.message) handlers->second.emplace_back(response.id, std::move(*response.message));
    }
    // Enter picks default_response. Escape or closing the window reports close_response; every
    // caller passes "cancel", which has no message, so dismissing the dialog does nothing.
    adw_message_dialog_set_default_response(dialog, default_response);
    adw_message_dialog_set_close_response(dialog, close_response);
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](AdwMessageDialog*, const char* response, gpointer data) {
            const auto& bound = *static_cast<Handlers*>(data);
            for (const auto& answer : bound.second) {
                if (answer.first == response) bound.first.send(answer.second);
            }
        }),
        handlers, [](gpointer data, GClosure*) { delete static_cast<Handlers*>(data); }, GConnectFlags{});
    return dialog;
}

// Wraps a column or page so it scrolls vertically and fills the available height. A null child
// leaves the scrolled window empty.
GtkWidget* scrolled(GtkWidget* child) {
    GtkWidget* window = gtk_scrolled_window_new();
    gtk_widget_set_vexpand(window, TRUE);
    if (child != nullptr) gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(window), child);
    return window;
}

// Three menu sections, shown with separators: preferences; report; third-party licences and about.
// The "win." prefix matches the action group that add_actions inserts under "win".
GMenuModel* main_menu() {
    GMenu* menu = g_menu_new();
    const std::vector<std::vector<std::pair<const char*, const char*>>> sections = {
        {{"menu-preferences", "win.preferences"}},
        {{"menu-create-report", "win.report"}},
        {{"menu-third-party-licenses", "win.third_party_licenses"}, {"menu-about", "win.about"}},
    };
    for (const auto& items : sections) {
        GMenu* section = g_menu_new();
        for (const auto& [label, action] : items) g_menu_append(section, text(label).c_str(), action);
        g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
        // The parent menu holds its own reference to the appended section, so the local one is
        // dropped here.
        g_object_unref(section);
    }
    // The caller receives the menu's reference; build_view drops it after handing the menu to the
    // popover.
    return G_MENU_MODEL(menu);
}

// Action names must equal the menu's targets without the "win." prefix, e.g. "about" for
// "win.about". Otherwise the menu item has no action and stays inactive.
void add_actions(GtkWidget* window, const Sender& sender) {
    GSimpleActionGroup* group = g_simple_action_group_new();
    const std::pair<const char*, UIModelMsg> actions[] = {
        {"preferences", UIModelMsg::OpenPreferences{}},
        {"report", UIModelMsg::OpenReportDialog{}},
        {"about", UIModelMsg::OpenAboutDialog{}},
        {"third_party_licenses", UIModelMsg::OpenThirdPartyLicensesDialog{}},
    };
    for (const auto& [name, message] : actions) {
        // The actions take no parameter (null type), and activating one sends its message to
        // update().
        GSimpleAction* action = g_simple_action_new(name, nullptr);
        send_on(action, "activate", sender, message);
        g_action_map_add_action(G_ACTION_MAP(group), G_ACTION(action));
        g_object_unref(action);
    }
    // Inserting the group on the window makes the actions reachable from the header bar's menu
    // popover, which is a descendant of the window. The window holds the group, so the local
    // reference is released.
    gtk_widget_insert_action_group(window, "win", G_ACTION_GROUP(group));
    g_object_unref(group);
}

// Shared settings for the import and export choosers: modal, attached to the window, with a filter
// for ".config" files and one matching every file. Only export passes create_folders true.
nd::FileDialogSettings chooser_settings(GtkWindow* window, const char* title, const char* config_files,
                                        const char* all_files, bool create_folders) {
    return nd::FileDialogSettings{
        .title = text(title),
        .transient_for = window,
        .modal = true,
        .create_folders = create_folders,
        .filters = {{.name = text(config_files), .suffixes = {"config"}, .patterns = {}},
                    {.name = text(all_files), .suffixes = {}, .patterns = {"*"}}},
    };
}

// Turns a chooser answer into the matching import or export message, carrying the chosen path. Any
// answer other than Accept, such as cancelling, becomes NoOperation.
UIModelMsg from_chooser(nd::FileDialogResponse response, bool import) {
    if (auto* accepted = response.get_if<nd::FileDialogResponse::Accept>()) {
        if (import) return UIModelMsg::ImportConfiguration{std::move(accepted->path)};
        return UIModelMsg::ExportConfiguration{std::move(accepted->path)};
    }
    return UIModelMsg::NoOperation{};
}

}  // namespace

// The window is created for the main application, so it counts as one of that application's
// windows.
AdwApplicationWindow* UIModel::init_root() {
    return ADW_APPLICATION_WINDOW(adw_application_window_new(vuq_ui_components::main_application()));
}

// The preferences window is launched first because its preferences supply the default window size
// read below. build_view runs last because it reads configuration_, already filled in the
// initializer list, and the children it launches route their output to this window.
UIModel::UIModel(Init, AdwApplicationWindow* root, const Sender& sender)
    : configuration_(Configuration()) {
    widgets_.window = root;
    GtkWindow* window = GTK_WINDOW(root);

    // Detached, so the preferences window's outputs are not routed to this window.
    preferences_window_ = vuq_ui_components::launch<preferences_window::PreferencesWindow>({}).detach();
    gtk_window_set_transient_for(GTK_WINDOW(preferences_window_.root()), window);

    // Maps each of the initialization dialog's four outputs to a window message. Sink description
    // and auto-start state pass through. CriticalError and Finished both become InitializationMsg,
    // with Error or Done.
    init_dialog_ = vuq_ui_components::launch<init_dialog::InitDialog>({}).forward(
        sender.input_sender(), [](init_dialog::InitDialogOutput out) -> UIModelMsg {
            using O = init_dialog::InitDialogOutput;
            return std::move(out).visit(vuq_ui_components::Overloaded{
                [](O::AvailableOutSinkReady&& ready) -> UIModelMsg {
                    return UIModelMsg::OutSinkDescriptionReady{std::move(ready.description)};
                },
                [](O::AutoStartEnabled&& state) -> UIModelMsg { return UIModelMsg::AutoStartChanged{state.enabled}; },
                [](O::CriticalError&& failed) -> UIModelMsg {
                    return UIModelMsg::InitializationMsg{InitializationResult{
                        InitializationResult::Error{std::move(failed.log_file), std::move(failed.error)}}};
                },
                [](O::Finished&&) -> UIModelMsg {
                    return UIModelMsg::InitializationMsg{InitializationResult{InitializationResult::Done{}}};
                },
            });
        });
    gtk_window_set_transient_for(GTK_WINDOW(init_dialog_.root()), window);

    build_dialogs(sender);

    // Asks the service for capture devices whenever an editor needs fresh ones.
    device_worker_ = vuq_ui_components::launch<devices_worker::DeviceWorker>({}).detach();

    // Connects the close guard to the window so that a close attempt is delivered to update() as
    // CloseRequest.
    close_guard_.connect(window, sender.input_sender(), UIModelMsg{UIModelMsg::CloseRequest{}});

    // Loads stored preferences into the preferences window's model. A failure is only logged, and
    // the window size below comes from whatever the preferences hold after the attempt.
    if (auto loaded = preferences_window::data::version_manager::load(*preferences_window_.model().preferences());
        !loaded) {
        VUQ_WARN(kTarget, "Cannot load preferences: {}", loaded.error().full_text());
    }
    const auto size = preferences_window_.model().preferences()->window_size;
    gtk_window_set_title(window, "VUQ Roraravu");
    gtk_window_set_default_size(window, size.width, size.height);

    build_view(sender);
}

void UIModel::build_dialogs(const Sender& sender) {
    GtkWindow* window = GTK_WINDOW(widgets_.window);
    // Asked when closing with unsaved changes. Cancel does nothing, discard closes at once, and
    // save (the default) saves and then closes.
    widgets_.save_changes_dialog = message_dialog(
        window, "dialog-save-cnf-title", "dialog-save-cnf-body",
        {{"cancel", "dialog-save-cnf-cancel", ADW_RESPONSE_DEFAULT, std::nullopt},
         {"discard", "dialog-save-cnf-discard", ADW_RESPONSE_DESTRUCTIVE, UIModelMsg{UIModelMsg::Close{}}},
         {"save", "dialog-save-cnf-save", ADW_RESPONSE_SUGGESTED, UIModelMsg{UIModelMsg::SaveConfigurationAndClose{}}}},
        "save", "cancel", sender);

    build_about_window();

    // Starts with the initialization error title; set_error_title can change it for later errors.
    // Every output of the dialog becomes ErrorDialogClosePressed.
    error_dialog_ = vuq_ui_components::launch<error_dialog::ErrorDialog>(text("dialog-err-title-init"))
                        .forward(sender.input_sender(), [](error_dialog::ErrorDialogOutput) -> UIModelMsg {
                            return UIModelMsg::ErrorDialogClosePressed{};
                        });
    gtk_window_set_transient_for(GTK_WINDOW(error_dialog_.root()), window);

    // Detached: the test dialog sends nothing back to this window.
    test_dialog_ = vuq_ui_components::launch<test_dialog::TestDialog>({}).detach();
    gtk_window_set_transient_for(GTK_WINDOW(test_dialog_.root()), window);

    create_report_dialog_ = vuq_ui_components::launch<vuq_investigator::create_report_dialog::CreateReportDialog>(
                                {"VUQ Roraravu", "vuq_roraravu"})
                                .detach();

    // The import chooser opens an existing file and cannot create folders. The export chooser
    // saves to a file and may create folders. Each accepted path arrives through from_chooser.
    import_dialog_ = vuq_ui_components::launch<nd::OpenDialog>(
                         chooser_settings(window, "dialog-import-cnf-title", "dialog-import-cnf-cnf-files",
                                          "dialog-import-cnf-all-files", false))
                         .forward(sender.input_sender(),
                                  [](nd::FileDialogResponse response) { return from_chooser(std::move(response), true); });
    export_dialog_ = vuq_ui_components::launch<nd::SaveDialog>(
                         chooser_settings(window, "dialog-export-cnf-title", "dialog-export-cnf-cnf-files",
                                          "dialog-export-cnf-all-files", true))
                         .forward(sender.input_sender(), [](nd::FileDialogResponse response) {
                             return from_chooser(std::move(response), false);
                         });

    // Confirmation dialogs for switching auto start. Only the confirming response sends
    // EnableAutoStart or DisableAutoStart; cancel and Escape send nothing.
    widgets_.enable_auto_start_dialog = message_dialog(
        window, "dialog-enable-auto-start-title", "dialog-enable-auto-start-body",
        {{"cancel", "dialog-enable-auto-start-cancel", ADW_RESPONSE_DEFAULT, std::nullopt},
         {"enable", "dialog-enable-auto-start-enable", ADW_RESPONSE_SUGGESTED, UIModelMsg{UIModelMsg::EnableAutoStart{}}}},
        "enable", "cancel", sender);
    widgets_.disable_auto_start_dialog = message_dialog(
        window, "dialog-disable-auto-start-title", "dialog-disable-auto-start-body",
        {{"cancel", "dialog-disable-auto-start-cancel", ADW_RESPONSE_DEFAULT, std::nullopt},
         {"disable", "dialog-disable-auto-start-disable", ADW_RESPONSE_DESTRUCTIVE,
          UIModelMsg{UIModelMsg::DisableAutoStart{}}}},
        "disable", "cancel", sender);
}

// The about window is built once. It is hidden on close so it can be presented again, and is
// destroyed with the main window.
void UIModel::build_about_window() {
    auto* about = ADW_ABOUT_WINDOW(adw_about_window_new());
    gtk_window_set_transient_for(GTK_WINDOW(about), GTK_WINDOW(widgets_.window));
    gtk_window_set_modal(GTK_WINDOW(about), TRUE);
    gtk_window_set_hide_on_close(GTK_WINDOW(about), TRUE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(about), TRUE);
    adw_about_window_set_application_name(about, "VUQ Roraravu");
    adw_about_window_set_application_icon(about, "com.tarvelo.vuq.roraravu");
    adw_about_window_set_version(about, "3.2.1");
    adw_about_window_set_website(about, about::kWebsite);
    adw_about_window_set_copyright(about, about::kCopyright);
    // The EULA section is added only when the terms convert to Pango markup. Otherwise the error
    // is logged and the about window shows no legal section.
    if (auto markup = about::terms_markup(); markup) {
        adw_about_window_add_legal_section(about, "EULA", nullptr, GTK_LICENSE_CUSTOM, markup->c_str());
    } else {
        VUQ_ERROR(kTarget, "Cannot convert EULA to pango markup: {}", markup.error().full_text());
    }
    widgets_.about_window = about;
}

void UIModel::build_view(const Sender& sender) {
    // The licences dialog reads the notice files once, now; the menu presents it.
    third_party_licenses_dialog_ =
        vuq_ui_components::launch<vuq_ui_components::third_party_licenses_dialog::model::ThirdPartyLicensesComponentModel>({})
            .detach();
    gtk_window_set_transient_for(GTK_WINDOW(third_party_licenses_dialog_.root()), GTK_WINDOW(widgets_.window));

    // Window content, top to bottom: header bar, then the toast overlay holding the page stack, so
    // toasts float above every page.
    GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);

    GtkWidget* header = adw_header_bar_new();
    GtkWidget* menu_button = gtk_menu_button_new();
    gtk_menu_button_set_icon_name(GTK_MENU_BUTTON(menu_button), "menu");
    GMenuModel* menu = main_menu();
    gtk_menu_button_set_popover(GTK_MENU_BUTTON(menu_button), gtk_popover_menu_new_from_model(menu));
    // The popover holds the menu, so the reference returned by main_menu is released here.
    g_object_unref(menu);
    adw_header_bar_pack_end(ADW_HEADER_BAR(header), menu_button);
    gtk_box_append(GTK_BOX(content), header);
    widgets_.menu_button = menu_button;

    widgets_.toast_overlay = ADW_TOAST_OVERLAY(adw_toast_overlay_new());
    gtk_box_append(GTK_BOX(content), GTK_WIDGET(widgets_.toast_overlay));

    GtkWidget* stack = gtk_stack_new();
    gtk_widget_set_hexpand(stack, TRUE);
    gtk_widget_set_vexpand(stack, TRUE);
    gtk_widget_set_margin_top(stack, 8);
    gtk_widget_set_margin_bottom(stack, 8);
    gtk_widget_set_margin_start(stack, 8);
    gtk_widget_set_margin_end(stack, 8);
    // Not homogeneous, so the stack's size follows its visible page rather than the largest of the
    // three.
    gtk_stack_set_hhomogeneous(GTK_STACK(stack), FALSE);
    gtk_stack_set_vhomogeneous(GTK_STACK(stack), FALSE);
    widgets_.stack = GTK_STACK(stack);
    adw_toast_overlay_set_child(widgets_.toast_overlay, stack);

    GtkWidget* overview = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    widgets_.overview_page = overview;

    GtkWidget* toolbar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_hexpand(toolbar, TRUE);
    gtk_widget_add_css_class(toolbar, "toolbar");
    // One toolbar button. `kept` points at the widgets_ field that receives the created button.
    struct Entry {
        const char* label;
        const char* icon;
        const char* tooltip;
        UIModelMsg message;
        GtkWidget** kept;
    };
    // Left to right: save, reload, export, import and test, each sending its message when clicked.
    Entry entries[] = {
        {"toolbar-save-configuration", "save-regular", "toolbar-save-configuration-tooltip",
         UIModelMsg::SaveConfiguration{}, &widgets_.save_button},
        {"toolbar-reload-configuration", "arrow-clockwise-regular", "toolbar-reload-configuration-tooltip",
         UIModelMsg::LoadConfiguration{false}, &widgets_.reload_button},
        {"toolbar-export-configuration", "up", "toolbar-export-configuration-tooltip", UIModelMsg::OpenExportDialog{},
         &widgets_.export_button},
        {"toolbar-import-configuration", "down", "toolbar-import-configuration-tooltip", UIModelMsg::OpenImportDialog{},
         &widgets_.import_button},
        {"toolbar-test-configuration", "test", "toolbar-test-configuration-tooltip", UIModelMsg::OpenTestDialog{},
         &widgets_.test_button},
    };
    for (auto& entry : entries) {
        ToolButton made = tool_button(entry.label, entry.icon, entry.tooltip);
        // The entry's message is moved out; the entry is not read again after this loop.
        send_on(made.button, "clicked", sender, std::move(entry.message));
        gtk_box_append(GTK_BOX(toolbar), made.button);
        *entry.kept = made.button;
    }
    // The expanding spacer pushes the auto-start button to the toolbar's right edge.
    GtkWidget* spacer = gtk_separator_new(GTK_ORIENTATION_HORIZONTAL);
    gtk_widget_set_hexpand(spacer, TRUE);
    gtk_widget_add_css_class(spacer, "spacer");
    gtk_box_append(GTK_BOX(toolbar), spacer);
    // The auto-start button has neither label nor tooltip here and starts hidden.
    ToolButton auto_start = tool_button(nullptr, "task", nullptr);
    send_on(auto_start.button, "clicked", sender, UIModelMsg::AutoStartBtnPressed{});
    gtk_widget_set_visible(auto_start.button, FALSE);
    gtk_box_append(GTK_BOX(toolbar), auto_start.button);
    widgets_.auto_start_button = auto_start.button;
    widgets_.auto_start_content = auto_start.content;
    gtk_box_append(GTK_BOX(overview), toolbar);

    GtkWidget* separator = gtk_separator_new(GTK_ORIENTATION_HORIZONTAL);
    gtk_widget_set_hexpand(separator, TRUE);
    gtk_box_append(GTK_BOX(overview), separator);

    // The source list on the left, the output settings on the right.
    GtkWidget* columns = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_box_set_homogeneous(GTK_BOX(columns), FALSE);
    // The source list is built from the configuration's sources, and each of its outputs arrives
    // wrapped as UIModelMsg::Sources.
    sources_ = vuq_ui_components::launch<sources::model::Sources>(configuration_.sources())
                   .forward(sender.input_sender(), [](sources::SourcesOutput out) -> UIModelMsg {
                       return UIModelMsg::Sources{std::move(out)};
                   });
    widgets_.sources_column = scrolled(sources_.widget());
    // Detached, so the output settings component sends nothing to this window.
    output_element_ = vuq_ui_components::launch<output_element::model::OutputElement>(
                          configuration_.record_file_properties())
                          .detach();
    widgets_.output_column = scrolled(output_element_.widget());
    gtk_widget_set_hexpand(widgets_.sources_column, TRUE);
    gtk_widget_set_hexpand(widgets_.output_column, TRUE);
    GtkWidget* divider = gtk_separator_new(GTK_ORIENTATION_VERTICAL);
    gtk_widget_set_vexpand(divider, TRUE);
    gtk_box_append(GTK_BOX(columns), widgets_.sources_column);
    gtk_box_append(GTK_BOX(columns), divider);
    gtk_box_append(GTK_BOX(columns), widgets_.output_column);
    gtk_box_append(GTK_BOX(overview), columns);

    // The overview is the first page added and the one shown at start.
    gtk_stack_add_child(widgets_.stack, overview);
    gtk_stack_set_visible_child(widgets_.stack, overview);

    // The editor starts with no source. Next goes on to the probe with the edited source; Cancel
    // returns to the overview, sliding right.
    source_edit_ = vuq_ui_components::launch<source_edit::model::SourceEdit>(std::nullopt)
                       .forward(sender.input_sender(), [](source_edit::SourceEditOutput out) -> UIModelMsg {
                           using O = source_edit::SourceEditOutput;
                           return std::move(out).visit(vuq_ui_components::Overloaded{
                               [](O::Next&& next) -> UIModelMsg { return UIModelMsg::SourceProbe{std::move(next.source)}; },
                               [](O::Cancel&&) -> UIModelMsg {
                                   return UIModelMsg::ChangeToPageOverview{StackTransition::SlideRight};
                               },
                           });
                       });
    // Many streams make a long page.
    edit_page_ = scrolled(source_edit_.widget());
    gtk_stack_add_child(widgets_.stack, edit_page_);

    // Probe outputs: Cancel returns to the editor page, Ok carries the accepted source to
    // SourceAddOrChange, and a report request opens the report dialog.
    source_probe_ = vuq_ui_components::launch<source_probe::model::SourceProbe>({}).forward(
        sender.input_sender(), [](source_probe::SourceProbeOutput out) -> UIModelMsg {
            using O = source_probe::SourceProbeOutput;
            return std::move(out).visit(vuq_ui_components::Overloaded{
                [](O::Cancel&&) -> UIModelMsg { return UIModelMsg::BackToPageEditSource{}; },
                [](O::Ok&& ok) -> UIModelMsg { return UIModelMsg::SourceAddOrChange{std::move(ok.source)}; },
                [](O::OpenReportDialog&&) -> UIModelMsg { return UIModelMsg::OpenReportDialog{}; },
            });
        });
    // Unlike the editor page, the probe page is added without a scrolled window around it.
    probe_page_ = source_probe_.widget();
    gtk_stack_add_child(widgets_.stack, probe_page_);

    // Content is set once every page exists, then the "win" actions are installed on the window.
    adw_application_window_set_content(widgets_.window, content);
    add_actions(GTK_WIDGET(widgets_.window), sender);

    // A horizontal size group keeps the source and output columns at the same width.
    GtkSizeGroup* same_width = gtk_size_group_new(GTK_SIZE_GROUP_HORIZONTAL);
    gtk_size_group_add_widget(same_width, widgets_.sources_column);
    gtk_size_group_add_widget(same_width, widgets_.output_column);
    g_object_unref(same_width);  // the widgets keep it
}

}  // namespace vuq_roraravu::ui::model
