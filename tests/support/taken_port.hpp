#pragma once
// A loopback port that another program holds: a plain listening socket (no address or port
// sharing, unlike the HTTP library's own sockets), closed on destruction.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace lw::testing {

class TakenPort {
 public:
  TakenPort() : m_fd(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    socklen_t len = sizeof addr;
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_fd, 1) != 0 ||
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      if (m_fd >= 0) ::close(m_fd);
      throw std::runtime_error("could not hold a loopback port");
    }
    m_port = ntohs(addr.sin_port);
  }
  ~TakenPort() { ::close(m_fd); }
  TakenPort(const TakenPort&) = delete;
  TakenPort& operator=(const TakenPort&) = delete;

  int port() const { return m_port; }

 private:
  int m_fd;
  int m_port = 0;
};

}  // namespace lw::testing
