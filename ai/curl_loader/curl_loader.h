#pragma once
// The functions of <curl/curl.h> are defined by qm_curl, which opens libcurl on the first call
// of any of them. Callers include <curl/curl.h> and use it as usual.

namespace qm::curl {

// Whether libcurl has been opened in this process (by a first call, or by something else that
// loaded it).
bool loaded();

}  // namespace qm::curl
