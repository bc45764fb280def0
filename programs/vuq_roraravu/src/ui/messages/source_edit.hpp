#pragma once
// Messages of the source editor, the main window's edit page.

#include "ui/messages/advanced_source_dialog.hpp"
#include "ui/messages/pad_factory.hpp"
#include "ui/messages/source_chooser_dialog.hpp"

namespace vuq_roraravu::ui::source_edit {

struct SourceEditPrivateMsg {
    // The shared device list has changed.
    VUQ_UNIT_VARIANT(DevicesChanged);
    // The shared list of element descriptions has changed.
    VUQ_UNIT_VARIANT(ElementDescriptionsChanged);
    VUQ_UNIT_VARIANT(EditSourcePropertiesShow);
    struct AdvancedSourceDialogMsg {
        advanced_source_dialog::AdvancedSourceDialogOutput output;
        VUQ_VARIANT_FIELDS(AdvancedSourceDialogMsg, output)
    };
    VUQ_UNIT_VARIANT(SourceChooserShow);
    struct SourceChooserMsg {
        source_chooser_dialog::SourceChooserDialogOutput output;
        VUQ_VARIANT_FIELDS(SourceChooserMsg, output)
    };
    struct PadFactoryMsg {
        pad_factory::PadFactoryOutput output;
        VUQ_VARIANT_FIELDS(PadFactoryMsg, output)
    };
    VUQ_UNIT_VARIANT(Ok);
    // Also sent by the Escape key.
    VUQ_UNIT_VARIANT(Cancel);
    VUQ_MESSAGE_TYPE(SourceEditPrivateMsg, DevicesChanged, ElementDescriptionsChanged, EditSourcePropertiesShow,
                     AdvancedSourceDialogMsg, SourceChooserShow, SourceChooserMsg, PadFactoryMsg, Ok, Cancel)
};

// `other_video`: another configured source already has a video encoder.
struct SourceEditMsg {
    VUQ_PRIVATE_MESSAGE(SourceEditPrivateMsg);
    // Edit a new source.
    struct New {
        bool other_video;
        VUQ_VARIANT_FIELDS(New, other_video)
    };
    // Edit a copy of this configured source.
    struct Edit {
        bool other_video;
        Source source;
        VUQ_VARIANT_FIELDS(Edit, other_video, source)
    };
    VUQ_MESSAGE_TYPE(SourceEditMsg, PrivateMessage, New, Edit)
};

// To the main window: `Next` becomes its `SourceProbe`, `Cancel` its `ChangeToPageOverview`.
struct SourceEditOutput {
    struct Next {
        Source source;
        VUQ_VARIANT_FIELDS(Next, source)
    };
    VUQ_UNIT_VARIANT(Cancel);
    VUQ_MESSAGE_TYPE(SourceEditOutput, Next, Cancel)
};

}  // namespace vuq_roraravu::ui::source_edit
