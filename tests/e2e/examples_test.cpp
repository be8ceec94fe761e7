// The example programs of docs/examples, run as the README shows them, against the real binary with
// both doors: the REST tour, the gRPC client and the gRPC health check. None leaves files behind.
// And the picture of docs/search-picture: its example asked of the real service gives the answer
// that the picture shows, and the picture is what its script draws.

#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/fake_routing_server.hpp"
#include "fixtures/postgres.hpp"
#include "service_process.hpp"

namespace kindrel::e2e {
namespace {

using namespace std::chrono_literals;

constexpr const char* kApiKey = "ExamplesTestKeyOfLettersAndDigitsOnly0123456789abcdefghijklmn";
constexpr const char* kOperator = "demo.operator";  // as in the README and the picture's answer
constexpr const char* kPython = "/usr/bin/python3";

// The status stays -1 when the command could not be started or its shell did not exit normally, so
// a test that expects 0 fails in those cases as well.
struct Outcome {
  int status = -1;
  std::string output;  // standard output and error
};

// Runs a shell command line, its standard error joined to its output.
Outcome Shell(const std::string& command) {
  Outcome o;
  FILE* out = ::popen((command + " 2>&1").c_str(), "r");
  if (out == nullptr) return o;
  char buf[512];
  while (size_t n = std::fread(buf, 1, sizeof buf, out)) o.output.append(buf, n);
  // Reached only after the output has been read to its end, so the command cannot hang on a full
  // pipe. pclose waits for the shell and returns a wait status, from which the exit code has to be
  // extracted.
  const int status = ::pclose(out);
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return o;
}

// Reads in binary so that comparisons are byte for byte. A file that cannot be opened gives an
// empty string, not an error.
std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Bare names without the folder, in whatever order the file system lists them.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

class Examples : public ::testing::Test {
 protected:
  // Skips without a database or Python. GoogleTest still calls TearDown after a skip, at which
  // point tmp_ is empty and there is no service.
  void SetUp() override {
    if (!kindrel::testing::HavePostgres()) GTEST_SKIP() << "no test PostgreSQL";
    if (::access(kPython, X_OK) != 0) GTEST_SKIP() << "no " << kPython;
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/kindrel-examples.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    tmp_ = pattern;
    StartService("UTC");
  }
  // The service in the time zone `tz`, in place of the one before.
  void StartService(const std::string& tz) {
    // The earlier process is let go before the next one is made. New ports are taken each time, so
    // RestAddress and GrpcAddress must be called after this method, not kept from before it.
    service_.reset();
    grpc_port_ = FreePort();
    rest_port_ = FreePort();
    // The fake router answers every trip with this time; the tour's expected "duration 600 s"
    // comes from here.
    routing_.SetRouteTime(600);
    const std::string yaml =
        kindrel::testing::StorageConfigYaml(kindrel::testing::TestPostgres(), "kindrel") +
        "name: examples\nservices:\n  grpc:\n    enable: true\n    ip: 127.0.0.1\n    port: " +
        std::to_string(grpc_port_) +
        "\n  kindrel-api:\n    enable: true\n    address: 127.0.0.1:" + std::to_string(rest_port_) +
        "\n    authorized_operators:\n      \"" + kApiKey + "\": " + kOperator +
        "\nrouting:\n  type: valhalla\n  valhalla:\n    base_url: \"" + routing_.BaseUrl() + "\"\n";
    auto env = BaseEnv();
    env["TZ"] = tz;
    service_ = std::make_unique<ServiceProcess>(std::map<std::string, std::string>{{"config.yaml", yaml}}, env);
    // Both doors must be listening before an example runs, since otherwise it could fail just for
    // being early.
    ASSERT_TRUE(service_->WaitListening(grpc_port_, 10s)) << service_->Stderr();
    ASSERT_TRUE(service_->WaitListening(rest_port_, 10s)) << service_->Stderr();
  }
  void TearDown() override {
    if (!tmp_.empty()) std::filesystem::remove_all(tmp_);
  }

  // An example program, with a temporary folder of its own (TMPDIR) that the test looks into after.
  Outcome Example(const std::string& program, const std::string& args, const std::string& env = "") const {
    // A bare program name is looked up in docs/examples, while one with a slash, such as
    // search-picture/draw.py, is taken from docs itself. The variables stand before the
    // interpreter, so they hold for this command alone. Nothing is quoted: a blank inside a value
    // would split it into two words.
    return Shell("TMPDIR=" + tmp_ + " " + env + " " + kPython + " " + kindrel::testing::SourceDir() + "/docs/" +
                 (program.find('/') == std::string::npos ? "examples/" : "") + program + " " + args);
  }
  std::string RestAddress() const { return "http://127.0.0.1:" + std::to_string(rest_port_); }
  std::string GrpcAddress() const { return "127.0.0.1:" + std::to_string(grpc_port_); }

  kindrel::testing::FakeRoutingServer routing_;
  int grpc_port_ = 0, rest_port_ = 0;
  std::unique_ptr<ServiceProcess> service_;
  std::string tmp_;
};

TEST_F(Examples, RestClientRunsTheTourTwice) {
  // Fresh identifiers each run: a second run publishes and books again rather than failing.
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    auto o = Example("rest_client.py", "--api " + RestAddress() + " --operator " + kOperator,
                     std::string("KINDREL_API_KEY=") + kApiKey);
    ASSERT_EQ(o.status, 0) << o.output;
    EXPECT_NE(o.output.find("driver published: Regular driver availabilities set successfully"), std::string::npos)
        << o.output;
    EXPECT_NE(o.output.find("passenger published: Trip request created"), std::string::npos) << o.output;
    // Must be 1 in the second run too: the trip left in the database by the first run belongs to
    // another driver and must not be counted.
    EXPECT_NE(o.output.find(", for our driver: 1\n"), std::string::npos) << o.output;
    EXPECT_NE(o.output.find("booked: distance 4 km, duration 600 s, car Renault Zoe"), std::string::npos) << o.output;
    EXPECT_NE(o.output.find("read back: WAITING_DRIVER_CONFIRMATION"), std::string::npos) << o.output;
    EXPECT_NE(o.output.find("confirmed: Successful operation"), std::string::npos) << o.output;
    EXPECT_NE(o.output.find("confirmed bookings of our driver: 1, status CONFIRMED"), std::string::npos) << o.output;
  }
}

TEST_F(Examples, RestClientSaysWhyItStopsOnAWrongKey) {
  auto o =
      Example("rest_client.py", "--api " + RestAddress() + " --operator " + kOperator, "KINDREL_API_KEY=NotTheKey");
  // The program has to fail as a command, and not only print the refusal, so that a script calling
  // it notices.
  EXPECT_NE(o.status, 0) << o.output;
  EXPECT_NE(o.output.find("POST /driver_regular_availabilities answered 401"), std::string::npos) << o.output;
}

TEST_F(Examples, GrpcClientAndHealthCheckLeaveNoFilesBehind) {
  auto client = Example("grpc_client.py", GrpcAddress());
  EXPECT_EQ(client.status, 0) << client.output;
  EXPECT_NE(client.output.find("status: CONFIRMED driver: dana car: Renault Zoe"), std::string::npos) << client.output;

  for (const std::string service : {"", "KindrelService"}) {
    SCOPED_TRACE(service);
    auto health = Example("grpc_health.py", GrpcAddress() + " " + service);
    EXPECT_EQ(health.status, 0) << health.output;
    // The whole output is compared, and standard error is joined to it, so even a warning beside
    // the answer fails the test.
    EXPECT_EQ(health.output, "SERVING\n");
  }
  auto unknown = Example("grpc_health.py", GrpcAddress() + " NoSuchService");
  EXPECT_NE(unknown.status, 0) << unknown.output;
  EXPECT_NE(unknown.output.find("no answer: NOT_FOUND"), std::string::npos) << unknown.output;

  // One check covers all the runs above, as they share the folder. The message is built only when
  // the check fails, and then there is a first entry to show.
  EXPECT_TRUE(Entries(tmp_).empty()) << "left behind: " << Entries(tmp_).front();
}

TEST_F(Examples, HealthCheckSaysWhenNothingAnswers) {
  // A port that was free a moment ago stands for a server that is down. The exact status 2 is
  // checked here, where the unknown service above only needs a failure.
  auto o = Example("grpc_health.py", "127.0.0.1:" + std::to_string(FreePort()));
  EXPECT_EQ(o.status, 2) << o.output;
  EXPECT_NE(o.output.find("no answer: UNAVAILABLE"), std::string::npos) << o.output;
}

}  // namespace
}  // namespace kindrel::e2e

namespace kindrel::e2e {
namespace {

TEST_F(Examples, SearchPictureShowsWhatTheServiceAnswers) {
  // SetUp has already started the service in UTC; this replaces it, so the addresses below are
  // those of the new process.
  StartService("Europe/Paris");  // the example's time zone
  const std::string picture = kindrel::testing::SourceDir() + "/docs/search-picture";
  {
    // The inner block closes the file, which writes the key to disk before draw.py opens it.
    std::ofstream key(tmp_ + "/key");
    key << kApiKey;
  }
  auto asked = Example("search-picture/draw.py", "ask --api " + RestAddress() + " --operator " + kOperator +
                                                     " --key-file " + tmp_ + "/key --out " + tmp_ + "/answer.json");
  ASSERT_EQ(asked.status, 0) << asked.output;
  // Compared byte for byte, so the saved answer must come out the same on every run: anything in
  // it that changed with the time or the run would fail here.
  EXPECT_EQ(FileText(tmp_ + "/answer.json"), FileText(picture + "/answer.json"))
      << "the service's answer changed: redraw with draw.py ask, then draw.py draw";

  // This half is given neither an address nor a key, only a place for the result, so a difference
  // here points to the script or its saved input and not to the service's answer.
  auto drawn = Example("search-picture/draw.py", "draw --out " + tmp_ + "/search.svg");
  ASSERT_EQ(drawn.status, 0) << drawn.output;
  EXPECT_EQ(FileText(tmp_ + "/search.svg"), FileText(picture + "/search.svg")) << "the committed picture is stale";
}

}  // namespace
}  // namespace kindrel::e2e
