// The HTTP layer's tuning numbers, in one place, with how they must relate.
//
// Each number carries the reason that chose it; the measurements behind
// them are in ARCHITECTURE.md. Change one here and the static_asserts below
// tell whether the others still fit.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "platform/http/protocol/exchange.hpp"  // kMaxBodyBytes, the handlers' limit

namespace vintrale::http::config {

// ---- Reading a request ---------------------------------------------------

// Request heads beyond this size are answered 431.
inline constexpr std::uint32_t kMaxHeadBytes = (1u << 20) + 4096;
// A head's first read: a request line, a browser's fields and a short body
// nearly always come whole in one.
inline constexpr std::size_t kHeadReadBytes = std::size_t{8} << 10;
// Each read of a body.
inline constexpr std::size_t kBodyReadBytes = std::size_t{64} << 10;
// Reads a connection makes in one turn of its loop before it lets the
// loop's other connections go: a long body is read and copied in runs of
// at most this many body reads.
inline constexpr std::size_t kReadsPerTurn = 4;
// A head that stops part-way keeps a buffer of at least this size: most
// such heads are shorter (a request line and a few fields).
inline constexpr std::size_t kSmallestHeadBuffer = 256;
// Room for the longest head and one read beyond it.
inline constexpr std::size_t kMaxBufferBytes = kMaxHeadBytes + kHeadReadBytes;

// ---- Memory --------------------------------------------------------------

// All request bytes in memory, of every loop: read buffers, bodies and what
// handlers decode from them. With what the heap keeps beside them, a
// process that holds this much stays within 320 MiB resident
// (ARCHITECTURE.md, Memory).
inline constexpr std::size_t kRequestMemoryBudget = 224u << 20;
// What long requests may not use of it, so that short hand-offs never wait
// behind long posts.
inline constexpr std::size_t kShortRequestReserve = 32u << 20;
// Heads and bodies up to this size make a short request.
inline constexpr std::size_t kShortRequestBytes = std::size_t{64} << 10;

// A long body whose sender has sent nothing for this long may be reclaimed
// when the budget runs short; one that pauses between reads, as a loaded
// sender does, is not.
inline constexpr std::chrono::milliseconds kStalledLongBodyPatience{1000};
// The most a route's handler holds per byte of body, the body included
// (the routes say what each holds): what a head too long to be a short
// request may come to hold before its route is known.
inline constexpr std::uint8_t kMostHeldPerBodyByte = 4;

// ---- Event loops ---------------------------------------------------------

// The server runs an event loop for every kProcessorsPerLoop processors the
// process may use, at least one and at most kMaxLoops: a second loop on two
// processors costs the first its core, and loops beyond two made each
// request dearer (fewer requests to a turn) without answering more
// (ARCHITECTURE.md, Threads).
inline constexpr unsigned kProcessorsPerLoop = 2;
inline constexpr unsigned kMaxLoops = 2;
static_assert(kMaxLoops >= 1 && kProcessorsPerLoop >= 1);

// ---- Where handlers run --------------------------------------------------

// Handlers of bodies at least this long run on the offload pool, so that
// decoding a long link list holds up no other connection; shorter ones run
// on the loop, where they cost less CPU. The hand-over's fixed cost and the
// work it moves break even near the short-request limit (ARCHITECTURE.md,
// Threads), so every long body goes to the pool and nearly every short one
// stays.
inline constexpr std::size_t kOffloadBodyBytes = kShortRequestBytes;
// Once no request handled off the loop has ended for this long, the heaps'
// free memory goes back to the system.
inline constexpr std::chrono::milliseconds kReclaimQuietPeriod{1000};

// ---- Per-loop spares -----------------------------------------------------

// A loop rarely has more requests in progress at the same moment than
// this; beyond it, memory is simply freed.
inline constexpr std::size_t kMaxSpares = 4;
// Enough for a head read and for the reads of a short body; a buffer that
// grew further is not kept.
inline constexpr std::size_t kMaxSpareBufferBytes = std::size_t{128} << 10;
// A smaller buffer, as a head that stopped part-way keeps, would be
// reallocated for a first read, and would take the place of one that serves.
inline constexpr std::size_t kMinSpareBufferBytes = kHeadReadBytes;
// Answers are small; the probe script is the largest.
inline constexpr std::size_t kMaxSpareTextBytes = std::size_t{16} << 10;
// Room for a typical answer, so that a new text is allocated once and does
// not grow while the answer is written into it.
inline constexpr std::size_t kFirstTextBytes = 256;

// ---- Between requests ----------------------------------------------------

// Keep-alive connections that came back for a request already keep their
// read buffer and leave a read parked on the loop (parked_reads.hpp): a
// loop re-arms no socket in its epoll set per request for them. At most
// this many per loop, each holding a head read's buffer outside the budget,
// as the spares do: at most 1 MiB, for the busy connections of a desktop's
// browsers and tools, and the load bench's 64.
inline constexpr std::size_t kMaxParkedReads = 64;
// A buffer that grew for a body is not parked.
inline constexpr std::size_t kMaxParkedBufferBytes = 2 * kHeadReadBytes;
// A parked connection that has sent nothing for this long (up to twice it)
// gives its buffer back and waits as an idle one. A client that keeps its
// connection busy comes back within a round trip; a page that is done may
// keep it open for minutes.
inline constexpr auto kParkedReadHold = std::chrono::milliseconds(250);

// ---- Closing -------------------------------------------------------------

// A closing connection reads and discards what the peer still sends, so
// that the answer is not destroyed by a reset: until the peer pauses this
// long, or has sent the body it announced, or this much.
inline constexpr auto kLingerPause = std::chrono::milliseconds(500);
inline constexpr std::uint32_t kMaxLingerBytes = 64u << 20;

// ---- The listener and the stop -------------------------------------------

// A failed accept is retried after this, doubling up to the last.
inline constexpr auto kFirstAcceptRetry = std::chrono::milliseconds(5);
inline constexpr auto kLastAcceptRetry = std::chrono::milliseconds(1000);
// At the stop, connections already queued on the listener are taken up to
// this many before it closes: their requests may have arrived.
inline constexpr int kMaxBacklogTakenAtStop = 4096;
// Past the stop's deadline: the longest it waits for a print in progress
// to end (its answers then still go out) and for the loops to return.
inline constexpr auto kStopGrace = std::chrono::milliseconds(150);

// ---- How they relate -----------------------------------------------------

// A kept buffer serves a first read and then the reads of a short body.
static_assert(kMaxSpareBufferBytes >= kHeadReadBytes + kShortRequestBytes);
static_assert(kMinSpareBufferBytes <= kMaxSpareBufferBytes);
static_assert(kSmallestHeadBuffer <= kHeadReadBytes);
// Every long body is handled off the loop, and so are short ones from the
// offload threshold up: that threshold lies within the short-request limit.
static_assert(kOffloadBodyBytes <= kShortRequestBytes);
static_assert(kShortRequestBytes < kMaxBodyBytes);
// Short requests alone can always be let in, with room for a long one.
static_assert(kShortRequestReserve < kRequestMemoryBudget);
static_assert(kShortRequestReserve >= 64 * (kShortRequestBytes + kHeadReadBytes));
// The longest request fits within what long requests may hold.
static_assert(kMaxBufferBytes + kMostHeldPerBodyByte * kMaxBodyBytes <=
              kRequestMemoryBudget - kShortRequestReserve);
// Parked reads stay a small part of what short requests may hold.
static_assert(kMaxParkedReads * kMaxParkedBufferBytes <= kShortRequestReserve / 16);
static_assert(kMaxParkedBufferBytes >= kHeadReadBytes);
// A drain outlasts the longest body it may have to discard.
static_assert(kMaxLingerBytes >= kMaxBodyBytes);
static_assert(kFirstAcceptRetry <= kLastAcceptRetry);

}  // namespace vintrale::http::config
