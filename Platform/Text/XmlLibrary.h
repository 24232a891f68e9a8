#pragma once

// libxml2, opened with the first document parsed rather than linked: most
// starts read no HTML, Word or OpenDocument text, and a linked libxml2 was
// loaded and relocated at every one. Its types come from its own headers
// (the including target adds libxml2's include folder); its functions are
// called through this table.

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <QString>

#include <memory>

namespace plat::xml {

// The libxml2 functions the readers call. Their parser is initialised once,
// when the library is opened.
struct Functions {
    decltype(&::htmlReadMemory) html_read_memory = nullptr;
    decltype(&::xmlReadMemory) read_memory = nullptr;
    decltype(&::xmlFreeDoc) free_doc = nullptr;
    decltype(&::xmlDocGetRootElement) root_element = nullptr;
    decltype(&::xmlGetProp) get_prop = nullptr;
    decltype(&::xmlNodeGetContent) node_content = nullptr;
    decltype(&::xmlNodeListGetString) node_list_string = nullptr;
    decltype(&::xmlStrcmp) compare = nullptr;
    // libxml2's variable holding its deallocator (xmlFree).
    xmlFreeFunc* deallocator = nullptr;

    // Frees text libxml2 handed out (xmlGetProp, xmlNodeGetContent …).
    void free(void* memory) const { (*deallocator)(memory); }
};

// The functions, opened once, thread-safe; null when libxml2 can't be
// opened, with the reason in `failure` when given.
const Functions* functions(QString* failure = nullptr);

// Frees a parsed document through the table.
struct DocFree {
    void operator()(xmlDoc* doc) const;
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;

} // namespace plat::xml
