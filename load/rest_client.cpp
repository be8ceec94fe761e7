// A REST load client of fixed size: N threads, each with one keep-alive connection, sending requests
// back to back for a given time. Counts the answers by status, measures latency, and can write one
// line per booking creation ("<ms since epoch> <booking id> <status>") so a run can be checked against
// the bookings table afterwards. Status 0 is a broken connection, -1 a request that got no answer
// within the time-out.
//   kindrel_load_rest --port P --key KEY --operator OP --passenger ID --driver ID
//                     [--connections N] [--seconds S] [--kind bookings|reads|mixed|get|listing]
//                     [--record FILE] [--timeout S] [--booking ID] [--lister ID]
// "get" reads the booking --booking again and again; "listing" lists the bookings of the passenger
// --lister (WAITING_CONFIRMATION).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Filled once by main and then shared read-only by the workers. The time-out and the run length
// are whole seconds.
struct Options {
  int port = 0;
  std::string key, op, passenger, driver, kind = "mixed", record, booking, lister;
  int connections = 50;
  int seconds = 10;
  int timeout = 40;
};

// Builds a random (version 4) UUID from two 64-bit draws, so concurrent workers can create
// bookings without agreeing on ids.
std::string NewUuid(std::mt19937_64& rng) {
  uint64_t a = rng(), b = rng();
  // Bits 12 to 15 become 4, the version digit that opens the third group; the next line sets the
  // top two bits of b to binary 10, so the fourth group starts with 8, 9, a or b.
  a = (a & 0xffffffffffff0fffULL) | 0x4000ULL;
  b = (b & 0x3fffffffffffffffULL) | 0x8000000000000000ULL;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08x-%04x-%04x-%04x-%012llx", unsigned(a >> 32), unsigned((a >> 16) & 0xffff),
                unsigned(a & 0xffff), unsigned(b >> 48), static_cast<unsigned long long>(b & 0xffffffffffffULL));
  return buf;
}

// One client connection, opened on the first Exchange and again after a Close. It belongs to a
// single worker thread and has no locking; buffer_ holds received bytes that no answer has
// consumed yet.
class Connection {
 public:
  Connection(int port, int timeout) : port_(port), timeout_(timeout) {}
  ~Connection() { Close(); }
  // The status of the answer, 0 when the connection broke, -1 on time-out.
  int Exchange(const std::string& request, std::string& body) {
    // At most two tries. The second sends the same bytes on a newly opened socket, so a retried
    // booking keeps its id.
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (fd_ < 0 && !Open()) return 0;
      if (!SendAll(request)) {
        Close();
        continue;  // a keep-alive connection the server had closed: once more on a new one
      }
      int status = ReadAnswer(body);
      if (status > 0 || status == -1) return status;
      Close();
      // A connection that breaks before giving its first answer is reported as broken. One that
      // has already answered may merely have been closed while idle, so it earns the second try.
      if (attempt == 0 && fresh_) return 0;
    }
    return 0;
  }

 private:
  bool Open() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) return false;
    // The receive time-out limits one recv call, not the whole answer: an answer that trickles in
    // can take longer than this in total.
    timeval tv{timeout_, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    int one = 1;
    // Sends small segments at once instead of holding them back for acknowledgements, which would
    // distort the measured latency.
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      Close();
      return false;
    }
    fresh_ = true;
    // Bytes left from the previous connection would otherwise be parsed as the start of the first
    // answer on this one.
    buffer_.clear();
    return true;
  }
  // Harmless to call twice: fd_ is -1 after the first call, which also tells Exchange to open a
  // new socket.
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool SendAll(const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
      // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
      // closed peer into an error return; without it SIGPIPE would end the whole process.
      ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }
  // -1 on time-out, 0 on a closed or malformed answer.
  int Fill() {
    char chunk[16384];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return -1;
    if (n <= 0) return 0;
    buffer_.append(chunk, static_cast<size_t>(n));
    return 1;
  }
  // Reads until the blank line that ends the head, then until the announced body is complete. The
  // first Fill that returns 0 or -1 ends the attempt with that value.
  int ReadAnswer(std::string& body) {
    size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
      if (int r = Fill(); r <= 0) return r;
    std::string head = buffer_.substr(0, end);
    int status = 0;
    // In "HTTP/1.1 200 OK" the status starts at offset 9, and atoi stops at the space after 200. A
    // head too short to hold a status leaves 0, which Exchange treats as a broken connection.
    if (head.size() > 12) status = std::atoi(head.c_str() + 9);
    // Header names are case-insensitive, so the searches below run on a lower-case copy.
    std::string lower = head;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    size_t length = 0;
    if (auto at = lower.find("content-length:"); at != std::string::npos)
      length = std::strtoul(lower.c_str() + at + 15, nullptr, 10);
    bool close = lower.find("connection: close") != std::string::npos;
    while (buffer_.size() < end + 4 + length)
      if (int r = Fill(); r <= 0) return r;
    body = buffer_.substr(end + 4, length);
    // Removes just this answer: with the blank line found at 100 and a length of 20, that is 124
    // bytes. Anything beyond stays for the next call.
    buffer_.erase(0, end + 4 + length);
    fresh_ = false;
    if (close) Close();
    return status;
  }

  int port_, timeout_;
  int fd_ = -1;
  bool fresh_ = false;
  std::string buffer_;
};

// The results of the whole run. Workers merge into it under mu when they finish; main reads it
// without the lock, which is sound only after joining them.
struct Totals {
  std::mutex mu;
  std::map<int, long> by_status;
  std::vector<long> latencies_us;
  std::vector<std::string> records;
  size_t largest_body = 0;
};

// The blank line is added even without a body, since it ends the head. An empty body gets no
// Content-Type or Content-Length.
std::string Request(const Options& o, const std::string& method, const std::string& target, const std::string& body) {
  std::string r = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + o.key + "\r\n";
  if (!body.empty()) r += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  return r + "\r\n" + body;
}

// Only the id differs between the bookings of a run; the status matches the one the listing
// requests filter on.
std::string BookingBody(const Options& o, const std::string& id) {
  return "{\"id\":\"" + id + "\",\"passengerId\":\"" + o.passenger + "\",\"driverId\":\"" + o.driver +
         "\",\"status\":\"WAITING_CONFIRMATION\",\"operator\":\"" + o.op +
         "\",\"departure_address_lat\":48.85,\"departure_address_long\":2.35,\"destination_address_lat\":48.9,"
         "\"destination_address_long\":2.4,\"pickup_date\":1700000000,\"departure_address\":\"a\","
         "\"destination_address\":\"b\"}";
}

// Sends one request after another until the deadline, which is checked only between requests, so a
// slow last answer can prolong the run. Tallies stay local until the end so that workers do not
// contend for a lock while measuring.
void Worker(const Options& o, int index, Clock::time_point deadline, Totals& totals) {
  // Adding the index keeps the seeds of two workers apart even if random_device gave both the same
  // number.
  std::mt19937_64 rng(std::random_device{}() + static_cast<unsigned>(index));
  Connection c(o.port, o.timeout);
  std::map<int, long> by_status;
  std::vector<long> lat;
  std::vector<std::string> records;
  std::string body;
  size_t largest = 0;
  for (long n = 0; Clock::now() < deadline; ++n) {
    std::string kind = o.kind;
    // In four rounds mixed sends one booking (n = 0), two journey searches (n = 1 and 3) and one
    // driver listing (n = 2), because the parity test below splits the reads.
    if (kind == "mixed") kind = (n % 4 == 0) ? "bookings" : "reads";
    std::string id, request;
    if (kind == "bookings") {
      id = NewUuid(rng);
      request = Request(o, "POST", "/bookings", BookingBody(o, id));
    } else if (kind == "get") {
      request = Request(o, "GET", "/bookings/" + o.booking + "?operator=" + o.op, "");
    } else if (kind == "listing") {
      request = Request(
          o, "GET", "/bookings?operator=" + o.op + "&filterType=passenger&status=WAITING_CONFIRMATION&Id=" + o.lister,
          "");
    } else if (n % 2 == 0) {
      // A new random driver id for every listing, so the same query is not repeated.
      request = Request(
          o, "GET", "/bookings?operator=" + o.op + "&filterType=driver&status=WAITING_CONFIRMATION&Id=" + NewUuid(rng),
          "");
    } else {
      request = Request(
          o, "GET",
          "/driver_journeys?operator=" + o.op + "&departureLat=48.85&departureLng=2.35&departureDate=1700000000", "");
    }
    // The measured time includes connecting and a possible second try. Broken and timed-out
    // requests enter the latencies too.
    auto start = Clock::now();
    int status = c.Exchange(request, body);
    long us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
    by_status[status]++;
    lat.push_back(us);
    if (status > 0) largest = std::max(largest, body.size());
    if (kind == "bookings" && !o.record.empty()) {
      // The record needs wall-clock time to be comparable with the table; the steady clock used
      // for latency has no fixed relation to the calendar.
      long ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
              .count();
      // Failed creations are recorded as well, since the server may have stored a booking whose
      // answer never arrived.
      records.push_back(std::to_string(ms) + " " + id + " " + std::to_string(status));
    }
    // Without this pause a refused connection would turn the loop into a busy spin and swamp the
    // counts with failures.
    if (status <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::lock_guard lock(totals.mu);
  for (auto [s, n] : by_status) totals.by_status[s] += n;
  totals.largest_body = std::max(totals.largest_body, largest);
  totals.latencies_us.insert(totals.latencies_us.end(), lat.begin(), lat.end());
  totals.records.insert(totals.records.end(), records.begin(), records.end());
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  // Options come in pairs of name and value. A last name without a value is ignored, and so is a
  // pair with an unknown name.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i], v = argv[i + 1];
    if (a == "--port") o.port = std::atoi(v.c_str());
    else if (a == "--key") o.key = v;
    else if (a == "--operator") o.op = v;
    else if (a == "--passenger") o.passenger = v;
    else if (a == "--driver") o.driver = v;
    else if (a == "--connections") o.connections = std::atoi(v.c_str());
    else if (a == "--seconds") o.seconds = std::atoi(v.c_str());
    else if (a == "--kind") o.kind = v;
    else if (a == "--record") o.record = v;
    else if (a == "--timeout") o.timeout = std::atoi(v.c_str());
    else if (a == "--booking") o.booking = v;
    else if (a == "--lister") o.lister = v;
  }
  if (o.port == 0) {
    std::fprintf(stderr, "usage: see the head of rest_client.cpp\n");
    return 2;
  }
  Totals totals;
  // One deadline for all workers, fixed before the first thread starts, so late starters do not
  // extend the run.
  auto deadline = Clock::now() + std::chrono::seconds(o.seconds);
  std::vector<std::thread> threads;
  for (int i = 0; i < o.connections; ++i) threads.emplace_back(Worker, std::cref(o), i, deadline, std::ref(totals));
  for (auto& t : threads) t.join();
  auto& lat = totals.latencies_us;
  std::sort(lat.begin(), lat.end());
  // Needs the sorted latencies. With five values p50 takes index 2 (2.5 cut down) and p99 index 4
  // (4.95 cut down); the clamp keeps p = 1 inside the vector.
  auto pct = [&](double p) { return lat.empty() ? 0L : lat[std::min(lat.size() - 1, size_t(p * lat.size()))]; };
  long total = 0;
  for (auto [s, n] : totals.by_status) total += n;
  std::printf("requests %ld in %d s (%.0f/s) over %d connections; latency ms p50 %.2f p99 %.2f max %.2f\n", total,
              o.seconds, double(total) / o.seconds, o.connections, pct(0.5) / 1000.0, pct(0.99) / 1000.0,
              lat.empty() ? 0.0 : lat.back() / 1000.0);
  std::printf("largest answer body: %zu bytes\n", totals.largest_body);
  std::printf("statuses:");
  for (auto [s, n] : totals.by_status) std::printf(" %d=%ld", s, n);
  std::printf("\n");
  if (!o.record.empty()) {
    std::ofstream out(o.record);
    // Lines are grouped by worker in the order the workers finished, so the file as a whole is not
    // sorted by time.
    for (const auto& r : totals.records) out << r << "\n";
  }
}
