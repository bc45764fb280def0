#pragma once
// Messages of the encoder chooser of a stream.

#include "ui/messages/common.hpp"

namespace vuq_roraravu::ui::encoder_chooser_dialog {

struct EncoderChooserDialogPrivateMsg {
    VUQ_UNIT_VARIANT(ElementDescriptionsChanged);
    VUQ_UNIT_VARIANT(Hide);
    VUQ_MESSAGE_TYPE(EncoderChooserDialogPrivateMsg, ElementDescriptionsChanged, Hide)
};

struct EncoderChooserDialogMsg {
    VUQ_PRIVATE_MESSAGE(EncoderChooserDialogPrivateMsg);
    VUQ_UNIT_VARIANT(Show);
    // The media type by which the list is filtered.
    struct UpdateFilter {
        MediaType media_type;
        VUQ_VARIANT_FIELDS(UpdateFilter, media_type)
    };
    VUQ_MESSAGE_TYPE(EncoderChooserDialogMsg, PrivateMessage, Show, UpdateFilter)
};

struct EncoderChooserDialogOutput {
    VUQ_UNIT_VARIANT(Cancel);
    // The chosen encoder's factory name.
    struct Ok {
        Key key;
        VUQ_VARIANT_FIELDS(Ok, key)
    };
    VUQ_MESSAGE_TYPE(EncoderChooserDialogOutput, Cancel, Ok)
};

}  // namespace vuq_roraravu::ui::encoder_chooser_dialog
