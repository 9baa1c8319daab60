#pragma once

// Owners of libcurl's C handles, and its one-time global set-up.

#include <curl/curl.h>

#include "core/handle.hpp"

namespace sorvik::http {

using Easy = core::CHandle<CURL, &curl_easy_cleanup>;
using URL = core::CHandle<CURLU, &curl_url_cleanup>;
using SList = core::CHandle<curl_slist, &curl_slist_free_all>;
// Text libcurl allocated.
inline void FreeCurlText(char* p) { curl_free(p); }
using CurlText = core::CHandle<char, &FreeCurlText>;

// curl_global_init, once per process; later calls wait for the first.
// False when libcurl could not be set up.
bool GlobalInit();

}  // namespace sorvik::http
