/*
 * Parses Fluent localization source into a Resource of messages and terms, and formats their
 * patterns into strings. parse splits the source into lines and reads each entry's identifier,
 * inline value, indented continuation lines and attributes. It hands each joined pattern text to
 * PatternParser, which turns literals and placeables into PatternElements. format_pattern then
 * walks a pattern through format_into, resolving variables from the caller's arguments and
 * references from the same Resource by recursing into the referenced patterns. Parsing stops at
 * the first problem and reports its line number, while formatting collects errors in a list and
 * leaves a visible placeholder in the output.
 */
#include "localization/fluent.hpp"

#include "text.hpp"

#include <fmt/format.h>

namespace vuq_base::localization::fluent {

namespace {

// U+2068 and U+2069, the Unicode first strong isolate and pop directional isolate marks, which
// format_into wraps around interpolated values.
constexpr std::string_view kFirstStrongIsolate = "\u2068";
constexpr std::string_view kPopDirectionalIsolate = "\u2069";
constexpr int kMaxDepth = 64;

// Only spaces count as blank; a line holding a tab is not blank.
bool is_blank_line(std::string_view line) {
    return line.find_first_not_of(' ') == std::string_view::npos;
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads the pattern text of one message or attribute and turns it into elements.
class PatternParser {
public:
    // line is the entry's starting line, and every error message uses it; positions inside the
    // pattern are not reported.
    PatternParser(std::string_view text, size_t line) : text_(text), line_(line) {}

    // Text between placeables builds up in current. It is flushed as one text element just before
    // each placeable and at the end, so adjacent text never splits into two elements.
    Result<Pattern> parse() {
        Pattern pattern;
        std::string current;
        while (pos_ < text_.size()) {
            char c = text_[pos_];
            if (c == '{') {
                ++pos_;
                auto expression = parse_placeable();
                if (!expression) return std::unexpected(expression.error());
                if (!current.empty()) pattern.push_back(PatternElement{true, std::move(current), {}});
                current.clear();
                pattern.push_back(PatternElement{false, {}, std::move(*expression)});
            } else if (c == '}') {
                // A '}' can appear in text only inside a string literal placeable such as { "}" }.
                return error("unbalanced closing brace");
            } else {
                current += c;
                ++pos_;
            }
        }
        if (!current.empty()) pattern.push_back(PatternElement{true, std::move(current), {}});
        return pattern;
    }

private:
    std::unexpected<Error> error(std::string_view what) const {
        return fail(fmt::format("Fluent syntax error in line {}: {}", line_, what));
    }

    // Newlines count as blank because the pattern text joins continuation lines with '\n', so a
    // placeable may span lines.
    void skip_blank() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\n')) ++pos_;
    }

    // Returns an empty string and leaves pos_ unchanged when no letter starts here; callers treat
    // empty as a missing name.
    std::string identifier() {
        size_t start = pos_;
        if (pos_ < text_.size() && is_alpha(text_[pos_])) {
            ++pos_;
            while (pos_ < text_.size() &&
                   (is_alpha(text_[pos_]) || is_digit(text_[pos_]) || text_[pos_] == '_' ||
                    text_[pos_] == '-')) {
                ++pos_;
            }
        }
        return std::string(text_.substr(start, pos_ - start));
    }

    Result<Expression> parse_placeable() {
        skip_blank();
        auto expression = parse_inline_expression();
        if (!expression) return expression;
        skip_blank();
        // A select expression such as "{ $n -> ...}" is recognised only so that it can be
        // rejected.
        if (text_.substr(pos_, 2) == "->") return error("select expressions are not supported");
        if (pos_ >= text_.size() || text_[pos_] != '}') return error("expected '}'");
        ++pos_;
        return expression;
    }

    // Reads the name, then an optional .attribute, then, for terms only, a parenthesised argument
    // list. "-brand(case: "short")" gives a term reference named brand with the argument case =
    // short.
    Result<Expression> parse_reference(Expression::Kind kind) {
        Expression expression{kind, identifier(), {}};
        if (expression.name.empty()) return error("expected an identifier");
        if (pos_ < text_.size() && text_[pos_] == '.') {
            ++pos_;
            expression.attribute = identifier();
            if (expression.attribute.empty()) return error("expected an attribute name");
        }
        if (pos_ < text_.size() && text_[pos_] == '(') {
            if (kind != Expression::Kind::TermReference) return error("call arguments are not supported");
            ++pos_;
            auto arguments = parse_named_arguments();
            if (!arguments) return std::unexpected(arguments.error());
            expression.arguments = std::move(*arguments);
        }
        return expression;
    }

    // After the "(" of a term call: `name: literal` pairs separated by commas, up to the ")".
    Result<std::vector<std::pair<std::string, std::string>>> parse_named_arguments() {
        std::vector<std::pair<std::string, std::string>> arguments;
        skip_blank();
        while (pos_ < text_.size() && text_[pos_] != ')') {
            std::string name = identifier();
            if (name.empty()) return error("only named arguments are supported");
            skip_blank();
            if (pos_ >= text_.size() || text_[pos_] != ':') return error("only named arguments are supported");
            ++pos_;
            skip_blank();
            auto value = parse_inline_expression();
            if (!value) return std::unexpected(value.error());
            // Only literals are allowed, and only their text is kept: "count: -3" stores "-3", and
            // a string stores its unescaped contents.
            if (value->kind != Expression::Kind::StringLiteral && value->kind != Expression::Kind::NumberLiteral) {
                return error("a named argument takes a literal");
            }
            arguments.emplace_back(std::move(name), std::move(value->name));
            skip_blank();
            // After a comma the loop checks again for ')', so a trailing comma as in "(a: 1,)" and
            // an empty "()" are both accepted.
            if (pos_ < text_.size() && text_[pos_] == ',') {
                ++pos_;
                skip_blank();
            } else if (pos_ >= text_.size() || text_[pos_] != ')') {
                return error("expected ',' or ')'");
            }
        }
        if (pos_ >= text_.size()) return error("expected ')'");
        ++pos_;
        return arguments;
    }

    // The first character decides the kind: '"' gives a string, a digit or '-' plus a digit gives
    // a number, '$' a variable, any other '-' a term, and a letter a message.
    Result<Expression> parse_inline_expression() {
        if (pos_ >= text_.size()) return error("unterminated placeable");
        char c = text_[pos_];
        if (c == '"') {
            ++pos_;
            std::string value;
            while (true) {
                if (pos_ >= text_.size() || text_[pos_] == '\n') {
                    return error("unterminated string literal");
                }
                char d = text_[pos_++];
                if (d == '"') break;
                if (d != '\\') {
                    value += d;
                    continue;
                }
                if (pos_ >= text_.size()) return error("unterminated string literal");
                char e = text_[pos_++];
                if (e == '\\' || e == '"') {
                    value += e;
                } else if (e == 'u' || e == 'U') {
                    size_t digits = e == 'u' ? 4 : 6;
                    std::string_view hex = text_.substr(pos_, digits);
                    if (hex.size() != digits ||
                        hex.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos) {
                        return error("invalid unicode escape");
                    }
                    detail::append_utf8(value, static_cast<char32_t>(std::stoul(std::string(hex), nullptr, 16)));
                    pos_ += digits;
                } else {
                    return error("unknown escape sequence");
                }
            }
            return Expression{Expression::Kind::StringLiteral, std::move(value), {}};
        }
        // A number is digits with an optional fraction. The point is taken only when a digit
        // follows, so in "{ 1. }" the number is "1" and the point then fails the '}' check.
        if (is_digit(c) || (c == '-' && pos_ + 1 < text_.size() && is_digit(text_[pos_ + 1]))) {
            size_t start = pos_++;
            while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
            if (pos_ + 1 < text_.size() && text_[pos_] == '.' && is_digit(text_[pos_ + 1])) {
                ++pos_;
                while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
            }
            return Expression{Expression::Kind::NumberLiteral,
                              std::string(text_.substr(start, pos_ - start)), {}};
        }
        if (c == '$') {
            ++pos_;
            Expression expression{Expression::Kind::Variable, identifier(), {}};
            if (expression.name.empty()) return error("expected a variable name");
            return expression;
        }
        if (c == '-') {
            ++pos_;
            return parse_reference(Expression::Kind::TermReference);
        }
        if (is_alpha(c)) return parse_reference(Expression::Kind::MessageReference);
        if (c == '{') return error("nested placeables are not supported");
        return error("expected an expression");
    }

    std::string_view text_;
    size_t line_;
    size_t pos_ = 0;
};

// The number is 1-based and travels with each line for error messages.
struct Line {
    std::string_view text;
    size_t number;
};

// Collects the indented continuation lines of a pattern starting at `i`; stops before an
// attribute line or the next entry. Blank lines count only when more text follows them.
std::vector<std::string_view> continuation_lines(const std::vector<Line>& lines, size_t& i) {
    std::vector<std::string_view> out;
    size_t pending_blank = 0;
    while (i < lines.size()) {
        std::string_view text = lines[i].text;
        if (is_blank_line(text)) {
            ++pending_blank;
            ++i;
            continue;
        }
        // An unindented line starts the next entry or comment. Indented lines beginning with '.',
        // '[' or '*' are not pattern text: '.' starts an attribute, and the others are left for
        // parse to reject.
        if (text[0] != ' ') break;
        char first = text[text.find_first_not_of(' ')];
        if (first == '.' || first == '[' || first == '*') break;
        // Held-back blank lines are emitted only now, as empty pieces, because text follows them.
        for (; pending_blank > 0; --pending_blank) out.emplace_back();
        out.push_back(text);
        ++i;
    }
    // Trailing blank lines belong to no pattern; leave them for the caller to skip.
    i -= pending_blank;
    return out;
}

// Joins the inline text and the block lines with '\n' after removing the block's smallest indent.
// Inline "Hi" with block "    a", "", "      b" gives indent 4 and "Hi\na\n\n  b".
Result<Pattern> build_pattern(std::string_view inline_text, const std::vector<std::string_view>& block,
                              size_t line) {
    size_t indent = std::string_view::npos;
    for (std::string_view text : block) {
        if (!is_blank_line(text)) indent = std::min(indent, text.find_first_not_of(' '));
    }
    std::string text(inline_text);
    // With no inline text, the first block line opens the pattern without a leading newline.
    bool first = text.empty();
    for (std::string_view piece : block) {
        if (!first) text += '\n';
        first = false;
        if (!is_blank_line(piece)) text += piece.substr(indent);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.pop_back();
    return PatternParser(text, line).parse();
}

} // namespace

// Splits the source into numbered line views first, so an entry can consume its continuation and
// attribute lines by advancing i.
Result<Resource> parse(std::string_view source) {
    // Comparing with lossy_utf8's output rejects any source that this function would change.
    if (lossy_utf8(source) != source) return fail("Fluent resource is not valid UTF-8");
    std::vector<Line> lines;
    size_t start = 0;
    size_t number = 1;
    while (start < source.size()) {
        size_t end = source.find('\n', start);
        if (end == std::string_view::npos) end = source.size();
        std::string_view text = source.substr(start, end - start);
        // A trailing '\r' is dropped, so CRLF files parse like LF ones.
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        lines.push_back(Line{text, number++});
        start = end + 1;
    }

    Resource resource;
    size_t i = 0;
    while (i < lines.size()) {
        const Line& line = lines[i];
        std::string_view text = line.text;
        auto error = [&](std::string_view what) {
            return fail(fmt::format("Fluent syntax error in line {}: {}", line.number, what));
        };
        if (is_blank_line(text)) {
            ++i;
            continue;
        }
        if (text[0] == '#') {
            size_t hashes = text.find_first_not_of('#');
            if (hashes == std::string_view::npos) hashes = text.size();
            // A comment takes one to three '#' followed by a space or the end of the line; "#x" or
            // "####" is an error.
            if (hashes > 3 || (hashes < text.size() && text[hashes] != ' ')) {
                return error("malformed comment");
            }
            ++i;
            continue;
        }
        // Indented lines are consumed by the entry above them. One that reaches here, such as a
        // '[' or '*' line, belongs to no entry.
        if (text[0] == ' ') return error("unexpected indented line");

        // A leading '-' marks a term, and the '-' is not part of the stored id.
        const bool term = text[0] == '-';
        size_t pos = term ? 1 : 0;
        size_t id_start = pos;
        if (pos >= text.size() || !is_alpha(text[pos])) return error("expected an identifier");
        while (pos < text.size() && (is_alpha(text[pos]) || is_digit(text[pos]) || text[pos] == '_' ||
                                     text[pos] == '-')) {
            ++pos;
        }
        std::string id(text.substr(id_start, pos - id_start));
        while (pos < text.size() && text[pos] == ' ') ++pos;
        if (pos >= text.size() || text[pos] != '=') return error("expected '='");
        ++pos;
        while (pos < text.size() && text[pos] == ' ') ++pos;
        std::string_view inline_text = text.substr(pos);
        ++i;

        Entry entry;
        std::vector<std::string_view> block = continuation_lines(lines, i);
        auto value = build_pattern(inline_text, block, line.number);
        if (!value) return std::unexpected(value.error());
        // An empty pattern leaves value unset. That is allowed for a message with attributes, as
        // in "login =" followed by "    .title = Log in".
        if (!value->empty()) entry.value = std::move(*value);

        while (i < lines.size() && !lines[i].text.empty() && lines[i].text[0] == ' ') {
            const Line& attribute_line = lines[i];
            std::string_view a = attribute_line.text;
            size_t p = a.find_first_not_of(' ');
            // An indented line that doesn't start with '.' ends the attribute list and later fails
            // as an unexpected indented line.
            if (a[p] != '.') break;
            ++p;
            size_t name_start = p;
            if (p >= a.size() || !is_alpha(a[p])) {
                return fail(fmt::format("Fluent syntax error in line {}: expected an attribute name",
                                        attribute_line.number));
            }
            while (p < a.size() && (is_alpha(a[p]) || is_digit(a[p]) || a[p] == '_' || a[p] == '-')) ++p;
            std::string name(a.substr(name_start, p - name_start));
            while (p < a.size() && a[p] == ' ') ++p;
            if (p >= a.size() || a[p] != '=') {
                return fail(fmt::format("Fluent syntax error in line {}: expected '='",
                                        attribute_line.number));
            }
            ++p;
            while (p < a.size() && a[p] == ' ') ++p;
            ++i;
            std::vector<std::string_view> attribute_block = continuation_lines(lines, i);
            auto attribute = build_pattern(a.substr(p), attribute_block, attribute_line.number);
            if (!attribute) return std::unexpected(attribute.error());
            // Unlike the main value, an attribute must have text.
            if (attribute->empty()) {
                return fail(fmt::format("Fluent syntax error in line {}: attribute without a value",
                                        attribute_line.number));
            }
            // A repeated attribute name replaces the earlier one; repeated entry ids below behave
            // the same way.
            entry.attributes.insert_or_assign(std::move(name), std::move(*attribute));
        }
        // A term always needs a value; a message needs a value or at least one attribute.
        if (!entry.value && (term || entry.attributes.empty())) return error("expected a value");
        (term ? resource.terms : resource.messages).insert_or_assign(std::move(id), std::move(entry));
    }
    return resource;
}

namespace {

// Appends the pattern's output to out and reports unresolved names in errors instead of failing.
// depth counts the references followed to reach this pattern.
void format_into(std::string& out, const Resource& resource, const Pattern& pattern,
                 const FluentArgs* args, std::vector<std::string>& errors, int depth) {
    if (depth > kMaxDepth) {
        errors.push_back("Too many nested references");
        out += "???";
        return;
    }
    // Isolation marks are added only when the pattern has several elements, so a pattern that is
    // just { $name } is output bare.
    const bool isolate = pattern.size() > 1;
    for (const PatternElement& element : pattern) {
        if (element.is_text) {
            out += element.text;
            continue;
        }
        const Expression& e = element.expression;
        auto isolated = [&](std::string_view text) {
            if (isolate) out += kFirstStrongIsolate;
            out += text;
            if (isolate) out += kPopDirectionalIsolate;
        };
        switch (e.kind) {
        // String literals are fixed text from the resource and are not isolated.
        case Expression::Kind::StringLiteral:
            out += e.name;
            break;
        case Expression::Kind::NumberLiteral:
            isolated(e.name);
            break;
        case Expression::Kind::Variable: {
            const FluentValue* value = nullptr;
            if (args != nullptr) {
                if (auto it = args->find(e.name); it != args->end()) value = &it->second;
            }
            if (value != nullptr) {
                isolated(value->text());
            } else {
                // An unknown variable is reported and shown as "{$count}" for $count, still
                // isolated.
                errors.push_back(fmt::format("Unknown variable: ${}", e.name));
                isolated(fmt::format("{{${}}}", e.name));
            }
            break;
        }
        case Expression::Kind::MessageReference:
        case Expression::Kind::TermReference: {
            const bool term = e.kind == Expression::Kind::TermReference;
            const auto& entries = term ? resource.terms : resource.messages;
            const Pattern* target = nullptr;
            if (auto it = entries.find(e.name); it != entries.end()) {
                if (e.attribute.empty()) {
                    if (it->second.value) target = &*it->second.value;
                } else if (auto a = it->second.attributes.find(e.attribute);
                           a != it->second.attributes.end()) {
                    target = &a->second;
                }
            }
            std::string shown = fmt::format("{}{}{}{}", term ? "-" : "", e.name,
                                            e.attribute.empty() ? "" : ".", e.attribute);
            // Missing entries or attributes, including a message without a value, are reported and
            // shown without isolation as a placeholder such as "{-brand.short}".
            if (target == nullptr) {
                errors.push_back(fmt::format("Unknown {}: {}", term ? "term" : "message", shown));
                out += fmt::format("{{{}}}", shown);
            } else {
                // A term sees only the arguments of its call; a message sees all of the caller's.
                if (term) {
                    // The term's own map holds only the call's literal arguments, so "-brand(case:
                    // "short")" lets the term read $case and nothing from the caller.
                    FluentArgs own;
                    for (const auto& [name, value] : e.arguments) own.insert_or_assign(name, FluentValue(value));
                    format_into(out, resource, *target, &own, errors, depth + 1);
                } else {
                    format_into(out, resource, *target, args, errors, depth + 1);
                }
            }
            break;
        }
        }
    }
}

} // namespace

// Errors are appended to the caller's vector without clearing it. args may be null, and then every
// variable is unknown.
std::string format_pattern(const Resource& resource, const Pattern& pattern, const FluentArgs* args,
                           std::vector<std::string>& errors) {
    std::string out;
    format_into(out, resource, pattern, args, errors, 0);
    return out;
}

} // namespace vuq_base::localization::fluent
