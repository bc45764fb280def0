#pragma once
// Messages of a stream group of the source editor (one row per source pad).

#include "ui/messages/advanced_encoder_dialog.hpp"
#include "ui/messages/capabilities_dialog.hpp"
#include "ui/messages/encoder_chooser_dialog.hpp"
#include "ui/messages/prop_menu_btn.hpp"

namespace vuq_roraravu::ui::source_edit::pad_factory {

struct PadFactoryPrivateMsg {
    VUQ_UNIT_VARIANT(UpdateAllEncoderModels);
    // The stream's quality menu.
    struct EncoderQualityMenuMsg {
        prop_menu_btn::PropMenuBtnOutput output;
        VUQ_VARIANT_FIELDS(EncoderQualityMenuMsg, output)
    };
    VUQ_UNIT_VARIANT(EditPadCapsShow);
    struct EditPadCapsMsg {
        capabilities_dialog::CapabilitiesDialogOutput output;
        VUQ_VARIANT_FIELDS(EditPadCapsMsg, output)
    };
    VUQ_UNIT_VARIANT(EncoderChooserShow);
    struct EncoderChooserMsg {
        encoder_chooser_dialog::EncoderChooserDialogOutput output;
        VUQ_VARIANT_FIELDS(EncoderChooserMsg, output)
    };
    VUQ_UNIT_VARIANT(AdvancedEncoderDialogShow);
    struct AdvancedEncoderDialogMsg {
        advanced_encoder_dialog::AdvancedEncoderDialogOutput output;
        VUQ_VARIANT_FIELDS(AdvancedEncoderDialogMsg, output)
    };
    // The stream's advanced-encoder menu.
    struct AdvancedEncoderDialogMenuMsg {
        prop_menu_btn::PropMenuBtnOutput output;
        VUQ_VARIANT_FIELDS(AdvancedEncoderDialogMenuMsg, output)
    };
    VUQ_MESSAGE_TYPE(PadFactoryPrivateMsg, UpdateAllEncoderModels, EncoderQualityMenuMsg, EditPadCapsShow,
                     EditPadCapsMsg, EncoderChooserShow, EncoderChooserMsg, AdvancedEncoderDialogShow,
                     AdvancedEncoderDialogMsg, AdvancedEncoderDialogMenuMsg)
};

struct PadFactoryInput {
    // The element's description of this stream's pad, and the encoders the stream may use.
    struct UpdatePadSpec {
        PadSpec pad_spec;
        MediaType encoder_filter;
        VUQ_VARIANT_FIELDS(UpdatePadSpec, pad_spec, encoder_filter)
    };
    VUQ_PRIVATE_MESSAGE(PadFactoryPrivateMsg);
    VUQ_MESSAGE_TYPE(PadFactoryInput, UpdatePadSpec, PrivateMessage)
};

struct PadFactoryOutput {
    VUQ_UNIT_VARIANT(NowReady);
    // The stream's encoder was replaced.
    VUQ_UNIT_VARIANT(EncoderChanged);
    VUQ_MESSAGE_TYPE(PadFactoryOutput, NowReady, EncoderChanged)
};

}  // namespace vuq_roraravu::ui::source_edit::pad_factory
