#include "platform/http/memory/request_buffer.hpp"

#include <algorithm>
#include <bit>
#include <boost/asio/buffer.hpp>

#include "platform/http/config.hpp"
#include "platform/http/protocol/exchange.hpp"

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

bool RequestBuffer::Charge(std::size_t bytes, MemoryBudget::Kind kind) {
  return lease_.GrowTo(bytes, kind, [this] { owner_.MemoryGranted(); });
}

bool RequestBuffer::ChargeLong(std::size_t body_bytes) {
  SetLimit(config::kMaxBufferBytes);
  return Charge(BufferCharge() + held_per_body_byte_ * body_bytes, MemoryBudget::Kind::kLong);
}

std::size_t RequestBuffer::BufferCharge() const { return std::max(buffer_.capacity(), limit()); }

void RequestBuffer::SetLimit(std::size_t bytes) {
  buffer_.max_size(std::max(bytes, buffer_.size()));
}

bool RequestBuffer::ChargeBuffered() {
  // Once a read has made room, its capacity is held already.
  return lease_.is_long() || Charge(buffer_.capacity(), MemoryBudget::Kind::kShort);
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
    if (capacity > config::kShortRequestBytes) return ChargeLong(kMaxBodyBytes);
  }
  if (!Charge(capacity, MemoryBudget::Kind::kShort)) return false;
  buffer_.reserve(capacity);
  SetLimit(capacity);
  return true;
}

std::size_t RequestBuffer::HeadReadSize() const {
  return std::min(config::kHeadReadBytes, limit() - buffer_.size());
}

void RequestBuffer::KeepPartialHead() {
  if (lease_.is_long()) return;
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
  lease_.ShrinkTo(buffer_.capacity());
}

bool RequestBuffer::AdmitBody(std::optional<std::uint64_t> length,
                              std::uint8_t held_per_body_byte) {
  held_per_body_byte_ = held_per_body_byte;
  const std::size_t body_bytes =
      length ? static_cast<std::size_t>(*length) : config::kShortRequestBytes;
  if (lease_.is_long() || body_bytes > config::kShortRequestBytes) return ChargeLong(body_bytes);
  SetLimit(std::max(limit(), buffer_.size() + config::kBodyReadBytes));
  return Charge(BufferCharge() + held_per_body_byte_ * body_bytes, MemoryBudget::Kind::kShort);
}

bool RequestBuffer::AdmitGrowingBody(std::size_t body_bytes) {
  // Let in as a long request, it may take the largest body: its string
  // takes that at once and does not grow (and copy) on the way.
  if (lease_.is_long() || body_bytes + buffer_.size() < config::kShortRequestBytes) return true;
  return ChargeLong(kMaxBodyBytes);
}

bool RequestBuffer::MakeBodyRoom() { return buffer_.size() < limit() || ChargeLong(kMaxBodyBytes); }

std::size_t RequestBuffer::BodyReadSize() const {
  return std::min(config::kBodyReadBytes, limit() - buffer_.size());
}

void RequestBuffer::WaitForInput(RequestPart part) {
  // A long body, once let in, keeps what it holds to its end.
  const bool reclaimable = part == RequestPart::kHead || !lease_.is_long();
  if (reclaimable && lease_.held() > 0) budget_.List(*this, lease_.held());
}

void RequestBuffer::Reclaimed() {
  // The bytes go with the request once the owner has ended it.
  lease_.Forfeit();
  owner_.MemoryReclaimed();
}

}  // namespace vintrale::http
