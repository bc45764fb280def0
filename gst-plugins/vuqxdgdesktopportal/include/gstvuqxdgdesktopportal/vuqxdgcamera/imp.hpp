#pragma once
// The camera exchange with the desktop portal.

#include <gstvuqxdgdesktopportal/portal/client.hpp>
#include <gstvuqxdgdesktopportal/vuqxdgcamera.hpp>

#include <vuq_base/error.hpp>

namespace gstvuqxdgdesktopportal::vuqxdgcamera::imp {

// Makes sure a camera is present, asks for access to the cameras and opens the PipeWire
// remote through which they are read; the descriptor is owned by the caller.
vuq_base::Result<portal::UniqueFd> camera_main();

} // namespace gstvuqxdgdesktopportal::vuqxdgcamera::imp
