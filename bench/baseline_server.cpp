// baseline_server: the framing alone, for comparison with the program: read up to the first zero
// byte, write a fixed answer of the given size (ending in a zero byte), close; no request handler,
// log, store or encoder. Two ways to hold the connections:
//   (default)          the program's own listener: the same threads, hand-over of connections
//                      and listen backlog as the program;
//   --thread-per-connection  a new thread per connection (512 KiB stack) and plain blocking calls:
//                      the simplest server, the reference of earlier figures.
// Prints "port: N" once listening (PORT 0: any free port) and runs until killed.
//
//   baseline_server PORT ANSWER_BYTES [--thread-per-connection]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "TcpListener.h"

namespace {

void Serve(int fd, const std::string& answer) {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    if (std::memchr(buf, 0, static_cast<size_t>(n))) {
      ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
      break;
    }
  }
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

int RunThreadPerConnection(int port, const std::string& answer) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  socklen_t size = sizeof addr;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener, INT_MAX) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
    std::perror("baseline_server");
    return 1;
  }
  std::printf("port: %u\n", ntohs(addr.sin_port));
  std::fflush(stdout);
  for (;;) {
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    struct TJob {
      int fd;
      const std::string* answer;
    };
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 512u << 10);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    auto job = std::make_unique<TJob>(TJob{fd, &answer});
    const int rc = pthread_create(
        &thread, &attr,
        [](void* arg) -> void* {
          const std::unique_ptr<TJob> owned(static_cast<TJob*>(arg));
          Serve(owned->fd, *owned->answer);
          return nullptr;
        },
        job.get());
    pthread_attr_destroy(&attr);
    if (rc == 0)
      job.release();  // the thread owns it now
    else
      ::close(fd);
  }
}

int RunOnProgramListener(int port, const std::string& answer) {
  platform::TTcpListener listener([&answer](platform::TTcpConnection& connection) {
    connection.ReadUntil('\0', 1u << 20);
    connection.Write(answer);
    connection.Disconnect();
  });
  try {
    listener.Start(static_cast<std::uint16_t>(port));
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "baseline_server: %s\n", e.what());
    return 1;
  }
  std::printf("port: %u\n", listener.Port());
  std::fflush(stdout);
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace

int main(int argc, char** argv) {
  const bool threadPerConnection =
      argc == 4 && std::strcmp(argv[3], "--thread-per-connection") == 0;
  if (argc != 3 && !threadPerConnection) {
    std::fprintf(stderr, "usage: baseline_server PORT ANSWER_BYTES [--thread-per-connection]\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const size_t size = static_cast<size_t>(std::atoi(argv[2]));
  const std::string answer = std::string(size > 0 ? size - 1 : 0, 'x') + std::string(1, '\0');
  return threadPerConnection ? RunThreadPerConnection(port, answer)
                             : RunOnProgramListener(port, answer);
}
