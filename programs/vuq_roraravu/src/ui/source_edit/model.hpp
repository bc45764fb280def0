#pragma once
// The source editor, the main window's edit page: one source (a new one or a copy of a configured
// one) with its element or capture device, the element's properties and one stream group per
// output pad. It finds the capture device the source describes, warns when the source would add
// a second video stream, and offers Next only once every stream has a usable encoder. Next hands
// the source (with only the streams shown now) to the main window, which probes it before storing
// it; Cancel and Escape go back without a change.
//
//   auto edit = launch<SourceEdit>(std::nullopt).forward(sender.input_sender(), ...);  // root: a page
//   edit.emit(SourceEditMsg::New{other_video});                  // the source chooser opens at once
//   edit.emit(SourceEditMsg::Edit{other_video, source});         // a copy of a configured source

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ui/advanced_source_dialog/model.hpp"
#include "ui/messages/source_edit.hpp"
#include "ui/source_chooser_dialog/model.hpp"
#include "ui/source_edit/pad_factory.hpp"
#include "vuq_ui_components/factory.hpp"

typedef struct _AdwActionRow AdwActionRow;
typedef struct _AdwButtonContent AdwButtonContent;
typedef struct _GtkBox GtkBox;
typedef struct _GtkRevealer GtkRevealer;

namespace vuq_roraravu::ui::source_edit::model {

// Whether `source` records the capture device: the same element, and every setting the device
// fixes (other than those the table of known elements disables) set to the device's value in the
// source or left unset with the element's default equal to it.
bool describes_device(const Source& source, const DeviceDescription& device);

class SourceEdit {
public:
    using Init = std::optional<Source>;
    using Input = SourceEditMsg;
    using Output = SourceEditOutput;
    using CommandOutput = vuq_ui_components::NoMessage;
    using Root = GtkBox;
    static constexpr std::string_view type_path = "vuq_roraravu::ui::source_edit::model::SourceEdit";

    static GtkBox* init_root();
    SourceEdit(Init init, GtkBox* root, const vuq_ui_components::ComponentSender<SourceEdit>& sender);
    void update(SourceEditMsg msg, const vuq_ui_components::ComponentSender<SourceEdit>& sender);
    void update_view(const vuq_ui_components::ComponentSender<SourceEdit>& sender);

    const Source& source() const { return source_; }
    // The source as Next hands it on: the element's settings and the streams shown now.
    Source edited_source() const;
    const std::string& title() const { return title_; }
    const std::optional<ElementDescription>& description() const { return description_; }
    const std::optional<DeviceDescription>& device() const { return device_; }
    bool ready() const { return ready_; }
    bool other_video() const { return other_video_; }
    bool has_video() const { return has_video_; }
    const vuq_ui_components::FactoryVecDeque<pad_factory::PadFactory>& pads() const { return *pads_; }

    struct Widgets {
        GtkRevealer* banner;
        AdwActionRow* source_row;
        GtkWidget* choose_button;
        AdwButtonContent* choose_content;
        GtkWidget* advanced_button;
        GtkBox* streams_box;
        GtkWidget* cancel_button;
        GtkWidget* next_button;
    };
    const Widgets& widgets() const { return widgets_; }
    const vuq_ui_components::Controller<source_chooser_dialog::model::SourceChooserDialog>& source_chooser() const {
        return source_chooser_;
    }
    const vuq_ui_components::Controller<advanced_source_dialog::model::AdvancedSourceDialog>& advanced_source_dialog()
        const {
        return advanced_source_dialog_;
    }

private:
    using Sender = vuq_ui_components::ComponentSender<SourceEdit>;
    void update_private(SourceEditPrivateMsg& msg, const Sender& sender);
    void set_source(Source source, std::optional<DeviceDescription> device);
    void refresh();
    void devices_changed();
    void attach(GtkWidget* window) const;

    Source source_;
    std::string title_;
    std::optional<ElementDescription> description_;
    std::optional<DeviceDescription> device_;
    bool ready_ = false;
    bool other_video_ = false;
    bool has_video_ = false;

    Widgets widgets_{};
    GtkBox* root_;
    std::unique_ptr<vuq_ui_components::FactoryVecDeque<pad_factory::PadFactory>> pads_;
    vuq_ui_components::Controller<source_chooser_dialog::model::SourceChooserDialog> source_chooser_;
    vuq_ui_components::Controller<advanced_source_dialog::model::AdvancedSourceDialog> advanced_source_dialog_;
};

}  // namespace vuq_roraravu::ui::source_edit::model
