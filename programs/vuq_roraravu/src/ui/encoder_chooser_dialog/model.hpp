#pragma once
// The window in which the user picks a stream's encoder: the encoders fitting the stream's media
// type, grouped into video, audio and other, known elements first; encoders with quality levels
// carry a star. Activating a row answers the encoder's factory name; Escape or closing the window
// cancels. Each stream group makes its own chooser once and shows it again and again.
//
//   auto chooser = launch<EncoderChooserDialog>(MediaType::ENCODER | MediaType::MEDIA_VIDEO)
//                      .forward(sender.input_sender(), [](EncoderChooserDialogOutput out) { ... });
//   gtk_window_set_transient_for(GTK_WINDOW(chooser.widget()), parent);
//   chooser.emit(EncoderChooserDialogMsg::Show{});
//
// Only encoders are listed, whatever the filter: an element passes when it has the ENCODER flag and
// every flag of the filter, or the filter asks for video and the element is an image encoder.

#include <string_view>
#include <vector>

#include "ui/messages/encoder_chooser_dialog.hpp"
#include "ui/widget_helpers/owned_widget.hpp"

typedef struct _AdwPreferencesGroup AdwPreferencesGroup;
typedef struct _AdwPreferencesWindow AdwPreferencesWindow;

namespace vuq_roraravu::ui::encoder_chooser_dialog::model {

// Whether the chooser lists an element of these flags under this filter.
bool passes_filter(MediaType element, MediaType filter);

class EncoderChooserDialog {
public:
    using Init = MediaType;  // the first filter
    using Input = EncoderChooserDialogMsg;
    using Output = EncoderChooserDialogOutput;
    using CommandOutput = vuq_ui_components::NoMessage;
    using Root = AdwPreferencesWindow;
    static constexpr std::string_view type_path = "vuq_roraravu::ui::encoder_chooser_dialog::model::EncoderChooserDialog";

    static AdwPreferencesWindow* init_root();
    EncoderChooserDialog(MediaType filter, AdwPreferencesWindow* root,
                         const vuq_ui_components::ComponentSender<EncoderChooserDialog>& sender);
    void update(EncoderChooserDialogMsg msg, const vuq_ui_components::ComponentSender<EncoderChooserDialog>& sender);

    struct Row {
        widget_helpers::OwnedWidget row;  // AdwActionRow
        AdwPreferencesGroup* group;
        ElementDescription element;
    };
    // What the window lists, for whoever drives it from outside (tests).
    const std::vector<Row>& rows() const { return rows_; }
    MediaType filter() const { return filter_; }
    AdwPreferencesGroup* video_group() const { return groups_[0]; }
    AdwPreferencesGroup* audio_group() const { return groups_[1]; }
    AdwPreferencesGroup* other_group() const { return groups_[2]; }

private:
    void fill(const vuq_ui_components::ComponentSender<EncoderChooserDialog>& sender);

    AdwPreferencesWindow* window_;
    AdwPreferencesGroup* groups_[3];  // video, audio, other
    std::vector<Row> rows_;
    MediaType filter_;
};

}  // namespace vuq_roraravu::ui::encoder_chooser_dialog::model
