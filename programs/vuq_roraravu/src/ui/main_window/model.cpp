/*
 * Keeps the main window's state and answers its messages: update handles user actions, asking
 * child components through emit and spawning background commands for file and service work, and
 * update_cmd handles their results. Service requests run one at a time: may_request sets
 * request_running_, and ran clears it when the reply arrives. configuration_ is the edited
 * configuration and saved_configuration_ the last one known to be stored; both are compared after
 * upgrade, and a difference makes closing ask about saving. Errors go to the error dialog, mostly
 * with a title set first.
 */
#include "ui/main_window/model.hpp"

#include "localization/localization.hpp"
#include "roraravuservice/requests.hpp"
#include "ui/shared_state.hpp"
#include "ui/widget_helpers/widget_helpers.hpp"

#include "vuq_base/logging.hpp"

#include <adwaita.h>
#include <gtk/gtk.h>

namespace vuq_roraravu::ui::model {

namespace {

namespace rs = roraravuservice;
using vuq_base::Error;

constexpr std::string_view kTarget = "vuq_roraravu::ui::model";
constexpr const char* kExportName = "vuq_roraravu.config";

std::string text(const char* attribute) { return localization::language_loader().get_attr("main", attribute); }

}  // namespace

// The edited source is skipped by key, so editing the one source with a video encoder does not
// count it against itself; a null edited skips none.
bool other_source_has_video_encoder(const SourceList& list, const configuration::source::SourceModel* edited) {
    // The element list is read once for the whole loop.
    auto available = ELEMENT_DESCRIPTIONS.read();
    for (const auto& source : list) {
        if (edited != nullptr && source->key == edited->key) continue;
        if (configuration::element_description::has_video_encoder(*source, *available)) return true;
    }
    return false;
}

// When the new or changed source has a video encoder and another source already has one, the list
// first goes through widget_helpers::remove_video_sources with the edited source. An edited source
// is then overwritten in its shared cell, which the list holds too; a new one is appended.
void add_or_change_source(SourceList& list, const SourceHandle& edited, const Source& source) {
    const bool video = configuration::element_description::has_video_encoder(source, *ELEMENT_DESCRIPTIONS.read());
    if (video && other_source_has_video_encoder(list, edited.get())) {
        widget_helpers::remove_video_sources(list, edited.get());
    }
    if (edited) {
        *edited = configuration::source::from_common_source(source);
    } else {
        list.push_back(std::make_shared<configuration::source::SourceModel>(
            configuration::source::from_common_source(source)));
    }
}

UIModel::~UIModel() = default;

ConfigurationData UIModel::current_configuration() const {
    // Upgraded here as saved_configuration_ is at load, so the comparison on close weighs like
    // with like.
    return roraravu_common::configuration::cnf::upgrade(configuration_.to_configuration_data());
}

void UIModel::set_error_title(const char* attribute) {
    error_dialog_.emit(error_dialog::ErrorDialogMsg::SetTitle{text(attribute)});
}

void UIModel::show_error(std::optional<std::filesystem::path> log_file, Error error) {
    error_dialog_.emit(error_dialog::ErrorDialogMsg::ShowError{std::move(log_file), std::move(error)});
}

void UIModel::show_toast(const std::string& message) {
    // A toast's title is markup.
    gchar* escaped = g_markup_escape_text(message.c_str(), -1);
    AdwToast* toast = adw_toast_new(escaped);
    g_free(escaped);
    // The toast goes after 5 seconds.
    adw_toast_set_timeout(toast, 5);
    adw_toast_overlay_add_toast(widgets_.toast_overlay, toast);
}

// Allows one service request at a time: a true return sets the flag, and the reply's ran clears
// it.
bool UIModel::may_request() {
    if (request_running_) {
        // Nothing is done, and the user is told so instead of a button that seems to work.
        show_toast(text("service-busy"));
        return false;
    }
    request_running_ = true;
    return true;
}

template <class T>
std::optional<UIModel::Answered<T>> UIModel::ran(Reply<vuq_base::Result<T>>&& reply) {
    // Cleared first, whatever the reply, so a failed or busy request never blocks the next one.
    request_running_ = false;
    using R = Reply<vuq_base::Result<T>>;
    if (auto* answered = reply.template get_if<typename R::Answered>()) return std::move(*answered);
    if (auto* failed = reply.template get_if<typename R::NotStarted>()) {
        // A request that never started has no service log to offer.
        show_error(std::nullopt, std::move(failed->error));
    } else {
        // Another task talks to the service: nothing was sent.
        show_toast(text("service-busy"));
    }
    // nullopt tells the caller the error or toast is already shown and it should stop.
    return std::nullopt;
}

void UIModel::show_request_error(const char* title_attribute, std::filesystem::path log_file, Error error) {
    set_error_title(title_attribute);
    show_error(std::move(log_file), std::move(error));
}

void UIModel::refresh_auto_start_button() {
    // An unknown state gives an empty label and a hidden button; the label offers the opposite of
    // the current state.
    const char* label = auto_start_ == AutoStart::Disabled  ? "toolbar-auto-start-enable"
                        : auto_start_ == AutoStart::Enabled ? "toolbar-auto-start-disable"
                                                            : nullptr;
    adw_button_content_set_label(ADW_BUTTON_CONTENT(widgets_.auto_start_content), label ? text(label).c_str() : "");
    gtk_widget_set_visible(widgets_.auto_start_button, auto_start_ != AutoStart::Unknown);
}

void UIModel::configuration_replaced() {
    // The source list and the output settings show the model's cells.
    VUQ_DEBUG(kTarget, "Configuration replaced: {} sources", configuration_.sources()->size());
    sources_.emit(sources::SourcesMsg::SourcesChanged{});
    output_element_.emit(output_element::OutputElementMsg::RecordFilePropertiesChanged{});
}

void UIModel::show_page(GtkWidget* page, StackTransition transition) {
    // The StackTransition value is handed to GTK as its transition type by a plain cast.
    gtk_stack_set_transition_type(widgets_.stack, static_cast<GtkStackTransitionType>(transition));
    // Pages of components that are not built yet are not there: the overview stays.
    if (page != nullptr) gtk_stack_set_visible_child(widgets_.stack, page);
}

void UIModel::close_request(const Sender& sender) {
    // Cleared so a save started from elsewhere later does not close the window.
    save_and_close_ = false;
    // Closing (or the end of the program) already waits for a test recording to stop: asked again,
    // the user does not want to wait. The changes were answered for then, or the program ends.
    if (test_dialog::ending_tests()) return close();
    // With no stored configuration known, as after a failed load, any state counts as changed.
    const bool changed = !saved_configuration_ || *saved_configuration_ != current_configuration();
    if (changed) {
        // After a failed load the user is told what a save does with the stored file.
        const char* body = load_failed_ ? "dialog-save-cnf-body-unreadable" : "dialog-save-cnf-body";
        adw_message_dialog_set_body(widgets_.save_changes_dialog, text(body).c_str());
        gtk_window_present(GTK_WINDOW(widgets_.save_changes_dialog));
    } else {
        // Nothing changed: the window closes through the Close message.
        sender.input(UIModelMsg::Close{});
    }
}

void UIModel::close() {
    // The window's default size follows the user's resizing and is what the next start sets; the
    // allocated size leaves out the frame drawn around the window, so the window would shrink by
    // that much at every start.
    int width = 0, height = 0;
    gtk_window_get_default_size(GTK_WINDOW(widgets_.window), &width, &height);
    // A default size of zero or less falls back to the size the window has now.
    if (width <= 0) width = gtk_widget_get_width(GTK_WIDGET(widgets_.window));
    if (height <= 0) height = gtk_widget_get_height(GTK_WIDGET(widgets_.window));
    // The size is written into the preferences model before the window closes.
    auto preferences = preferences_window_.model().preferences();
    preferences->window_size.width = width;
    preferences->window_size.height = height;
    // A test recording under way is stopped first, as Stop does, so its last file is finished; the
    // window closes once it has ended, or when the bound has passed (the end of the test dialog
    // then kills its child). Closing a window that went meanwhile does nothing.
    test_dialog::end_tests_then(test_dialog::kEndOfRunLimit, [guard = close_guard_]() mutable { guard.close(); });
}

void UIModel::update(UIModelMsg msg, const Sender& sender) {
    using M = UIModelMsg;
    msg.visit(vuq_ui_components::Overloaded{
        [&](M::NoOperation) {},
        [&](M::InitializationMsg& init) {
            // initialized_ stays false, so closing this error closes the window.
            if (auto* failed = init.result.get_if<InitializationResult::Error>()) {
                show_error(std::move(failed->log_file), std::move(failed->error));
                return;
            }
            initialized_ = true;
            // The configuration is loaded only after the start-up checks succeeded.
            sender.input(M::LoadConfiguration{false});
        },
        [&](M::CloseRequest) { close_request(sender); },
        [&](M::Close) { close(); },
        [&](M::SaveConfigurationAndClose) {
            // After a successful save, update_cmd sends CloseRequest again; the configuration then
            // matches, so the window closes.
            save_and_close_ = true;
            sender.input(M::SaveConfiguration{});
        },
        [&](M::OpenPreferences) { preferences_window_.emit(preferences_window::PreferencesWindowMsg::Show{}); },
        [&](M::OpenTestDialog) {
            // The test dialog gets its own copy of the configuration as it is now.
            test_dialog_.emit(test_dialog::TestDialogMsg::Start{Configuration(current_configuration())});
        },
        [&](M::OpenEnableAutoStartDialog) { gtk_window_present(GTK_WINDOW(widgets_.enable_auto_start_dialog)); },
        [&](M::OpenDisableAutoStartDialog) { gtk_window_present(GTK_WINDOW(widgets_.disable_auto_start_dialog)); },
        [&](M::OpenImportDialog) { import_dialog_.emit(vuq_ui_components::native_dialogs::OpenDialogMsg::Open{}); },
        [&](M::OpenExportDialog) {
            export_dialog_.emit(vuq_ui_components::native_dialogs::SaveDialogMsg::SaveAs{kExportName});
        },
        // Files are read and written in background jobs: a slow disk, or a named pipe, never
        // holds up the window.
        [&](M::ImportConfiguration& import) {
            // The path is moved into the job, which runs apart from this handler.
            sender.spawn_command([path = std::move(import.path)]() -> UIModelCmd {
                return UIModelCmd::ImportConfiguration{Configuration::load(path)};
            });
        },
        [&](M::ExportConfiguration& export_to) {
            // The document is taken as it is now, so later edits do not change what is exported.
            sender.spawn_command([document = configuration_.to_configuration_data(),
                                  path = std::move(export_to.path)]() -> UIModelCmd {
                return UIModelCmd::ExportConfiguration{document.save(path, vuq_base::files::Target::AnyFile)};
            });
        },
        [&](M::LoadConfiguration) {
            // The flag from may_request is cleared in update_cmd through ran.
            if (!may_request()) return;
            sender.spawn_command([]() -> UIModelCmd {
                return UIModelCmd::LoadConfiguration{rs::with_shared_service(
                    kRequestLimit, [](rs::RoraravuProcessIO& io, rs::Limit limit) {
                        return rs::load_configuration(io, limit);
                    })};
            });
        },
        [&](M::SaveConfiguration) {
            if (!may_request()) return;
            // The data sent is also kept as pending_save_, so on success saved_configuration_ is
            // what was stored even if the user edited meanwhile.
            ConfigurationData data = current_configuration();
            sender.spawn_command([document = Configuration(data)]() mutable -> UIModelCmd {
                return UIModelCmd::SaveConfiguration{rs::with_shared_service(
                    kRequestLimit, [&](rs::RoraravuProcessIO& io, rs::Limit limit) {
                        return rs::save_configuration(io, std::move(document), limit);
                    })};
            });
            pending_save_ = std::move(data);
        },
        [&](M::OpenReportDialog) {
            create_report_dialog_.emit(vuq_investigator::create_report_dialog::CreateReportDialogMsg::Present{
                vuq_ui_components::WidgetRef(GTK_WIDGET(widgets_.window))});
        },
        [&](M::OpenAboutDialog) { gtk_window_present(GTK_WINDOW(widgets_.about_window)); },
        [&](M::OpenThirdPartyLicensesDialog) { gtk_window_present(GTK_WINDOW(third_party_licenses_dialog_.root())); },
        [&](M::ChangeToPageOverview& change) { show_page(widgets_.overview_page, change.transition); },
        [&](M::BackToPageEditSource) { show_page(edit_page_, StackTransition::SlideRight); },
        [&](M::SourceAddOrChange& change) {
            // Writes into the edited source's cell when one is set, else appends, then clears the
            // edit.
            add_or_change_source(*configuration_.sources(), edited_source_, change.source);
            edited_source_.reset();
            configuration_replaced();
            show_page(widgets_.overview_page, StackTransition::SlideRight);
        },
        [&](M::Sources& sources) {
            using O = sources::SourcesOutput;
            sources.output.visit(vuq_ui_components::Overloaded{
                [&](O::Add) {
                    edited_source_.reset();
                    source_edit_.emit(source_edit::SourceEditMsg::New{
                        other_source_has_video_encoder(*configuration_.sources(), nullptr)});
                    show_page(edit_page_, StackTransition::SlideLeft);
                },
                [&](O::Edit& edit) {
                    const std::size_t index = edit.index.current_index();
                    auto& list = *configuration_.sources();
                    // An index past the list's end, as after a change meanwhile, is ignored.
                    if (index >= list.size()) return;
                    // The handle shares the list's cell, so SourceAddOrChange later writes into
                    // the list itself.
                    edited_source_ = list[index];
                    source_edit_.emit(source_edit::SourceEditMsg::Edit{
                        other_source_has_video_encoder(list, edited_source_.get()),
                        configuration::source::to_common_source(*edited_source_)});
                    show_page(edit_page_, StackTransition::SlideLeft);
                },
                [&](O::Remove& remove) {
                    const std::size_t index = remove.index.current_index();
                    auto& list = *configuration_.sources();
                    if (index >= list.size()) return;
                    // The index was checked above, so the erase stays inside the list.
                    list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
                    configuration_replaced();
                },
            });
        },
        [&](M::SourceProbe& probe) {
            source_probe_.emit(source_probe::SourceProbeMsg::Probe{std::move(probe.source)});
            show_page(probe_page_, StackTransition::SlideLeft);
        },
        [&](M::AutoStartChanged& changed) {
            auto_start_ = changed.enabled ? AutoStart::Enabled : AutoStart::Disabled;
            refresh_auto_start_button();
        },
        [&](M::OutSinkDescriptionReady& ready) {
            output_element_.emit(output_element::OutputElementMsg::SetSinkDescription{std::move(ready.description)});
        },
        [&](M::ConfigurationLoaded) {
            // Only the first load can open the source editor for an empty configuration; later
            // loads only refresh the auto-start button.
            if (!configuration_loaded_) {
                configuration_loaded_ = true;
                // An empty configuration starts with the source editor, once there is one.
                if (configuration_.sources()->empty()) {
                    source_edit_.emit(source_edit::SourceEditMsg::New{false});
                    show_page(edit_page_, StackTransition::SlideLeft);
                }
            }
            refresh_auto_start_button();
        },
        [&](M::ErrorDialogClosePressed) {
            // Without a finished start-up the window closes; after a failed load the model goes on
            // as if loaded, so an empty configuration still opens the editor.
            if (!initialized_) {
                sender.input(M::Close{});
            } else if (!configuration_loaded_) {
                sender.input(M::ConfigurationLoaded{});
            }
        },
        [&](M::AutoStartBtnPressed) {
            // An unknown state opens neither dialog.
            if (auto_start_ == AutoStart::Enabled) sender.input(M::OpenDisableAutoStartDialog{});
            if (auto_start_ == AutoStart::Disabled) sender.input(M::OpenEnableAutoStartDialog{});
        },
        [&](M::EnableAutoStart) {
            if (!may_request()) return;
            sender.spawn_command([]() -> UIModelCmd {
                return UIModelCmd::EnableAutoStart{rs::with_shared_service(
                    kRequestLimit,
                    [](rs::RoraravuProcessIO& io, rs::Limit limit) { return rs::set_auto_start(io, true, limit); })};
            });
        },
        [&](M::DisableAutoStart) {
            if (!may_request()) return;
            sender.spawn_command([]() -> UIModelCmd {
                return UIModelCmd::DisableAutoStart{rs::with_shared_service(
                    kRequestLimit,
                    [](rs::RoraravuProcessIO& io, rs::Limit limit) { return rs::set_auto_start(io, false, limit); })};
            });
        },
    });
}

void UIModel::update_cmd(CommandOutput cmd, const Sender& sender) {
    using C = UIModelCmd;
    cmd.visit(vuq_ui_components::Overloaded{
        [&](C::LoadConfiguration& loaded) {
            auto answered = ran(std::move(loaded.reply));
            if (!answered) return;
            auto& result = answered->cmd;
            // The stored configuration could not be read: the close dialog says so until a save.
            load_failed_ = !result;
            if (!result) {
                return show_request_error("dialog-err-title-cnf-load", answered->log_file, std::move(result.error()));
            }
            configuration_.load_from(*result);
            // Stored upgraded so the comparison on close matches current_configuration.
            saved_configuration_ = roraravu_common::configuration::cnf::upgrade(std::move(*result));
            configuration_replaced();
            // Sent as a message so the first-load handling in update runs.
            sender.input(UIModelMsg::ConfigurationLoaded{});
        },
        [&](C::SaveConfiguration& saved) {
            // Taken before ran so it is cleared whatever the reply; on failure
            // saved_configuration_ keeps the older state.
            std::optional<ConfigurationData> sent = std::exchange(pending_save_, std::nullopt);
            auto answered = ran(std::move(saved.reply));
            if (!answered) return;
            if (!answered->cmd) {
                return show_request_error("dialog-err-title-cnf-save", answered->log_file,
                                          std::move(answered->cmd.error()));
            }
            load_failed_ = false;
            saved_configuration_ = std::move(sent);
            // Only a save started from the close dialog goes on to close.
            if (save_and_close_) sender.input(UIModelMsg::CloseRequest{});
        },
        [&](C::EnableAutoStart& enabled) {
            auto answered = ran(std::move(enabled.reply));
            if (!answered) return;
            if (!answered->cmd) {
                return show_request_error("dialog-err-title-enable-auto-start", answered->log_file,
                                          std::move(answered->cmd.error()));
            }
            sender.input(UIModelMsg::AutoStartChanged{true});
        },
        [&](C::ImportConfiguration& imported) {
            // Import errors come from the local file, so no service log is offered.
            if (!imported.result) {
                set_error_title("dialog-err-title-cnf-import");
                return show_error(std::nullopt,
                                  std::move(imported.result.error()).context("Cannot import configuration file"));
            }
            // Not saved: closing afterwards asks.
            configuration_.load_from(std::move(*imported.result));
            // saved_configuration_ is left as it was, so the imported state counts as changed.
            configuration_replaced();
        },
        [&](C::ExportConfiguration& exported) {
            if (!exported.result) {
                set_error_title("dialog-err-title-cnf-export");
                return show_error(std::nullopt,
                                  std::move(exported.result.error()).context("Cannot export configuration file"));
            }
            // A successful export is only confirmed by a toast.
            show_toast(text("export-cnf-successfully"));
        },
        [&](C::DisableAutoStart& disabled) {
            auto answered = ran(std::move(disabled.reply));
            if (!answered) return;
            if (!answered->cmd) {
                return show_request_error("dialog-err-title-disable-auto-start", answered->log_file,
                                          std::move(answered->cmd.error()));
            }
            sender.input(UIModelMsg::AutoStartChanged{false});
        },
    });
    // Runs after every command, whatever its result.
    refresh_auto_start_button();
}

}  // namespace vuq_roraravu::ui::model
