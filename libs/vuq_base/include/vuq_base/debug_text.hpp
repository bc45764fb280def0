#pragma once
// Diagnostic text of data for log lines: records as `Name { field: value }`, wrappers and
// alternatives as `Name(value)`, lists as `[a, b]`, maps as `{key: value}`, on one line or, in the
// multi-line form, one entry per line, four spaces deeper than its parent, each followed by a comma.
//
//   auto node = DebugNode::record("Pad", {{"name", DebugNode::quoted("src")}, {"encoder", DebugNode::atom("None")}});
//   node.text();        // Pad { name: "src", encoder: None }
//   node.text(true);    // Pad {\n    name: "src",\n    encoder: None,\n}

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vuq_base {

class DebugNode {
public:
    // A value written as it is: a number, a bare name, true, None.
    static DebugNode atom(std::string text);
    // A text in double quotes, with backslash escapes.
    static DebugNode quoted(std::string_view text);
    // `Name { field: value, ... }`; without fields just `Name`.
    static DebugNode record(std::string name, std::vector<std::pair<std::string, DebugNode>> fields);
    // `Name(value, ...)`: a wrapper or an alternative with payload.
    static DebugNode tuple(std::string name, std::vector<DebugNode> items);
    static DebugNode list(std::vector<DebugNode> items);
    static DebugNode map(std::vector<std::pair<DebugNode, DebugNode>> entries);

    std::string text(bool multi_line = false) const;

private:
    enum class Kind { Atom, Record, Tuple, List, Map };
    struct Data {
        Kind kind = Kind::Atom;
        std::string name;
        std::vector<std::string> field_names;
        std::vector<DebugNode> items;  // fields, tuple items, list items, or keys and values alternately
    };

    explicit DebugNode(std::shared_ptr<const Data> data) : data_(std::move(data)) {}
    void render(std::string& out, bool multi_line, std::size_t indent) const;

    // Shared and never changed once made: callers build trees from braced lists, which copy every
    // element, so a copy must not copy the subtree (a long list of descriptions took a third of a
    // second on the GUI thread when each level copied the levels below it).
    std::shared_ptr<const Data> data_;
};

}  // namespace vuq_base
