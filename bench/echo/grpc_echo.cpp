// The gRPC floor: a server on the same gRPC runtime as the service that answers every call, of any
// method, with the bytes of its request and status OK. It serves on the asynchronous API with one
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
        state_ = State::kReading;
        stream_.Read(&message_, this);
        return;
      case State::kReading:
        state_ = State::kFinishing;
        if (ok) return stream_.WriteAndFinish(message_, grpc::WriteOptions(), grpc::Status::OK, this);
        return stream_.Finish(grpc::Status::OK, this);  // no message: an empty answer
      case State::kFinishing:
        return delete this;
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
