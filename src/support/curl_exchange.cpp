#include "support/curl_exchange.hpp"

#include <curl/curl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "support/resolver.hpp"

namespace kindrel::http {
namespace {

// Idle handles kept for reuse: enough for every worker of both doors; a handle beyond it is
// cleaned up, its connection closed.
constexpr size_t kMaxIdleHandles = 128;
// Connections a handle keeps open: the routing server's, plus one while its base URL changes.
constexpr long kConnectionsPerHandle = 2;

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Each handle keeps its open connections between exchanges; taking handles from a shared stack
// rather than one per thread keeps them alive when the threads that used them come and go.
class HandlePool {
 public:
  CURL* Take() {
    {
      std::lock_guard lock(mu_);
      if (!idle_.empty()) {
        CURL* c = idle_.back();
        idle_.pop_back();
        return c;
      }
    }
    return curl_easy_init();
  }

  void Give(CURL* c) {
    // Forgets every option (and pointer into the finished exchange) but keeps the open connections.
    curl_easy_reset(c);
    {
      std::lock_guard lock(mu_);
      if (idle_.size() < kMaxIdleHandles) {
        idle_.push_back(c);
        return;
      }
    }
    curl_easy_cleanup(c);
  }

 private:
  std::mutex mu_;
  std::vector<CURL*> idle_;
};

HandlePool& Handles() {
  // Never destroyed: a detached thread may still hand a handle back while the process ends.
  static HandlePool* pool = new HandlePool;
  return *pool;
}

struct HandleLease {
  HandleLease() : c(Handles().Take()) {}
  ~HandleLease() {
    if (c != nullptr) Handles().Give(c);
  }
  HandleLease(const HandleLease&) = delete;
  HandleLease& operator=(const HandleLease&) = delete;
  CURL* c;
};

struct Sink {
  std::string* body;
  size_t limit;
  bool too_large = false;
};

size_t Collect(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t n = size * count;
  if (n > sink->limit - sink->body->size()) {
    sink->too_large = true;
    return 0;  // ends the exchange; the connection is closed, not reused
  }
  sink->body->append(data, n);
  return n;
}

struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

long Millis(std::chrono::milliseconds d) { return static_cast<long>(d.count()); }

// Asked before each connection: an address the request's check refuses is not connected to.
curl_socket_t OpenCheckedSocket(void* user, curlsocktype purpose, curl_sockaddr* address) {
  const auto* allow = static_cast<const std::function<bool(const sockaddr*)>*>(user);
  if (purpose == CURLSOCKTYPE_IPCXN && !(*allow)(&address->addr)) return CURL_SOCKET_BAD;
  return socket(address->family, address->socktype, address->protocol);
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlTextDeleter {
  void operator()(char* text) const { curl_free(text); }
};
using CurlText = std::unique_ptr<char, CurlTextDeleter>;

// Whether the client may send the exchange through a proxy, which looks the server's name up itself.
bool MayUseProxy() {
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "all_proxy", "ALL_PROXY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

// How long a name's addresses are used before it is looked up again, as the client's own cache does.
constexpr auto kLookupKeptFor = std::chrono::seconds(60);
// Names kept at most; past it the cache starts afresh.
constexpr size_t kMaxNamesKept = 256;

// Addresses found by name ("host:port"), as the client's "host:port:addresses" entries, so that an
// exchange with a server looked up a moment ago costs no lookup of its own.
class FoundServers {
 public:
  std::optional<std::string> Find(const std::string& server) {
    std::lock_guard lock(mu_);
    auto it = found_.find(server);
    if (it == found_.end() || std::chrono::steady_clock::now() - it->second.at >= kLookupKeptFor) return std::nullopt;
    return it->second.entry;
  }
  void Keep(const std::string& server, const std::string& entry) {
    std::lock_guard lock(mu_);
    if (found_.size() >= kMaxNamesKept && !found_.contains(server)) found_.clear();
    found_[server] = {entry, std::chrono::steady_clock::now()};
  }

 private:
  struct Found {
    std::string entry;
    std::chrono::steady_clock::time_point at;
  };
  std::mutex mu_;
  std::unordered_map<std::string, Found> found_;
};

FoundServers& Found() {
  // Never destroyed: a thread still running while the process ends may send an exchange.
  static FoundServers* found = new FoundServers;
  return *found;
}

// The server's name looked up by the process's bounded resolver, as the client's "host:port:addresses"
// entry, so that the client starts no lookup thread of its own (its own would be left running, one
// per exchange, when a name server does not answer). Nothing when the URL names an address or its
// host cannot be read (the client then reports it), or when a proxy may be used.
Result<std::optional<std::string>> LookUpServer(const std::string& url, std::chrono::milliseconds within) {
  if (MayUseProxy()) return std::nullopt;
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* host_part = nullptr;
  char* port_part = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &host_part, 0) != CURLUE_OK) return std::nullopt;
  CurlText host_text(host_part);
  if (curl_url_get(parsed.get(), CURLUPART_PORT, &port_part, CURLU_DEFAULT_PORT) != CURLUE_OK) return std::nullopt;
  CurlText port_text(port_part);
  const std::string host = host_text.get();
  const std::string port = port_text.get();
  if (host.empty() || host.front() == '[') return std::nullopt;  // an IPv6 address
  // A name in other letters than ASCII is converted by the client itself before its lookup.
  if (std::any_of(host.begin(), host.end(), [](char ch) { return static_cast<unsigned char>(ch) >= 0x80; }))
    return std::nullopt;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* numeric = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &numeric) == 0) {  // an IPv4 address
    freeaddrinfo(numeric);
    return std::nullopt;
  }
  const std::string server = host + ":" + port;
  if (auto kept = Found().Find(server)) return kept;
  hints.ai_flags = AI_NUMERICSERV;
  auto found = SharedResolver().Lookup(host, port, hints, std::chrono::steady_clock::now() + within);
  if (!found) return std::unexpected(found.error());
  std::string entry = server + ":";
  std::vector<std::string> seen;
  for (const addrinfo* a = found->get(); a != nullptr; a = a->ai_next) {
    char text[INET6_ADDRSTRLEN] = {0};
    const void* where = nullptr;
    if (a->ai_family == AF_INET) where = &reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
    else if (a->ai_family == AF_INET6) where = &reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr;
    if (where == nullptr || inet_ntop(a->ai_family, where, text, sizeof text) == nullptr) continue;
    std::string address = a->ai_family == AF_INET6 ? "[" + std::string(text) + "]" : std::string(text);
    if (std::find(seen.begin(), seen.end(), address) != seen.end()) continue;
    entry += (seen.empty() ? "" : ",") + address;
    seen.push_back(std::move(address));
  }
  if (seen.empty()) return std::nullopt;
  Found().Keep(server, entry);
  return entry;
}

}  // namespace

Result<Response> CurlGet(const Request& request) { return CurlExchange(request, false); }

Result<Response> CurlExchange(const Request& request, bool post) {
  GlobalInit();
  HandleLease handle;
  if (handle.c == nullptr) return Fail(Error::Internal("http client: cannot create a request"));
  CURL* c = handle.c;
  Response response;
  Sink sink{&response.body, request.limits.max_answer_bytes};
  char error_buffer[CURL_ERROR_SIZE] = {0};
  std::unique_ptr<curl_slist, ListDeleter> headers;
  auto add_header = [&](const std::string& h) { headers.reset(curl_slist_append(headers.release(), h.c_str())); };

  // The name is looked up first; the time it takes counts against the exchange's bounds.
  const auto start = std::chrono::steady_clock::now();
  auto server = LookUpServer(request.url, request.limits.connect_timeout);
  if (!server) return std::unexpected(server.error());
  std::unique_ptr<curl_slist, ListDeleter> resolved;
  if (*server) {
    resolved.reset(curl_slist_append(nullptr, (*server)->c_str()));
    curl_easy_setopt(c, CURLOPT_RESOLVE, resolved.get());
  }
  const auto spent = std::chrono::ceil<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  const auto left = [&](std::chrono::milliseconds bound) { return std::max(Millis(bound - spent), 1L); };

  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, left(request.limits.timeout));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, left(request.limits.connect_timeout));
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_MAXCONNECTS, kConnectionsPerHandle);
  // An announced length over the limit fails before the body is read.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.limits.max_answer_bytes));
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  if (post) {
    // The body lives in the request, which outlasts the exchange.
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body ? request.body->data() : "");
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body ? request.body->size() : 0));
    add_header("Expect:");
    add_header("Content-Type: " + request.content_type.value_or("application/octet-stream"));
  } else if (request.body) {
    // A GET that carries a body: the method word stays GET.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "GET");
    add_header("Expect:");
    add_header("Content-Type: " + request.content_type.value_or("application/octet-stream"));
  } else if (request.content_type) {
    add_header("Content-Type: " + *request.content_type);
  }
  for (const auto& h : request.headers) add_header(h);
  if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  if (request.allow_address) {
    curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, &OpenCheckedSocket);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &request.allow_address);
    // A connection kept from an earlier exchange was checked when it was opened, for its own
    // request; a new one is opened so that this request's check is asked.
    curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
  }

  const CURLcode rc = curl_easy_perform(c);
  if (sink.too_large || rc == CURLE_FILESIZE_EXCEEDED)
    return Fail(
        Error::Internal(std::string(kAnswerTooLarge) + std::to_string(request.limits.max_answer_bytes) + " bytes"));
  if (rc != CURLE_OK) {
    std::string text = error_buffer[0] ? error_buffer : curl_easy_strerror(rc);
    return Fail(Error::Unavailable(text));
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

}  // namespace kindrel::http
