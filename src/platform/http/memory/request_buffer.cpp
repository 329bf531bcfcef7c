#include "platform/http/memory/request_buffer.hpp"

#include <algorithm>
#include <bit>
#include <boost/asio/buffer.hpp>

#include "platform/http/config.hpp"
#include "platform/http/protocol/exchange.hpp"
#include "platform/http/protocol/request_body.hpp"

namespace vintrale::http {

void RequestBuffer::GiveBack() {
  spares_.GiveBack(std::move(buffer_));
  lease_.Release();
}

void RequestBuffer::SetAside() {
  // Were the parked read's buffer handed on, the next one would be
  // allocated afresh once the spares run out, as soon as a turn answers
  // more requests later than the spares hold.
  if (buffer_.size() == 0 && buffer_.capacity() > config::kMaxParkedBufferBytes) {
    spares_.GiveBack(std::move(buffer_));
  }
}

boost::asio::mutable_buffer RequestBuffer::IdleReadRoom() {
  if (buffer_.size() != 0) return {};
  if (buffer_.capacity() == 0) buffer_ = spares_.TakeBuffer();
  // A buffer that grew for a body is not kept for a head.
  if (buffer_.capacity() > config::kMaxParkedBufferBytes) return {};
  buffer_.max_size(std::max(buffer_.capacity(), config::kHeadReadBytes));
  buffer_.reserve(config::kHeadReadBytes);
  return buffer_.prepare(config::kHeadReadBytes);
}

bool RequestBuffer::Charge(std::size_t bytes) {
  const auto kind = lease_.is_long() ? MemoryBudget::Kind::kLong : MemoryBudget::Kind::kShort;
  return lease_.GrowTo(
      bytes, kind, [this] { owner_.MemoryGranted(); }, ceiling_);
}

void RequestBuffer::MakeLong(std::size_t body_bytes) {
  ceiling_ = static_cast<std::uint32_t>(config::kMaxBufferBytes + held_per_body_byte_ * body_bytes);
  // The lease turns long at its next ask, which names the ceiling.
  lease_.GrowTo(lease_.held(), MemoryBudget::Kind::kLong, nullptr, ceiling_);
}

std::size_t RequestBuffer::BufferCharge() const { return std::max(buffer_.capacity(), limit()); }

std::size_t RequestBuffer::BodyCharge(std::size_t bytes) const {
  // What the body's string will hold once they have come: it doubles, so
  // a long body asks the budget a few times, not once a read.
  if (bytes == 0) return 0;
  // A short body's string stays within a short request: a chunked one is
  // let in as a long one before it would grow past it.
  const std::size_t most =
      lease_.is_long() ? body_cap_ : std::min<std::size_t>(body_cap_, config::kShortRequestBytes);
  return RequestBody::Capacity(std::min(bytes, most), most);
}

void RequestBuffer::SetLimit(std::size_t bytes) {
  buffer_.max_size(std::max(bytes, buffer_.size()));
}

bool RequestBuffer::ChargeBuffered() {
  // Once a read has made room, its capacity is held already.
  return lease_.is_long() || Charge(buffer_.capacity());
}

bool RequestBuffer::MakeHeadRoom() {
  if (lease_.is_long()) {
    // Charged for the longest head already: the buffer grows as it reads.
    return true;
  }
  if (buffer_.capacity() == 0) buffer_ = spares_.TakeBuffer();
  // A partial head's buffer doubles once it is full, so what it holds
  // stays within twice what it sent.
  std::size_t capacity = buffer_.capacity();
  if (buffer_.size() == 0) capacity = std::max(capacity, config::kHeadReadBytes);
  if (buffer_.size() >= capacity) {
    capacity = std::max(2 * capacity, config::kSmallestHeadBuffer);
    if (capacity > config::kShortRequestBytes) {
      // Let in as a long request: room for the longest head, and for a
      // body of any route.
      held_per_body_byte_ = config::kMostHeldPerBodyByte;
      body_cap_ = static_cast<std::uint32_t>(kMaxBodyBytes);
      MakeLong(kMaxBodyBytes);
      SetLimit(config::kMaxBufferBytes);
      return Charge(BufferCharge());
    }
  }
  if (!Charge(capacity)) return false;
  buffer_.reserve(capacity);
  SetLimit(capacity);
  return true;
}

std::size_t RequestBuffer::HeadReadSize() const {
  return std::min(config::kHeadReadBytes, limit() - buffer_.size());
}

void RequestBuffer::KeepPartialHead() {
  // A long head is charged for the longest head already.
  if (lease_.is_long()) return;
  KeepWhatCame();
  lease_.ShrinkTo(buffer_.capacity());
}

void RequestBuffer::KeepPartialBody(std::size_t body_bytes) {
  KeepWhatCame();
  lease_.ShrinkTo(buffer_.capacity() + std::min<std::size_t>(body_bytes, body_cap_));
}

void RequestBuffer::KeepWhatCame() {
  const std::size_t size = buffer_.size();
  const std::size_t held =
      size == 0 ? 0 : std::max(config::kSmallestHeadBuffer, std::bit_ceil(size));
  if (buffer_.capacity() > held) {
    boost::beast::flat_buffer kept;
    if (size > 0) {
      kept.reserve(held);
      kept.commit(boost::asio::buffer_copy(kept.prepare(size), buffer_.data()));
    }
    spares_.GiveBack(std::move(buffer_));
    buffer_ = std::move(kept);
    buffer_.max_size(held);
  }
}

bool RequestBuffer::AdmitBody(std::optional<std::uint64_t> length,
                              std::uint8_t held_per_body_byte) {
  held_per_body_byte_ = held_per_body_byte;
  body_cap_ = static_cast<std::uint32_t>(length ? *length : kMaxBodyBytes);
  if (!lease_.is_long() && length && *length > config::kShortRequestBytes) {
    // Until it is let in as a long request, it holds what came, not the
    // head's read room.
    KeepWhatCame();
    lease_.ShrinkTo(buffer_.capacity());
  }
  if (lease_.is_long() || (length && *length > config::kShortRequestBytes)) MakeLong(body_cap_);
  return MakeBodyRoom(0);
}

bool RequestBuffer::AdmitGrowingBody(std::size_t body_bytes) {
  if (lease_.is_long() || body_bytes + buffer_.size() < config::kShortRequestBytes) return true;
  MakeLong(kMaxBodyBytes);
  return MakeBodyRoom(body_bytes);
}

bool RequestBuffer::MakeBodyRoom(std::size_t body_bytes) {
  // A pause may have given the buffer back.
  if (buffer_.capacity() == 0) buffer_ = spares_.TakeBuffer();
  if (buffer_.size() >= config::kBodyReadBytes && buffer_.size() >= limit()) {
    // Only a chunk line or a trailer section fills it: room for the
    // longest head, as a long request.
    if (!lease_.is_long()) MakeLong(kMaxBodyBytes);
    SetLimit(config::kMaxBufferBytes);
  } else {
    SetLimit(std::max(limit(), buffer_.size() + config::kBodyReadBytes));
  }
  return Charge(BufferCharge() + BodyCharge(body_bytes + buffer_.size() + BodyReadSize()));
}

std::size_t RequestBuffer::BodyReadSize() const {
  return std::min(config::kBodyReadBytes, limit() - buffer_.size());
}

bool RequestBuffer::ChargeWholeBody(std::size_t body_bytes) {
  return Charge(BufferCharge() + held_per_body_byte_ * body_bytes);
}

void RequestBuffer::WaitForInput() {
  if (lease_.held() > 0) budget_.List(*this, lease_.held(), lease_.claim());
}

void RequestBuffer::Reclaimed() {
  // The bytes go with the request once the owner has ended it.
  lease_.Forfeit();
  owner_.MemoryReclaimed();
}

}  // namespace vintrale::http
