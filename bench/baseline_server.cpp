// baseline_server: the framing alone, for comparison with the program. Thread per connection
// (with the same 512 KiB stack as the program's connection threads, so both pay the same for a
// thread, and the same listen backlog: the largest the system allows), read up to the first zero
// byte, write a fixed answer of the given size (ending in a zero byte), close. Runs until killed.
//
//   baseline_server PORT ANSWER_BYTES
#include <arpa/inet.h>
#include <pthread.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: baseline_server PORT ANSWER_BYTES\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const size_t size = static_cast<size_t>(std::atoi(argv[2]));
  const std::string answer = std::string(size > 0 ? size - 1 : 0, 'x') + std::string(1, '\0');

  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener, INT_MAX) != 0) {
    std::perror("baseline_server");
    return 1;
  }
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
          const TJob job = *owned;
          char buf[4096];
          for (;;) {
            const ssize_t n = ::recv(job.fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            if (std::memchr(buf, 0, static_cast<size_t>(n))) {
              ::send(job.fd, job.answer->data(), job.answer->size(), MSG_NOSIGNAL);
              break;
            }
          }
          ::shutdown(job.fd, SHUT_RDWR);
          ::close(job.fd);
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
