#pragma once
// Messages of the device worker, which keeps the shared list of capture devices.

#include "ui/messages/common.hpp"

namespace vuq_roraravu::ui::devices_worker {

struct DeviceWorkerPrivateMsg {
    // Query the capture devices now (the worker also posts it to itself to ask again).
    VUQ_UNIT_VARIANT(QueryDevices);
    VUQ_MESSAGE_TYPE(DeviceWorkerPrivateMsg, QueryDevices)
};

struct DeviceWorkerMsg {
    VUQ_PRIVATE_MESSAGE(DeviceWorkerPrivateMsg);
    VUQ_MESSAGE_TYPE(DeviceWorkerMsg, PrivateMessage)
};

// The component receives Reply<DeviceWorkerCmd>.
struct DeviceWorkerCmd {
    struct Devices {
        vuq_base::Result<std::vector<DeviceDescription>> result;
        VUQ_VARIANT_FIELDS(Devices, result)
    };
    VUQ_MESSAGE_TYPE(DeviceWorkerCmd, Devices)
};

}  // namespace vuq_roraravu::ui::devices_worker
