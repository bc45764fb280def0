#pragma once
// The main window: the root component of the front end. It owns the edited configuration, the copy
// last loaded from or saved to the service, and the auto-start state; it creates every child
// component and dialog and routes their outputs; it is the only place that asks the service to
// load or save the configuration or to switch auto start, one request at a time through the shared
// service client.
//
// The configuration counts as saved only once the service has confirmed a save (or after a load);
// closing with changes asks whether to save them. The window closes once a test recording under
// way has been stopped, so its last file is finished (bounded); closing again meanwhile does not
// wait. Import and export work on files directly, in background jobs like the service requests.
//
// Its widgets are built in widget.cpp; the update is model.cpp.

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "configuration/cnf.hpp"
#include "misc/close_request_guard.hpp"
#include "ui/devices_worker/devices_worker.hpp"
#include "ui/error_dialog/error_dialog.hpp"
#include "ui/init_dialog/init_dialog.hpp"
#include "ui/messages/ui_model.hpp"
#include "ui/output_element/model.hpp"
#include "ui/preferences_window/model.hpp"
#include "ui/source_edit/model.hpp"
#include "ui/source_probe/model.hpp"
#include "ui/sources/model.hpp"
#include "ui/test_dialog/test_dialog.hpp"
#include "vuq_investigator/create_report_dialog/create_report_dialog.hpp"
#include "vuq_ui_components/component.hpp"
#include "vuq_ui_components/native_dialogs.hpp"
#include "vuq_ui_components/third_party_licenses_dialog/model.hpp"

typedef struct _AdwAboutWindow AdwAboutWindow;
typedef struct _AdwApplicationWindow AdwApplicationWindow;
typedef struct _AdwMessageDialog AdwMessageDialog;
typedef struct _AdwToastOverlay AdwToastOverlay;
typedef struct _GtkStack GtkStack;

namespace vuq_roraravu::ui::model {

using ConfigurationData = v4::cnf::ConfigurationData;
using configuration::cnf::SourceList;
using configuration::source::SourceHandle;

enum class AutoStart { Unknown, Disabled, Enabled };

// Whether a source of `list` other than those with the edited source's key (any source, without
// one) has a video encoder among ELEMENT_DESCRIPTIONS.
bool other_source_has_video_encoder(const SourceList& list, const configuration::source::SourceModel* edited);

// Stores the source the probe accepted: written into `edited` in place (it keeps its position),
// else appended. When the source has a video encoder and another source has one too, every other
// source with a video encoder leaves the list first, so only one video stream is recorded; the
// edited source stays, with its new content.
void add_or_change_source(SourceList& list, const SourceHandle& edited, const Source& source);

// How long one request of the main window waits for the service.
inline constexpr auto kRequestLimit = std::chrono::seconds(60);

class UIModel {
public:
    using Init = std::monostate;
    using Input = UIModelMsg;
    using Output = vuq_ui_components::NoMessage;
    using CommandOutput = UIModelCmd;
    using Root = AdwApplicationWindow;
    static constexpr std::string_view type_path = "vuq_roraravu::ui::model::UIModel";

    // A window of the main application (vuq_ui_components::main_application).
    static AdwApplicationWindow* init_root();
    UIModel(Init, AdwApplicationWindow* root, const vuq_ui_components::ComponentSender<UIModel>& sender);
    UIModel(const UIModel&) = delete;
    UIModel& operator=(const UIModel&) = delete;
    ~UIModel();

    void update(UIModelMsg msg, const vuq_ui_components::ComponentSender<UIModel>& sender);
    void update_cmd(CommandOutput cmd, const vuq_ui_components::ComponentSender<UIModel>& sender);

    // What the window shows, for whoever drives it from outside (tests, the screenshot tool).
    const configuration::cnf::GuiConfiguration& configuration() const { return configuration_; }
    const std::optional<ConfigurationData>& saved_configuration() const { return saved_configuration_; }
    AutoStart auto_start() const { return auto_start_; }
    bool initialized() const { return initialized_; }
    bool configuration_loaded() const { return configuration_loaded_; }
    // One of the window's requests is with the service.
    bool request_running() const { return request_running_; }

    struct Widgets {
        AdwApplicationWindow* window;
        AdwToastOverlay* toast_overlay;
        GtkStack* stack;
        GtkWidget* overview_page;
        GtkWidget* save_button;
        GtkWidget* reload_button;
        GtkWidget* export_button;
        GtkWidget* import_button;
        GtkWidget* auto_start_button;
        GtkWidget* auto_start_content;
        GtkWidget* menu_button;
        GtkWidget* test_button;
        GtkWidget* sources_column;
        GtkWidget* output_column;
        AdwMessageDialog* save_changes_dialog;
        AdwMessageDialog* enable_auto_start_dialog;
        AdwMessageDialog* disable_auto_start_dialog;
        AdwAboutWindow* about_window;
    };
    const Widgets& widgets() const { return widgets_; }

    const vuq_ui_components::Controller<preferences_window::PreferencesWindow>& preferences_window() const {
        return preferences_window_;
    }
    const vuq_ui_components::Controller<init_dialog::InitDialog>& init_dialog() const { return init_dialog_; }
    const vuq_ui_components::Controller<error_dialog::ErrorDialog>& error_dialog() const { return error_dialog_; }
    const vuq_ui_components::Controller<test_dialog::TestDialog>& test_dialog() const { return test_dialog_; }
    const vuq_ui_components::Controller<vuq_ui_components::native_dialogs::OpenDialog>& import_dialog() const {
        return import_dialog_;
    }
    const vuq_ui_components::Controller<vuq_ui_components::native_dialogs::SaveDialog>& export_dialog() const {
        return export_dialog_;
    }
    const vuq_ui_components::Controller<output_element::model::OutputElement>& output_element() const {
        return output_element_;
    }
    const vuq_ui_components::Controller<vuq_investigator::create_report_dialog::CreateReportDialog>&
    create_report_dialog() const {
        return create_report_dialog_;
    }
    const vuq_ui_components::Controller<
        vuq_ui_components::third_party_licenses_dialog::model::ThirdPartyLicensesComponentModel>&
    third_party_licenses_dialog() const {
        return third_party_licenses_dialog_;
    }

    const vuq_ui_components::Controller<sources::model::Sources>& sources() const { return sources_; }
    const vuq_ui_components::Controller<source_edit::model::SourceEdit>& source_edit() const { return source_edit_; }
    const vuq_ui_components::Controller<source_probe::model::SourceProbe>& source_probe() const {
        return source_probe_;
    }
    const vuq_ui_components::Controller<devices_worker::DeviceWorker>& device_worker() const { return device_worker_; }
    GtkWidget* edit_page() const { return edit_page_; }
    GtkWidget* probe_page() const { return probe_page_; }

private:
    using Sender = vuq_ui_components::ComponentSender<UIModel>;
    template <class T>
    using Answered = typename Reply<vuq_base::Result<T>>::Answered;

    // Whether the window may start a request to the service now: one at a time, since the
    // service serves one at a time; when one still runs, the user is told the service is busy.
    bool may_request();
    // The reply of a request that ran; none when it did not (another task had the service: the
    // user is told; no child could be started: the error is shown, under the title it has).
    template <class T>
    std::optional<Answered<T>> ran(Reply<vuq_base::Result<T>>&& reply);
    // Shows a failed request's error with the service's log file, under the operation's title.
    void show_request_error(const char* title_attribute, std::filesystem::path log_file, vuq_base::Error error);
    void show_error(std::optional<std::filesystem::path> log_file, vuq_base::Error error);
    void set_error_title(const char* attribute);
    void show_toast(const std::string& text);
    void refresh_auto_start_button();
    void configuration_replaced();
    void show_page(GtkWidget* page, StackTransition transition);
    void close_request(const Sender& sender);
    void close();
    ConfigurationData current_configuration() const;

    // Built by the view.
    void build_view(const Sender& sender);
    void build_dialogs(const Sender& sender);
    void build_about_window();

    std::optional<ConfigurationData> saved_configuration_;
    // What the running save request sent; it becomes saved_configuration_ once the service confirms.
    std::optional<ConfigurationData> pending_save_;
    // One of the window's requests is with the service (its reply has not come back yet).
    bool request_running_ = false;
    bool save_and_close_ = false;
    misc::CloseRequestGuard close_guard_;
    configuration::cnf::GuiConfiguration configuration_;
    SourceHandle edited_source_;
    bool initialized_ = false;
    bool configuration_loaded_ = false;
    // The last load of the stored configuration failed and nothing was saved since.
    bool load_failed_ = false;
    AutoStart auto_start_ = AutoStart::Unknown;

    // The source editor's and the probe's pages: none until those components exist.
    GtkWidget* edit_page_ = nullptr;
    GtkWidget* probe_page_ = nullptr;

    Widgets widgets_{};
    vuq_ui_components::Controller<preferences_window::PreferencesWindow> preferences_window_;
    vuq_ui_components::Controller<sources::model::Sources> sources_;
    vuq_ui_components::Controller<source_edit::model::SourceEdit> source_edit_;
    vuq_ui_components::Controller<source_probe::model::SourceProbe> source_probe_;
    vuq_ui_components::Controller<init_dialog::InitDialog> init_dialog_;
    vuq_ui_components::Controller<error_dialog::ErrorDialog> error_dialog_;
    vuq_ui_components::Controller<test_dialog::TestDialog> test_dialog_;
    vuq_ui_components::Controller<vuq_ui_components::native_dialogs::OpenDialog> import_dialog_;
    vuq_ui_components::Controller<vuq_ui_components::native_dialogs::SaveDialog> export_dialog_;
    vuq_ui_components::Controller<output_element::model::OutputElement> output_element_;
    vuq_ui_components::Controller<devices_worker::DeviceWorker> device_worker_;
    vuq_ui_components::Controller<vuq_investigator::create_report_dialog::CreateReportDialog> create_report_dialog_;
    vuq_ui_components::Controller<vuq_ui_components::third_party_licenses_dialog::model::ThirdPartyLicensesComponentModel>
        third_party_licenses_dialog_;
};

}  // namespace vuq_roraravu::ui::model
