// The read buffer of one connection's requests and what it costs.
//
// One flat buffer holds what the connection has read and not yet parsed: a
// head, then body bytes as they come, then perhaps the start of a pipelined
// request. What it holds and may grow to, and what the body of the request
// in progress holds beside it, is counted in the budget
// (memory_budget.hpp) through one lease, before it grows: a request that
// would take the budget over waits, reading nothing. A request is charged
// for what it has sent, never for what its head announces: the buffer's
// room for the next read, the body bytes parsed so far (a long body's in
// steps that double, at most twice what came), and once the body is whole,
// what its route says the handler makes of it (bytes per body byte). A
// long request says the most it may come to hold, so that the budget lets
// long requests grow only in a way that lets one of them always finish.
//
// A head is read into a buffer of a full read's size; when its sender
// pauses, before the head is whole or inside a body, what came moves into a
// buffer of about its own size (from config::kSmallestHeadBuffer, doubling
// as more comes), and the lease keeps only that and the body parsed, so
// that a request that waits for its sender holds about what it sent. While
// it waits so, it is listed in the budget as reclaimable: when the budget
// runs short, the requests that have made no progress for longest are
// closed.
//
// Between requests the buffer keeps only bytes already read, and room for
// a parked read (IdleReadRoom); an idle connection hands it back to the
// loop's spares (spares.hpp).
//
// Every charge below returns true when what it asks for is held, and false
// when it waits for the budget: the owner is then told once it is given, and
// may ask again at no further cost. Used from the connection's loop only
// (the budget it charges is shared); it knows nothing of sockets.
#pragma once

#include <utility>  // before Asio: Boost 1.74 needs it in C++20 and later

#include <boost/beast/core/flat_buffer.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/http/memory/memory_budget.hpp"
#include "platform/http/memory/spares.hpp"

namespace vintrale::http {

class RequestBuffer : private Reclaimable {
 public:
  // Told what the budget did with the buffer's memory.
  class Owner {
   public:
    // A charge that waited is given now, from within another request's
    // hand-back, on that request's thread (perhaps another loop's): the
    // owner goes on from a turn of its own loop.
    virtual void MemoryGranted() = 0;
    // While it waited for input the budget took back what the buffer held
    // (the lease holds nothing now), on the thread of the request it was
    // taken for, with the budget locked: the owner ends the request on its
    // own loop. It must not call the budget from here.
    virtual void MemoryReclaimed() = 0;

   protected:
    ~Owner() = default;
  };

  RequestBuffer(MemoryBudget& budget, Spares& spares, Owner& owner)
      : budget_(budget), spares_(spares), owner_(owner), lease_(budget) {}
  ~RequestBuffer() { budget_.Unlist(*this); }
  RequestBuffer(const RequestBuffer&) = delete;
  RequestBuffer& operator=(const RequestBuffer&) = delete;

  // The bytes read and not yet consumed.
  [[nodiscard]] std::size_t size() const { return buffer_.size(); }
  [[nodiscard]] auto data() const { return buffer_.data(); }
  [[nodiscard]] char* bytes() { return static_cast<char*>(buffer_.data().data()); }
  // Room for `n` bytes, as HeadReadSize() or BodyReadSize() gives: within
  // what is charged.
  auto Prepare(std::size_t n) { return buffer_.prepare(n); }
  void Commit(std::size_t n) { buffer_.commit(n); }
  void Consume(std::size_t n) { buffer_.consume(n); }

  // A request starts: what the buffer holds is charged as its head's first
  // read needs room.
  void BeginRequest() { SetLimit(buffer_.capacity()); }
  // The request is done: its share of the budget goes back; bytes of the
  // next one stay.
  void EndRequest() { lease_.Release(); }
  // The connection goes idle: the buffer goes back to the spares, and the
  // lease with it.
  void GiveBack();
  // The request's bytes are no longer needed while its answer waits: a
  // buffer that grew past a parked read's size, unless it holds bytes of a
  // next request, goes back to the spares; one of that size stays, for the
  // read the connection parks once answered. The lease keeps what the
  // request holds until EndRequest.
  void SetAside();
  // Between requests, with nothing buffered: room for the next request's
  // first read, in the buffer it has or one from the spares, charged to
  // nothing, as the bytes of a pipelined request are; empty when its buffer
  // is over config::kMaxParkedBufferBytes.
  boost::asio::mutable_buffer IdleReadRoom();

  // ---- A head ----
  // What the buffer holds is charged (bytes of a pipelined request).
  bool ChargeBuffered();
  // Room for the next read of a head. A head's first read takes a full
  // read; a partial head's buffer doubles once it is full; a head longer
  // than a short request may be is let in as a long one.
  bool MakeHeadRoom();
  [[nodiscard]] std::size_t HeadReadSize() const;
  // The sender paused before the head came whole: what came moves into a
  // buffer of about its size, and the lease keeps only that.
  void KeepPartialHead();

  // ---- A body ----
  // Lets the body in: a body announced longer than a short request may be
  // makes a long request, which may come to hold `held_per_body_byte` bytes
  // per byte of it (what its route says the request holds); one of unknown
  // length (chunked) starts as a short one. Charges what is buffered.
  bool AdmitBody(std::optional<std::uint64_t> length, std::uint8_t held_per_body_byte);
  // A chunked body that, with `body_bytes` parsed and what is buffered,
  // outgrows a short request is let in as a long one, for the largest body.
  bool AdmitGrowingBody(std::size_t body_bytes);
  // Room for the next read of a body, with `body_bytes` parsed: the read
  // and the body it may add. Only a chunk line or a trailer section can
  // fill the buffer, which then grows to the longest head's size, as a
  // long request.
  bool MakeBodyRoom(std::size_t body_bytes);
  [[nodiscard]] std::size_t BodyReadSize() const;
  // The sender paused inside the body, `body_bytes` parsed: as for a head,
  // and the lease keeps the buffer and the body parsed.
  void KeepPartialBody(std::size_t body_bytes);
  // The body is whole, `body_bytes` long: what the handler makes of it.
  bool ChargeWholeBody(std::size_t body_bytes);

  // ---- Waiting for input ----
  // The request waits for its sender: it is listed as reclaimable with what
  // it holds. Call last before the wait: the budget may reclaim at once.
  void WaitForInput();
  // Input came (or the wait ended): no longer reclaimable. Returns true
  // when the budget had reclaimed it meanwhile: the owner has been told
  // (MemoryReclaimed) and the request ends.
  bool InputCame() { return budget_.Unlist(*this); }

  [[nodiscard]] bool is_long() const { return lease_.is_long(); }
  [[nodiscard]] std::size_t held() const { return lease_.held(); }
  [[nodiscard]] std::size_t capacity() const { return buffer_.capacity(); }
  // What the buffer may grow to under the request's charge.
  [[nodiscard]] std::size_t limit() const { return buffer_.max_size(); }

 private:
  // Holds `bytes` in all, as the request's kind.
  bool Charge(std::size_t bytes);
  // Makes the request a long one, which may come to hold the buffer's
  // longest and `body_bytes` of body at the route's bytes per body byte.
  void MakeLong(std::size_t body_bytes);
  [[nodiscard]] std::size_t BufferCharge() const;
  // Moves what is buffered into a buffer of about its size.
  void KeepWhatCame();
  // What a body of which `bytes` may have been parsed is charged beyond
  // the buffer, until it is whole.
  [[nodiscard]] std::size_t BodyCharge(std::size_t bytes) const;
  void SetLimit(std::size_t bytes);
  void Reclaimed() override;

  MemoryBudget& budget_;
  Spares& spares_;
  Owner& owner_;
  boost::beast::flat_buffer buffer_;
  MemoryBudget::Lease lease_;  // what this request holds in the budget
  // A request holds some MiB at most; every connection has a buffer.
  std::uint32_t ceiling_ = 0;   // the most a long request may come to hold
  std::uint32_t body_cap_ = 0;  // the longest its body may be
  std::uint8_t held_per_body_byte_ = 1;
};

}  // namespace vintrale::http
