#pragma once
// A bounded check that an X server answers at a display name, made before libxcb connects:
// libxcb's own connection set-up waits without limit, so a hung server would stall every
// discovery pass (and the service's look at the monitor layout of a screen it captures).

#include <chrono>

namespace gstximagesrcdeviceprovider::ximagesrc_deviceprovider::imp {

enum class DisplayAnswer {
    // Something accepted a connection and answered a connection set-up request. A refusal of the
    // set-up still counts as an answer: the server is alive and libxcb will report the refusal
    // without waiting.
    Answers,
    // Nothing is there: no such socket, the connection was refused or closed, or the name is not
    // a display name. libxcb fails at once on such a display too.
    Absent,
    // The connection was accepted, or is still being made, but no answer came within the budget:
    // a server that is stopped or behind a dead network. libxcb would wait on it without limit.
    Silent,
};

// What is at the X display `name` (as libxcb would reach it), found within `budget`.
DisplayAnswer display_answer(const char* name, std::chrono::milliseconds budget);

// True when the display answers within `budget` (`display_answer` gives `Answers`).
bool display_answers(const char* name, std::chrono::milliseconds budget);

} // namespace gstximagesrcdeviceprovider::ximagesrc_deviceprovider::imp
