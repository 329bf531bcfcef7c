/*
 * A heap-allocation counter to preload into a dynamically linked program
 * (LD_PRELOAD). Every malloc, calloc, realloc, memalign, aligned_alloc,
 * posix_memalign, valloc and pvalloc of the process is counted, and so is
 * every free; C++'s operator new reaches malloc, whether the C++ runtime is
 * linked statically or not, as long as the C library is a shared one. The
 * calls go on to glibc's own allocator (__libc_malloc and its kin).
 *
 *   ALLOC_COUNT_FILE=/tmp/f LD_PRELOAD=alloc_count.so program ...
 *
 * The counters live in the file named by ALLOC_COUNT_FILE, mapped shared,
 * so that another process reads them while the program runs, and without a
 * line of the program's own output. The file holds 64-bit words in the
 * machine's order:
 *
 *   word 0  control, written by the reader: 1 records the callers of each
 *           allocation, 0 stops it; 2 asks for the record to be written out
 *           (to ALLOC_COUNT_FILE.stacks) by the next allocation of the
 *           program, which then sets it to 3
 *   word 1  malloc        word 2  calloc     word 3  realloc
 *   word 4  the aligned ones (memalign, aligned_alloc, posix_memalign,
 *           valloc, pvalloc)                 word 5  free of non-null
 *
 * The record of callers keeps, for each distinct stack of up to kDepth
 * return addresses (glibc's backtrace, this library's own frames first),
 * how many allocations came from it; the stacks file has one line per stack, "count kind addr addr
 * ...", then a copy of /proc/self/maps after a line "maps", for the addresses to be turned into
 * functions of their files (alloc_sources.py).
 *
 * Before the constructor has mapped the file, allocations are counted in a
 * static array instead and not reported: the counts that matter are the
 * differences the reader takes over a window of load.
 */
#define _GNU_SOURCE
#include <execinfo.h>
#include <fcntl.h>
#include <stdatomic.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

extern void* __libc_malloc(size_t);
extern void* __libc_calloc(size_t, size_t);
extern void* __libc_realloc(void*, size_t);
extern void* __libc_memalign(size_t, size_t);
extern void __libc_free(void*);

enum { kControl, kMalloc, kCalloc, kRealloc, kAligned, kFree, kWords = 8 };
enum { kDepth = 18, kStacks = 1 << 15 };

static _Atomic uint64_t early[kWords];
static _Atomic uint64_t* counters = early;
static char stacks_path[4096];

struct stack {
  _Atomic uint64_t count;
  uint64_t hash; /* 0: free slot */
  int kind, depth;
  void* frames[kDepth];
};
static struct stack table[kStacks];
static atomic_flag table_lock = ATOMIC_FLAG_INIT;
static _Atomic uint64_t dropped;
/* Set while this thread is inside the recorder: the unwinder's own
 * allocations (its first call loads libgcc_s) are passed through. */
static __thread int in_hook __attribute__((tls_model("initial-exec")));

static void write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w <= 0) return;
    p += w;
    n -= (size_t)w;
  }
}

static void dump_stacks(void) {
  char path[4200], line[64 + kDepth * 20];
  snprintf(path, sizeof path, "%s.stacks", stacks_path);
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  for (int i = 0; i < kStacks; ++i) {
    struct stack* s = &table[i];
    if (s->hash == 0) continue;
    int n = snprintf(line, sizeof line, "%llu %d", (unsigned long long)s->count, s->kind);
    for (int f = 0; f < s->depth; ++f)
      n += snprintf(line + n, sizeof line - (size_t)n, " %lx", (unsigned long)s->frames[f]);
    line[n++] = '\n';
    write_all(fd, line, (size_t)n);
  }
  int n = snprintf(line, sizeof line, "dropped %llu\nmaps\n", (unsigned long long)dropped);
  write_all(fd, line, (size_t)n);
  int maps = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (maps >= 0) {
    char buf[4096];
    ssize_t r;
    while ((r = read(maps, buf, sizeof buf)) > 0) write_all(fd, buf, (size_t)r);
    close(maps);
  }
  close(fd);
}

static void record(int kind) {
  void* frames[kDepth];
  in_hook = 1;
  int depth = backtrace(frames, kDepth);
  in_hook = 0;
  if (depth <= 0) return;
  uint64_t hash = 1469598103934665603ull ^ (uint64_t)kind;
  for (int f = 0; f < depth; ++f) hash = (hash ^ (uint64_t)frames[f]) * 1099511628211ull;
  if (hash == 0) hash = 1;
  while (atomic_flag_test_and_set_explicit(&table_lock, memory_order_acquire)) {
  }
  for (uint64_t probe = 0; probe < kStacks; ++probe) {
    struct stack* s = &table[(hash + probe) & (kStacks - 1)];
    if (s->hash == hash) {
      s->count++;
      goto done;
    }
    if (s->hash == 0) {
      s->hash = hash;
      s->kind = kind;
      s->depth = depth;
      memcpy(s->frames, frames, sizeof(void*) * (size_t)depth);
      s->count = 1;
      goto done;
    }
  }
  dropped++;
done:
  atomic_flag_clear_explicit(&table_lock, memory_order_release);
}

static inline void count(int kind) {
  atomic_fetch_add_explicit(&counters[kind], 1, memory_order_relaxed);
  if (in_hook) return;
  uint64_t control = atomic_load_explicit(&counters[kControl], memory_order_relaxed);
  if (control == 1) {
    record(kind);
  } else if (control == 2) {
    uint64_t expected = 2;
    if (atomic_compare_exchange_strong(&counters[kControl], &expected, 4)) {
      in_hook = 1;
      dump_stacks();
      in_hook = 0;
      atomic_store(&counters[kControl], 3);
    }
  }
}

__attribute__((constructor)) static void map_counters(void) {
  const char* path = getenv("ALLOC_COUNT_FILE");
  if (path == NULL || strlen(path) >= sizeof stacks_path) return;
  int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (ftruncate(fd, sizeof(uint64_t) * kWords) != 0) {
    close(fd);
    return;
  }
  void* words = mmap(NULL, sizeof(uint64_t) * kWords, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (words == MAP_FAILED) return;
  strcpy(stacks_path, path);
  /* The unwinder loads on its first use; let it do that here, not inside
   * the first allocation that is recorded. */
  void* warm[4];
  in_hook = 1;
  backtrace(warm, 4);
  in_hook = 0;
  counters = words;
}

void* malloc(size_t n) {
  count(kMalloc);
  return __libc_malloc(n);
}

void* calloc(size_t n, size_t size) {
  count(kCalloc);
  return __libc_calloc(n, size);
}

void* realloc(void* p, size_t n) {
  count(kRealloc);
  return __libc_realloc(p, n);
}

void free(void* p) {
  if (p != NULL) atomic_fetch_add_explicit(&counters[kFree], 1, memory_order_relaxed);
  __libc_free(p);
}

void* memalign(size_t alignment, size_t n) {
  count(kAligned);
  return __libc_memalign(alignment, n);
}

void* aligned_alloc(size_t alignment, size_t n) {
  count(kAligned);
  return __libc_memalign(alignment, n);
}

int posix_memalign(void** out, size_t alignment, size_t n) {
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return 22; /* EINVAL */
  count(kAligned);
  void* p = __libc_memalign(alignment, n);
  if (p == NULL && n != 0) return 12; /* ENOMEM */
  *out = p;
  return 0;
}

void* valloc(size_t n) {
  count(kAligned);
  return __libc_memalign((size_t)sysconf(_SC_PAGESIZE), n);
}

void* pvalloc(size_t n) {
  size_t page = (size_t)sysconf(_SC_PAGESIZE);
  count(kAligned);
  return __libc_memalign(page, (n + page - 1) / page * page);
}
