/*
 * Runs libcurl's global set-up once and keeps the result, so a failure is never retried.
 */
#include "http/curl_handles.hpp"

#include <mutex>

namespace sorvik::http {

bool GlobalInit() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ok;
}

}  // namespace sorvik::http
