#pragma once
// The debug category "vuqxdgdesktopportal" on which the whole portal plug-in logs.

#include <gst/gst.h>

namespace gstvuqxdgdesktopportal {

// Created on first use; lives for the process.
GstDebugCategory* debug_category();

} // namespace gstvuqxdgdesktopportal
