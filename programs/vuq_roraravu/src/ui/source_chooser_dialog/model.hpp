#pragma once
// The window in which the user picks what a source records. Its first page lists the capture
// devices the device worker finds, asking for a fresh query about once a second while the window
// is shown ("Search in progress..." until there is one); its second page lists every source
// element the service offers, known elements first. Both pages group their rows into video, audio
// and other. Activating a row answers a complete, recordable source (default_source.hpp), for a
// device with the device's property values and the device itself; Escape or closing the window
// cancels. The source editor makes it once and shows it again and again; each showing starts on
// the Devices page.
//
//   auto chooser = launch<SourceChooserDialog>({}).forward(sender.input_sender(), ...);
//   gtk_window_set_transient_for(GTK_WINDOW(chooser.widget()), parent);
//   chooser.emit(SourceChooserDialogMsg::Show{});   // later Ok(source, device) or Cancel
//
// A row stays while its element or device stays the same: polling rebuilds nothing while nothing
// changes. Log target "vuq_roraravu::ui::source_chooser_dialog".

#include <memory>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "ui/messages/source_chooser_dialog.hpp"
#include "ui/source_chooser_dialog/default_source.hpp"
#include "ui/widget_helpers/owned_widget.hpp"

typedef struct _AdwPreferencesGroup AdwPreferencesGroup;
typedef struct _AdwPreferencesPage AdwPreferencesPage;
typedef struct _AdwPreferencesWindow AdwPreferencesWindow;

namespace vuq_roraravu::ui::source_chooser_dialog::model {

class SourceChooserDialog {
public:
    using Init = std::monostate;
    using Input = SourceChooserDialogMsg;
    using Output = SourceChooserDialogOutput;
    using CommandOutput = vuq_ui_components::NoMessage;
    using Root = AdwPreferencesWindow;
    static constexpr std::string_view type_path = "vuq_roraravu::ui::source_chooser_dialog::model::SourceChooserDialog";

    static AdwPreferencesWindow* init_root();
    SourceChooserDialog(Init, AdwPreferencesWindow* root,
                        const vuq_ui_components::ComponentSender<SourceChooserDialog>& sender);
    SourceChooserDialog(const SourceChooserDialog&) = delete;
    SourceChooserDialog& operator=(const SourceChooserDialog&) = delete;
    ~SourceChooserDialog();
    void update(SourceChooserDialogMsg msg, const vuq_ui_components::ComponentSender<SourceChooserDialog>& sender);

    struct ElementRow {
        widget_helpers::OwnedWidget row;  // AdwActionRow
        AdwPreferencesGroup* group;
        ElementDescription element;
    };
    struct DeviceRow {
        widget_helpers::OwnedWidget row;  // AdwActionRow
        AdwPreferencesGroup* group;
        DeviceDescription device;
    };
    struct Widgets {
        AdwPreferencesPage* devices_page;
        AdwPreferencesPage* sources_page;
        AdwPreferencesGroup* device_groups[3];  // video, audio, other
        AdwPreferencesGroup* source_groups[3];
        widget_helpers::OwnedWidget searching_group;
    };
    // What the window shows, for whoever drives it from outside (tests).
    const std::vector<ElementRow>& element_rows() const { return element_rows_; }
    const std::vector<DeviceRow>& device_rows() const { return device_rows_; }
    const Widgets& widgets() const { return widgets_; }
    bool searching() const;
    bool polling() const { return timer_->has_value(); }

private:
    void fill_sources(const vuq_ui_components::ComponentSender<SourceChooserDialog>& sender);
    void fill_devices(const std::vector<DeviceDescription>& devices,
                      const vuq_ui_components::ComponentSender<SourceChooserDialog>& sender);
    void query_devices(const vuq_ui_components::ComponentSender<SourceChooserDialog>& sender);
    void stop_polling();

    AdwPreferencesWindow* window_;
    Widgets widgets_{};
    std::vector<ElementRow> element_rows_;
    std::vector<DeviceRow> device_rows_;
    // The pending poll's GLib source; the timeout empties it when it fires.
    std::shared_ptr<std::optional<unsigned>> timer_ = std::make_shared<std::optional<unsigned>>();
};

}  // namespace vuq_roraravu::ui::source_chooser_dialog::model
