#pragma once
// Messages of the source chooser of the source editor: source elements and capture devices.

#include "ui/messages/common.hpp"

namespace vuq_roraravu::ui::source_chooser_dialog {

struct SourceChooserDialogPrivateMsg {
    VUQ_UNIT_VARIANT(RepeatQueryDevices);
    VUQ_UNIT_VARIANT(Hide);
    VUQ_UNIT_VARIANT(DevicesChanged);
    VUQ_UNIT_VARIANT(ElementDescriptionsChanged);
    VUQ_MESSAGE_TYPE(SourceChooserDialogPrivateMsg, RepeatQueryDevices, Hide, DevicesChanged,
                     ElementDescriptionsChanged)
};

struct SourceChooserDialogMsg {
    VUQ_UNIT_VARIANT(Show);
    VUQ_PRIVATE_MESSAGE(SourceChooserDialogPrivateMsg);
    VUQ_MESSAGE_TYPE(SourceChooserDialogMsg, Show, PrivateMessage)
};

struct SourceChooserDialogOutput {
    VUQ_UNIT_VARIANT(Cancel);
    // The chosen source and its capture device, if one was chosen.
    struct Ok {
        Source source;
        std::optional<DeviceDescription> device;
        VUQ_VARIANT_FIELDS(Ok, source, device)
    };
    VUQ_MESSAGE_TYPE(SourceChooserDialogOutput, Cancel, Ok)
};

}  // namespace vuq_roraravu::ui::source_chooser_dialog
