#include "support/curl_exchange.hpp"

#include <curl/curl.h>

#include <sys/socket.h>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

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

}  // namespace

Result<Response> CurlGet(const Request& request) { return CurlExchange(request, false); }

Result<Response> CurlExchange(const Request& request, bool post) {
  GlobalInit();
  HandleLease handle;
  if (handle.c == nullptr) return Fail("http client: cannot create a request");
  CURL* c = handle.c;
  Response response;
  Sink sink{&response.body, request.limits.max_answer_bytes};
  char error_buffer[CURL_ERROR_SIZE] = {0};
  std::unique_ptr<curl_slist, ListDeleter> headers;
  auto add_header = [&](const std::string& h) { headers.reset(curl_slist_append(headers.release(), h.c_str())); };

  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, Millis(request.limits.timeout));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, Millis(request.limits.connect_timeout));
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
    return Fail(std::string(kAnswerTooLarge) + std::to_string(request.limits.max_answer_bytes) + " bytes");
  if (rc != CURLE_OK) {
    std::string text = error_buffer[0] ? error_buffer : curl_easy_strerror(rc);
    return Fail(text);
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

}  // namespace kindrel::http
