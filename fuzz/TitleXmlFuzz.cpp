// libFuzzer target: a title document of any bytes through ItemFromXml, and the
// nesting pre-check against the tree the parser builds.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "automation/ItemFromXml.h"
#include "online/XmlText.h"
#include "store/CDM.h"

namespace {

int TreeDepth(const xmltext::Node* node) {
    int deepest = 0;
    for (const xmltext::Node* c = node->first_node(); c; c = c->next_sibling())
        if (c->type() == rapidxml::node_element) deepest = std::max(deepest, 1 + TreeDepth(c));
    return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An uninitialised manager refuses every write, so nothing touches the disk.
    static CDM* manager = new CDM();
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString xml = QString::fromUtf8(bytes);
    const int code = ItemFromXml(*manager, QStringLiteral("F"), std::nullopt, xml);
    if (code < 0 || code > 4) std::abort();

    // Whatever the parser accepts never nests deeper than the pre-check says (an
    // empty-element tag is one level more in the tree, without contents of its own).
    xmltext::Document doc(bytes);
    if (doc.Parse(nullptr) && TreeDepth(&doc.Root()) > xmltext::NestingDepth(doc.Begin()) + 1)
        std::abort();
    return 0;
}
