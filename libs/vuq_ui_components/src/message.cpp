/*
 * Turns a vuq_base::Error into an "Error" debug record whose "chain" lists each message of the
 * error's chain, quoted, in order.
 */
#include "vuq_ui_components/message.hpp"

namespace vuq_ui_components {

vuq_base::DebugNode debug_node(const vuq_base::Error& error) {
    std::vector<vuq_base::DebugNode> chain;
    for (const auto& message : error.chain()) chain.push_back(vuq_base::DebugNode::quoted(message));
    return vuq_base::DebugNode::record("Error", {{"chain", vuq_base::DebugNode::list(std::move(chain))}});
}

}  // namespace vuq_ui_components
