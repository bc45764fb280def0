#include "vuq_base/debug_text.hpp"

#include "vuq_base/files.hpp"

namespace vuq_base {

DebugNode DebugNode::atom(std::string text) {
    DebugNode node;
    node.name_ = std::move(text);
    return node;
}

DebugNode DebugNode::quoted(std::string_view text) { return atom(files::quoted(text)); }

DebugNode DebugNode::record(std::string name, std::vector<std::pair<std::string, DebugNode>> fields) {
    DebugNode node;
    node.kind_ = Kind::Record;
    node.name_ = std::move(name);
    for (auto& [field, value] : fields) {
        node.field_names_.push_back(std::move(field));
        node.items_.push_back(std::move(value));
    }
    return node;
}

DebugNode DebugNode::tuple(std::string name, std::vector<DebugNode> items) {
    DebugNode node;
    node.kind_ = Kind::Tuple;
    node.name_ = std::move(name);
    node.items_ = std::move(items);
    return node;
}

DebugNode DebugNode::list(std::vector<DebugNode> items) {
    DebugNode node;
    node.kind_ = Kind::List;
    node.items_ = std::move(items);
    return node;
}

DebugNode DebugNode::map(std::vector<std::pair<DebugNode, DebugNode>> entries) {
    DebugNode node;
    node.kind_ = Kind::Map;
    for (auto& [key, value] : entries) {
        node.items_.push_back(std::move(key));
        node.items_.push_back(std::move(value));
    }
    return node;
}

std::string DebugNode::text(bool multi_line) const {
    std::string out;
    render(out, multi_line, 0);
    return out;
}

void DebugNode::render(std::string& out, bool multi_line, std::size_t indent) const {
    const std::string inner(indent + 4, ' ');
    const std::string outer(indent, ' ');
    // Writes the entries between `open` and `close`; `entry(i)` writes entry i.
    auto entries = [&](std::size_t count, const char* open, const char* close, auto&& entry) {
        if (count == 0) {
            out += open;
            out += close;
            return;
        }
        out += open;
        for (std::size_t i = 0; i < count; ++i) {
            if (multi_line) {
                out += '\n';
                out += inner;
            } else if (i != 0) {
                out += ", ";
            }
            entry(i);
            if (multi_line) out += ',';
        }
        if (multi_line) {
            out += '\n';
            out += outer;
        }
        out += close;
    };
    const std::size_t child = multi_line ? indent + 4 : 0;
    switch (kind_) {
    case Kind::Atom: out += name_; break;
    case Kind::Record:
        out += name_;
        if (items_.empty()) break;
        out += multi_line ? " {" : " { ";
        entries(items_.size(), "", "", [&](std::size_t i) {
            out += field_names_[i];
            out += ": ";
            items_[i].render(out, multi_line, child);
        });
        out += multi_line ? "}" : " }";
        break;
    case Kind::Tuple:
        out += name_;
        entries(items_.size(), "(", ")", [&](std::size_t i) { items_[i].render(out, multi_line, child); });
        break;
    case Kind::List:
        entries(items_.size(), "[", "]", [&](std::size_t i) { items_[i].render(out, multi_line, child); });
        break;
    case Kind::Map:
        entries(items_.size() / 2, "{", "}", [&](std::size_t i) {
            items_[2 * i].render(out, multi_line, child);
            out += ": ";
            items_[2 * i + 1].render(out, multi_line, child);
        });
        break;
    }
}

}  // namespace vuq_base
