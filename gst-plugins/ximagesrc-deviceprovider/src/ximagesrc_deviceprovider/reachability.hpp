#pragma once
// A bounded check that an X server answers at a display name, made before libxcb connects:
// libxcb's own connection set-up waits without limit, so a hung server would stall every
// discovery pass.

#include <chrono>

namespace gstximagesrcdeviceprovider::ximagesrc_deviceprovider::imp {

// True when something at the X display `name` (as libxcb would reach it) accepts a connection
// and answers a connection set-up request within `budget`. A refusal of the set-up still counts
// as an answer: the server is alive and libxcb will report the refusal without waiting.
bool display_answers(const char* name, std::chrono::milliseconds budget);

} // namespace gstximagesrcdeviceprovider::ximagesrc_deviceprovider::imp
