#pragma once
// Messages of the list of configured sources on the main window's overview page.

#include "ui/messages/common.hpp"

namespace vuq_roraravu::ui::sources {

struct SourcesPrivateMsg {
    // The Add button.
    VUQ_UNIT_VARIANT(AddClicked);
    // A row asks to remove its source.
    struct Remove {
        DynamicIndex index;
        VUQ_VARIANT_FIELDS(Remove, index)
    };
    VUQ_MESSAGE_TYPE(SourcesPrivateMsg, AddClicked, Remove)
};

struct SourcesMsg {
    VUQ_PRIVATE_MESSAGE(SourcesPrivateMsg);
    // The main window's source list has changed: rebuild the rows.
    VUQ_UNIT_VARIANT(SourcesChanged);
    // A row asks to edit its source.
    struct Edit {
        DynamicIndex index;
        VUQ_VARIANT_FIELDS(Edit, index)
    };
    VUQ_MESSAGE_TYPE(SourcesMsg, PrivateMessage, SourcesChanged, Edit)
};

// To the main window, as its `Sources` variant.
struct SourcesOutput {
    VUQ_UNIT_VARIANT(Add);
    struct Edit {
        DynamicIndex index;
        VUQ_VARIANT_FIELDS(Edit, index)
    };
    struct Remove {
        DynamicIndex index;
        VUQ_VARIANT_FIELDS(Remove, index)
    };
    VUQ_MESSAGE_TYPE(SourcesOutput, Add, Edit, Remove)
};

}  // namespace vuq_roraravu::ui::sources

namespace vuq_roraravu::ui::sources::factory {

// One row of the list.
struct SourceFactoryPrivateMsg {
    // The shared list of element descriptions has changed.
    VUQ_UNIT_VARIANT(ElementDescriptionsChanged);
    // The row's delete and edit buttons.
    VUQ_UNIT_VARIANT(RemoveClicked);
    VUQ_UNIT_VARIANT(EditClicked);
    VUQ_MESSAGE_TYPE(SourceFactoryPrivateMsg, ElementDescriptionsChanged, RemoveClicked, EditClicked)
};

struct SourceFactoryMsg {
    VUQ_PRIVATE_MESSAGE(SourceFactoryPrivateMsg);
    VUQ_MESSAGE_TYPE(SourceFactoryMsg, PrivateMessage)
};

// Forwarded into the list: `Remove` as its private `Remove`, `Edit` as its `Edit`.
struct SourceFactoryOutput {
    struct Remove {
        DynamicIndex index;
        VUQ_VARIANT_FIELDS(Remove, index)
    };
    struct Edit {
        DynamicIndex index;
        VUQ_VARIANT_FIELDS(Edit, index)
    };
    VUQ_MESSAGE_TYPE(SourceFactoryOutput, Remove, Edit)
};

}  // namespace vuq_roraravu::ui::sources::factory
