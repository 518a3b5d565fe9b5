/*
 * Runs single blocking HTTP requests through libcurl and keeps the outcome as an error code, a
 * status and a copy of the reply. Request checks the URL, sets up the easy handle, and lets the
 * Transfer callbacks collect headers and a limited body while curl_easy_perform runs; afterwards
 * it decides whether an early end still counts as an answer. The handle is made on first use and
 * kept for later requests, while the result members are reset at the start of each one, so callers
 * must read a reply before sending again. GetErrorText turns the stored state into one sentence.
 */
#include "core/save/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <mutex>
#include <string>

#include "core/common/settings.h"
#include "core/common/string_table.h"

namespace kvr {

namespace {

constexpr const char* kUserAgent = "Zarn Internet Access";

// With call_once the first caller runs the initialisation, and others arriving meanwhile wait
// until it is done.
void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Header names may come in any letter case. The casts to unsigned char are needed because tolower
// is undefined for negative values, which a plain char can hold.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return true;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    // Stripping CR and LF is what lets OnHeader see the blank line after the headers as empty.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

struct CurlUrl {
    CURLU* h = curl_url();
    ~CurlUrl() { curl_url_cleanup(h); }
};

struct StatusEntry {
    int nCode;
    const char* pszText;
};

// Each text starts with its own code, because GetErrorText puts only "Error " in front of it.
// StatusText searches from the top, so order does not matter for the result.
constexpr StatusEntry kStatusTexts[] = {
    {100, "100: The request can be continued."},
    {101, "101: The server has switched protocols in an upgrade header."},
    {200, "200: The request completed successfully."},
    {201, "201: The request has been fulfilled and resulted in the creation of a new resource."},
    {202, "202: The request has been accepted for processing, but the processing has not been completed."},
    {203, "203: The returned meta information in the entity-header is not the definitive set available from the "
          "origin server."},
    {204, "204: The server has fulfilled the request, but there is no new information to send back."},
    {205, "205: The request has been completed, and the client program should reset the document view that caused "
          "the request to be sent to allow the user to easily initiate another input action."},
    {206, "206: The server has fulfilled the partial GET request for the resource."},
    {300, "300: The server couldn't decide what to return."},
    {301, "301: The requested resource has been assigned to a new permanent URI (Uniform Resource Identifier), and "
          "any future references to this resource should be done using one of the returned URIs."},
    {302, "302: The requested resource resides temporarily under a different URI (Uniform Resource Identifier)."},
    {303, "303: The response to the request can be found under a different URI (Uniform Resource Identifier) and "
          "should be retrieved using a GET HTTP verb on that resource."},
    {304, "304: The requested resource has not been modified."},
    {305, "305: The requested resource must be accessed through the proxy given by the location field."},
    {307, "307: The redirected request keeps the same HTTP verb. HTTP/1.1 behavior."},
    {400, "400: The request could not be processed by the server due to invalid syntax."},
    {401, "401: The requested resource requires user authentication."},
    {402, "402: Not currently implemented in the HTTP protocol."},
    {403, "403: The server understood the request, but is refusing to fulfill it."},
    {404, "404: The server has not found anything matching the requested URI (Uniform Resource Identifier)."},
    {405, "405: The HTTP verb used is not allowed."},
    {406, "406: No responses acceptable to the client were found."},
    {407, "407: Proxy authentication required."},
    {408, "408: The server timed out waiting for the request."},
    {409, "409: The request could not be completed due to a conflict with the current state of the resource. The "
          "user should resubmit with more information."},
    {410, "410: The requested resource is no longer available at the server, and no forwarding address is known."},
    {411, "411: The server refuses to accept the request without a defined content length."},
    {412, "412: The precondition given in one or more of the request header fields evaluated to false when it was "
          "tested on the server."},
    {413, "413: The server is refusing to process a request because the request entity is larger than the server "
          "is willing or able to process."},
    {414, "414: The server is refusing to service the request because the request URI (Uniform Resource "
          "Identifier) is longer than the server is willing to interpret."},
    {415, "415: The request should be retried after doing the appropriate action."},
    {500, "500: The server encountered an unexpected condition that prevented it from fulfilling the request."},
    {501, "501: The server does not support the functionality required to fulfill the request."},
    {502, "502: The server, while acting as a gateway or proxy, received an invalid response from the upstream "
          "server it accessed in attempting to fulfill the request."},
    {503, "503: The service is temporarily overloaded."},
    {504, "504: The request was timed out waiting for a gateway."},
    {505, "505: The server does not support, or refuses to support, the HTTP protocol version that was used in the "
          "request message."},
};

}  // namespace

// State of one running transfer, shared with the libcurl callbacks.
struct CHttpClient::Transfer {
    std::string body;
    // Holds until a readable Content-Length header replaces it.
    size_t nLimit = kDefaultResponseBytes;
    bool bFull = false;  // the limit was reached; more bytes are not wanted
    bool bCredentials = false;  // the request carries a user name
    // The status line and headers of the current response.
    int nStatus = 0;
    bool bHeadersDone = false;
    bool bChallenge = false;  // a WWW-Authenticate header
    // Not cleared by StartResponse: it has to count across the responses of one request.
    int n401 = 0;             // responses with status 401 so far

    // Clears what belongs to a single response, so that neither the body nor the length limit of a
    // 401 challenge carries over into the answer that follows it.
    void StartResponse() {
        body.clear();
        nLimit = kDefaultResponseBytes;
        bFull = false;
        nStatus = 0;
        bHeadersDone = false;
        bChallenge = false;
    }

    // Whether the status and headers of the response that ends the request
    // arrived: a 401 challenge answered by libcurl with the credentials is
    // followed by another request.
    bool FinalHeadersArrived() const {
        if (!bHeadersDone || nStatus == 0) return false;
        // With credentials, the first 401 that has a challenge gives n401 = 1 and is not final, as
        // libcurl will ask again; a second one gives 2 and is. A 401 without a challenge, or to a
        // request without a user name, is final at once.
        return !(nStatus == 401 && bCredentials && bChallenge && n401 < 2);
    }

    // libcurl calls this once per header line, including the status line and the closing blank
    // line. The data has no terminating NUL, hence the string_view, and returning anything but n
    // would abort the transfer.
    static size_t OnHeader(char* data, size_t size, size_t count, void* user) {
        auto* t = static_cast<Transfer*>(user);
        const size_t n = size * count;
        std::string_view line(data, n);
        if (StartsWithNoCase(line, "HTTP/")) {
            // A new response begins (e.g. the one after an authentication
            // challenge): only the last response's body is kept.
            t->StartResponse();
            const size_t space = line.find(' ');
            if (space != std::string_view::npos) {
                // In "HTTP/1.0 401 Unauthorized" the first space is at index 8, so this takes
                // "401". If the three characters are not a full number, nStatus stays 0 and the
                // response never counts as arrived.
                std::string_view code = line.substr(space + 1, 3);
                int v = 0;
                auto [end, ec] = std::from_chars(code.data(), code.data() + code.size(), v);
                if (ec == std::errc() && end == code.data() + code.size()) t->nStatus = v;
            }
            if (t->nStatus == 401) ++t->n401;
        } else if (Trim(line).empty()) {
            t->bHeadersDone = true;
        } else if (StartsWithNoCase(line, "WWW-Authenticate:")) {
            t->bChallenge = true;
        } else if (StartsWithNoCase(line, "Content-Length:")) {
            // 15 is the length of "Content-Length:"; from "Content-Length: 120" and its line end,
            // "120" remains.
            std::string_view value = Trim(line.substr(15));
            unsigned long long v = 0;
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
            if (ec == std::errc() && end == value.data() + value.size() && !value.empty()) {
                // The minimum is taken before the cast, so a huge announced length cannot be cut
                // down to a wrong small number where size_t is narrower.
                t->nLimit = static_cast<size_t>(std::min<unsigned long long>(v, kMaxResponseBytes));
            }
        }
        return n;
    }

    static size_t OnBody(char* data, size_t size, size_t count, void* user) {
        auto* t = static_cast<Transfer*>(user);
        const size_t n = size * count;
        // With a limit of 120, 100 bytes held and 50 offered, room is 20: 20 bytes are taken,
        // bFull is set, and the short return makes libcurl stop with CURLE_WRITE_ERROR. The
        // comparison avoids an unsigned wrap when the body is already at the limit.
        const size_t room = t->nLimit > t->body.size() ? t->nLimit - t->body.size() : 0;
        const size_t take = std::min(n, room);
        t->body.append(data, take);
        if (t->body.size() >= t->nLimit) t->bFull = true;
        return take;  // fewer than offered stops the transfer
    }

    // Covers the case where the body fills the limit exactly. OnBody then accepts the whole block
    // and libcurl would go on waiting for more; a nonzero result here ends the transfer.
    static int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        auto* t = static_cast<Transfer*>(user);
        return t->bFull ? 1 : 0;  // the body is complete as far as we read it
    }
};

CHttpClient::CHttpClient() = default;

CHttpClient::CHttpClient(const CSettings& settings) {
    SetTimeouts(settings.nHttpConnectTimeoutMs, settings.nHttpTransferTimeoutMs);
    SetProxy(settings.Get("web.proxy"));
}

void CHttpClient::SetProxy(const std::string& strProxy) { m_strProxy = strProxy; }

CHttpClient::~CHttpClient() {
    FreeResponse();
    if (m_hInternet != nullptr) curl_easy_cleanup(static_cast<CURL*>(m_hInternet));
}

void CHttpClient::SetTimeouts(int nConnectTimeoutMs, int nTransferTimeoutMs) {
    // At least 1 ms, because libcurl reads 0 as its own default for connecting and as no limit at
    // all for the whole transfer.
    m_nConnectTimeoutMs = std::max(1, nConnectTimeoutMs);
    m_nTransferTimeoutMs = std::max(1, nTransferTimeoutMs);
}

// Also ends the life of any view handed out by GetResponseText.
void CHttpClient::FreeResponse() {
    m_pResponse.reset();
    m_nResponseLength = 0;
}

// The length counts the closing NUL, so 1 means an empty body. The view points into the client's
// buffer and is valid only until the next Request or FreeResponse.
std::string_view CHttpClient::GetResponseText() const {
    if (!m_pResponse || m_nResponseLength <= 1) return {};
    return std::string_view(m_pResponse.get(), static_cast<size_t>(m_nResponseLength - 1));
}

// Returns true only for status 200 without an error. Any other status returns false with m_dwError
// at 0 and the reply still readable; a transport error leaves no reply.
bool CHttpClient::Request(const std::string& strUrl, int nVerb, const void* pBody, size_t nBodyLength,
                          const std::string& strUser, const std::string& strPassword) {
    m_dwError = 0;
    // Stays 200 when no answer arrives, so a transport failure shows in m_dwError alone and never
    // as an older status.
    m_nStatusCode = 200;
    m_bBodyCut = false;
    m_strPeerRefusal.clear();
    FreeResponse();

    // Split the URL first: a URL we cannot take apart sends nothing.
    {
        CurlUrl url;
        char* scheme = nullptr;
        char* host = nullptr;
        // CURLU_NON_SUPPORT_SCHEME lets the parser accept schemes that libcurl was not built for;
        // the check below then admits only http and https with a host.
        bool ok = url.h != nullptr &&
                  curl_url_set(url.h, CURLUPART_URL, strUrl.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
                  curl_url_get(url.h, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                  curl_url_get(url.h, CURLUPART_HOST, &host, 0) == CURLUE_OK;
        if (ok) {
            std::string s = scheme;
            ok = (s == "http" || s == "https") && host[0] != '\0';
        }
        // Both strings are allocated by libcurl. They start as null because the chain above can
        // stop before filling them.
        curl_free(scheme);
        curl_free(host);
        if (!ok) {
            m_dwError = kErrorInvalidUrl;
            return false;
        }
    }

    GlobalInit();
    if (m_hInternet == nullptr) {
        m_hInternet = curl_easy_init();
        if (m_hInternet == nullptr) {
            m_dwError = CURLE_FAILED_INIT;
            return false;
        }
    }
    CURL* h = static_cast<CURL*>(m_hInternet);
    // Sets all options back to their defaults, so whatever a request needs must be set below each
    // time; nothing carries over from the one before.
    curl_easy_reset(h);

    // The callbacks get a pointer to this local, so it must outlive curl_easy_perform.
    Transfer transfer;
    transfer.bCredentials = !strUser.empty();
    curl_slist* headers = nullptr;
    // A name with nothing after the colon tells libcurl to leave out a header it would otherwise
    // add, such as the form content type of a POST.
    headers = curl_slist_append(headers, "Content-Type:");
    headers = curl_slist_append(headers, "Accept:");
    headers = curl_slist_append(headers, "Expect:");

    curl_easy_setopt(h, CURLOPT_URL, strUrl.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    // A redirect is not followed; its 3xx status comes back and makes the request fail.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_nConnectTimeoutMs));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(m_nTransferTimeoutMs));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // Gives up when less than one byte per second arrives for this long. A transfer timeout of
    // 5000 ms gives 5 s, 60000 ms is held to 30, and 500 ms would give 0, which switches the check
    // off, so it is raised to 1.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::clamp(m_nTransferTimeoutMs / 1000, 1, 30)));
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::OnBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Transfer::OnProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    // Without this libcurl does not call the progress function, and OnProgress could not end a
    // full transfer.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    // bRefused is needed because a refusal ends with the same libcurl code as a stop by
    // OnProgress.
    struct PeerCheckData {
        const PeerCheck* pCheck;
        std::string* pWhy;
        bool bRefused = false;
    } peerCheck{&m_peerCheck, &m_strPeerRefusal};
    if (m_peerCheck) {
        // Once the connection stands and before the request goes out (also
        // for the second request of an authentication exchange).
        curl_easy_setopt(h, CURLOPT_PREREQDATA, &peerCheck);
        // The plus sign turns the lambda into a plain function pointer; curl_easy_setopt takes
        // variable arguments and would not convert it.
        curl_easy_setopt(h, CURLOPT_PREREQFUNCTION,
                         +[](void* clientp, char* primaryIp, char*, int, int) -> int {
                             auto* data = static_cast<PeerCheckData*>(clientp);
                             if ((*data->pCheck)(primaryIp != nullptr ? primaryIp : "", *data->pWhy))
                                 return CURL_PREREQFUNC_OK;
                             data->bRefused = true;
                             return CURL_PREREQFUNC_ABORT;
                         });
    }
    // The devices are on the local network: no proxy (whatever http_proxy
    // says), unless the settings name one or ask for the environment's.
    if (m_strProxy.empty()) curl_easy_setopt(h, CURLOPT_PROXY, "");
    else if (m_strProxy != kProxyFromEnvironment) curl_easy_setopt(h, CURLOPT_PROXY, m_strProxy.c_str());

    // libcurl does not copy POSTFIELDS, so the caller's buffer must stay valid until the transfer
    // ends. A null body becomes "", because a POST with null data would make libcurl read it from
    // a callback.
    const char* body = pBody != nullptr ? static_cast<const char*>(pBody) : "";
    if (pBody == nullptr) nBodyLength = 0;
    if (nVerb == kVerbPost) {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        // The explicit size lets a body contain NUL bytes; otherwise libcurl would measure it with
        // strlen.
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(nBodyLength));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body);
    } else if (nVerb == kVerbHead) {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (nBodyLength > 0) {
        // Setting POSTFIELDS turns the request into a POST, so the verb is put back to GET by name
        // while the body is still sent.
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "GET");
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(nBodyLength));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body);
    } else {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }

    if (!strUser.empty()) {
        // Offered only in answer to the server's challenge: with more than one
        // method allowed libcurl first asks without credentials.
        curl_easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC | CURLAUTH_DIGEST));
        curl_easy_setopt(h, CURLOPT_USERNAME, strUser.c_str());
        curl_easy_setopt(h, CURLOPT_PASSWORD, strPassword.c_str());
    }

    CURLcode rc = curl_easy_perform(h);
    // The handle only refers to the list, so it can be freed only after the transfer.
    curl_slist_free_all(headers);
    // Comes before rc is examined, so that the refusal keeps its own error code and the reason
    // written by the check.
    if (peerCheck.bRefused) {
        curl_easy_setopt(h, CURLOPT_USERNAME, nullptr);
        curl_easy_setopt(h, CURLOPT_PASSWORD, nullptr);
        m_dwError = kErrorPeerRefused;
        return false;
    }

    // Stopping at our own body limit leaves a complete answer as far as we
    // read it. A transfer that fails after the status and headers of the
    // final response arrived (the body shorter than announced, the
    // connection reset or stalled in the body) is no transport error: the
    // request counts by its status, and the body is what arrived.
    const bool bStoppedByUs = (rc == CURLE_WRITE_ERROR || rc == CURLE_ABORTED_BY_CALLBACK) && transfer.bFull;
    if (bStoppedByUs) rc = CURLE_OK;
    // Runs after the case above, so our own stop is not marked as cut. If 200 bytes are announced
    // and the connection drops after 80, the status counts, the 80 bytes are kept and m_bBodyCut
    // is set. A drop during the first 401 challenge stays an error.
    if (rc != CURLE_OK && transfer.FinalHeadersArrived()) {
        rc = CURLE_OK;
        m_bBodyCut = true;
    }

    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // Forget the credentials held by the handle.
    curl_easy_setopt(h, CURLOPT_USERNAME, nullptr);
    curl_easy_setopt(h, CURLOPT_PASSWORD, nullptr);

    if (rc != CURLE_OK) {
        m_dwError = static_cast<uint32_t>(rc);
        return false;
    }

    // The extra byte holds the NUL, so after an answer the length is at least 1, while 0 means
    // there is no response.
    const size_t n = transfer.body.size();
    m_pResponse = std::make_unique<char[]>(n + 1);
    std::memcpy(m_pResponse.get(), transfer.body.data(), n);
    m_pResponse[n] = '\0';
    m_nResponseLength = static_cast<int>(n) + 1;
    m_nStatusCode = static_cast<int>(status);
    return m_dwError == 0 && m_nStatusCode == 200;
}

std::string CHttpClient::StatusText(int nStatusCode) {
    for (const StatusEntry& e : kStatusTexts) {
        if (e.nCode == nStatusCode) return e.pszText;
    }
    // Reached for codes not in the table, for example 306: "306: Unknown error."
    return FormatText("%d: Unknown error.", nStatusCode);
}

std::string CHttpClient::GetStatusText() const { return StatusText(m_nStatusCode); }

// Lets libcurl assemble and check the parts, so a bad host or a port above 65535 gives false.
// strUrl is written only on success.
bool CHttpClient::CreateUrl(int nScheme, const std::string& strHost, int nPort, const std::string& strPath,
                            std::string& strUrl) {
    GlobalInit();
    CurlUrl url;
    if (url.h == nullptr) return false;
    const char* scheme = nScheme == kSchemeHttps ? "https" : "http";
    std::string port = std::to_string(nPort);
    if (curl_url_set(url.h, CURLUPART_SCHEME, scheme, 0) != CURLUE_OK) return false;
    if (curl_url_set(url.h, CURLUPART_HOST, strHost.c_str(), 0) != CURLUE_OK) return false;
    // A port of 0 or less is left out, so the scheme's default applies.
    if (nPort > 0 && curl_url_set(url.h, CURLUPART_PORT, port.c_str(), 0) != CURLUE_OK) return false;
    if (curl_url_set(url.h, CURLUPART_PATH, strPath.c_str(), CURLU_URLENCODE) != CURLUE_OK) return false;
    char* out = nullptr;
    // CURLU_NO_DEFAULT_PORT drops a port that the scheme implies: 80 with http disappears, 8080
    // stays.
    if (curl_url_get(url.h, CURLUPART_URL, &out, CURLU_NO_DEFAULT_PORT) != CURLUE_OK || out == nullptr) return false;
    strUrl = out;
    curl_free(out);
    return true;
}

// Handles three kinds of code: the client's own invalid-URL code borrows libcurl's text, codes in
// libcurl's range use theirs, and whatever has no text there ends in string 5001 with the number.
std::string CHttpClient::TransportErrorText(uint32_t dwError) {
    if (dwError == kErrorInvalidUrl) return curl_easy_strerror(CURLE_URL_MALFORMAT);
    if (dwError > 0 && dwError < static_cast<uint32_t>(CURL_LAST)) {
        // Retired codes have no text of their own in libcurl ("Unknown error").
        const std::string_view text = curl_easy_strerror(static_cast<CURLcode>(dwError));
        if (!text.empty() && text != "Unknown error") return std::string(text);
    }
    return FormatString(5001, static_cast<int>(dwError));
}

// The error code is tested before the status, which is still 200 after a transport failure. If no
// text results, as with a refusal that gave no reason or a request that succeeded, string 5000 is
// returned, so callers can append it without a check.
std::string CHttpClient::GetErrorText() const {
    std::string text;
    if (m_dwError == kErrorPeerRefused) {
        text = m_strPeerRefusal;
    } else if (m_dwError != 0) {
        text = TransportErrorText(m_dwError);
    } else if (m_nStatusCode != 200) {
        text = FormatText("Error %s", GetStatusText());
    }
    if (text.empty()) text = LoadString(5000);
    return text;
}

}  // namespace kvr
