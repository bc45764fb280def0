#pragma once
// A private Xvfb on the first free display number, killed when the object goes.

#include <vuq_gst_test/xvfb.hpp>

namespace service_test {

using Xvfb = vuq_gst_test::Xvfb;

} // namespace service_test
