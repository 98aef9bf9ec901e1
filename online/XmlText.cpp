/*
 * Parses XML text with rapidxml and offers lookups of named element children and of their text.
 * Document keeps its own UTF-8 copy of the text. Parse first measures the nesting with
 * NestingDepth, so only text nested within kMaxDepth reaches the parser. Child, Next, ChildText
 * and ElementText return null or empty text for a missing node, so lookups can be chained from
 * Root.
 */
#include "online/XmlText.h"

#include <cstring>

namespace xmltext {
namespace {

// Entities stay as written and values are not NUL-terminated, so every value is read through its
// pointer and value_size.
constexpr int kParseFlags =
    rapidxml::parse_no_entity_translation | rapidxml::parse_no_string_terminators;

using Tables = rapidxml::internal::lookup_tables<0>;

// These are rapidxml's own character tables, so the depth scan classifies characters as the parser
// does.
bool IsSpace(char c) {
    return Tables::lookup_whitespace[static_cast<unsigned char>(c)] != 0;
}
bool IsNameChar(char c) {
    return Tables::lookup_node_name[static_cast<unsigned char>(c)] != 0;
}
bool IsAttributeNameChar(char c) {
    return Tables::lookup_attribute_name[static_cast<unsigned char>(c)] != 0;
}

// Moves p past `end`; false when the text ends first.
bool SkipPast(const char*& p, const char* end) {
    // The search starts at p, so the end marker cannot overlap the opening already passed: in
    // "<!-->" the comment does not end.
    const char* hit = std::strstr(p, end);
    if (!hit) return false;
    p = hit + std::strlen(end);
    return true;
}

void SkipSpace(const char*& p) {
    while (IsSpace(*p)) ++p;
}

}  // namespace

// Returns the greatest number of start tags open at once. The scan stops at the first construct it
// cannot follow and returns the depth reached so far. For example, "<a><b/><c></c></a>" gives 2,
// since the self-closing b adds no level.
int NestingDepth(const char* text) {
    const char* p = text;
    int depth = 0;
    int deepest = 0;
    while (*p) {
        if (*p != '<') {
            ++p;
            continue;
        }
        ++p;
        if (*p == '/') {  // closing tag: name, blanks, '>'
            ++p;
            while (IsNameChar(*p)) ++p;
            SkipSpace(p);
            if (*p != '>') return deepest;
            ++p;
            // A stray closing tag never takes the depth below zero.
            if (depth > 0) --depth;
            continue;
        }
        if (*p == '?') {  // declaration or processing instruction
            // Its end is looked for after the "<?", as the parser does: "<?>" does
            // not end it there.
            ++p;
            if (!SkipPast(p, "?>")) return deepest;
            continue;
        }
        if (*p == '!') {
            if (p[1] == '-' && p[2] == '-') {
                p += 3;
                if (!SkipPast(p, "-->")) return deepest;
            } else if (std::strncmp(p, "![CDATA[", 8) == 0) {
                p += 8;
                if (!SkipPast(p, "]]>")) return deepest;
            } else if (std::strncmp(p, "!DOCTYPE", 8) == 0 && IsSpace(p[8])) {
                p += 9;
                while (*p != '>') {
                    if (*p == '[') {  // internal subset: brackets nest
                        ++p;
                        for (int level = 1; level > 0; ++p) {
                            if (*p == '[') ++level;
                            if (*p == ']') --level;
                            if (*p == 0) return deepest;
                        }
                    } else if (*p == 0) {
                        return deepest;
                    } else {
                        ++p;
                    }
                }
                ++p;
            } else {
                // Any other "<!" construct is skipped up to its next '>'.
                ++p;
                while (*p != '>') {
                    if (*p == 0) return deepest;
                    ++p;
                }
                ++p;
            }
            continue;
        }
        // Start tag: name, attributes, then '>' (contents follow) or "/>".
        const char* name = p;
        while (IsNameChar(*p)) ++p;
        if (p == name) return deepest;
        SkipSpace(p);
        while (IsAttributeNameChar(*p)) {
            ++p;
            while (IsAttributeNameChar(*p)) ++p;
            SkipSpace(p);
            if (*p != '=') return deepest;
            ++p;
            SkipSpace(p);
            const char quote = *p;
            if (quote != '\'' && quote != '"') return deepest;
            ++p;
            while (*p && *p != quote) ++p;
            if (*p != quote) return deepest;
            ++p;
            SkipSpace(p);
        }
        if (*p == '>') {
            ++p;
            if (++depth > deepest) deepest = depth;
        } else if (*p == '/' && p[1] == '>') {
            p += 2;
        } else {
            return deepest;
        }
    }
    return deepest;
}

Document::Document(const QString& text) : Document(text.toUtf8()) {}

Document::Document(QByteArray utf8)
    : m_text(std::move(utf8)), m_doc(std::make_unique<rapidxml::xml_document<char>>()) {
    // The parser works in place on a mutable buffer, so the array is given bytes of its own before
    // data() is handed to it.
    m_text.detach();
    m_length = static_cast<qsizetype>(std::strlen(m_text.constData()));
}

Document::~Document() = default;

bool Document::Parse(QString* error) {
    // Clearing first means a new Parse keeps no nodes from an earlier one, and a text refused for
    // its depth leaves Root without children.
    m_doc->clear();
    if (NestingDepth(m_text.constData()) > kMaxDepth) {
        if (error) *error = QStringLiteral("elements nested too deeply");
        return false;
    }
    try {
        m_doc->parse<kParseFlags>(m_text.data());
        return true;
    } catch (const rapidxml::parse_error& e) {
        // rapidxml reports malformed input by throwing parse_error, and its message becomes the
        // error text.
        if (error) *error = QString::fromUtf8(e.what());
        return false;
    }
}

const Node& Document::Root() const {
    // The document is itself the top node, so Child(&doc.Root(), name) finds the top-level
    // elements.
    return *m_doc;
}

QString ElementText(const Node* element) {
    if (!element) return {};
    // The element's value is the text of its first data child. Text held only in CDATA leaves the
    // value size at 0, so the first child is checked for it: "<a><![CDATA[x]]></a>" gives "x".
    if (element->value_size() > 0)
        return QString::fromUtf8(element->value(), static_cast<qsizetype>(element->value_size()));
    const Node* first = element->first_node();
    if (first && first->type() == rapidxml::node_cdata)
        return QString::fromUtf8(first->value(), static_cast<qsizetype>(first->value_size()));
    return {};
}

const Node* Child(const Node* parent, const char* name) {
    // Among the nodes whose name matches, only elements are returned.
    for (const Node* n = parent ? parent->first_node(name) : nullptr; n; n = n->next_sibling(name))
        if (n->type() == rapidxml::node_element) return n;
    return nullptr;
}

const Node* Next(const Node* node, const char* name) {
    for (const Node* n = node ? node->next_sibling(name) : nullptr; n; n = n->next_sibling(name))
        if (n->type() == rapidxml::node_element) return n;
    return nullptr;
}

QString ChildText(const Node* parent, const char* name) {
    return ElementText(Child(parent, name));
}

}  // namespace xmltext
