/*
 * Builds a content manager that has the page's message handler and the given scripts, added in the
 * order given.
 */
#include "page_scripts.h"

namespace qm::shell {

WebKitUserContentManager* page_content_manager(std::initializer_list<const char*> scripts) {
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "qm", nullptr);
  const char* allow[] = {"qm://app/*", nullptr};
  for (const char* source : scripts) {
    WebKitUserScript* us =
        webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(ucm, us);
    // The manager keeps its own reference, so this one goes.
    webkit_user_script_unref(us);
  }
  // The caller owns the returned reference.
  return ucm;
}

}  // namespace qm::shell
