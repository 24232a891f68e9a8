/*
 * Opens libxml2 on first use and looks up the functions the readers need. The first functions()
 * call fills one static table under a once flag; later calls get the same table or the same
 * failure text. DocFree goes through that table too, so freeing a document needs no link to the
 * library.
 */
#include "Platform/Text/XmlLibrary.h"

#include "Platform/Foundation/PlatformModule.h"

#include <mutex>

namespace plat::xml {

namespace {

constexpr const char* kXmlLibrary = "libxml2.so.2";

} // namespace

const Functions* functions(QString* failure) {
    static Functions table;
    static const Functions* loaded = nullptr;
    static QString why;
    static std::once_flag once;
    std::call_once(once, [] {
        SystemLibrary library(kXmlLibrary);
        void (*init_parser)() = nullptr;
        library.take(init_parser, "xmlInitParser");
        library.take(table.html_read_memory, "htmlReadMemory");
        library.take(table.read_memory, "xmlReadMemory");
        library.take(table.free_doc, "xmlFreeDoc");
        library.take(table.root_element, "xmlDocGetRootElement");
        library.take(table.get_prop, "xmlGetProp");
        library.take(table.node_content, "xmlNodeGetContent");
        library.take(table.node_list_string, "xmlNodeListGetString");
        library.take(table.compare, "xmlStrcmp");
        library.take(table.deallocator, "xmlFree");
        why = library.failure();
        // One missing symbol is enough to leave `loaded` null, so callers get the whole table or
        // nothing. The check must come before init_parser, which may still be null here. A failed
        // load is not tried again.
        if (!why.isEmpty())
            return;
        // Not thread-safe in itself: here, under the once flag, before any parse.
        init_parser();
        loaded = &table;
    });
    if (failure)
        *failure = why;
    return loaded;
}

void DocFree::operator()(xmlDoc* doc) const {
    // A document exists only where the table was loaded.
    if (doc)
        functions()->free_doc(doc);
}

} // namespace plat::xml
