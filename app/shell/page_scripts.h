#pragma once
// What a web view of the application's own pages carries: the message handler "qm" through which
// the page's bridge talks to the program, and scripts that run at the start of each document of
// the application's origin (and of no other).
#include <webkit2/webkit2.h>

#include <initializer_list>

namespace qm::shell {

WebKitUserContentManager* page_content_manager(std::initializer_list<const char*> scripts);

}  // namespace qm::shell
