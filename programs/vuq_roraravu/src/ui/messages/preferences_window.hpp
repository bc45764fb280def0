#pragma once
// Messages of the preferences window.

#include "ui/messages/common.hpp"

namespace vuq_roraravu::ui::preferences_window {

// The new content of an entry, sent on every change of its text.
struct PreferencesWindowPrivateMsg {
    struct GstDebug {
        std::string text;
        VUQ_VARIANT_FIELDS(GstDebug, text)
    };
    struct GDebug {
        std::string text;
        VUQ_VARIANT_FIELDS(GDebug, text)
    };
    struct GMessagesDebug {
        std::string text;
        VUQ_VARIANT_FIELDS(GMessagesDebug, text)
    };
    VUQ_MESSAGE_TYPE(PreferencesWindowPrivateMsg, GstDebug, GDebug, GMessagesDebug)
};

struct PreferencesWindowMsg {
    VUQ_PRIVATE_MESSAGE(PreferencesWindowPrivateMsg);
    VUQ_UNIT_VARIANT(Show);
    VUQ_MESSAGE_TYPE(PreferencesWindowMsg, PrivateMessage, Show)
};

}  // namespace vuq_roraravu::ui::preferences_window
