#include "vuq_base/debug_text.hpp"

#include "vuq_base/files.hpp"

namespace vuq_base {

DebugNode DebugNode::atom(std::string text) {
    auto data = std::make_shared<Data>();
    data->name = std::move(text);
    return DebugNode(std::move(data));
}

DebugNode DebugNode::quoted(std::string_view text) { return atom(files::quoted(text)); }

DebugNode DebugNode::record(std::string name, std::vector<std::pair<std::string, DebugNode>> fields) {
    auto data = std::make_shared<Data>();
    data->kind = Kind::Record;
    data->name = std::move(name);
    data->field_names.reserve(fields.size());
    data->items.reserve(fields.size());
    for (auto& [field, value] : fields) {
        data->field_names.push_back(std::move(field));
        data->items.push_back(std::move(value));
    }
    return DebugNode(std::move(data));
}

DebugNode DebugNode::tuple(std::string name, std::vector<DebugNode> items) {
    auto data = std::make_shared<Data>();
    data->kind = Kind::Tuple;
    data->name = std::move(name);
    data->items = std::move(items);
    return DebugNode(std::move(data));
}

DebugNode DebugNode::list(std::vector<DebugNode> items) {
    auto data = std::make_shared<Data>();
    data->kind = Kind::List;
    data->items = std::move(items);
    return DebugNode(std::move(data));
}

DebugNode DebugNode::map(std::vector<std::pair<DebugNode, DebugNode>> entries) {
    auto data = std::make_shared<Data>();
    data->kind = Kind::Map;
    data->items.reserve(2 * entries.size());
    for (auto& [key, value] : entries) {
        data->items.push_back(std::move(key));
        data->items.push_back(std::move(value));
    }
    return DebugNode(std::move(data));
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
    const Data& d = *data_;
    const auto& items = d.items;
    switch (d.kind) {
    case Kind::Atom: out += d.name; break;
    case Kind::Record:
        out += d.name;
        if (items.empty()) break;
        out += multi_line ? " {" : " { ";
        entries(items.size(), "", "", [&](std::size_t i) {
            out += d.field_names[i];
            out += ": ";
            items[i].render(out, multi_line, child);
        });
        out += multi_line ? "}" : " }";
        break;
    case Kind::Tuple:
        out += d.name;
        entries(items.size(), "(", ")", [&](std::size_t i) { items[i].render(out, multi_line, child); });
        break;
    case Kind::List:
        entries(items.size(), "[", "]", [&](std::size_t i) { items[i].render(out, multi_line, child); });
        break;
    case Kind::Map:
        entries(items.size() / 2, "{", "}", [&](std::size_t i) {
            items[2 * i].render(out, multi_line, child);
            out += ": ";
            items[2 * i + 1].render(out, multi_line, child);
        });
        break;
    }
}

}  // namespace vuq_base
