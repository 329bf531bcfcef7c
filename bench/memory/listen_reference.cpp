// The least a process can do before it listens: the reference that the
// memory probe times the receiver's start against, on the same machine in
// the same run. Listens on [::]:<port> (argv[1]) as the receiver does, then
// waits to be killed. Linked statically, so that no loader work is counted.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const int port = std::atoi(argv[1]);
  const int fd = socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) return 1;
  const int off = 0;
  const int on = 1;
  setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(static_cast<unsigned short>(port));
  address.sin6_addr = in6addr_any;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 1;
  if (listen(fd, SOMAXCONN) != 0) return 1;
  while (true) pause();
}
