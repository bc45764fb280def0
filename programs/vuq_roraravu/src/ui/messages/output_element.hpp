#pragma once
// Messages of the output settings: the record file's name pattern and maximum time per file.

#include "ui/messages/common.hpp"

namespace vuq_roraravu::ui::output_element {

struct OutputElementPrivateMsg {
    // The new file-name pattern, as typed.
    struct LocationChanged {
        std::string location;
        VUQ_VARIANT_FIELDS(LocationChanged, location)
    };
    // The new maximum time per file, in minutes.
    struct MaxSizeTimeChanged {
        std::uint64_t minutes;
        VUQ_VARIANT_FIELDS(MaxSizeTimeChanged, minutes)
    };
    VUQ_MESSAGE_TYPE(OutputElementPrivateMsg, LocationChanged, MaxSizeTimeChanged)
};

struct OutputElementMsg {
    VUQ_PRIVATE_MESSAGE(OutputElementPrivateMsg);
    // The recording sink's description, whose property descriptions give the defaults.
    struct SetSinkDescription {
        ElementDescription description;
        VUQ_VARIANT_FIELDS(SetSinkDescription, description)
    };
    // Show the values of the shared record-file properties again.
    VUQ_UNIT_VARIANT(RecordFilePropertiesChanged);
    VUQ_MESSAGE_TYPE(OutputElementMsg, PrivateMessage, SetSinkDescription, RecordFilePropertiesChanged)
};

}  // namespace vuq_roraravu::ui::output_element
