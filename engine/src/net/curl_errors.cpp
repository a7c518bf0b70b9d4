// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/curl_errors.h"

#include "koriva_audio.h"

namespace koriva::audio {

// Sorts libcurl's result codes into the engine's few error codes. HttpRequest::error() calls it
// last, after the request's own errors and after the cases where a code's meaning depends on how
// far the answer had come.
std::int32_t error_from_curl(CURLcode code)
{
    switch (code) {
    case CURLE_OK:
        return KORIVA_OK;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
        return KORIVA_ERR_CONNECT;
    // Covers the connect timeout as well, so a host that stays silent for those ten seconds is
    // reported as a timeout, not as a failed connection.
    case CURLE_OPERATION_TIMEDOUT:
        return KORIVA_ERR_TIMEOUT;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return KORIVA_ERR_SCHEME;
    case CURLE_TOO_MANY_REDIRECTS:
        return KORIVA_ERR_REDIRECTS;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_USE_SSL_FAILED:
        return KORIVA_ERR_TLS;
    case CURLE_OUT_OF_MEMORY:
        return KORIVA_ERR_MEMORY;
    // In these cases the server was reached, but its answer was missing, broken off or unreadable.
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return KORIVA_ERR_BAD_RESPONSE;
    default:
        return KORIVA_ERR_UNKNOWN;
    }
}

}  // namespace koriva::audio
