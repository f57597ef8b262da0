/*
 * Decides which form of a kernel runs in this process. The processor check and VISTREL_CPU are
 * evaluated once into a static Setting, and the setting in force lives in one packed atomic that
 * current() fills on first use. widest() reads that atomic, and the setters below replace it.
 */
#include "simd/simd.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace vistrel::simd {

namespace {

// The one CPU check.
Form processorForm() {
#if VISTREL_SIMD_X86
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? Form::avx2 : Form::sse2;
#else
  return Form::plain;
#endif
}

const Setting& detectedOnce() {
  static const Setting s = settingFrom(processorForm(), std::getenv("VISTREL_CPU"));
  return s;
}

// The setting in force, packed as processor form * 2 + plain forced; -1
// until first asked.
std::atomic<int> packed{-1};

// For example, sse2 with plain forced packs to 1 * 2 + 1 = 3, and unpack gives 3 / 2 = 1 and a set
// low bit.
int pack(const Setting& s) { return static_cast<int>(s.processor) * 2 + (s.plainForced ? 1 : 0); }

Setting unpack(int p) { return Setting{static_cast<Form>(p / 2), (p & 1) != 0}; }

}  // namespace

const char* name(Form form) {
  switch (form) {
    case Form::avx2:
      return "avx2";
    case Form::sse2:
      return "sse2";
    default:
      return "plain";
  }
}

Setting detected() { return detectedOnce(); }

Setting settingFrom(Form processor, const char* vistrelCpu) {
  return Setting{processor, vistrelCpu != nullptr && std::strcmp(vistrelCpu, "plain") == 0};
}

Setting current() {
  int p = packed.load(std::memory_order_relaxed);
  // Threads that meet here before the first store compute the same detected value, and the int
  // guards no other data, so relaxed order is enough.
  if (p < 0) {
    p = pack(detectedOnce());
    packed.store(p, std::memory_order_relaxed);
  }
  return unpack(p);
}

Form widest() {
  const Setting s = current();
  if (!VISTREL_SIMD_X86 || s.plainForced) return Form::plain;
  return s.processor;
}

void setCurrent(const Setting& setting) { packed.store(pack(setting)); }

void restoreDetected() { packed.store(pack(detectedOnce())); }

void forcePlain(bool plain) {
  Setting s = current();
  s.plainForced = plain;
  setCurrent(s);
}

}  // namespace vistrel::simd
