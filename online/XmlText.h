#pragma once
// The service's XML documents as the program reads them: rapidxml in place on a
// private UTF-8 copy of the text (the caller's text never changes), entity
// references left as written and values taken by their length (no string
// terminators written), plus the element-text rule every reader shares.
#include <QByteArray>
#include <QString>
#include <memory>
#include <rapidxml/rapidxml.hpp>

namespace xmltext {

using Node = rapidxml::xml_node<char>;

// Element nesting refused before parsing: the parser descends recursively, so a
// hostile document could otherwise exhaust the thread's stack.
constexpr int kMaxDepth = 256;

// Deepest element nesting the parser would reach in `text` (up to its first NUL).
// It follows the parser's own grammar for tags, attributes, comments, CDATA,
// processing instructions and DOCTYPE; it stops counting where the parser would
// stop with an error.
int NestingDepth(const char* text);

class Document {
public:
    explicit Document(const QString& text);
    explicit Document(QByteArray utf8);
    ~Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    // Parses the text; false with the parser's message when it is not well-formed
    // (or nests deeper than kMaxDepth). Nodes made before an error stay in place.
    bool Parse(QString* error);

    // The document node (its children are the top-level nodes).
    const Node& Root() const;
    // The text the parser sees: the copy up to its first NUL.
    const char* Begin() const { return m_text.constData(); }
    qsizetype Length() const { return m_length; }

private:
    QByteArray m_text;
    qsizetype m_length = 0;
    std::unique_ptr<rapidxml::xml_document<char>> m_doc;
};

// The element's own character data when not empty, else the content of its first
// child when that is a CDATA section, else empty; verbatim in every case.
QString ElementText(const Node* element);
// The first child element of that name (exact case), or null.
const Node* Child(const Node* parent, const char* name);
// The next sibling element of that name (exact case), or null.
const Node* Next(const Node* node, const char* name);
// Text of the first child of that name, empty when there is none.
QString ChildText(const Node* parent, const char* name);

}  // namespace xmltext
