// The gRPC floor: a server on the same gRPC runtime as the service that answers every call, of any
// method, with the bytes of its request and status OK. A call with the metadata
// "echo-answer-bytes: N" gets N bytes instead, when N is more: its request followed by an unknown
// field (number 15) of filler, which every message type reads and skips, so that the floor writes
// as much as the service answers. It serves on the asynchronous API with one
// completion queue per thread, each thread polling only its own queue, and with the runtime set up
// as the service sets it up (no lock-order graph, the runtime's work kept on the thread that makes it).
//
//   kindrel_bench_grpc_echo PORT [THREADS]
//     THREADS  completion queues, one thread each (default: the cores this process may run on)
//
// Listens on 127.0.0.1:PORT until SIGINT or SIGTERM.

#include <grpc/grpc.h>
#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/grpcpp.h>
#include <sched.h>

#include <absl/synchronization/mutex.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// The runtime's executor pool, switched off as the service switches it off; the library exports the
// switch without declaring it in a public header.
namespace grpc_core {
class Executor {
 public:
  static void SetThreadingAll(bool threaded);
};
}  // namespace grpc_core

namespace {

// Calls each queue keeps requested ahead of their arrival.
constexpr int kRequestedPerQueue = 32;
constexpr std::string_view kAnswerBytesKey = "echo-answer-bytes";

size_t VarintBytes(size_t v) {
  size_t n = 1;
  while (v >= 0x80) v >>= 7, ++n;
  return n;
}

// The request's bytes, grown to `size` bytes with an unknown length-delimited field 15 when it is
// at least two bytes short of it.
grpc::ByteBuffer Answer(const grpc::ByteBuffer& request, size_t size) {
  std::vector<grpc::Slice> slices;
  if (!request.Dump(&slices).ok()) return request;
  std::string bytes;
  for (const auto& s : slices) bytes.append(reinterpret_cast<const char*>(s.begin()), s.size());
  if (size >= bytes.size() + 2) {
    const size_t room = size - bytes.size() - 1;  // after the field's tag
    size_t length = room - 1;
    while (length > 0 && VarintBytes(length) + length > room) --length;
    bytes.push_back(static_cast<char>(15 << 3 | 2));
    for (size_t v = length;; v >>= 7) {
      if (v < 0x80) {
        bytes.push_back(static_cast<char>(v));
        break;
      }
      bytes.push_back(static_cast<char>(0x80 | (v & 0x7f)));
    }
    bytes.append(length, 'x');
  }
  grpc::Slice slice(bytes);
  return grpc::ByteBuffer(&slice, 1);
}

class Call {
 public:
  Call(grpc::AsyncGenericService& service, grpc::ServerCompletionQueue& cq)
      : service_(service), cq_(cq), stream_(&context_) {
    service_.RequestCall(&context_, &stream_, &cq_, &cq_, this);
  }

  // Moves the call on by one step once its queue hands back its tag.
  void Proceed(bool ok) {
    switch (state_) {
      case State::kRequested:
        if (!ok) return delete this;  // the server is shutting down
        new Call(service_, cq_);      // the next call of this queue
        if (auto it = context_.client_metadata().find(grpc::string_ref(kAnswerBytesKey.data(), kAnswerBytesKey.size()));
            it != context_.client_metadata().end())
          answer_bytes_ = std::strtoul(std::string(it->second.data(), it->second.size()).c_str(), nullptr, 10);
        state_ = State::kReading;
        stream_.Read(&message_, this);
        return;
      case State::kReading:
        state_ = State::kFinishing;
        if (ok && answer_bytes_ > 0) message_ = Answer(message_, answer_bytes_);
        if (ok) return stream_.WriteAndFinish(message_, grpc::WriteOptions(), grpc::Status::OK, this);
        return stream_.Finish(grpc::Status::OK, this);  // no message: an empty answer
      case State::kFinishing: return delete this;
    }
  }

 private:
  enum class State { kRequested, kReading, kFinishing };
  grpc::AsyncGenericService& service_;
  grpc::ServerCompletionQueue& cq_;
  grpc::GenericServerContext context_;
  grpc::GenericServerAsyncReaderWriter stream_;
  grpc::ByteBuffer message_;
  State state_ = State::kRequested;
  size_t answer_bytes_ = 0;
};

int AllowedCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return static_cast<int>(std::thread::hardware_concurrency());
  return CPU_COUNT(&set);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s PORT [THREADS]\n", argv[0]);
    return 2;
  }
  const std::string address = std::string("127.0.0.1:") + argv[1];
  const int threads = argc == 3 ? std::atoi(argv[2]) : AllowedCores();
  if (threads < 1) {
    std::fprintf(stderr, "THREADS must be a positive number\n");
    return 2;
  }
  absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore);
  grpc_init();
  grpc_core::Executor::SetThreadingAll(false);

  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // the threads started below inherit the mask

  grpc::AsyncGenericService service;
  grpc::ServerBuilder builder;
  int port = 0;
  builder.AddListeningPort(address, grpc::InsecureServerCredentials(), &port);
  builder.RegisterAsyncGenericService(&service);
  std::vector<std::unique_ptr<grpc::ServerCompletionQueue>> queues;
  for (int i = 0; i < threads; ++i) queues.push_back(builder.AddCompletionQueue());
  auto server = builder.BuildAndStart();
  if (!server || port == 0) {
    std::fprintf(stderr, "cannot listen on %s\n", address.c_str());
    return 1;
  }
  std::vector<std::thread> pollers;
  for (auto& q : queues) {
    for (int i = 0; i < kRequestedPerQueue; ++i) new Call(service, *q);
    pollers.emplace_back([cq = q.get()] {
      void* tag = nullptr;
      bool ok = false;
      while (cq->Next(&tag, &ok)) static_cast<Call*>(tag)->Proceed(ok);
    });
  }
  std::fprintf(stderr, "grpc echo on %s, %d completion queues\n", address.c_str(), threads);

  // Nothing is kept: the process ends as soon as it is asked to, calls in flight and all.
  int signal = 0;
  sigwait(&stop, &signal);
  std::fflush(stderr);
  std::_Exit(0);
}
