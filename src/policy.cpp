#include "policy.h"

#include <cmath>
#include <cstring>

#include "default.h"
#include "nnue.h"

namespace corvane::policy {

static_assert(sizeof(PolicyNetwork) == default_::POLICY_BYTES);

uint64_t PolicyNetwork::checksum() const { return nnue::checksum(this, sizeof(PolicyNetwork)); }

void PolicyNetwork::reset() { std::memset(static_cast<void*>(this), 0, sizeof(PolicyNetwork)); }

LoadResult PolicyNetwork::load(const std::string& path) {
  std::unique_ptr<PolicyNetwork> net(new PolicyNetwork);
  if (IoStatus e = nnue::read_framed(path, net.get(), sizeof(PolicyNetwork))) return {nullptr, std::move(e)};
  if (const char* d = net->defect()) return {nullptr, IoError::other(d)};
  return {std::move(net), std::nullopt};
}

IoStatus PolicyNetwork::save(const std::string& path, bool no_follow) const {
  return nnue::write_framed(path, this, sizeof(PolicyNetwork), no_follow);
}

namespace {

bool all_finite(const float* p, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (!std::isfinite(p[i])) return false;
  return true;
}

// Lanes 5-7 of every kernel row of `count` kernels.
bool lanes_clear(const float* kernels, size_t count) {
  for (size_t k = 0; k < count * KERNEL; k += 8)
    for (size_t dx = 5; dx < 8; dx++)
      if (kernels[k + dx] != 0.0f) return false;
  return true;
}

}  // namespace

const char* PolicyNetwork::defect() const {
  // Everything before the padding is a weight.
  if (!all_finite(&w3[0][0][0][0], offsetof(PolicyNetwork, pad) / sizeof(float)))
    return "policy weights are not all finite";
  if (!lanes_clear(&w2[0][0][0][0], TOWERS * CHANNELS * TOWER_INPUTS) ||
      !lanes_clear(&w3[0][0][0][0], TOWERS * CHANNELS * CHANNELS) ||
      !lanes_clear(&w4[0][0][0][0], TOWERS * CHANNELS * CHANNELS))
    return "policy kernel lanes 5-7 are not zero";
  return nullptr;
}

std::unique_ptr<PolicyNetwork> built_in() {
  std::unique_ptr<PolicyNetwork> net(new PolicyNetwork);
  std::memcpy(static_cast<void*>(net.get()), default_::DEFAULT_POLICY, sizeof(PolicyNetwork));
  return net;
}

}  // namespace corvane::policy
