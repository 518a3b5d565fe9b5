#pragma once
// CHttpClient: one HTTP request at a time to a web server (the devices'
// built-in web servers), keeping the outcome of the last request: the
// transport error, the HTTP status code and the response body.
//
// Built on libcurl's easy interface:
//  - one easy handle (m_hInternet) opened by the first request, reused by every
//    later one and closed by the destructor; each request opens and closes its
//    own connection (no connection reuse);
//  - "HTTP/1.0", user agent "Zarn Internet Access", no Content-Type or Accept
//    header of our own; the body is sent byte for byte;
//  - no proxy: the devices are on the local network, and the credentials
//    must not go to a proxy. http_proxy and friends are ignored unless the
//    setting "web.proxy" names a proxy URL, or is "environment" (then the
//    environment's proxy settings apply, as libcurl reads them);
//  - credentials only on the server's challenge: the first exchange carries no
//    Authorization header; after a 401 with a Basic or Digest challenge the
//    request is sent again with the user name and password;
//  - redirects are not followed (a 3xx is reported with its status).
//
// Safety limits against hostile servers (the reply is untrusted):
//  - body: at most Content-Length bytes, and never more than kMaxResponseBytes
//    (1 MiB) whatever Content-Length claims; without Content-Length at most
//    kDefaultResponseBytes (5120). Bytes past the limit are not read: the
//    transfer stops there and the request still counts by its status;
//  - a transfer that fails after the status line and headers of the final
//    response arrived (a body shorter than announced, the connection reset
//    or stalled in the body) is not a transport error: the request counts by
//    its status, the body is what arrived, and IsBodyCut() tells;
//  - connect time-out and a hard bound for the whole request (nHttpConnectTimeoutMs,
//    nHttpTransferTimeoutMs of CSettings); a transfer slower than 1 byte/s for
//    the low-speed window (min(transfer time-out, 30 s)) is also abandoned.
//    Expiry is a transport error (curl's "Timeout was reached").
//
// Error codes in m_dwError: 0 none; the libcurl result code (1..99) of a
// failed transfer; kErrorInvalidUrl (12005) for a URL that cannot be split,
// reported before any traffic; kErrorPeerRefused (12100) when the peer check
// (SetPeerCheck) refused the connection's peer before the request went out.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kvr {

struct CSettings;

class CHttpClient {
public:
    static constexpr uint32_t kErrorInvalidUrl = 12005;
    static constexpr uint32_t kErrorPeerRefused = 12100;
    // Asked once a connection is made, before anything is sent on it, with
    // the peer's address ("198.51.100.20"); false ends the request with
    // nothing sent, and `strWhy` becomes the error text.
    using PeerCheck = std::function<bool(const std::string& strPeerIp, std::string& strWhy)>;
    static constexpr int kDefaultResponseBytes = 5120;
    static constexpr int kMaxResponseBytes = 1 << 20;
    // Value of SetProxy / "web.proxy" that uses the environment's proxy settings.
    static constexpr const char* kProxyFromEnvironment = "environment";

    // Verb numbers of Request.
    static constexpr int kVerbPost = 1;
    static constexpr int kVerbHead = 2;
    static constexpr int kVerbGet = 0;

    // Scheme numbers of CreateUrl.
    static constexpr int kSchemeHttp = 3;
    static constexpr int kSchemeHttps = 4;

    CHttpClient();
    // Takes the time-outs from the settings.
    explicit CHttpClient(const CSettings& settings);
    ~CHttpClient();
    CHttpClient(const CHttpClient&) = delete;
    CHttpClient& operator=(const CHttpClient&) = delete;

    void SetTimeouts(int nConnectTimeoutMs, int nTransferTimeoutMs);
    // Empty (the default): no proxy at all; kProxyFromEnvironment: the
    // environment's; anything else: that proxy URL.
    void SetProxy(const std::string& strProxy);
    // Every later request asks `check` before it sends (empty: no check).
    void SetPeerCheck(PeerCheck check) { m_peerCheck = std::move(check); }

    // Sends one request. nVerb: 1 POST, 2 HEAD, any other GET. An empty user
    // name sends no credentials. TRUE when there was no transport error and
    // the status code is 200.
    bool Request(const std::string& strUrl, int nVerb, const void* pBody, size_t nBodyLength,
                 const std::string& strUser, const std::string& strPassword);

    bool HasFailed() const { return m_dwError != 0 || m_nStatusCode != 200; }
    bool HasError() const { return m_dwError != 0; }
    bool HasHttpError() const { return m_nStatusCode != 200; }

    void FreeResponse();

    // Body of the last response, zero-terminated; nullptr when there is none.
    const char* GetResponse() const { return m_pResponse.get(); }
    // Number of body bytes plus 1; 0 when there is no body.
    int GetResponseLength() const { return m_nResponseLength; }
    // The body as text (empty when there is none).
    std::string_view GetResponseText() const;

    uint32_t GetError() const { return m_dwError; }
    // The last response's body ended before its end (see above).
    bool IsBodyCut() const { return m_bBodyCut; }
    int GetStatusCode() const { return m_nStatusCode; }

    // Text of the status code, e.g. "401: The requested resource requires user authentication."
    std::string GetStatusText() const;
    static std::string StatusText(int nStatusCode);

    // Builds "scheme://host:port/path" (scheme 4 https, else http) with unsafe
    // characters escaped. Returns whether the URL could be built.
    static bool CreateUrl(int nScheme, const std::string& strHost, int nPort, const std::string& strPath,
                          std::string& strUrl);

    // The user's message for the last failure: the transport error's text, or
    // "Error <status text>", or "Unknown error.".
    std::string GetErrorText() const;
    // Text of a transport error code alone (for tools and tests).
    static std::string TransportErrorText(uint32_t dwError);

private:
    struct Transfer;

    std::unique_ptr<char[]> m_pResponse;
    int m_nResponseLength = 0;
    uint32_t m_dwError = 0;
    int m_nStatusCode = 200;
    void* m_hInternet = nullptr;  // CURL easy handle
    int m_nConnectTimeoutMs = 10000;
    int m_nTransferTimeoutMs = 60000;
    std::string m_strProxy;
    bool m_bBodyCut = false;
    PeerCheck m_peerCheck;
    std::string m_strPeerRefusal;
};

}  // namespace kvr
