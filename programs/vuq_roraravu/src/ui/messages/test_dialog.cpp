/*
 * Builds the debug form of a file-watch event for the test dialog's file rows: a "FileEvent"
 * record of kind, paths and tracker, where each of the three modify kinds appears as a "Modify"
 * tuple around its sub-kind.
 */
#include "ui/messages/test_dialog.hpp"

namespace vuq_roraravu::ui::test_dialog::file_factory {

namespace {

// Other has no return of its own and falls out of the switch to the shared return below, so a
// value outside the listed kinds also prints as "Other".
vuq_base::DebugNode kind_node(FileEventKind kind) {
    using vuq_base::DebugNode;
    switch (kind) {
    case FileEventKind::Any: return DebugNode::atom("Any");
    case FileEventKind::Access: return DebugNode::atom("Access");
    case FileEventKind::Create: return DebugNode::atom("Create");
    case FileEventKind::ModifyData: return DebugNode::tuple("Modify", {DebugNode::atom("Data")});
    case FileEventKind::ModifyMetadata: return DebugNode::tuple("Modify", {DebugNode::atom("Metadata")});
    case FileEventKind::ModifyName: return DebugNode::tuple("Modify", {DebugNode::atom("Name")});
    case FileEventKind::Remove: return DebugNode::atom("Remove");
    case FileEventKind::Other: break;
    }
    return DebugNode::atom("Other");
}

}  // namespace

vuq_base::DebugNode debug_node(const FileEvent& event) {
    using vuq_ui_components::messages::debug_value;
    return vuq_base::DebugNode::record("FileEvent", {{"kind", kind_node(event.kind)},
                                                     {"paths", debug_value(event.paths)},
                                                     {"tracker", debug_value(event.tracker)}});
}

}  // namespace vuq_roraravu::ui::test_dialog::file_factory
