/*
 * Runs curl_global_init at most once per process through std::call_once; the guard object's
 * destructor runs curl_global_cleanup.
 */
#include "remote/http_global.h"

#include <curl/curl.h>
#include <mutex>

namespace zorv {

namespace {
std::once_flag g_curlInit;
}

void ensureCurlGlobal()
{
    std::call_once(g_curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

TCurlGlobal::TCurlGlobal()
{
    ensureCurlGlobal();
}

TCurlGlobal::~TCurlGlobal()
{
    curl_global_cleanup();
}

} // namespace zorv
