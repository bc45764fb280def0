#pragma once
// What the NvFBC source and the frame compare share: the custom query by which the source asks
// downstream whether it wants frame information ("result" TRUE), and the custom meta with that
// information (boolean "is-new": NvFBC's new-frame flag of the grab).

#define VUQ_NVFBC_ADD_INFO_QUERY "VUQ_NvFBC_AddInfo"
#define VUQ_NVFBC_INFO_META "VUQ_NvFBC_Info"
