#pragma once
// One stream of the source editor: a group per source pad ("Stream 1", "Stream 2", ...) with the
// stream's caps filter, its encoder and the encoder's quality level. The group owns the dialogs it
// opens (capabilities, encoder chooser, advanced encoder) and the two menus of named property sets
// (quality levels under Load; levels and defaults in the advanced dialog). It tells the editor
// when the stream first has a usable encoder (NowReady) and whenever the encoder is replaced.
//
// Each group puts the actions of its quality menu on its own Load button, so the Load menu of one
// stream acts on that stream, whatever other groups the editor shows.

#include <optional>
#include <string>
#include <string_view>

#include "ui/advanced_encoder_dialog/model.hpp"
#include "ui/capabilities_dialog/model.hpp"
#include "ui/encoder_chooser_dialog/model.hpp"
#include "ui/messages/pad_factory.hpp"
#include "ui/prop_menu_btn/model.hpp"
#include "vuq_ui_components/widget_ref.hpp"

typedef struct _AdwActionRow AdwActionRow;
typedef struct _AdwButtonContent AdwButtonContent;
typedef struct _AdwPreferencesGroup AdwPreferencesGroup;
typedef struct _GtkLabel GtkLabel;
typedef struct _GtkSizeGroup GtkSizeGroup;

namespace vuq_roraravu::ui::source_edit::pad_factory {

using v4::source::Pad;

struct PadFactoryInit {
    Pad pad;
    PadSpec pad_spec;
    // The media kind of the stream's encoder, as the default source tells it (stream_pads).
    std::optional<MediaType> media;
    // The editor's streams box: the dialogs are transient for its window.
    vuq_ui_components::WidgetRef streams_box;
};

// The encoders a stream of this media kind may use: ENCODER with the kind; ENCODER alone when the
// kind is not known.
MediaType encoder_filter(std::optional<MediaType> media);

// Whether the element is a video encoder: MEDIA_VIDEO or MEDIA_IMAGE among its media types.
bool is_video_encoder(const ElementDescription& element);

// Two handles of the same description, field for field.
bool same_description(const ElementDescription& a, const ElementDescription& b);

class PadFactory {
public:
    using Init = PadFactoryInit;
    using Input = PadFactoryInput;
    using Output = PadFactoryOutput;
    using CommandOutput = vuq_ui_components::NoMessage;
    using Root = AdwPreferencesGroup;
    static constexpr std::string_view type_path = "vuq_roraravu::ui::source_edit::pad_factory::PadFactory";

    static AdwPreferencesGroup* init_root();
    PadFactory(Init init, const DynamicIndex& index, AdwPreferencesGroup* root,
               const vuq_ui_components::ComponentSender<PadFactory>& sender);
    ~PadFactory();
    PadFactory(const PadFactory&) = delete;
    PadFactory& operator=(const PadFactory&) = delete;

    void update(PadFactoryInput msg, const vuq_ui_components::ComponentSender<PadFactory>& sender);
    void update_view(const vuq_ui_components::ComponentSender<PadFactory>& sender);

    const Pad& pad() const { return pad_; }
    const std::optional<ElementDescription>& encoder_description() const { return encoder_description_; }
    const std::string& caps_text() const { return caps_text_; }
    const std::string& encoder_title() const { return encoder_title_; }
    const std::string& quality_text() const { return quality_text_; }

    struct Widgets {
        AdwActionRow* caps_row;
        GtkLabel* caps_label;
        GtkWidget* caps_button;
        AdwActionRow* encoder_row;
        GtkLabel* encoder_label;
        GtkWidget* choose_button;
        AdwButtonContent* choose_content;
        GtkWidget* advanced_button;
        AdwActionRow* quality_row;
        GtkLabel* quality_label;
        GtkWidget* load_button;
        GtkWidget* advanced_menu_button;
    };
    const Widgets& widgets() const { return widgets_; }

    const vuq_ui_components::Controller<capabilities_dialog::model::CapabilitiesDialog>& capabilities_dialog() const {
        return capabilities_dialog_;
    }
    const vuq_ui_components::Controller<encoder_chooser_dialog::model::EncoderChooserDialog>& encoder_chooser() const {
        return encoder_chooser_;
    }
    const vuq_ui_components::Controller<advanced_encoder_dialog::model::AdvancedEncoderDialog>&
    advanced_encoder_dialog() const {
        return advanced_encoder_dialog_;
    }
    const vuq_ui_components::Controller<prop_menu_btn::model::PropMenuBtn>& quality_menu() const {
        return quality_menu_;
    }
    const vuq_ui_components::Controller<prop_menu_btn::model::PropMenuBtn>& advanced_menu() const {
        return advanced_menu_;
    }

private:
    using Sender = vuq_ui_components::ComponentSender<PadFactory>;
    void update_private(PadFactoryPrivateMsg& msg, const Sender& sender);
    void refresh_caps_text();
    void refresh_quality_text();
    void set_quality_menu();
    // Makes `window` transient for the window that now holds the streams box.
    void attach(GtkWidget* window) const;

    Pad pad_;
    std::optional<v4::capability_spec::Spec> caps_description_;
    MediaType encoder_filter_;
    std::optional<ElementDescription> encoder_description_;
    std::string caps_text_;
    std::string encoder_title_;
    std::string quality_text_;
    vuq_ui_components::WidgetRef streams_box_;

    AdwPreferencesGroup* root_;
    GtkSizeGroup* size_group_;
    Widgets widgets_{};
    vuq_ui_components::Controller<capabilities_dialog::model::CapabilitiesDialog> capabilities_dialog_;
    vuq_ui_components::Controller<encoder_chooser_dialog::model::EncoderChooserDialog> encoder_chooser_;
    vuq_ui_components::Controller<advanced_encoder_dialog::model::AdvancedEncoderDialog> advanced_encoder_dialog_;
    vuq_ui_components::Controller<prop_menu_btn::model::PropMenuBtn> advanced_menu_;
    vuq_ui_components::Controller<prop_menu_btn::model::PropMenuBtn> quality_menu_;
};

}  // namespace vuq_roraravu::ui::source_edit::pad_factory
