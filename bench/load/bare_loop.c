/*
 * The ceiling of one event loop on this machine: a single-threaded epoll
 * server that answers every request with a fixed 200 "OK" and does nothing
 * else. It finds where a request ends (the blank line, then Content-Length
 * bytes) and parses nothing more: no method, no target, no form. The load
 * benchmark runs it beside the receiver, so that receiver/ceiling shows
 * what the receiver's own work costs.
 *
 *   bare_loop PORT [BATCH]     listens on 127.0.0.1:PORT until killed
 *
 * With BATCH, the name of a file, it is the ceiling of a loop that prints:
 * for every request it writes the file's bytes (the links the receiver
 * prints for that request, each with a line feed, and an empty line) to
 * standard output in one write, and answers once the write is done, as the
 * receiver answers a hand-off only after its batch is written. Standard
 * output is left blocking: a reader that falls behind holds up the loop.
 *
 * A request with "Connection: close" anywhere in its head is answered and
 * then closed.
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

enum { kBuffer = 1 << 17, kMaxEvents = 256, kMaxFds = 1 << 16 };

static const char kAnswer[] =
    "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nOK\n";

struct conn {
  size_t have;       /* bytes of an unfinished head in buf */
  size_t body_left;  /* body bytes still to skip */
  char *buf;
};

static struct conn conns[kMaxFds];

/* What is printed per request; empty without BATCH. */
static char *batch;
static size_t batch_size;

static int load_batch(const char *path) {
  FILE *f = fopen(path, "rb");
  if (f == NULL) return -1;
  if (fseek(f, 0, SEEK_END) == 0) {
    long size = ftell(f);
    if (size > 0 && fseek(f, 0, SEEK_SET) == 0 && (batch = malloc((size_t)size)) != NULL) {
      batch_size = fread(batch, 1, (size_t)size, f);
    }
  }
  fclose(f);
  return batch_size > 0 ? 0 : -1;
}

/* Writes the whole batch to standard output; -1 when it cannot. */
static int print_batch(void) {
  size_t done = 0;
  while (done < batch_size) {
    ssize_t n = write(STDOUT_FILENO, batch + done, batch_size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    done += (size_t)n;
  }
  return 0;
}

/* Consumes what arrived; returns how many requests ended, -1 to close. */
static int consume(struct conn *c, const char *data, size_t n, int *close_after) {
  int done = 0;
  while (n > 0) {
    if (c->body_left > 0) {
      size_t skip = n < c->body_left ? n : c->body_left;
      c->body_left -= skip;
      data += skip;
      n -= skip;
      if (c->body_left == 0) ++done;
      continue;
    }
    size_t room = kBuffer - c->have;
    size_t take = n < room ? n : room;
    memcpy(c->buf + c->have, data, take);
    c->buf[c->have + take] = '\0';
    char *end = memmem(c->buf, c->have + take, "\r\n\r\n", 4);
    if (end == NULL) {
      if (take == room) return -1;
      c->have += take;
      return done;
    }
    size_t head = (size_t)(end + 4 - c->buf);
    size_t used = head - c->have;
    *end = '\0';
    const char *length = strcasestr(c->buf, "\r\ncontent-length:");
    if (strcasestr(c->buf, "\r\nconnection: close") != NULL) *close_after = 1;
    c->body_left = length != NULL ? strtoul(length + 17, NULL, 10) : 0;
    c->have = 0;
    data += used;
    n -= used;
    if (c->body_left == 0) ++done;
  }
  return done;
}

int main(int argc, char **argv) {
  if (argc != 2 && argc != 3) {
    fprintf(stderr, "usage: %s PORT [BATCH]\n", argv[0]);
    return 2;
  }
  if (argc == 3 && load_batch(argv[2]) != 0) {
    fprintf(stderr, "%s: cannot read a batch from %s\n", argv[0], argv[2]);
    return 2;
  }
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  struct sockaddr_in addr = {.sin_family = AF_INET, .sin_port = htons((unsigned short)atoi(argv[1]))};
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener, (struct sockaddr *)&addr, sizeof addr) != 0 || listen(listener, 4096) != 0) {
    perror("listen");
    return 1;
  }
  int ep = epoll_create1(0);
  struct epoll_event ev = {.events = EPOLLIN, .data.fd = listener};
  epoll_ctl(ep, EPOLL_CTL_ADD, listener, &ev);
  static char chunk[kBuffer];
  struct epoll_event events[kMaxEvents];
  for (;;) {
    int ready = epoll_wait(ep, events, kMaxEvents, -1);
    for (int i = 0; i < ready; ++i) {
      int fd = events[i].data.fd;
      if (fd == listener) {
        int s;
        while ((s = accept4(listener, NULL, NULL, SOCK_NONBLOCK)) >= 0) {
          if (s >= kMaxFds) {
            close(s);
            continue;
          }
          setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          conns[s] = (struct conn){0, 0, conns[s].buf != NULL ? conns[s].buf : malloc(kBuffer + 1)};
          struct epoll_event cev = {.events = EPOLLIN, .data.fd = s};
          epoll_ctl(ep, EPOLL_CTL_ADD, s, &cev);
        }
        continue;
      }
      ssize_t n = read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EAGAIN) continue;
      int close_after = 0;
      int answers = n > 0 ? consume(&conns[fd], chunk, (size_t)n, &close_after) : -1;
      for (int a = 0; a < answers; ++a) {
        if (batch_size > 0 && print_batch() != 0) {
          perror("write to standard output");
          return 1;
        }
        if (write(fd, kAnswer, sizeof kAnswer - 1) < 0) break;
      }
      if (answers < 0 || close_after) close(fd);
    }
  }
}
