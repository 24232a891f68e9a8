#pragma once

// Reading exported files back as their readers would: zip parts, XML with
// XPath (libxml2), PDF text (QtPdf).

#include "Platform/Foundation/Zip.h"

#include <QBuffer>
#include <QByteArray>
#include <QMap>
#include <QPdfDocument>
#include <QString>
#include <QStringList>

#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <memory>
#include <utility>
#include <vector>

namespace export_test {

// One XML document with the prefixes its queries use.
class Xml {
public:
    explicit Xml(const QByteArray& data, std::vector<std::pair<const char*, const char*>> namespaces = {})
        : m_doc(xmlReadMemory(data.constData(), int(data.size()), nullptr, "UTF-8",
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING)),
          m_namespaces(std::move(namespaces)) {}
    ~Xml() {
        if (m_doc)
            xmlFreeDoc(m_doc);
    }
    Xml(const Xml&) = delete;
    Xml& operator=(const Xml&) = delete;

    bool well_formed() const { return m_doc != nullptr; }

    // The string value of each node the XPath expression selects.
    QStringList texts(const char* xpath) const {
        QStringList out;
        if (!m_doc)
            return out;
        xmlXPathContextPtr context = xmlXPathNewContext(m_doc);
        for (const auto& [prefix, uri] : m_namespaces)
            xmlXPathRegisterNs(context, reinterpret_cast<const xmlChar*>(prefix),
                               reinterpret_cast<const xmlChar*>(uri));
        xmlXPathObjectPtr result = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(xpath), context);
        if (result && result->nodesetval) {
            for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
                xmlChar* content = xmlXPathCastNodeToString(result->nodesetval->nodeTab[i]);
                out << QString::fromUtf8(reinterpret_cast<const char*>(content));
                xmlFree(content);
            }
        }
        xmlXPathFreeObject(result);
        xmlXPathFreeContext(context);
        return out;
    }
    QString text(const char* xpath) const { return texts(xpath).join(QString()); }
    int count(const char* xpath) const { return int(texts(xpath).size()); }

private:
    xmlDocPtr m_doc;
    std::vector<std::pair<const char*, const char*>> m_namespaces;
};

inline QMap<QString, QByteArray> zip_parts(const QByteArray& archive) {
    auto parts = plat::unzip_all_entries(archive);
    return parts ? parts.value() : QMap<QString, QByteArray>();
}

// The text of every page of a PDF, page by page.
inline QStringList pdf_pages(const QByteArray& pdf) {
    QBuffer buffer;
    buffer.setData(pdf);
    buffer.open(QIODevice::ReadOnly);
    QPdfDocument document;
    document.load(&buffer);
    QStringList pages;
    for (int i = 0; i < document.pageCount(); ++i)
        pages << document.getAllText(i).text();
    return pages;
}

// All the PDF's text without white space: the reader guesses spaces and
// line breaks from glyph positions, and guesses differently by font.
inline QString pdf_text(const QByteArray& pdf) {
    QString text = pdf_pages(pdf).join(QString());
    text.removeIf([](QChar c) { return c.isSpace(); });
    return text;
}

} // namespace export_test
