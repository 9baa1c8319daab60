#pragma once

// Owners of libcurl's C handles, and its one-time global set-up.

#include <curl/curl.h>

#include <memory>
#include <type_traits>

namespace sorvik::http {

struct EasyFree {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using Easy = std::unique_ptr<CURL, EasyFree>;

struct URLFree {
    void operator()(CURLU* h) const { curl_url_cleanup(h); }
};
using URL = std::unique_ptr<CURLU, URLFree>;

struct SListFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using SList = std::unique_ptr<curl_slist, SListFree>;

// Text libcurl allocated.
struct CurlTextFree {
    void operator()(char* p) const { curl_free(p); }
};
using CurlText = std::unique_ptr<char, CurlTextFree>;

// curl_global_init, once per process; later calls wait for the first.
// False when libcurl could not be set up.
bool GlobalInit();

}  // namespace sorvik::http
